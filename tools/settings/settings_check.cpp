/*
 * Tries out what the program will need and writes one French line per finding, then turns the
 * findings into an exit status. CheckSettings runs the password, plain value, database and portal
 * checks in that order, and a problem in one does not keep the next from running. A shared Report
 * gathers the results on the way. The database password found by the first check is handed to the
 * database check and wiped before the portal is asked. Settings are held in Windows-1252 and
 * converted to UTF-8 as they are written out.
 */
#include "settings_check.h"

#include <exception>
#include <optional>
#include <string>

#include "base/cp1252.h"
#include "platform/box_office_opener.h"
#include "platform/postgres/postgres_address.h"
#include "platform/postgres/postgres_box_office.h"
#include "platform/qt_text.h"
#include "settings/setting_rules.h"
#include "settings/settings.h"
#include "tools/settings/portal_probe.h"
#include "tools/settings/tool_status.h"

namespace kelvo {
namespace {

// Tallies the checks as they are written out.
class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}
  void Ok(const std::string& what) { out_ << "ok : " << what << "\n"; }
  void Wrong(const std::string& what) {
    out_ << "à corriger : " << what << "\n";
    wrong_ = true;
  }
  // Writes nothing: the caller gives the reason through Wrong() and calls this as well, only to
  // change the exit status.
  void KeyringOut() { keyring_out_ = true; }
  // An unreachable password store outranks the rest. CheckSecrets marks both flags in that case,
  // and the result is kToolStoreFailure, not kToolNotSet.
  int Status() const {
    if (keyring_out_) return kToolStoreFailure;
    return wrong_ ? kToolNotSet : kToolDone;
  }

 private:
  std::ostream& out_;
  bool wrong_ = false;
  bool keyring_out_ = false;
};

// For settings and exception texts, which are taken as Windows-1252. The literals here are already
// UTF-8 and must not pass through it.
std::string Utf8(std::string_view cp1252) { return Cp1252ToUtf8(cp1252); }

std::string ServiceFolder(const ProgramSecrets& secrets) {
  return "les identifiants du service (" + secrets.Folder() + ")";
}

// The portal password, and the database password that the open will be given.
std::optional<std::string> CheckSecrets(ProgramSecrets& secrets, Report& report) {
  // Chooses the wording and the remedy: `credential` inside a service, `set-secret` for the user's
  // keyring.
  const bool service = secrets.FromCredentials();
  const std::string folder = ServiceFolder(secrets);
  auto portal = secrets.Find(kSettingPortalPassword);
  // Taken before the wipe, since the value can no longer be judged afterwards.
  const bool portal_empty = portal.value.empty();
  WipeSecret(portal.value);  // only whether it is there matters here
  if (portal.status == SecretBackend::Status::kUnavailable) {
    if (service) {
      report.Wrong(folder + " ne se lisent pas : " + secrets.LastError());
    } else {
      report.Wrong("le trousseau ne répond pas (" + secrets.LastError() +
                   ") : lancer l'outil dans la session graphique de l'utilisateur");
    }
    report.KeyringOut();
    // The database password is not asked for after this; the database is then tried without one.
    return std::nullopt;
  }
  if (portal.status == SecretBackend::Status::kAbsent) {
    report.Wrong(service ? "le mot de passe du portail (mdp) manque dans " + folder +
                               " : kelvo2-settings credential mdp"
                         : std::string("le mot de passe du portail (mdp) n'est pas défini : "
                                       "kelvo2-settings set-secret mdp"));
  } else if (portal_empty) {
    // Every login would type nothing.
    report.Wrong(service ? "le mot de passe du portail (mdp) est vide dans " + folder +
                               " : kelvo2-settings credential mdp"
                         : std::string("le mot de passe du portail (mdp) est vide : "
                                       "kelvo2-settings set-secret mdp"));
  } else {
    report.Ok(service ? "le mot de passe du portail (mdp) est dans " + folder
                      : std::string("le trousseau répond ; le mot de passe du portail (mdp) "
                                    "est défini"));
  }
  auto database = secrets.Find(kSettingDatabasePassword);
  // Not finding one is no error here, as a SQLite file needs none. A password that is found but
  // empty is returned as an empty string, not as nullopt, and CheckDatabase relies on that
  // difference.
  if (database.status != SecretBackend::Status::kFound) return std::nullopt;
  return std::move(database.value);
}

