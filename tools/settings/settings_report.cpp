#include "settings_report.h"

#include <iomanip>
#include <string>

#include "base/cp1252.h"
#include "platform/box_office_opener.h"
#include "settings/setting_rules.h"
#include "settings/settings.h"
#include "tools/settings/settings_check.h"
#include "tools/settings/tool_status.h"

namespace kelvo {
namespace {

// The quotes make an empty value visible, as "".
std::string Quoted(std::string_view cp1252) {
  std::string quoted = "\"";
  quoted += Cp1252ToUtf8(cp1252);
  quoted += '"';
  return quoted;
}

}  // namespace

int ShowSettings(QtSettingsBackend& plain, ProgramSecrets& secrets, std::ostream& out) {
  int status = kToolDone;
  for (const SettingInfo& info : AllSettings()) {
    out << std::left << std::setw(8) << info.name << " ";
    if (info.secret) {
      auto found = secrets.Find(info.name);
      const bool empty = found.value.empty();
      WipeSecret(found.value);  // only whether it is there is shown
      switch (found.status) {
        case SecretBackend::Status::kFound:
          out << (empty ? "vide\n" : "défini\n");
          break;
        case SecretBackend::Status::kAbsent:
          out << "absent\n";
          break;
        case SecretBackend::Status::kUnavailable:
          out << (secrets.FromCredentials() ? "inconnu : illisible ("
                                            : "inconnu : trousseau injoignable (")
              << secrets.LastError() << ")\n";
          status = kToolStoreFailure;
          break;
      }
      continue;
    }
    if (const auto value = plain.Read(info.name)) {
      // A server's address shows as libpq reads it, without a password.
      const bool address = info.name == kSettingDatabasePath;
      out << "défini  " << Quoted(address ? BoxOfficeOpener().ShownPath(*value) : *value) << "\n";
    } else if (info.default_value) {
      out << "absent  " << Quoted(*info.default_value) << " (valeur par défaut)\n";
    } else {
      out << "absent  (aucune valeur par défaut)\n";
    }
  }
  out << "\nFichier des réglages : " << plain.FilePath().toStdString() << "\n";
  out << SecretsSourceLine(secrets) << "\n";
  return status;
}

}  // namespace kelvo
