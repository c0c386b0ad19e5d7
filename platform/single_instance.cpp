#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

namespace kelvo {
namespace {

constexpr char kFolder[] = "kelvo2-instances";
constexpr char kShowRequest[] = "montrer\n";
constexpr char kShowAnswer[] = "ok\n";

QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Why `folder` is no place for the lock: it must be a folder (not a link) that the
// user owns, of mode 0700. Empty when it is.
QString FolderProblem(const QString& folder) {
  struct stat status {};
  if (::lstat(QFile::encodeName(folder).constData(), &status) != 0) {
    return QStringLiteral("dossier d'exécution %1 inaccessible : %2").arg(folder, SystemError());
  }
  if (!S_ISDIR(status.st_mode)) {
    return QStringLiteral("le dossier d'exécution %1 n'est pas un dossier").arg(folder);
  }
  if (status.st_uid != ::geteuid()) {
    return QStringLiteral(
               "le dossier d'exécution %1 appartient à un autre utilisateur (UID %2) : il "
               "pourrait prendre la place de ce programme")
        .arg(folder)
        .arg(status.st_uid);
  }
  if ((status.st_mode & 07777) != 0700) {
    return QStringLiteral(
               "le dossier d'exécution %1 est en mode %2 au lieu de 0700 : d'autres "
               "utilisateurs pourraient y écrire ou y lire")
        .arg(folder)
        .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
  }
  return {};
}

}  // namespace

SingleInstance::SingleInstance(const QString& name, const QString& runtime_folder, QObject* parent)
    : QObject(parent) {
  // The folder as the session names it: the toolkit would quietly change the mode of
  // one that is ours, or fall back elsewhere.
  QString runtime = runtime_folder;
  if (runtime.isEmpty()) runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty())
    runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) {
    claim_ = Claim::kUnsafeFolder;
    error_ = QStringLiteral("pas de dossier d'exécution de l'utilisateur (XDG_RUNTIME_DIR)");
    return;
  }
  if (const QString problem = FolderProblem(runtime); !problem.isEmpty()) {
    claim_ = Claim::kUnsafeFolder;
    error_ = problem;
    return;
  }
  const QString folder = runtime + QLatin1Char('/') + QLatin1String(kFolder);
  // The lock is named after the executable; the socket after a digest of the name,
  // which keeps its path short whatever the name.
  lock_path_ = folder + QLatin1Char('/') + name + QStringLiteral(".lock");
  const QByteArray digest =
      QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
  socket_path_ = folder + QLatin1Char('/') + QString::fromLatin1(digest) + QStringLiteral(".sock");

  const QByteArray folder_path = QFile::encodeName(folder);
  if (::mkdir(folder_path.constData(), 0700) != 0 && errno != EEXIST) {
    error_ = QStringLiteral("dossier %1 impossible à créer : %2").arg(folder, SystemError());
    return;
  }
  if (const QString problem = FolderProblem(folder); !problem.isEmpty()) {
    claim_ = Claim::kUnsafeFolder;
    error_ = problem;
    return;
  }
  // Close-on-exec: the browser engine's helper processes must never hold the lock.
  lock_fd_ = ::open(QFile::encodeName(lock_path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    error_ = QStringLiteral("verrou %1 impossible à ouvrir : %2").arg(lock_path_, SystemError());
    return;
  }
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      claim_ = Claim::kAlreadyRunning;
    } else {
      error_ = QStringLiteral("verrou %1 impossible à prendre : %2").arg(lock_path_, SystemError());
    }
    ::close(lock_fd_);
    lock_fd_ = -1;
    return;
  }
  claim_ = Claim::kFirst;
  Listen();
}

SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

void SingleInstance::Listen() {
  // A socket left by a copy that was killed: the lock is ours, so nobody listens on it.
  QLocalServer::removeServer(socket_path_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socket_path_)) {
    // The lock still keeps a second copy out; only the window is not brought forward.
    error_ =
        QStringLiteral("écoute sur %1 impossible : %2").arg(socket_path_, server_->errorString());
    return;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::Answer);
}

void SingleInstance::Answer() {
  while (QLocalSocket* client = server_->nextPendingConnection()) {
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QLocalSocket::readyRead, this, [this, client] {
      if (!client->canReadLine()) return;
      const bool show = client->readLine(64) == kShowRequest;
      client->write(kShowAnswer);
      client->disconnectFromServer();
      if (show) emit ShowRequested();
    });
  }
}

bool SingleInstance::AskRunningCopyToShow(int timeout_ms) const {
  QLocalSocket socket;
  socket.connectToServer(socket_path_);
  if (!socket.waitForConnected(timeout_ms)) return false;
  socket.write(kShowRequest);
  if (!socket.waitForBytesWritten(timeout_ms)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(timeout_ms)) return false;
  }
  return socket.readLine(64) == kShowAnswer;
}

}  // namespace kelvo
