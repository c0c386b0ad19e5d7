// The command lines of the three programs: --help and --version answer at once and
// touch nothing (kelvo2 opens no window and starts no browser, even without a
// display), anything not understood is a usage error with a message, and the exit
// statuses are the documented ones. Runs in its own settings folder, bus and keyring.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include "kelvo_version.h"
#include "tests/tools/program_run.h"

namespace kelvo {
namespace {

using testing::RunProgram;

struct Case {
  const char* program;
  QStringList arguments;
  int exit_code;
  const char* out;  // a pattern that standard output matches ("" for empty output)
  const char* err;  // the same for standard error
};

TEST(CommandLines, HelpVersionAndUsageErrorsOfEveryProgram) {
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  ASSERT_TRUE(config.contains("kelvo2-session")) << "run through with-private-session";
  const char* version = "^%1 " KELVO_VERSION "\n$";
  const Case cases[] = {
      {"kelvo2",
       {"--help"},
       0,
       "^Usage : kelvo2 \\[--headless\\] \\[--name NOM\\] \\| --help \\| --version\n"
       ".*--name NOM.*--headless.*Codes de sortie",
       ""},
      {"kelvo2", {"-h"}, 0, "^Usage : kelvo2 ", ""},
      {"kelvo2", {"--version"}, 0, version, ""},
      {"kelvo2", {"-v"}, 0, version, ""},
      {"kelvo2", {"--frobnicate"}, 2, "", "option inconnue : --frobnicate\n.*--help"},
      {"kelvo2", {"-x"}, 2, "", "option inconnue : -x"},
      {"kelvo2", {"page.htm"}, 2, "", "argument inattendu : page.htm"},
      {"kelvo2", {"--version", "extra"}, 2, "", "argument inattendu : extra"},
      // --name takes a name usable as a file and a service instance, whole.
      {"kelvo2", {"--name", "lyon-2_B", "--version"}, 0, version, ""},
      {"kelvo2", {"--headless", "--name=Lyon", "--help"}, 0, "^Usage : kelvo2 ", ""},
      {"kelvo2", {"--name"}, 2, "", "--name demande un nom"},
      {"kelvo2", {"--name", ""}, 2, "", "--name demande un nom"},
      {"kelvo2", {"--name", "-lyon"}, 2, "", "nom refusé : « -lyon »"},
      {"kelvo2", {"--name", "_lyon"}, 2, "", "nom refusé"},
      {"kelvo2", {"--name", "ly/on"}, 2, "", "nom refusé"},
      {"kelvo2", {"--name", "ly.on"}, 2, "", "nom refusé"},
      {"kelvo2", {"--name", "ly on"}, 2, "", "nom refusé"},
      {"kelvo2", {"--name", "bézier"}, 2, "", "nom refusé"},
      // An instance name with a systemd escape, as the unit's %i hands it over.
      {"kelvo2", {"--headless", "--name", "a\\x2db"}, 2, "", "nom refusé : « a\\\\x2db »"},
      {"kelvo2", {"--name", QString(65, 'a')}, 2, "", "nom refusé"},
      {"kelvo2", {"--name", "a", "--name", "b"}, 2, "", "--name donné plusieurs fois"},
      {"kelvo2-settings", {"--help"}, 0, "^Usage :\n.*show.*check.*Codes de sortie", ""},
      {"kelvo2-settings", {"--version"}, 0, version, ""},
      {"kelvo2-settings", {"--app", "autre", "--version"}, 0, version, ""},
      {"kelvo2-settings", {}, 2, "", "^Usage :"},
      {"kelvo2-settings", {"--app"}, 2, "", "--app"},
      {"kelvo2-settings", {"--name"}, 2, "", "--name"},
      {"kelvo2-settings", {"--name", "a", "--app", "b", "show"}, 2, "", "plusieurs fois"},
      {"kelvo2-settings", {"credential"}, 2, "", "nom du mot de passe manquant"},
      {"kelvo2-settings", {"credential", "login"}, 2, "", "credential ne sert qu'à mdp et bddmdp"},
      {"kelvo2-settings", {"credential", "mdp", "secret"}, 2, "", "entrée standard"},
      {"kelvo2-settings", {"--frobnicate", "show"}, 2, "", "option inconnue : --frobnicate"},
      {"kelvo2-settings", {"show", "en-trop"}, 2, "", "trop d'arguments"},
      {"kelvo2-settings", {"check", "en-trop"}, 2, "", "trop d'arguments"},
      {"kelvo2-settings", {"get"}, 2, "", "nom de réglage manquant"},
      {"kelvo2-settings", {"set", "liste", "notaurl"}, 2, "", "valeur refusée : liste"},
      {"kelvo2-settings", {"set", "accueil", "ftp://portail/"}, 2, "", "valeur refusée : accueil"},
      // After the command every word is a value, even one starting with '-'.
      {"kelvo2-settings", {"set", "salle", "--help"}, 0, "", ""},
      {"kelvo2-settings", {"get", "salle"}, 0, "^--help\n$", ""},
      // --name is --app: the same settings.
      {"kelvo2-settings", {"--name", "kelvo2", "get", "salle"}, 0, "^--help\n$", ""},
      {"kelvo2-settings", {"--name", "autre", "get", "salle"}, 1, "", ""},
      {"kelvo2-settings", {"get", "login"}, 1, "", ""},
      {"kelvo2-extract", {"--help"}, 0, "^Usage : kelvo2-extract .*Codes de sortie", ""},
      {"kelvo2-extract", {"--version"}, 0, version, ""},
      {"kelvo2-extract", {"--frobnicate"}, 2, "", "option inconnue : --frobnicate"},
      {"kelvo2-extract", {"-q"}, 2, "", "option inconnue : -q"},
      {"kelvo2-extract", {}, 2, "", "^Usage"},
      {"kelvo2-extract", {"--", "--version"}, 2, "", "lecture impossible de --version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.program, c.arguments.join(' ')).toStdString());
    // No display at all: --help and --version must not need one.
    const auto run = RunProgram(
        c.program, c.arguments,
        {{"DISPLAY", QString()}, {"WAYLAND_DISPLAY", QString()}, {"QT_QPA_PLATFORM", QString()}},
        {}, 20000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err.toStdString();
    const auto matches = [&](const char* pattern, const QString& text) {
      if (*pattern == '\0') return text.isEmpty();
      const QString expected = QString::fromUtf8(pattern).arg(c.program);
      return QRegularExpression(expected, QRegularExpression::DotMatchesEverythingOption)
          .match(text)
          .hasMatch();
    };
    EXPECT_TRUE(matches(c.out, run.out)) << "out: " << run.out.toStdString();
    EXPECT_TRUE(matches(c.err, run.err)) << "err: " << run.err.toStdString();
  }
  // Only the one `set` above wrote anything: help, version and errors wrote nothing.
  const QStringList written =
      QDir(config).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  EXPECT_EQ(written, QStringList{QString::fromUtf8("Applications locales générées par AppWizard")});
  EXPECT_EQ(QDir(config + QString::fromUtf8("/Applications locales générées par AppWizard"))
                .entryList(QDir::Files),
            QStringList{"kelvo2.conf"});
}

}  // namespace
}  // namespace kelvo
