// The settings file and the keyring, for real. Runs inside its own settings
// folder, session bus and keyring (see tests/support/with-private-session).
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/keyring_secret_backend.h"
#include "platform/qt_settings_backend.h"
#include "settings/settings.h"

namespace kelvo {
namespace {

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr) << "run through with-private-session";
    ASSERT_NE(std::string(config).find("kelvo2-session"), std::string::npos);
  }
  static QString UniqueApp() {
    return QStringLiteral("kelvo2-test-%1").arg(++counter_);
  }
  static inline int counter_ = 0;
};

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

TEST_F(SettingsStoreTest, AbsentEmptyAndBlanks) {
  QtSettingsBackend plain(UniqueApp());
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
  EXPECT_EQ(plain.Read("salle"), std::optional<std::string>("avant"));
  QProcess tool;
  tool.start(QStringLiteral(KELVO_BINARY_DIR "/bin/kelvo2-settings"),
             {"--app", app, "set", "salle", QString::fromUtf8("après")});
  ASSERT_TRUE(tool.waitForFinished(30000));
  ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  EXPECT_EQ(plain.Read("salle"), std::optional<std::string>("apr\xE8s"));
}

TEST_F(SettingsStoreTest, SecretRoundTripThroughTheKeyringNeverTouchesTheFile) {
  const QString app = UniqueApp();
  QtSettingsBackend plain(app);
  KeyringSecretBackend secrets(app.toStdString());
  Settings settings(plain, secrets);
  ASSERT_TRUE(plain.Write("login", "caisse"));  // so that the file exists

  EXPECT_EQ(settings.ReadSetting("mdp", "defaut"), "defaut");
  const std::string secret = "s3cr\xE8t-\x80-XYZZY";
  ASSERT_TRUE(secrets.Store("mdp", secret)) << secrets.LastError();
  EXPECT_EQ(settings.ReadSetting("mdp", "defaut"), secret);
  EXPECT_EQ(settings.ReadSetting("bddmdp", "aucun"), "aucun");

  // Another application name does not see it.
  KeyringSecretBackend other((app + "-copie").toStdString());
  EXPECT_EQ(other.Find("mdp").status, SecretBackend::Status::kAbsent);

  QFile file(plain.FilePath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray content = file.readAll();
  EXPECT_FALSE(content.contains("XYZZY"));
  EXPECT_FALSE(content.contains("mdp"));
}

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

TEST_F(SettingsStoreTest, SettingsToolStoresASecretFromStandardInput) {
  const QString app = UniqueApp();
  QProcess p;
  p.start(QStringLiteral(KELVO_BINARY_DIR "/bin/kelvo2-settings"),
          {"--app", app, "set-secret", "bddmdp"});
  p.write("12345678\n");
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(30000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_FALSE(p.readAllStandardOutput().contains("12345678"));
  KeyringSecretBackend secrets(app.toStdString());
  const auto found = secrets.Find("bddmdp");
  EXPECT_EQ(found.status, SecretBackend::Status::kFound);
  EXPECT_EQ(found.value, "12345678");
}

}  // namespace
}  // namespace kelvo
