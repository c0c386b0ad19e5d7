/*
 * Compares the device and inode named in an environment variable with those fstat gives for a
 * descriptor; the variable alone proves little, as a child process inherits it even when its
 * output goes elsewhere.
 */
#include "journal_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace kelvo {

bool IsJournalStream(const char* journal_stream, int fd) {
  if (journal_stream == nullptr) return false;
  std::uintmax_t device = 0, inode = 0;
  int consumed = 0;
  if (std::sscanf(journal_stream, "%ju:%ju%n", &device, &inode, &consumed) != 2) return false;
  // The two numbers must fill the whole value: "8:1234x" scans as two numbers but stops at the x
  // and is turned down.
  if (journal_stream[consumed] != '\0') return false;
  struct stat status {};
  if (fstat(fd, &status) != 0) return false;
  return static_cast<std::uintmax_t>(status.st_dev) == device &&
         static_cast<std::uintmax_t>(status.st_ino) == inode;
}

bool StandardErrorIsJournal() {
  return IsJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO);
}

}  // namespace kelvo
