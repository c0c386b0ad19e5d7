// The passwords of a service, read from the credentials folder its service manager
// makes: real files in a real folder, the keyring never asked.
#include "platform/service_credentials.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// While it lives, this thread reads files as any user would: without the capabilities
// that let root read whatever it likes (none to drop for another user).
class WithoutReadingEverything {
 public:
  WithoutReadingEverything() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutReadingEverything() {
    if (dropped_) syscall(SYS_capset, &header_, saved_);
  }
  bool Ready() const { return dropped_ || ::geteuid() != 0; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

// A FIFO, a device or a link under a secret's name never holds the read up: each is
// refused at once with its reason; so is a file the service cannot read.
TEST_F(CredentialsFolderTest, AnythingButAPlainReadableFileIsRefusedAtOnce) {
  CredentialsSecretBackend credentials(folder_);
  ASSERT_EQ(::mkfifo((folder_ + "/mdp").c_str(), 0600), 0);
  EXPECT_EQ(credentials.Find("mdp").status, Status::kUnavailable);  // no writer: would block
  EXPECT_EQ(credentials.LastError(), "mdp n'est pas un fichier");
  fs::remove(folder_ + "/mdp");

  Put("ailleurs", "m0t-de-passe\n");
  fs::create_symlink(folder_ + "/ailleurs", folder_ + "/mdp");
  EXPECT_EQ(credentials.Find("mdp").status, Status::kUnavailable);
  EXPECT_EQ(credentials.LastError(), "mdp est un lien symbolique, pas un fichier");
  fs::remove(folder_ + "/mdp");

  Put("mdp", "m0t-de-passe\n");
  ASSERT_EQ(::chmod((folder_ + "/mdp").c_str(), 0), 0);
  {
    const WithoutReadingEverything as_a_user;
    ASSERT_TRUE(as_a_user.Ready());
    EXPECT_EQ(credentials.Find("mdp").status, Status::kUnavailable);
  }
  EXPECT_EQ(credentials.LastError(), "mdp : " + std::string(std::strerror(EACCES)));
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
  // What the folder holds under a name: nothing, a password, an empty file, a FIFO.
  enum class Held { kNothing, kPassword, kEmpty, kFifo };
  struct Case {
    const char* label;
    Held portal_password, database_password;
    bool server;
    std::optional<std::string> line;
  };
  using enum Held;
  const std::string start = "erreur : identifiants du service (CREDENTIALS_DIRECTORY ";
  const std::string end = " ; le trousseau n'est pas consult\xE9";
  const Case cases[] = {
      {"both there", kPassword, kPassword, true, std::nullopt},
      {"a SQLite file needs no database password", kPassword, kNothing, false, std::nullopt},
      {"the portal password missing", kNothing, kPassword, false, ") : mdp absent"},
      {"a server needs its password", kPassword, kNothing, true, ") : bddmdp absent"},
      {"both missing", kNothing, kNothing, true, ") : mdp absent, bddmdp absent"},
      {"an empty file would type nothing", kEmpty, kEmpty, true, ") : mdp vide, bddmdp vide"},
      {"a FIFO is said at once", kFifo, kPassword, true,
       ") : mdp illisible (mdp n'est pas un fichier)"},
  };
  const auto place = [this](const std::string& name, Held held, const std::string& secret) {
    const std::string path = folder_ + "/" + name;
    fs::remove(path);
    if (held == kPassword) Put(name, secret + "\n");
    if (held == kEmpty) Put(name, "");
    if (held == kFifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    place("mdp", c.portal_password, "p");
    place("bddmdp", c.database_password, "12345678");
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