// The login has no default, so an unset one is wrong. An unset venue or address is judged by its
// default, the value in effect.
void CheckPlainValues(QtSettingsBackend& plain, Report& report) {
  const auto login = plain.Read(kSettingLogin);
  if (!login) {
    report.Wrong(
        "l'identifiant du portail (login) n'est pas défini : kelvo2-settings set login NOM");
  } else if (login->empty()) {
    report.Wrong("l'identifiant du portail (login) est vide");
  } else {
    report.Ok("l'identifiant du portail (login) est défini");
  }
  const std::string venue = plain.Read(kSettingVenue).value_or(std::string(kDefaultVenue));
  if (venue.empty()) {
    report.Wrong("le nom de la salle (salle) est vide : Configuration > Modifier");
  } else {
    report.Ok("salle « " + Utf8(venue) + " »");
  }
  for (const auto& [name, fallback] : {std::pair{kSettingHomeAddress, kDefaultHomeAddress},
                                       std::pair{kSettingListAddress, kDefaultListAddress}}) {
    const std::string value = plain.Read(name).value_or(std::string(fallback));
    // The same rules that `set` applies, so this catches a value that reached the settings by
    // another way, such as a file edited by hand.
    if (const auto refusal = RefusalOf(name, value, PostgresAddressRefusal)) {
      report.Wrong(*refusal + " (valeur actuelle : \"" + Utf8(value) + "\")");
    } else {
      report.Ok(std::string(name) + " " + Utf8(value));
    }
  }
}

// Whether the link to the box-office server is encrypted, and whether the server's
// certificate is verified.
void CheckLink(const std::string& address, const std::optional<std::string>& password,
               Report& report) {
  PostgresLink link;
  try {
    // `local` from the address the connection reached (a host address on the network
    // is where libpq connects, whatever the host's name).
    link = DescribePostgresLink(address, password);
  } catch (const std::exception& failure) {
    report.Wrong("la liaison avec le serveur n'a pas pu être examinée : " + Utf8(failure.what()));
    return;
  }
  const std::string mode = " (sslmode=" + link.sslmode + ")";
  // Without encryption there is no certificate to judge, so this case ends here. It counts as
  // wrong only when the server is on another machine.
  if (!link.encrypted) {
    if (link.local) {
      report.Ok("la liaison avec le serveur n'est pas chiffrée ; le serveur est sur cette machine" +
                mode);
    } else {
      report.Wrong(
          "la liaison avec le serveur n'est pas chiffrée : le mot de passe de la base et les "
          "réservations passent en clair sur le réseau" +
          mode + " ; activer TLS sur le serveur et écrire sslmode=verify-full dans l'adresse");
    }
    return;
  }
  const std::string encrypted = "la liaison avec le serveur est chiffrée (" + link.protocol + ")";
  // Strongest guarantee first. An encrypted link is ok in all three cases: a certificate verified
  // without its name, for example, adds advice to the line but leaves the exit status alone.
  if (link.host_name_verified) {
    report.Ok(encrypted + " ; le certificat du serveur et son nom sont vérifiés" + mode);
  } else if (link.certificate_verified) {
    report.Ok(encrypted + " ; le certificat du serveur est vérifié, pas son nom" + mode +
              " : sslmode=verify-full est recommandé");
  } else {
    report.Ok(encrypted + " ; le certificat du serveur n'est pas vérifié" + mode +
              " : sslmode=verify-full est recommandé");
  }
}

