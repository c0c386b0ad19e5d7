// The settings file and the keyring, for real. Runs inside its own settings
// folder, session bus and keyring (see tests/support/with-private-session).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cstdlib>

#include "base/cp1252.h"
#include "platform/keyring_secret_backend.h"
#include "platform/qt_settings_backend.h"
#include "settings/settings.h"

namespace kelvo {
namespace {

// Exercises the settings file, the keyring and the `kelvo2-settings` tool together. Values go in
// through QtSettingsBackend, through the tool run as a separate process, or by writing the file by
// hand, and are then read back through the back-end and often through the tool as well. Inside the
// program texts are Windows-1252, while the file and the tool's output are UTF-8, so most round
// trips also test the conversion. The tests must run in a private session, which SetUp checks, and
// those that write take a new application name from UniqueApp.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Stops before the test body when the session is not the private one, so that the user's own
    // settings and keyring are left alone. The null check comes first because a std::string can't
    // be built from a null pointer.
    ASSERT_NE(config, nullptr) << "run through with-private-session";
    ASSERT_NE(std::string(config).find("kelvo2-session"), std::string::npos);
  }
  // A new name each time gives a test its own file and keyring entries, empty at the start,
  // whatever ran before it in this process.
  static QString UniqueApp() { return QStringLiteral("kelvo2-test-%1").arg(++counter_); }
  static inline int counter_ = 0;
};

mode_t ModeOf(const QString& path) {
  struct stat status {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
  return status.st_mode & 07777;
}

void SetMode(const QString& path, mode_t mode) {
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// Just the last extension goes: "my.kelvo.exe" gives "my.kelvo". The name matters because it
// selects the settings, as a renamed copy of the program has its own.
TEST(ExecutableBaseName, DropsDirectoryAndExtension) {
  EXPECT_EQ(ExecutableBaseName("/usr/bin/kelvo2"), "kelvo2");
  EXPECT_EQ(ExecutableBaseName("C:/prog/kelvo2.exe"), "kelvo2");
  EXPECT_EQ(ExecutableBaseName("/opt/kelvo2-copie"), "kelvo2-copie");
  EXPECT_EQ(ExecutableBaseName("/opt/my.kelvo.exe"), "my.kelvo");
}

TEST_F(SettingsStoreTest, FileLiesUnderTheOrganisationFolder) {
  QtSettingsBackend plain("kelvo2");
  EXPECT_TRUE(plain.FilePath().endsWith(
      QString::fromUtf8("/Applications locales générées par AppWizard/kelvo2.conf")))
      << plain.FilePath().toStdString();
}

// The file and its folder are the user's alone, even when an older version left them
// open to others.
TEST_F(SettingsStoreTest, TheFileIsWrittenMode0600InAFolderOfMode0700) {
  const auto mode = ModeOf;
  QtSettingsBackend plain(UniqueApp());
  const QString file = plain.FilePath();
  const QString folder = QFileInfo(file).absolutePath();
  ASSERT_TRUE(plain.Write("salle", "Orvane"));
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(folder), 0700u);

  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  ASSERT_TRUE(plain.Write("bdd", "/srv/billetterie.db"));
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(plain.Read("salle"), std::optional<std::string>("Orvane"));

  // The settings tool writes through the same way.
  const QString app = UniqueApp();
  QProcess tool;
  tool.start(KELVO_BINARY_DIR "/bin/kelvo2-settings", {"--app", app, "set", "salle", "Orvane"});
  ASSERT_TRUE(tool.waitForFinished(60000));
  ASSERT_EQ(tool.exitCode(), 0);
  EXPECT_EQ(mode(QtSettingsBackend(app).FilePath()), 0600u);
}

// Settings left open to others by an older version (perhaps with an old address and
// its password) are closed to them as soon as a program opens them, only to read.
TEST_F(SettingsStoreTest, SettingsLeftOpenToOthersAreClosedAtTheFirstRead) {
  const QString app = UniqueApp();
  ASSERT_TRUE(QtSettingsBackend(app).Write("salle", "Orvane"));
  const QString file = QtSettingsBackend(app).FilePath();
  const QString folder = QFileInfo(file).absolutePath();
  SetMode(file, 0644);
  SetMode(folder, 0755);
  QtSettingsBackend reader(app);
  EXPECT_EQ(reader.Read("salle"), std::optional<std::string>("Orvane"));
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ModeOf(folder), 0700u);

  // The settings tool, only reading, does the same; a mode already tighter is kept.
  SetMode(file, 0444);
  SetMode(folder, 0755);
  QProcess tool;
  tool.start(KELVO_BINARY_DIR "/bin/kelvo2-settings", {"--app", app, "get", "salle"});
  ASSERT_TRUE(tool.waitForFinished(60000));
  EXPECT_EQ(tool.exitCode(), 0);
  EXPECT_EQ(ModeOf(file), 0400u);
  EXPECT_EQ(ModeOf(folder), 0700u);
  SetMode(file, 0600);
}

