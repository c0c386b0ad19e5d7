// The two passwords of a program run as a system service: the service manager hands
// them over as files of a credentials folder that only the service can read, named
// in $CREDENTIALS_DIRECTORY (systemd's LoadCredential=, LoadCredentialEncrypted=,
// SetCredentialEncrypted=). A file's content, its final newline dropped, is the
// secret (UTF-8, like every text outside the program).
//
// When the folder is given, it is the only place the secrets come from: a service
// has no desktop session whose keyring could answer, and asking one without a
// session bus can wait for a prompt forever. Otherwise the user's keyring keeps them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/keyring_secret_backend.h"
#include "settings/settings.h"

namespace kelvo {

inline constexpr char kCredentialsVariable[] = "CREDENTIALS_DIRECTORY";

class CredentialsSecretBackend final : public SecretBackend {
 public:
  explicit CredentialsSecretBackend(std::string folder) : folder_(std::move(folder)) {}

  // kAbsent when the folder holds no such file; kUnavailable when it cannot be read
  // or is no plain file (a FIFO, a folder, a symbolic link: refused at once, never
  // waited on; see LastError). An empty file is found, empty.
  Lookup Find(std::string_view name) override;
  // Always false: a service's credentials are placed by its unit, never here.
  bool Store(std::string_view name, std::string_view value) override;

  const std::string& Folder() const { return folder_; }
  // Why the last read failed, UTF-8 as the keyring's (never holds a secret).
  const std::string& LastError() const { return last_error_; }

 private:
  std::string folder_;
  std::string last_error_;
};

// The credentials folder of this process ($CREDENTIALS_DIRECTORY), nullopt when the
// variable is unset or empty.
std::optional<std::string> CredentialsFolder();

// Where a program's secrets come from: the credentials folder when there is one,
// the keyring of `application` otherwise. Decided once, when it is made.
class ProgramSecrets final : public SecretBackend {
 public:
  explicit ProgramSecrets(
      const std::string& application,
      const std::optional<std::string>& credentials_folder = CredentialsFolder());

  Lookup Find(std::string_view name) override;
  bool Store(std::string_view name, std::string_view value) override;

  bool FromCredentials() const { return credentials_ != nullptr; }
  // The credentials folder; empty for the keyring.
  std::string Folder() const;
  const std::string& LastError() const;

 private:
  std::unique_ptr<CredentialsSecretBackend> credentials_;
  std::unique_ptr<KeyringSecretBackend> keyring_;
};

// The one error line (Windows-1252) that names the passwords the credentials folder
// lacks, gives empty or cannot give: `mdp`, and `bddmdp` when
// `database_password_needed` (a SQLite file needs none). nullopt when nothing is
// missing, and always when the secrets come from the keyring.
std::optional<std::string> MissingCredentialsLine(ProgramSecrets& secrets,
                                                  bool database_password_needed);

}  // namespace kelvo