void CheckDatabase(QtSettingsBackend& plain, const ProgramSecrets& secrets,
                   const std::optional<std::string>& password, DatabaseOpener& opener,
                   Report& report) {
  const std::string path =
      plain.Read(kSettingDatabasePath).value_or(std::string(kDefaultDatabasePath));
  // A server's login would send an empty password (a SQLite file needs none).
  if (secrets.FromCredentials() && IsServerAddress(path) && password && password->empty()) {
    report.Wrong("le mot de passe de la base (bddmdp) est vide dans " + ServiceFolder(secrets) +
                 " : kelvo2-settings credential bddmdp");
  }
  // A password that the address carries is never shown.
  const std::string where = "la base de la billetterie (" + Utf8(opener.ShownPath(path)) + ")";
  std::unique_ptr<Database> database;
  try {
    database = opener.OpenDatabase(path, password);
  } catch (const std::exception& failure) {
    report.Wrong(where + " ne s'ouvre pas : " + Utf8(failure.what()));
    return;
  }
  // Opening each statement is enough to show that the table and the columns it names can be read.
  // No row is looked at, so an empty table passes. The first failure ends the check: if `show`
  // fails, `reserve` is not tried.
  for (const auto& [table, statement] :
       {std::pair{"show", kShowStatement}, std::pair{"reserve", kReserveStatement}}) {
    try {
      database->OpenRecordset(statement, {})->Close();
    } catch (const std::exception& failure) {
      report.Wrong(where + " : la table " + table +
                   " ne se lit pas comme le programme la lit : " + Utf8(failure.what()));
      database->Close();
      return;
    }
  }
  database->Close();
  report.Ok(where + " s'ouvre ; les tables show et reserve ont toutes leurs colonnes");
  // Reached only once the database has opened and both tables were read, so a server that cannot
  // be reached gives one error, not two.
  if (IsServerAddress(path)) CheckLink(path, password, report);
}

void CheckPortal(QtSettingsBackend& plain, Report& report) {
  const std::string home =
      plain.Read(kSettingHomeAddress).value_or(std::string(kDefaultHomeAddress));
  // A refused address is never requested.
  if (RefusalOf(kSettingHomeAddress, home)) return;  // already said above
  const std::string where = "le portail (" + Utf8(home) + ")";
  const PortalAnswer answer = ProbePortal(FromCp1252(home));
  // Tested before the status, which stays 0 without an answer and would pass the test below as
  // "HTTP 0". With an answer, 200 is ok and 404 is to be corrected.
  if (!answer.answered) {
    report.Wrong(where + " ne répond pas : " + answer.error.toStdString());
  } else if (answer.status >= 400) {
    report.Wrong(where + " répond HTTP " + std::to_string(answer.status) + " " +
                 answer.error.toStdString());
  } else {
    report.Ok(where + " répond HTTP " + std::to_string(answer.status));
  }
}

}  // namespace

int CheckSettings(QtSettingsBackend& plain, ProgramSecrets& secrets, DatabaseOpener& opener,
                  std::ostream& out) {
  Report report(out);
  std::optional<std::string> database_password = CheckSecrets(secrets, report);
  CheckPlainValues(plain, report);
  CheckDatabase(plain, secrets, database_password, opener, report);
  // Wiped before the portal request, which can wait up to its time limit and has no use for the
  // password.
  WipeSecret(database_password);
  CheckPortal(plain, report);
  // For information only; it does not affect the status.
  out << SecretsSourceLine(secrets) << "\n";
  return report.Status();
}

// Gives the sentence without a line end, which the caller adds; the `status` command prints it
// too.
std::string SecretsSourceLine(const ProgramSecrets& secrets) {
  if (secrets.FromCredentials()) {
    return "Mots de passe lus dans les identifiants du service (" +
           std::string(kCredentialsVariable) + "=" + secrets.Folder() + ").";
  }
  return "Mots de passe lus dans le trousseau de l'utilisateur ; ceux d'un service (ses "
         "identifiants systemd) ne se voient que depuis le service lui-même.";
}

}  // namespace kelvo
