/*
 * Reads a service's passwords from files in a credentials folder, or hands the request to the
 * keyring when no folder is given. ProgramSecrets makes that choice once, in its constructor, and
 * forwards each later call to the backend it made. MissingCredentialsLine looks up the needed
 * passwords through it and turns absent, empty or unreadable ones into one error line. Messages
 * are kept in UTF-8 in last_error_ and converted to Windows-1252 only when that line is built.
 */
#include "platform/service_credentials.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/cp1252.h"
#include "settings/secret_text.h"

namespace kelvo {
namespace {

// Far more than any password; a larger file is not one (a wrong file named).
constexpr std::size_t kMaxSecretBytes = 64 * 1024;

std::string SystemError(int error) { return std::strerror(error); }

}  // namespace

SecretBackend::Lookup CredentialsSecretBackend::Find(std::string_view name) {
  const std::string path = folder_ + "/" + std::string(name);
  // Without waiting: a FIFO or a device under that name answers at once, and is then
  // refused. A symbolic link is refused too: the service manager places its
  // credentials as plain files, and a link would draw the secret from elsewhere.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    // Copied at once, since building the message strings below may change errno.
    const int error = errno;
    // An absent file leaves last_error_ as it was, so LastError explains a lookup only after
    // kUnavailable.
    if (error == ENOENT) return {Status::kAbsent, {}};
    last_error_ = error == ELOOP ? std::string(name) + " est un lien symbolique, pas un fichier"
                                 : std::string(name) + " : " + SystemError(error);
    return {Status::kUnavailable, {}};
  }
  struct stat status {};
  // Checked on the open descriptor, not the path, so the file examined is the one read. A folder
  // opens read-only without error and is caught here.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    last_error_ = std::string(name) + " n'est pas un fichier";
    return {Status::kUnavailable, {}};
  }
  SecretText content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      // Earlier passes may have left part of the secret in the buffer.
      explicit_bzero(buffer, sizeof buffer);
      last_error_ = std::string(name) + " : " + SystemError(error);
      return {Status::kUnavailable, {}};
    }
    if (n == 0) break;
    content.Append(std::string_view(buffer, static_cast<std::size_t>(n)));
    // Tested after each append, so content never exceeds the limit by more than one buffer.
    // Exactly 65536 bytes still pass; 65537 are refused below.
    if (content.Size() > kMaxSecretBytes) break;
  }
  ::close(fd);
  // explicit_bzero: a plain memset of a buffer nothing reads again may be dropped.
  explicit_bzero(buffer, sizeof buffer);
  if (content.Size() > kMaxSecretBytes) {
    last_error_ = std::string(name) + " dépasse 64 Kio : ce n'est pas un mot de passe";
    return {Status::kUnavailable, {}};
  }
  // Only one newline goes: "abc\n\n" gives "abc\n", and "abc\r\n" keeps its "\r".
  if (!content.Empty() && content.View().back() == '\n') content.RemoveLastByte();
  std::string converted = Utf8ToCp1252(content.View());
  return {Status::kFound, TakeSecret(converted)};
}

bool CredentialsSecretBackend::Store(std::string_view, std::string_view) {
  last_error_ = "les identifiants d'un service se placent dans son unité";
  return false;
}

std::optional<std::string> CredentialsFolder() {
  const char* folder = std::getenv(kCredentialsVariable);
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return std::string(folder);
}

ProgramSecrets::ProgramSecrets(const std::string& application,
                               const std::optional<std::string>& credentials_folder) {
  // Exactly one of the two pointers is set, and the other methods rely on it when they test
  // credentials_ alone. A folder that turns out unreadable does not bring the keyring back.
  if (credentials_folder) {
    credentials_ = std::make_unique<CredentialsSecretBackend>(*credentials_folder);
  } else {
    keyring_ = std::make_unique<KeyringSecretBackend>(application);
  }
}

SecretBackend::Lookup ProgramSecrets::Find(std::string_view name) {
  return credentials_ ? credentials_->Find(name) : keyring_->Find(name);
}

bool ProgramSecrets::Store(std::string_view name, std::string_view value) {
  return credentials_ ? credentials_->Store(name, value) : keyring_->Store(name, value);
}

std::string ProgramSecrets::Folder() const {
  return credentials_ ? credentials_->Folder() : std::string();
}

const std::string& ProgramSecrets::LastError() const {
  return credentials_ ? credentials_->LastError() : keyring_->LastError();
}

std::optional<std::string> MissingCredentialsLine(ProgramSecrets& secrets,
                                                  bool database_password_needed) {
  if (!secrets.FromCredentials()) return std::nullopt;
  std::string missing;
  for (const std::string_view name : {kSettingPortalPassword, kSettingDatabasePassword}) {
    if (name == kSettingDatabasePassword && !database_password_needed) continue;
    SecretBackend::Lookup found = secrets.Find(name);
    // An empty file would have every login type nothing: said as missing is.
    const bool empty = found.value.empty();
    // From here only the status and the emptiness noted above are needed.
    WipeSecret(found.value);
    if (found.status == SecretBackend::Status::kFound && !empty) continue;
    if (!missing.empty()) missing += ", ";
    if (found.status == SecretBackend::Status::kFound) {
      missing += std::string(name) + " vide";
    } else if (found.status == SecretBackend::Status::kAbsent) {
      missing += std::string(name) + " absent";
    } else {
      // LastError must be read before the next name's Find, which may overwrite it.
      missing += std::string(name) + " illisible (" + Utf8ToCp1252(secrets.LastError()) + ")";
    }
  }
  if (missing.empty()) return std::nullopt;
  // With the first password absent and the second empty, `missing` reads "mdp absent, bddmdp
  // vide".
  return "erreur : identifiants du service (" + std::string(kCredentialsVariable) + " " +
         Utf8ToCp1252(secrets.Folder()) + ") : " + missing +
         " ; le trousseau n'est pas consult\xE9";
}

}  // namespace kelvo
