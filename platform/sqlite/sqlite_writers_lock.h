// The writers' lock of a venue on a SQLite file: an exclusive flock on a lock file
// beside the database, one file per venue. The database file's own locks are never
// touched (a descriptor of it closed elsewhere would drop SQLite's locks), and the
// file's write lock stays free between reservations for the box-office program. The
// kernel frees the lock when its holder ends, however it ends. Copies of the program
// on one machine take turns through it; a file on a network share is not supported.
//
// A lock file removed (or replaced) while held leaves its holder locking a file that
// no name leads to, and the next copy makes a new one: the turn belongs to whoever
// locks the file that the name leads to. A copy checks that it still does at each
// reservation's write transaction (SqliteConnection), and one that waited on a file
// since replaced goes on to wait for the new one.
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

  // Takes the lock of the file that `lock_file` names when it is taken, waiting at most
  // `timeout`: false when other holders keep it that long. Throws a DatabaseError when
  // the lock file cannot be made or opened, and when `interruption` is requested
  // during the wait.
  bool Acquire(const std::string& lock_file, std::chrono::milliseconds timeout,
               const Interruption* interruption);
  void Release();
  bool Held() const { return fd_ >= 0; }

  // Throws a DatabaseError unless the lock is held and its file's name still leads to
  // the file locked.
  void CheckStillNamed() const;

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace kelvo
