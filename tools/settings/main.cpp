// kelvo2-settings: places and checks the settings that the program never writes.
// See PrintUsage for the commands and the exit statuses.
#include <termios.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>

#include "base/cp1252.h"
#include "kelvo_version.h"
#include "platform/box_office_opener.h"
#include "platform/keyring_secret_backend.h"
#include "platform/postgres/postgres_address.h"
#include "platform/qt_french.h"
#include "platform/qt_settings_backend.h"
#include "platform/service_credentials.h"
#include "settings/setting_rules.h"
#include "settings/settings.h"
#include "tools/settings/health_status.h"
#include "tools/settings/settings_check.h"
#include "tools/settings/settings_report.h"
#include "tools/settings/tool_status.h"

namespace kelvo {
namespace {

// Hands the status back so that a caller can report and leave in one return statement.
int Fail(int status, const std::string& message) {
  std::cerr << "kelvo2-settings : " << message << "\n";
  return status;
}

// Also serves for refused values and for an empty standard input, which share the status of a
// wrong command line.
int Usage(const std::string& message) {
  Fail(kToolUsage, message);
  std::cerr << "Essayez « kelvo2-settings --help ».\n";
  return kToolUsage;
}

void PrintUsage(std::ostream& out) {
  out << "Usage :\n"
         "  kelvo2-settings [--name NOM] set NOM_REGLAGE VALEUR\n"
         "  kelvo2-settings [--name NOM] get NOM_REGLAGE\n"
         "  kelvo2-settings [--name NOM] set-secret mdp|bddmdp   (valeur lue sur l'entrée "
         "standard)\n"
         "  kelvo2-settings [--name NOM] show\n"
         "  kelvo2-settings [--name NOM] check\n"
         "  kelvo2-settings [--name NOM] status\n"
         "  kelvo2-settings credential mdp|bddmdp   (valeur lue sur l'entrée standard)\n"
         "  kelvo2-settings --help | --version\n"
         "\n"
         "Place les réglages que Kelvo 2 ne modifie jamais lui-même, et vérifie l'ensemble.\n"
         "  set         enregistre un réglage simple ; accueil et liste doivent être des\n"
         "              adresses https (http seulement pour cette machine), liste se\n"
         "              terminant par /clientliste.htm ; bdd, adresse d'un serveur\n"
         "              (postgresql://...), ne porte jamais de mot de passe\n"
         "  get         affiche un réglage simple tel que le programme le lit\n"
         "  set-secret  enregistre un mot de passe dans le trousseau de l'utilisateur\n"
         "  show        liste chaque réglage, défini ou absent, avec la valeur lue (les mots\n"
         "              de passe : seulement « défini » ou « absent »)\n"
         "  check       essaie ce dont le programme aura besoin : trousseau, identifiant,\n"
         "              salle, adresses, ouverture de la base, réponse du portail\n"
         "  status      l'état du programme qui tourne, lu dans son fichier de santé\n"
         "              ($XDG_STATE_HOME/kelvo2/NOM.json) : à jour s'il a fini un\n"
         "              parcours de la liste depuis moins de trois pauses\n"
         "  credential  chiffre un mot de passe pour un service (systemd-creds encrypt)\n"
         "              et écrit les lignes SetCredentialEncrypted= à placer dans un\n"
         "              complément de son unité (kelvo2@NOM.service.d/*.conf)\n"
         "\n"
         "Réglages simples : bdd, salle, login, accueil, liste, surveillance.\n"
         "Réglages secrets (trousseau de l'utilisateur) : mdp, bddmdp. Quand\n"
         "CREDENTIALS_DIRECTORY est défini (dans un service), show, check et status lisent\n"
         "les mots de passe dans ce dossier et non dans le trousseau.\n"
         "--name (ou --app) choisit le nom du programme (par défaut kelvo2), celui de\n"
         "kelvo2 --name ou d'une copie ; il se place avant la commande.\n"
         "\n"
         "Codes de sortie :\n"
         "  0  fait (check : tout est prêt ; status : à jour)\n"
         "  1  get : réglage absent ; check : quelque chose à corriger ; status : en\n"
         "     retard, arrêté ou fichier de santé illisible\n"
         "  2  ligne de commande incorrecte ou valeur refusée\n"
         "  3  fichier des réglages ou trousseau injoignable\n"
         "  4  status : aucun fichier de santé sous ce nom\n";
}

// One line from standard input, without echo when it is a terminal.
bool ReadSecretLine(std::string& line) {
  // With piped input there is no prompt and the terminal settings are left alone.
  const bool tty = isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    // The prompt goes to standard error because `credential` writes its result on standard output,
    // which may be redirected to a file.
    std::cerr << "Valeur : " << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    // Only the echo is turned off; the terminal still handles line editing, so a typing mistake
    // can be erased.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  // The result is kept rather than returned at once, since the echo has to be restored on failure
  // too. An empty line counts as a value read, and so does a last line without a line break; only
  // an end of input with nothing before it fails.
  const bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The Enter key was not echoed either, so the cursor is still on the prompt line.
    std::cerr << "\n";
  }
  // getline removes the LF alone, so a line from a CR LF file would keep its CR as part of the
  // secret: "abc\r\n" must give "abc".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return ok;
}

// `credential NAME`: the secret read from standard input, encrypted by systemd-creds
// for the credential NAME; its SetCredentialEncrypted= lines on standard output.
int EncryptCredential(const std::string& name) {
  std::string line;
  if (!ReadSecretLine(line)) return Usage("aucune valeur lue sur l'entrée standard");
  QProcess creds;
  creds.setProcessChannelMode(QProcess::SeparateChannels);
  // The secret goes through a pipe, never on a command line.
  creds.start(
      QStringLiteral("systemd-creds"),
      {QStringLiteral("encrypt"), QStringLiteral("--name=%1").arg(QString::fromStdString(name)),
       QStringLiteral("--pretty"), QStringLiteral("-"), QStringLiteral("-")});
  if (!creds.waitForStarted(10000)) {
    WipeSecret(line);
    return Fail(kToolStoreFailure,
                "systemd-creds introuvable : " + creds.errorString().toStdString());
  }
  creds.write(line.data(), static_cast<qint64>(line.size()));
  WipeSecret(line);
  creds.closeWriteChannel();
  const bool finished = creds.waitForFinished(60000);
  const QByteArray encrypted = creds.readAllStandardOutput();
  const QString complaint = QString::fromLocal8Bit(creds.readAllStandardError()).trimmed();
  if (!finished || creds.exitStatus() != QProcess::NormalExit || creds.exitCode() != 0 ||
      !encrypted.startsWith("SetCredentialEncrypted=")) {
    if (!finished) creds.kill();
    return Fail(kToolStoreFailure,
                "systemd-creds encrypt a échoué : " +
                    (complaint.isEmpty() ? std::string("sans message") : complaint.toStdString()));
  }
  std::cout << encrypted.toStdString() << std::flush;
  return kToolDone;
}

// For `status`: inside a service, the passwords its credentials folder lacks (the line
// the program itself writes at start); in any case where the passwords are read, as
// `show` and `check` say it. Only whether a password is there is looked at.
void ShowCredentialsOfService(const QString& app) {
  ProgramSecrets secrets(app.toStdString());
  QtSettingsBackend plain(app);
  const bool database_password_needed = IsPostgresAddress(
      plain.Read(kSettingDatabasePath).value_or(std::string(kDefaultDatabasePath)));
  if (const auto missing = MissingCredentialsLine(secrets, database_password_needed)) {
    std::cout << Cp1252ToUtf8(*missing) << "\n";
  }
  std::cout << SecretsSourceLine(secrets) << "\n";
}

// The command and its arguments, after the options.
int RunCommand(const QString& app, const QStringList& words) {
  const std::string command = words[0].toStdString();
  // The health file, and where the service finds its passwords; the keyring is never
  // asked, so a monitor without a session runs it.
  if (command == "status") {
    if (words.size() != 1) return Usage("trop d'arguments (status ne prend rien)");
    const int status = ShowHealthStatus(app, std::chrono::system_clock::now(), std::cout);
    ShowCredentialsOfService(app);
    return status;
  }
  QtSettingsBackend plain(app);
  KeyringSecretBackend secrets(app.toStdString());
  if (command == "show" || command == "check") {
    if (words.size() != 1) return Usage("trop d'arguments (" + command + " ne prend rien)");
    // Inside a service, its credentials; elsewhere the keyring.
    ProgramSecrets program_secrets(app.toStdString());
    if (command == "show") return ShowSettings(plain, program_secrets, std::cout);
    const auto opener = MakeBoxOfficeOpener();
    return CheckSettings(plain, program_secrets, *opener, std::cout);
  }
  if (command == "credential") {
    if (words.size() < 2) return Usage("nom du mot de passe manquant (credential mdp|bddmdp)");
    const std::string name = words[1].toStdString();
    if (!IsSecretSetting(name))
      return Usage("credential ne sert qu'à mdp et bddmdp, pas à " + name);
    if (words.size() != 2) return Usage("la valeur se lit sur l'entrée standard, pas en argument");
    return EncryptCredential(name);
  }
  if (command != "set" && command != "get" && command != "set-secret") {
    return Usage("commande inconnue : " + command);
  }
  if (words.size() < 2) return Usage("nom de réglage manquant (" + command + " NOM_REGLAGE)");
  const std::string name = words[1].toStdString();
  if (!IsKnownSetting(name)) return Usage("réglage inconnu : " + name);

  if (command == "set") {
    if (IsSecretSetting(name)) return Usage(name + " est secret : utiliser set-secret");
    if (words.size() != 3) return Usage("valeur manquante (set NOM_REGLAGE VALEUR)");
    const std::string value = Utf8ToCp1252(words[2].toStdString());
    if (const auto refusal = RefusalOf(name, value, PostgresAddressRefusal)) {
      return Usage("valeur refusée : " + *refusal);
    }
    if (!plain.Write(name, value)) {
      return Fail(kToolStoreFailure, "écriture impossible dans " + plain.FilePath().toStdString());
    }
    return kToolDone;
  }
  if (command == "get") {
    if (IsSecretSetting(name)) return Usage(name + " est secret : il n'est jamais affiché");
    if (words.size() != 2) return Usage("trop d'arguments (get NOM_REGLAGE)");
    const auto value = plain.Read(name);
    if (!value) return kToolNotSet;
    if (name == kSettingDatabasePath && PostgresAddressRefusal(*value)) {
      // An address refused (one with a password, put there by hand) is shown as libpq
      // reads it, without its password.
      std::cout << Cp1252ToUtf8(MakeBoxOfficeOpener()->ShownPath(*value)) << "\n";
      return kToolDone;
    }
    std::cout << Cp1252ToUtf8(*value) << "\n";
    return kToolDone;
  }
  // set-secret
  if (!IsSecretSetting(name)) return Usage(name + " n'est pas secret : utiliser set");
  if (words.size() != 2) return Usage("la valeur se lit sur l'entrée standard, pas en argument");
  std::string line;
  if (!ReadSecretLine(line)) return Usage("aucune valeur lue sur l'entrée standard");
  std::string value = Utf8ToCp1252(line);
  WipeSecret(line);
  const bool stored = secrets.Store(name, value);
  WipeSecret(value);
  if (!stored) return Fail(kToolStoreFailure, "trousseau injoignable : " + secrets.LastError());
  return kToolDone;
}

}  // namespace
}  // namespace kelvo

