// Plain settings in the per-user settings file of the toolkit: organisation
// "Applications locales générées par AppWizard", application the executable's base
// name, group "kelvo". Values are stored as text and converted to Windows-1252.
//
// The file is written mode 0600, in a folder of mode 0700: the user's alone. A file or
// folder left open to others (by an older version, or by hand: it may hold an old
// address with its password) is closed to them the first time a back-end reads or
// writes, when it is the user's own.
//
// The file is the toolkit's INI format, UTF-8. A value written here is read back
// exactly, whatever it holds: the writer quotes and escapes what needs it. By hand, a
// value must be written the same way (in double quotes, a backslash as \\ and a double
// quote as \"): unquoted, ';' starts a comment, blanks around the value are dropped and
// a comma makes a list, which reads as the empty text.
#pragma once

#include <QString>
#include <mutex>

#include "settings/settings.h"

namespace kelvo {

inline constexpr const char* kSettingsOrganisation = "Applications locales générées par AppWizard";
inline constexpr const char* kSettingsGroup = "kelvo";

// The executable's base name: its file name without directory and extension.
QString ExecutableBaseName(const QString& executable_path);

class QtSettingsBackend final : public SettingsBackend {
 public:
  explicit QtSettingsBackend(QString application) : application_(std::move(application)) {}

  std::optional<std::string> Read(std::string_view name) override;
  bool Write(std::string_view name, std::string_view text) override;

  // Where the file lies (for the tools and the tests).
  QString FilePath() const;

 private:
  void CloseToOthersOnce();

  QString application_;
  std::once_flag closed_to_others_;
};

}  // namespace kelvo
