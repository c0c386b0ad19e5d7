/*
 * Turns argv into either a set of run options or an exit status whose message is already printed.
 * The name from argv[0] is filled in first, then Qt's parser reads the arguments, and a check that
 * fails goes through one lambda that writes two lines to err and sets status 2. The order is
 * fixed: syntax, stray arguments, help, version, then the value of --name. A caller must test
 * exit_status before using the options, because an answered or refused command line leaves them
 * partly filled.
 */
#include "command_line.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringList>

#include "kelvo_version.h"
#include "platform/qt_settings_backend.h"

namespace kelvo {
namespace {

constexpr int kNameMaxLength = 64;

constexpr char kHelp[] =
    "Usage : %1 [--headless] [--name NOM] | --help | --version\n"
    "\n"
    "Importe sans surveillance les réservations du portail de vente en ligne dans la\n"
    "base de la billetterie. Sans argument, ouvre la fenêtre et commence le cycle\n"
    "d'import : connexion au portail, lecture de la liste des réservations, transfert,\n"
    "puis attente de 5 minutes.\n"
    "\n"
    "Options :\n"
    "  --name NOM     le nom sous lequel le programme tourne (réglages, trousseau,\n"
    "                 copie unique, fichiers d'état) au lieu de celui sous lequel il\n"
    "                 a été lancé ; lettres, chiffres, - et _ (64 au plus)\n"
    "  --headless     sans écran, pour un service : fenêtre hors écran, ni icône ni\n"
    "                 notification, journal sur la sortie d'erreur avec priorités\n"
    "  -h, --help     affiche cette aide et s'arrête\n"
    "  -v, --version  affiche la version et s'arrête\n"
    "\n"
    "Codes de sortie :\n"
    "  0  fenêtre fermée par l'utilisateur, demande d'arrêt (SIGTERM, SIGINT), ou\n"
    "     relais passé à la copie déjà lancée dans la session\n"
    "  1  erreur fatale\n"
    "  2  ligne de commande incorrecte\n"
    "\n"
    "Les réglages se placent avec kelvo2-settings. Voir kelvo2(1).\n";

// ASCII ranges only: QChar::isLetterOrNumber would also let through letters such as é.
bool IsAsciiLetterOrDigit(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

}  // namespace

// Emptiness is tested before name[0] is read, so an empty name is refused without touching a
// character. caisse-2 passes, while -caisse fails on its first character and a name of 65 letters
// on its length.
bool IsValidProgramName(const QString& name) {
  if (name.isEmpty() || name.size() > kNameMaxLength || !IsAsciiLetterOrDigit(name[0])) {
    return false;
  }
  for (const QChar c : name) {
    if (!IsAsciiLetterOrDigit(c) && c != u'-' && c != u'_') return false;
  }
  return true;
}

QString ProgramNameFromArgv0(const char* argv0) {
  // Not the resolved executable: a link started under its own name is a copy of
  // the program under that name.
  const QString name = ExecutableBaseName(QFile::decodeName(argv0 != nullptr ? argv0 : ""));
  if (!name.isEmpty()) return name;
  // Reached when argv[0] is null, empty or yields no base name; /proc/self/exe links to the
  // running binary.
  return ExecutableBaseName(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
}

CommandLine HandleKelvo2CommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
  CommandLine result;
  result.options.name = ProgramNameFromArgv0(argc > 0 ? argv[0] : nullptr);
  if (argc <= 1) return result;
  QStringList arguments;
  for (int k = 0; k < argc; ++k) arguments << QString::fromLocal8Bit(argv[k]);
  const QString program = QFileInfo(arguments.first()).fileName();

  QCommandLineParser parser;
  const QCommandLineOption help({"h", "help"}, {});
  const QCommandLineOption version({"v", "version"}, {});
  const QCommandLineOption name("name", {}, "NOM");
  const QCommandLineOption headless("headless", {});
  parser.addOptions({help, version, name, headless});
  const auto refuse = [&](const QString& what) {
    err << program.toStdString() << " : " << what.toStdString() << "\n"
        << "Essayez « " << program.toStdString() << " --help ».\n";
    result.exit_status = kExitUsage;
    return result;
  };
  if (!parser.parse(arguments)) {
    // Unknown options are looked at before the error text: for --names that text also contains
    // "name" and would be mistaken for a missing value.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      // The parser gives names without their dashes, so the prefix is put back by length: x
      // becomes -x, names becomes --names.
      const QString& option = unknown.first();
      return refuse(
          QStringLiteral("option inconnue : %1%2").arg(option.size() == 1 ? "-" : "--", option));
    }
    if (parser.errorText().contains(QLatin1String("name"))) {
      return refuse(QStringLiteral("--name demande un nom"));
    }
    return refuse(parser.errorText());
  }
  if (!parser.positionalArguments().isEmpty()) {
    return refuse(QStringLiteral("argument inattendu : %1").arg(parser.positionalArguments()[0]));
  }
  // Answered before the value of --name is checked, so --help --name a/b prints the help and ends
  // with 0.
  if (parser.isSet(help)) {
    out << QString::fromUtf8(kHelp).arg(program).toStdString() << std::flush;
    result.exit_status = kExitDone;
    return result;
  }
  if (parser.isSet(version)) {
    out << program.toStdString() << " " << KELVO_VERSION << "\n" << std::flush;
    result.exit_status = kExitDone;
    return result;
  }
  if (parser.isSet(name)) {
    // values() holds each occurrence, whereas value() would quietly keep the last one, so a
    // repeated --name is caught here.
    const QStringList values = parser.values(name);
    if (values.size() > 1) return refuse(QStringLiteral("--name donné plusieurs fois"));
    if (values.first().isEmpty()) return refuse(QStringLiteral("--name demande un nom"));
    if (!IsValidProgramName(values.first())) {
      return refuse(QStringLiteral("nom refusé : « %1 » (lettres, chiffres, - et _, 64 au plus, "
                                   "en commençant par une lettre ou un chiffre)")
                        .arg(values.first()));
    }
    result.options.name = values.first();
  }
  result.options.headless = parser.isSet(headless);
  return result;
}

}  // namespace kelvo
