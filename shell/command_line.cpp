#include "command_line.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringList>

#include "kelvo_version.h"

namespace kelvo {
namespace {

constexpr char kHelp[] =
    "Usage : %1 [--help | --version]\n"
    "\n"
    "Importe sans surveillance les réservations du portail de vente en ligne dans la\n"
    "base de la billetterie. Sans argument, ouvre la fenêtre et commence le cycle\n"
    "d'import : connexion au portail, lecture de la liste des réservations, transfert,\n"
    "puis attente de 5 minutes.\n"
    "\n"
    "Options :\n"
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

}  // namespace

std::optional<int> HandleKelvo2CommandLine(int argc, char** argv, std::ostream& out,
                                           std::ostream& err) {
  if (argc <= 1) return std::nullopt;
  QStringList arguments;
  for (int k = 0; k < argc; ++k) arguments << QString::fromLocal8Bit(argv[k]);
  const QString program = QFileInfo(arguments.first()).fileName();

  QCommandLineParser parser;
  const QCommandLineOption help({"h", "help"}, {});
  const QCommandLineOption version({"v", "version"}, {});
  parser.addOption(help);
  parser.addOption(version);
  const auto refuse = [&](const QString& what) {
    err << program.toStdString() << " : " << what.toStdString() << "\n"
        << "Essayez « " << program.toStdString() << " --help ».\n";
    return kExitUsage;
  };
  if (!parser.parse(arguments)) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      const QString& name = unknown.first();
      return refuse(
          QStringLiteral("option inconnue : %1%2").arg(name.size() == 1 ? "-" : "--", name));
    }
    return refuse(parser.errorText());
  }
  if (!parser.positionalArguments().isEmpty()) {
    return refuse(QStringLiteral("argument inattendu : %1").arg(parser.positionalArguments()[0]));
  }
  if (parser.isSet(help)) {
    out << QString::fromUtf8(kHelp).arg(program).toStdString() << std::flush;
    return kExitDone;
  }
  if (parser.isSet(version)) {
    out << program.toStdString() << " " << KELVO_VERSION << "\n" << std::flush;
    return kExitDone;
  }
  return std::nullopt;
}

}  // namespace kelvo