TEST_F(SettingsStoreTest, AbsentEmptyAndBlanks) {
  QtSettingsBackend plain(UniqueApp());
  // A setting never written is nullopt, while one written empty is an empty text; callers can tell
  // the two apart.
  EXPECT_EQ(plain.Read("bdd"), std::nullopt);
  ASSERT_TRUE(plain.Write("bdd", ""));
  EXPECT_EQ(plain.Read("bdd"), std::optional<std::string>(""));
  ASSERT_TRUE(plain.Write("salle", "  Salle \xE9t\xE9 \x80  "));
  EXPECT_EQ(plain.Read("salle"), std::optional<std::string>("  Salle \xE9t\xE9 \x80  "));
}

TEST_F(SettingsStoreTest, EachExecutableNameHasItsOwnSettings) {
  const QString app = UniqueApp();
  QtSettingsBackend first(app);
  QtSettingsBackend copy(app + "-copie");
  ASSERT_TRUE(first.Write("salle", "Orvane 2"));
  EXPECT_EQ(copy.Read("salle"), std::nullopt);
}

TEST_F(SettingsStoreTest, AValuePlacedByTheToolIsSeenAtTheNextRead) {
  const QString app = UniqueApp();
  QtSettingsBackend plain(app);
  ASSERT_TRUE(plain.Write("salle", "avant"));
  // Read once before the tool runs, so that a back-end that kept the value in memory would be
  // caught giving "avant" again below.
  EXPECT_EQ(plain.Read("salle"), std::optional<std::string>("avant"));
  QProcess tool;
  tool.start(QStringLiteral(KELVO_BINARY_DIR "/bin/kelvo2-settings"),
             {"--app", app, "set", "salle", QString::fromUtf8("après")});
  ASSERT_TRUE(tool.waitForFinished(30000));
  ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  EXPECT_EQ(plain.Read("salle"), std::optional<std::string>("apr\xE8s"));
}

// What `kelvo2-settings` prints for a plain setting, as Windows-1252, and its status.
std::pair<std::string, int> ToolGet(const QString& app, const char* name) {
  // The output is converted to Windows-1252 so that it can be compared with what Read returns. It
  // still ends with the newline that the tool prints.
  QProcess tool;
  tool.start(QStringLiteral(KELVO_BINARY_DIR "/bin/kelvo2-settings"), {"--app", app, "get", name});
  EXPECT_TRUE(tool.waitForFinished(30000));
  return {Utf8ToCp1252(tool.readAllStandardOutput().toStdString()), tool.exitCode()};
}

// The value is Windows-1252 and goes to the tool as Unicode text, passed as an argument with no
// shell in between, so quotes and blanks need no protection.
int ToolSet(const QString& app, const char* name, const std::string& value) {
  QProcess tool;
  tool.start(QStringLiteral(KELVO_BINARY_DIR "/bin/kelvo2-settings"),
             {"--app", app, "set", name, QString::fromStdString(Cp1252ToUtf8(value))});
  EXPECT_TRUE(tool.waitForFinished(30000));
  return tool.exitCode();
}

TEST_F(SettingsStoreTest, EveryValueWrittenReadsBackExactly) {
  std::string every_byte;
  // Starts at 1 because a process argument ends at its first NUL and could not carry byte 0 to the
  // tool.
  for (int byte = 1; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
  // Chosen for what an INI file gives a meaning to: backslashes, commas that make lists, ';' and
  // '#' for comments, '=' and brackets, quotes, blanks at the ends, line breaks, and the '@' that
  // QSettings uses to mark typed values.
  const std::string values[] = {
      "c:\\ticket\\tickets.mdb",
      "\\\\serveur\\partage\\",
      "Th\xE9\xE2tre, salle 2",
      "a;b",
      "a=b",
      "\"guillemets\" et 'apostrophes'",
      "  blancs autour  ",
      " ",
      "#di\xE8se",
      "[kelvo]",
      "@Variant(x)",
      "tab\tet\r\nfin de ligne",
      "\x80 \x8C"
      "uvre \xDF \xFF",
      every_byte,
  };
  const QString app = UniqueApp();
  for (const std::string& value : values) {
    SCOPED_TRACE(Cp1252ToUtf8(value));
    // Through this back-end, as the configuration dialog writes.
    ASSERT_TRUE(QtSettingsBackend(app).Write("bdd", value));
    EXPECT_EQ(QtSettingsBackend(app).Read("bdd"), value);
    // Through the settings tool, read by the program and shown by the tool.
    ASSERT_EQ(ToolSet(app, "salle", value), 0);
    EXPECT_EQ(QtSettingsBackend(app).Read("salle"), value);
    EXPECT_EQ(ToolGet(app, "salle"), std::make_pair(value + "\n", 0));
  }
}

TEST_F(SettingsStoreTest, HandEditsReadAsTheFileRulesSayAndTheToolShowsIt) {
  const QString app = UniqueApp();
  const QString path = QtSettingsBackend(app).FilePath();
  // Asking for the path does not promise that its folder exists, and nothing has been written for
  // this application yet.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The file is UTF-8; the first two values follow the rules, the others do not.
  file.write(R"([kelvo]
bdd="c:\\ticket\\tickets.mdb"
salle="  Théâtre, salle \"2\"; côté = jardin "
login=c:\ticket
accueil=Orvane, Paris
liste=  a;b
)");
  // Closing flushes the text to disk, where the back-end and the tool's process will look for it.
  file.close();
  const struct {
    const char* name;
    std::string read;
  } cases[] = {
      {"bdd", "c:\\ticket\\tickets.mdb"},
      {"salle", "  Th\xE9\xE2tre, salle \"2\"; c\xF4t\xE9 = jardin "},
      {"login", "c:\ticket"},  // a backslash starts an escape: \t is a tab
      {"accueil", ""},         // an unquoted comma makes a list: no one text
      {"liste", "a"},          // blanks dropped, ';' starts a comment
  };
  QtSettingsBackend plain(app);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plain.Read(c.name), c.read);
    // The tool must show the value as the program reads it, even when that differs from what was
    // typed, so that a faulty hand edit can be noticed.
    EXPECT_EQ(ToolGet(app, c.name), std::make_pair(c.read + "\n", 0));
  }
}

