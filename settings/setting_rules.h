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

// What the database client finds wrong with a server's address given as `bdd`
// (French, UTF-8); nullopt when nothing, or when the value is no server address.
using DatabaseAddressRule = std::optional<std::string> (*)(std::string_view value);

// Why `value` (Windows-1252) cannot be the setting `name`, in French for the
// terminal (UTF-8); nullopt when it can.
// - `accueil` must be an https address, or an http one for this machine (a loopback
//   address: the portal's password is typed into that page); `liste` too, and its
//   path must end in "/clientliste.htm", without query or fragment (the program adds
//   the page number itself). `surveillance` is an http or https address (a monitor's,
//   which carries no secret), or empty. None of them carries a user name or password
//   before its host: an address is shown in the logs.
// - `bdd` is refused where `database_address_rule` says so (none: no rule).
std::optional<std::string> RefusalOf(std::string_view name, std::string_view value,
                                     DatabaseAddressRule database_address_rule = nullptr);

// True when `authority` ("host" or "host:port") names this machine by a loopback
// address: "localhost", 127.0.0.0/8, [::1].
bool IsLoopbackAuthority(std::string_view authority);

}  // namespace kelvo
