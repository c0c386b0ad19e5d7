/*
 * Follows the cycle through its observer calls and keeps one health record, which is rendered
 * whole as JSON and handed to the sink. The callbacks change the record first and then go through
 * Publish, which drops a text equal to the last one sent. Transfers and missed walks both end a
 * cycle in CycleEnded, where the failure count and the trouble flag are settled.
 */
#include "cycle/health.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "base/cp1252.h"
#include "cycle/problem_watch.h"

namespace kelvo {
namespace {

// A JSON string of a UTF-8 text.
std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The quotes belong to the result, so that null stays a bare JSON null.
std::string TimeOrNull(const std::optional<WallTime>& time) {
  return time ? JsonString(UtcText(*time)) : "null";
}

}  // namespace

std::string UtcText(WallTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  char text[32] = "";
  // A time that cannot be converted leaves the text empty.
  if (gmtime_r(&seconds, &utc) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  }
  return text;
}

// Reads no clock, so an unchanged record gives the same text, which Publish relies on. The program
// name is already UTF-8; the problem and the exit line are converted here.
std::string HealthJson(const HealthRecord& record) {
  std::string json = "{\n";
  json += "  \"program\": " + JsonString(record.program) + ",\n";
  json += "  \"pid\": " + std::to_string(record.pid) + ",\n";
  json += "  \"pause_seconds\": " + std::to_string(record.pause.count()) + ",\n";
  json += "  \"started\": " + JsonString(UtcText(record.started)) + ",\n";
  json += "  \"last_walk\": " + TimeOrNull(record.last_walk) + ",\n";
  json += "  \"last_transfer\": ";
  if (const auto& t = record.last_transfer) {
    json += "{\"result\": " + std::to_string(t->result) +
            ", \"reservations\": " + std::to_string(t->reservations) +
            ", \"rows_written\": " + std::to_string(t->rows_written) +
            ", \"mismatches\": " + std::to_string(t->mismatches) + "}";
  } else {
    json += "null";
  }
  json += ",\n  \"failed_cycles\": " + std::to_string(record.failed_cycles) + ",\n";
  json += "  \"problem\": " +
          (record.problem ? JsonString(Cp1252ToUtf8(*record.problem)) : std::string("null")) +
          ",\n";
  json += "  \"stopped\": ";
  if (record.stopped_at) {
    json += "{\"at\": " + JsonString(UtcText(*record.stopped_at)) +
            ", \"line\": " + JsonString(Cp1252ToUtf8(record.exit_line)) + "}";
  } else {
    json += "null";
  }
  return json + "\n}\n";
}

HealthMonitor::HealthMonitor(HealthSink& sink, std::string program, long long pid,
                             std::chrono::milliseconds pause, WallClock clock)
    : sink_(sink), clock_(std::move(clock)) {
  record_.program = std::move(program);
  record_.pid = pid;
  record_.pause = std::chrono::duration_cast<std::chrono::seconds>(pause);
  // The member, not the parameter, which has been moved from.
  record_.started = clock_();
}

void HealthMonitor::CycleStarted() { Publish(); }

void HealthMonitor::WalkCompleted() {
  record_.last_walk = clock_();
  Publish();
}

void HealthMonitor::TransferEnded(const TransferOutcome& outcome) {
  record_.last_transfer = outcome;
  // Only a negative result is a failure. 1 says that another copy of the program held
  // this venue's writers' lock past the time-out: that copy is importing the venue,
  // and this one writes what is left at its next transfer. 2 says that the program's
  // end stopped the run after whole reservations. Neither is a cycle that failed.
  const bool done = outcome.result >= 0;
  if (!done) {
    // Set without ProblemOn: CycleEnded(false) keeps it, and the next good, untroubled cycle
    // clears it.
    record_.problem =
        "erreur : le transfert vers la billeterie a \xE9"
        "chou\xE9 (code " +
        std::to_string(outcome.result) + "), voir le journal des erreurs";
  }
  CycleEnded(done);
}

void HealthMonitor::WalkMissed() { CycleEnded(false); }

void HealthMonitor::CycleEnded(bool good) {
  // Two failures, then a success, count 1, 2, 0.
  record_.failed_cycles = good ? 0 : record_.failed_cycles + 1;
  // A cycle that went through without trouble clears the problem of the ones before.
  if (good && !troubled_) record_.problem.reset();
  // Reset after bad cycles too: trouble counts only against the cycle it struck in.
  troubled_ = false;
  Publish();
}

void HealthMonitor::ProblemOn(std::string_view message) {
  troubled_ = true;
  record_.problem = std::string(message);
  Publish();
}

// Once another problem has replaced this one in the record, its end changes nothing.
void HealthMonitor::ProblemOver(std::string_view message) {
  if (record_.problem && ProblemOf(*record_.problem) == ProblemOf(message)) {
    record_.problem.reset();
    Publish();
  }
}

void HealthMonitor::Stopped(std::string_view exit_line) {
  record_.stopped_at = clock_();
  record_.exit_line = std::string(exit_line);
  Publish();
}

void HealthMonitor::Publish() {
  std::string json = HealthJson(record_);
  // Nothing has been published at first, so the first call always reaches the sink.
  if (json == published_) return;
  sink_.Publish(json);
  // Remembered only once the sink has returned: if it throws, the next call sends the text again.
  published_ = std::move(json);
}

}  // namespace kelvo
