/*
 * Lets processes take turns by polling a non-blocking flock, so that a time-out or an interruption
 * can end the wait. Acquire puts the descriptor in fd_ only once the lock is taken, and a wait
 * that fails closes it first; Release unlocks and closes.
 */
#include "platform/sqlite/sqlite_writers_lock.h"

#include <fcntl.h>
#include <sys/file.h>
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

bool SqliteWritersLock::Acquire(const std::string& lock_file, std::chrono::milliseconds timeout,
                                const Interruption* interruption) {
  // flock belongs to the open file, not the process: a lock still held here would block the new
  // attempt on the same file until the time-out.
  Release();
  // Read-only is enough for flock: a copy run by another user of the box office can
  // take turns too, whoever made the file.
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == EACCES) fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    throw DatabaseError("the writers' lock file " + Utf8ToCp1252(lock_file) +
                        " cannot be opened: " + Utf8ToCp1252(std::strerror(errno)));
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::chrono::milliseconds step(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      // Kept before close, which may overwrite errno.
      const int error = errno;
      ::close(fd);
      throw DatabaseError("the writers' lock file " + Utf8ToCp1252(lock_file) +
                          " cannot be locked: " + Utf8ToCp1252(std::strerror(error)));
    }
    if (interruption != nullptr && interruption->Requested()) {
      ::close(fd);
      throw DatabaseError("the wait for the writers' lock was interrupted");
    }
    const auto now = std::chrono::steady_clock::now();
    // Checked after an attempt, so a time-out of zero still tries once.
    if (now >= deadline) {
      ::close(fd);
      return false;
    }
    // Short steps at first, so that a turn handed over is taken at once.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    // The waits run 1, 2, 4, 8, 16, then 25 ms, which also bounds the sleep before an interruption
    // is noticed.
    step = std::min(step * 2, std::chrono::milliseconds(25));
  }
}

// The lock file stays on disk: if it were removed, a waiter on the old file and a newcomer on a
// new one could both hold a lock.
void SqliteWritersLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace kelvo