TEST_F(SettingsStoreTest, SecretRoundTripThroughTheKeyringNeverTouchesTheFile) {
  const QString app = UniqueApp();
  QtSettingsBackend plain(app);
  KeyringSecretBackend secrets(app.toStdString());
  // Settings reads through both stores: the passwords `mdp` and `bddmdp` come from the secret
  // back-end, and the caller's default is returned while nothing is stored.
  Settings settings(plain, secrets);
  ASSERT_TRUE(plain.Write("login", "caisse"));  // so that the file exists

  EXPECT_EQ(settings.ReadSetting("mdp", "defaut"), "defaut");
  // The accented letter and the euro sign test the conversion on the way to the keyring and back.
  // The plain ASCII ending reads the same in any of the encodings used, so the search in the file
  // below can rely on it.
  const std::string secret = "s3cr\xE8t-\x80-XYZZY";
  ASSERT_TRUE(secrets.Store("mdp", secret)) << secrets.LastError();
  EXPECT_EQ(settings.ReadSetting("mdp", "defaut"), secret);
  // Asks for the other password, to show that storing one does not answer for both.
  EXPECT_EQ(settings.ReadSetting("bddmdp", "aucun"), "aucun");

  // Another application name does not see it.
  KeyringSecretBackend other((app + "-copie").toStdString());
  EXPECT_EQ(other.Find("mdp").status, SecretBackend::Status::kAbsent);

  QFile file(plain.FilePath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray content = file.readAll();
  EXPECT_FALSE(content.contains("XYZZY"));
  // The name of the secret must be missing too, not just its value: the file gives no sign that a
  // password is stored.
  EXPECT_FALSE(content.contains("mdp"));
}

// Status 2 is for a command the tool refuses: an unknown setting or verb, a missing value, a
// secret given to the plain commands or a plain setting given to `set-secret`. It comes with a
// message on standard error. Status 1 is for a correct `get` of a setting that has no value.
TEST_F(SettingsStoreTest, SettingsToolErrors) {
  struct Case {
    QStringList args;
    int exit_code;
  };
  const QString tool = QStringLiteral(KELVO_BINARY_DIR "/bin/kelvo2-settings");
  const QString app = UniqueApp();
  for (const auto& c : std::initializer_list<Case>{
           {{"--app", app, "set", "inconnu", "x"}, 2},
           {{"--app", app, "set", "salle"}, 2},
           {{"--app", app, "set", "mdp", "x"}, 2},
           {{"--app", app, "get", "mdp"}, 2},
           {{"--app", app, "get", "salle"}, 1},
           {{"--app", app, "set-secret", "salle"}, 2},
           {{"--app", app, "frobnicate", "salle"}, 2},
           {{"--app", app}, 2},
       }) {
    QProcess p;
    p.start(tool, c.args);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), c.exit_code) << c.args.join(' ').toStdString();
    if (c.exit_code == 2) {
      EXPECT_FALSE(p.readAllStandardError().isEmpty());
    }
  }
  QtSettingsBackend plain(app);
  EXPECT_EQ(plain.Read("salle"), std::nullopt);  // nothing was changed
}

// The secret comes through standard input because arguments can be seen by other users in the list
// of processes.
TEST_F(SettingsStoreTest, SettingsToolStoresASecretFromStandardInput) {
  const QString app = UniqueApp();
  QProcess p;
  p.start(QStringLiteral(KELVO_BINARY_DIR "/bin/kelvo2-settings"),
          {"--app", app, "set-secret", "bddmdp"});
  p.write("12345678\n");
  // Marks the end of the input, so a tool that reads on to the end does not wait for more. The
  // newline sent after the digits is not part of what is stored, as the value found below shows.
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(30000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_FALSE(p.readAllStandardOutput().contains("12345678"));
  // Looked up through the program's own back-end, which proves that both use the same keyring
  // entry for the same application name.
  KeyringSecretBackend secrets(app.toStdString());
  const auto found = secrets.Find("bddmdp");
  EXPECT_EQ(found.status, SecretBackend::Status::kFound);
  EXPECT_EQ(found.value, "12345678");
}

}  // namespace
}  // namespace kelvo
