/*
 * Keeps a program's small files, its health report and last pages, in one private folder. KeepPage
 * and Publish first make the folder, then write through WriteFileAtomically, so a reader finds the
 * old file or the new one, not a part.
 */
#include "platform/state_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/qt_text.h"

namespace kelvo {
namespace {

QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool WriteAll(int fd, std::string_view bytes) {
  // write may take only part of the bytes; the loop sends the rest and repeats a call broken off
  // by a signal.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

QString StateFolder() {
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored, as the XDG convention asks.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.local/state";
  return base + "/kelvo2";
}

QString HealthFilePath(const QString& program) { return StateFolder() + "/" + program + ".json"; }

bool MakeStateFolder(QString* error) {
  const QString folder = StateFolder();
  if (!QDir().mkpath(folder)) {
    if (error) *error = "dossier " + folder + " impossible \u00E0 cr\u00E9er";
    return false;
  }
  // mkpath accepts a folder that exists, with whatever mode it has, so the mode is set each time.
  if (::chmod(QFile::encodeName(folder).constData(), 0700) != 0) {
    if (error) *error = folder + " : " + SystemError();
    return false;
  }
  return true;
}

bool WriteFileAtomically(const QString& path, std::string_view bytes, QString* error) {
  const QByteArray target = QFile::encodeName(path);
  // In the target's own folder, because rename is atomic only within one file system. The process
  // id keeps two processes off the same temporary file.
  const QByteArray temporary = target + ".tmp" + QByteArray::number(::getpid());
  const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = path + " : " + SystemError();
    return false;
  }
  // Synced before the rename, so that a crash does not leave the final name on contents that never
  // reached the disk.
  const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  // Read now, as close may change errno.
  const QString failure = written ? QString() : SystemError();
  ::close(fd);
  if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
    if (error) *error = path + " : " + (written ? SystemError() : failure);
    ::unlink(temporary.constData());
    return false;
  }
  return true;
}

std::optional<std::string> StatePageKeeper::KeepPage(std::uint32_t page, std::string_view text) {
  if (!MakeStateFolder(nullptr)) return std::nullopt;
  const QString name = program_ + "-page-" + QString::number(page) + ".txt";
  QDir folder(StateFolder());
  // The oldest pages go first, so that the last kKept stay, this one among them.
  QFileInfoList kept = folder.entryInfoList({program_ + "-page-*.txt"}, QDir::Files, QDir::Time);
  // A page kept again overwrites its own file, so it is not counted among the others.
  kept.erase(std::remove_if(kept.begin(), kept.end(),
                            [&name](const QFileInfo& file) { return file.fileName() == name; }),
             kept.end());
  // QDir::Time lists the newest first, so the last is the oldest. Were kKept 5 with 7 others, 3
  // would go and 4 stay beside this page.
  while (kept.size() >= kKept) {
    QFile::remove(kept.takeLast().filePath());
  }
  const QString path = folder.filePath(name);
  if (!WriteFileAtomically(path, text, nullptr)) return std::nullopt;
  return ToCp1252(path);
}

void HealthFile::Publish(const std::string& json) {
  QString error;
  const bool written =
      MakeStateFolder(&error) && WriteFileAtomically(HealthFilePath(program_), json, &error);
  // Logged only when writing begins to fail, not at each failed call; a success makes the next
  // failure logged again.
  if (!written && !failing_) {
    // The literal is split after \xE9 because the c of "crit" would be read as another hex digit.
    log_.LogError(
        "erreur : fichier de sant\xE9 non \xE9"
        "crit : " +
        ToCp1252(error));
  }
  failing_ = !written;
}

}  // namespace kelvo
