// The writers' lock of a venue on a SQLite file: an exclusive flock on a lock file
// beside the database, one file per venue. The database file's own locks are never
// touched (a descriptor of it closed elsewhere would drop SQLite's locks), and the
// file's write lock stays free between reservations for the box-office program. The
// kernel frees the lock when its holder ends, however it ends. Copies of the program
// on one machine take turns through it; a file on a network share is not supported.
#pragma once

#include <chrono>
#include <string>

#include "base/interruption.h"

namespace kelvo {

class SqliteWritersLock {
 public:
  SqliteWritersLock() = default;
  ~SqliteWritersLock() { Release(); }
  SqliteWritersLock(const SqliteWritersLock&) = delete;
  SqliteWritersLock& operator=(const SqliteWritersLock&) = delete;

  // The lock file of `venue` for the database `database_file` (an absolute path):
  // "<file>.kelvo2-<16 hex digits>.lock".
  static std::string LockFilePath(const std::string& database_file, const std::string& venue);

  // Takes the lock, waiting at most `timeout`: false when another holder keeps it that
  // long. Throws a DatabaseError when the lock file cannot be made or opened, and when
  // `interruption` is requested during the wait.
  bool Acquire(const std::string& lock_file, std::chrono::milliseconds timeout,
               const Interruption* interruption);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace kelvo
