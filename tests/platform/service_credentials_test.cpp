// The passwords of a service, read from the credentials folder its service manager
// makes: real files in a real folder, the keyring never asked.
#include "platform/service_credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using Status = SecretBackend::Status;

// Checks how passwords are read from a folder holding one file per secret, and how the program
// reports those that are missing. Each test gets a fresh temporary folder, fills it with Put, and
// asks either CredentialsSecretBackend for a single secret or ProgramSecrets and
// MissingCredentialsLine for the error line. The last test uses no folder: it sets and unsets the
// environment variable that chooses between credentials and keyring.
class CredentialsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be an array that can be modified
    // and not a pointer to a literal.
    char pattern[] = "/tmp/kelvo2-credentials.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }
  void Put(const std::string& name, const std::string& content) {
    // The stream is a temporary, closed at the end of the statement, so the content is in the file
    // before the next Find. Opening it again replaces what an earlier case wrote.
    std::ofstream(folder_ + "/" + name, std::ios::binary) << content;
  }
  std::string folder_;
};

TEST_F(CredentialsFolderTest, AFileIsTheSecretWithoutItsFinalNewline) {
  struct Case {
    const char* label;
    std::string content;  // UTF-8, as a credential file holds it
    std::string secret;   // Windows-1252, as the program holds it
  };
  const Case cases[] = {
      {"as echo writes it", "m0t-de-passe\n", "m0t-de-passe"},
      {"as printf writes it", "m0t-de-passe", "m0t-de-passe"},
      {"only the last newline goes", "deux\n\n", "deux\n"},
      {"blanks are kept", " espaces \n", " espaces "},
      {"a carriage return is part of it", "crlf\r\n", "crlf\r"},
      {"UTF-8 becomes Windows-1252", "cl\xC3\xA9 \xE2\x82\xAC\n", "cl\xE9 \x80"},
      {"an empty file is an empty secret", "", ""},
  };
  // One back-end for the whole table: the file changes under it between cases, so each Find has to
  // read it again.
  CredentialsSecretBackend credentials(folder_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Put("mdp", c.content);
    const auto found = credentials.Find("mdp");
    EXPECT_EQ(found.status, Status::kFound);
    EXPECT_EQ(found.value, c.secret);
  }
}

TEST_F(CredentialsFolderTest, MissingUnreadableAndOversizedFiles) {
  CredentialsSecretBackend credentials(folder_);
  EXPECT_EQ(credentials.Find("bddmdp").status, Status::kAbsent);

  // Something is there but can't be read as a secret. That is kUnavailable, with a reason in
  // LastError, and must stay distinct from kAbsent.
  fs::create_directory(folder_ + "/bddmdp");
  EXPECT_EQ(credentials.Find("bddmdp").status, Status::kUnavailable);
  EXPECT_EQ(credentials.LastError(), "bddmdp n'est pas un fichier");

  // 65,537 bytes, one more than the 64 Kio named in the message.
  Put("mdp", std::string(64 * 1024 + 1, 'x'));
  EXPECT_EQ(credentials.Find("mdp").status, Status::kUnavailable);
  EXPECT_NE(credentials.LastError().find("64 Kio"), std::string::npos);

  // A folder that does not exist counts as a secret that is absent, not as a failure.
  CredentialsSecretBackend nowhere(folder_ + "/absent");
  EXPECT_EQ(nowhere.Find("mdp").status, Status::kAbsent);
  EXPECT_FALSE(nowhere.Store("mdp", "x")) << "a service's credentials are never written";
}

TEST_F(CredentialsFolderTest, TheMissingPasswordsAreNamedInOneLine) {
  struct Case {
    const char* label;
    // `server` tells whether the database is on a server, which alone makes its password
    // necessary.
    bool portal_password, database_password, server;
    std::optional<std::string> line;
  };
  // The expected line is start, folder, the case's middle part, end. With the folder /tmp/x and
  // the portal password missing, the middle gives "/tmp/x) : mdp absent": the closing parenthesis
  // belongs to the case's text.
  const std::string start = "erreur : identifiants du service (CREDENTIALS_DIRECTORY ";
  const std::string end = " ; le trousseau n'est pas consult\xE9";
  const Case cases[] = {
      {"both there", true, true, true, std::nullopt},
      {"a SQLite file needs no database password", true, false, false, std::nullopt},
      {"the portal password missing", false, true, false, ") : mdp absent"},
      {"a server needs its password", true, false, true, ") : bddmdp absent"},
      {"both missing", false, false, true, ") : mdp absent, bddmdp absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from neither file. fs::remove simply returns false when there is nothing to
    // remove, so the first case needs no exception.
    fs::remove(folder_ + "/mdp");
    fs::remove(folder_ + "/bddmdp");
    if (c.portal_password) Put("mdp", "p\n");
    if (c.database_password) Put("bddmdp", "12345678\n");
    ProgramSecrets secrets("kelvo2-essai", folder_);
    ASSERT_TRUE(secrets.FromCredentials());
    const auto line = MissingCredentialsLine(secrets, c.server);
    if (!c.line) {
      EXPECT_EQ(line, std::nullopt);
    } else {
      EXPECT_EQ(line, start + folder_ + *c.line + end);
    }
  }
}

// The environment belongs to the whole process, so the test ends with the variable unset and
// leaves no folder behind for tests that run after it.
TEST(ProgramSecrets, TheCredentialsVariableDecidesWhereSecretsComeFrom) {
  ASSERT_EQ(setenv(kCredentialsVariable, "/run/credentials/kelvo2@lyon.service", 1), 0);
  EXPECT_EQ(CredentialsFolder(), "/run/credentials/kelvo2@lyon.service");
  ASSERT_EQ(setenv(kCredentialsVariable, "", 1), 0);
  EXPECT_EQ(CredentialsFolder(), std::nullopt);
  ASSERT_EQ(unsetenv(kCredentialsVariable), 0);
  EXPECT_EQ(CredentialsFolder(), std::nullopt);
  // From the keyring: no line about a credentials folder, whatever is missing.
  ProgramSecrets keyring("kelvo2-essai", std::nullopt);
  // Without a folder the secrets come from the keyring, and the line stays absent even with a
  // server that needs a password.
  EXPECT_FALSE(keyring.FromCredentials());
  EXPECT_EQ(MissingCredentialsLine(keyring, true), std::nullopt);
}

}  // namespace
}  // namespace kelvo
