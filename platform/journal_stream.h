// Whether standard error is the system journal: a service manager that connects a
// program's output to the journal names that stream in JOURNAL_STREAM
// ("device:inode"). Only then do log lines carry the journal's priority prefixes;
// anywhere else (a terminal, a file, a pipe) they stay as they are.
#pragma once

namespace kelvo {

// True when `journal_stream` (JOURNAL_STREAM's value, may be null) names the file
// that `fd` is open on.
bool IsJournalStream(const char* journal_stream, int fd);

// For standard error and this process's environment.
bool StandardErrorIsJournal();

}  // namespace kelvo
