#include "settings.h"

#include <string.h>

#include <array>

#include "settings/secret_text.h"

namespace kelvo {

void WipeSecret(std::string& text) {
  // explicit_bzero: a store that nothing reads afterwards is not optimised away.
  explicit_bzero(text.data(), text.capacity());
  text.clear();
}

void WipeSecret(std::optional<std::string>& text) {
  if (text) WipeSecret(*text);
  text.reset();
}

bool IsSecretSetting(std::string_view name) {
  return name == kSettingPortalPassword || name == kSettingDatabasePassword;
}

bool IsKnownSetting(std::string_view name) {
  static constexpr std::array kNames = {
      kSettingDatabasePath,     kSettingVenue,       kSettingLogin,       kSettingPortalPassword,
      kSettingDatabasePassword, kSettingHomeAddress, kSettingListAddress, kSettingSurveillance};
  for (const auto known : kNames) {
    if (known == name) return true;
  }
  return false;
}

std::optional<std::string> Settings::LookupSetting(std::string_view name) const {
  if (IsSecretSetting(name)) {
    auto found = secrets_.Find(name);
    // On the heap from here, whatever the back-end gave: every later move of the
    // string moves a pointer and leaves no byte behind.
    std::string value = TakeSecret(found.value);
    if (found.status != SecretBackend::Status::kFound) return std::nullopt;
    return value;
  }
  return plain_.Read(name);
}

std::string Settings::ReadSetting(std::string_view name, std::string_view default_value) const {
  auto value = LookupSetting(name);
  if (!value) return std::string(default_value);
  return std::move(*value);
}

bool Settings::WriteSetting(std::string_view name, std::string_view text) {
  if (IsSecretSetting(name)) return false;
  return plain_.Write(name, text);
}

}  // namespace kelvo
