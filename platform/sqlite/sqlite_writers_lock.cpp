#include "platform/sqlite/sqlite_writers_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/cp1252.h"
#include "boxoffice/database.h"
#include "boxoffice/writers_lock.h"

namespace kelvo {

std::string SqliteWritersLock::LockFilePath(const std::string& database_file,
                                            const std::string& venue) {
  // Sixteen hex digits, padded with zeros, and the terminating null.
  char key[17];
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(WritersLockKey(venue)));
  return database_file + ".kelvo2-" + key + ".lock";
}

namespace {

// The lock file opened, made when missing. Read-only is enough for flock: a copy run
// by another user of the box office can take turns too, whoever made the file.
int OpenLockFile(const std::string& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == EACCES) fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    throw DatabaseError("the writers' lock file " + Utf8ToCp1252(lock_file) +
                        " cannot be opened: " + Utf8ToCp1252(std::strerror(errno)));
  }
  return fd;
}

// Whether `path` still leads to the file open at `fd`: false once it was removed or
// replaced.
bool NamesFile(const std::string& path, int fd) {
  struct stat named {};
  struct stat open {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace

bool SqliteWritersLock::Acquire(const std::string& lock_file, std::chrono::milliseconds timeout,
                                const Interruption* interruption) {
  Release();
  int fd = OpenLockFile(lock_file);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::chrono::milliseconds step(1);
  for (;;) {
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const int error = errno;
    // A file removed or replaced since it was opened gives no turn: the one its name
    // leads to now does.
    const bool named = NamesFile(lock_file, fd);
    if (locked && named) {
      fd_ = fd;
      path_ = lock_file;
      return true;
    }
    if (!locked && error != EWOULDBLOCK && error != EINTR) {
      ::close(fd);
      throw DatabaseError("the writers' lock file " + Utf8ToCp1252(lock_file) +
                          " cannot be locked: " + Utf8ToCp1252(std::strerror(error)));
    }
    if (!named) {
      ::close(fd);
      fd = OpenLockFile(lock_file);
      step = std::chrono::milliseconds(1);
    }
    if (interruption != nullptr && interruption->Requested()) {
      ::close(fd);
      throw DatabaseError("the wait for the writers' lock was interrupted");
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ::close(fd);
      return false;
    }
    // Short steps at first, so that a turn handed over is taken at once.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    step = std::min(step * 2, std::chrono::milliseconds(25));
  }
}

void SqliteWritersLock::CheckStillNamed() const {
  if (fd_ >= 0 && NamesFile(path_, fd_)) return;
  throw DatabaseError("the writers' lock file " + Utf8ToCp1252(path_) +
                      " was removed or replaced during the transfer, which therefore stops: "
                      "another copy of the program may be importing");
}

void SqliteWritersLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace kelvo