int main(int argc, char** argv) {
  using namespace kelvo;
  // The database check loads the toolkit's SQL drivers and the portal check runs
  // its network requests in an event loop: both want the application object.
  // The passwords it reads or stores never reach a core file or another process.
  KeepSecretsOutOfCoreDumps();
  // Created before the options are read because the parser takes its words from
  // QCoreApplication::arguments().
  QCoreApplication application(argc, argv);
  InstallQtFrenchTranslations();
  QCommandLineParser parser;
  // A value may start with '-': everything after the command is taken as it is.
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
  // The descriptions are empty because PrintUsage writes the help text, not the parser.
  const QCommandLineOption help({"h", "help"}, {});
  const QCommandLineOption version({"v", "version"}, {});
  // --app is the older spelling of --name.
  const QCommandLineOption app_option(QStringList{"name", "app"}, {}, "NOM");
  parser.addOptions({help, version, app_option});
  // parse() only reports a failure, where process() would print its own message and end the
  // program; this keeps the messages and exit statuses in the tool's hands.
  if (!parser.parse(QCoreApplication::arguments())) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      const QString& name = unknown.first();
      // The parser gives names without dashes, so they are put back by length: "x" is shown as
      // "-x" and "foo" as "--foo".
      return Usage("option inconnue : " + std::string(name.size() == 1 ? "-" : "--") +
                   name.toStdString());
    }
    return Usage("--name (ou --app) demande un nom");
  }
  // Help wins over --version and over a repeated or empty name, but only before the command: in
  // `show --help` the second word is an argument, and `show` refuses it.
  if (parser.isSet(help)) {
    PrintUsage(std::cout);
    return kToolDone;
  }
  if (parser.isSet(version)) {
    std::cout << "kelvo2-settings " << KELVO_VERSION << "\n";
    return kToolDone;
  }
  // Both spellings belong to one option, so `--name a --app b` counts as two values and is refused
  // instead of one silently winning.
  if (parser.values(app_option).size() > 1) return Usage("--name (ou --app) donné plusieurs fois");
  const QString app = parser.isSet(app_option) ? parser.value(app_option) : QString("kelvo2");
  // An empty name, as from `--name ""`, is refused rather than replaced by the default, since it
  // may come from an unset variable in a script.
  if (app.isEmpty()) return Usage("nom vide");
  const QStringList words = parser.positionalArguments();
  if (words.isEmpty()) {
    PrintUsage(std::cerr);
    return kToolUsage;
  }
  return RunCommand(app, words);
}
