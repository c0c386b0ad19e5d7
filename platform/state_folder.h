// The program's state folder, $XDG_STATE_HOME/kelvo2/ (by default
// ~/.local/state/kelvo2/), mode 0700, whose files are the user's alone (0600) and
// are named after the program's name as the settings use it: its health file
// (NAME.json) and the last list pages that the parser could not read
// (NAME-page-N.txt, N the page number sent to the portal).
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cycle/cycle_observer.h"
#include "cycle/health.h"
#include "cycle/logs.h"

namespace kelvo {

// The folder's path (not created).
QString StateFolder();
QString HealthFilePath(const QString& program);

// Creates the folder if needed and makes it the user's alone; false, with `error`,
// when it cannot be.
bool MakeStateFolder(QString* error);

// Replaces `path` with `bytes` in one step (a file written beside it, then renamed
// over it), mode 0600; false, with `error`, when it cannot be written.
bool WriteFileAtomically(const QString& path, std::string_view bytes, QString* error);

// The texts of unreadable list pages, as the parser received them (Windows-1252, CR
// LF): the last kKept of them, a page replacing its older text, the oldest file going
// when an eleventh page comes.
class StatePageKeeper final : public PageKeeper {
 public:
  static constexpr int kKept = 10;
  explicit StatePageKeeper(QString program) : program_(std::move(program)) {}
  std::optional<std::string> KeepPage(std::uint32_t page, std::string_view text) override;

 private:
  QString program_;
};

// The health record as the file NAME.json of the state folder. A failure to write it
// is told once in the error log, until it is written again.
class HealthFile final : public HealthSink {
 public:
  HealthFile(QString program, LogTarget& log) : program_(std::move(program)), log_(log) {}
  void Publish(const std::string& json) override;

 private:
  QString program_;
  LogTarget& log_;
  bool failing_ = false;
};

}  // namespace kelvo
