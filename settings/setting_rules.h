// What the settings tool knows of each setting: its default, whether it is a secret,
// and which values it refuses. The program itself reads whatever is stored; these
// rules stop a mistyped address from being stored in the first place.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvo {

struct SettingInfo {
  std::string_view name;
  // nullopt for the settings that have no default (login and the two passwords).
  std::optional<std::string_view> default_value;
  bool secret = false;
};

// Every setting, in the order the tool lists them.
std::span<const SettingInfo> AllSettings();

// Why `value` (Windows-1252) cannot be the setting `name`, in French for the
// terminal (UTF-8); nullopt when
// it can. `accueil` must be an http or https address; `liste` too, and its path
// must end in "/clientliste.htm", without query or fragment (the program adds the
// page number itself). `surveillance` is an http or https address, or empty.
std::optional<std::string> RefusalOf(std::string_view name, std::string_view value);

}  // namespace kelvo
