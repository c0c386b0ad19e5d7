// The settings of the section "kelvo": read afresh at every use, never cached.
// Plain values live in the per-user settings file; the two passwords live in the
// user's keyring and never in that file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// Setting names and their built-in defaults.
inline constexpr std::string_view kSettingDatabasePath = "bdd";
inline constexpr std::string_view kSettingVenue = "salle";
inline constexpr std::string_view kSettingLogin = "login";
inline constexpr std::string_view kSettingPortalPassword = "mdp";
inline constexpr std::string_view kSettingDatabasePassword = "bddmdp";
inline constexpr std::string_view kSettingHomeAddress = "accueil";
inline constexpr std::string_view kSettingListAddress = "liste";
// Optional: the address a monitor outside is told at after each walk (no default).
inline constexpr std::string_view kSettingSurveillance = "surveillance";

inline constexpr std::string_view kDefaultDatabasePath = "c:\\ticket\\tickets.mdb";
inline constexpr std::string_view kDefaultVenue = "Orvane";
inline constexpr std::string_view kDefaultHomeAddress = "https://pro.example.com/";
inline constexpr std::string_view kDefaultListAddress = "https://pro.example.com/clientliste.htm";

// Overwrites a secret's bytes before it is let go, so that a copy of the process's
// memory (a swap, a crash report) holds no password; then empties it.
void WipeSecret(std::string& text);
void WipeSecret(std::optional<std::string>& text);

// True for the settings kept in the keyring (mdp, bddmdp).
bool IsSecretSetting(std::string_view name);
// True for every setting name the program knows.
bool IsKnownSetting(std::string_view name);

// Where plain values are kept. Texts are Windows-1252 byte strings.
class SettingsBackend {
 public:
  virtual ~SettingsBackend() = default;
  // nullopt when the value is absent or cannot be read; an empty value is "".
  virtual std::optional<std::string> Read(std::string_view name) = 0;
  virtual bool Write(std::string_view name, std::string_view text) = 0;
};

// Where the secrets are kept.
class SecretBackend {
 public:
  enum class Status { kFound, kAbsent, kUnavailable };
  struct Lookup {
    Status status = Status::kAbsent;
    // Windows-1252; only meaningful with kFound. The back-ends give it with its bytes
    // on the heap (TakeSecret), so that moving it leaves no copy behind.
    std::string value;
  };
  virtual ~SecretBackend() = default;
  virtual Lookup Find(std::string_view name) = 0;
  virtual bool Store(std::string_view name, std::string_view value) = 0;
};

class Settings {
 public:
  Settings(SettingsBackend& plain, SecretBackend& secrets) : plain_(plain), secrets_(secrets) {}

  // The value, or `default_value` when it is absent or cannot be read (a keyring
  // that cannot be reached counts as absent). A present empty value gives "".
  std::string ReadSetting(std::string_view name, std::string_view default_value) const;

  // The value, or nullopt when it is absent or cannot be read. A secret's bytes are on
  // the heap, whatever its back-end gave, and the back-end's copy is wiped: the caller
  // may move it freely and wipes it after use (WipeSecret).
  std::optional<std::string> LookupSetting(std::string_view name) const;

  // Stores a plain setting. Secrets are never written by the program: refused.
  bool WriteSetting(std::string_view name, std::string_view text);

 private:
  SettingsBackend& plain_;
  SecretBackend& secrets_;
};

}  // namespace kelvo
