// kelvo2-settings: places the settings that the program never writes.
//   kelvo2-settings [--app NAME] set NAME VALUE
//   kelvo2-settings [--app NAME] get NAME
//   kelvo2-settings [--app NAME] set-secret NAME      (one line from standard input)
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "base/cp1252.h"
#include "platform/keyring_secret_backend.h"
#include "platform/qt_settings_backend.h"
#include "settings/settings.h"

namespace {

constexpr int kUsageError = 2;

int Fail(const std::string& message) {
  std::cerr << "kelvo2-settings : " << message << "\n";
  return kUsageError;
}

void PrintUsage(std::ostream& out) {
  out << "Usage :\n"
         "  kelvo2-settings [--app NOM] set NOM_REGLAGE VALEUR\n"
         "  kelvo2-settings [--app NOM] get NOM_REGLAGE\n"
         "  kelvo2-settings [--app NOM] set-secret mdp|bddmdp   (valeur lue sur l'entrée "
         "standard)\n"
         "\n"
         "Réglages simples : bdd, salle, login, accueil, liste.\n"
         "Réglages secrets (trousseau de l'utilisateur) : mdp, bddmdp.\n"
         "--app choisit le nom de l'application (par défaut kelvo2).\n";
}

// One line from standard input, without echo when it is a terminal.
bool ReadSecretLine(std::string& line) {
  const bool tty = isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    std::cerr << "Valeur : " << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  const bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string app = "kelvo2";
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    PrintUsage(std::cout);
    return 0;
  }
  if (args.size() >= 2 && args[0] == "--app") {
    app = args[1];
    args.erase(args.begin(), args.begin() + 2);
    if (app.empty()) return Fail("nom d'application vide");
  }
  if (args.size() < 2) {
    PrintUsage(std::cerr);
    return kUsageError;
  }
  const std::string& command = args[0];
  const std::string& name = args[1];
  if (!kelvo::IsKnownSetting(name)) return Fail("réglage inconnu : " + name);

  kelvo::QtSettingsBackend plain(QString::fromStdString(app));
  kelvo::KeyringSecretBackend secrets(app);

  if (command == "set") {
    if (kelvo::IsSecretSetting(name)) return Fail(name + " est secret : utiliser set-secret");
    if (args.size() != 3) return Fail("valeur manquante (set NOM_REGLAGE VALEUR)");
    if (!plain.Write(name, kelvo::Utf8ToCp1252(args[2]))) {
      return Fail("écriture impossible dans " + plain.FilePath().toStdString());
    }
    return 0;
  }
  if (command == "get") {
    if (kelvo::IsSecretSetting(name)) return Fail(name + " est secret : il n'est jamais affiché");
    if (args.size() != 2) return Fail("trop d'arguments (get NOM_REGLAGE)");
    const auto value = plain.Read(name);
    if (!value) return 1;
    std::cout << kelvo::Cp1252ToUtf8(*value) << "\n";
    return 0;
  }
  if (command == "set-secret") {
    if (!kelvo::IsSecretSetting(name)) return Fail(name + " n'est pas secret : utiliser set");
    if (args.size() != 2) return Fail("la valeur se lit sur l'entrée standard, pas en argument");
    std::string line;
    if (!ReadSecretLine(line)) return Fail("aucune valeur lue sur l'entrée standard");
    const bool stored = secrets.Store(name, kelvo::Utf8ToCp1252(line));
    std::memset(line.data(), 0, line.size());
    if (!stored) return Fail("trousseau injoignable : " + secrets.LastError());
    return 0;
  }
  return Fail("commande inconnue : " + command);
}
