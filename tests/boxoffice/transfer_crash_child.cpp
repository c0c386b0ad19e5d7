// A transfer run to be killed: parses a generated page of `count` reservations and
// transfers them into the database that `bdd` names (a SQLite file or a PostgreSQL
// address, whose password comes in $KELVO_CRASH_CHILD_PASSWORD), one committed
// transaction per reservation, reporting its progress on standard output:
//   "committed <n>"  once the n-th reservation's COMMIT has returned;
//   "holding <n>"    when it stops for good inside the n-th reservation's
//                    transaction (row inserted, show not updated yet), if asked to;
//   "result <r>"     at the end, with the transfer's result.
// Usage: transfer_crash_child <bdd> <count> <hold-at: 0 for never>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "boxoffice/transfer.h"
#include "extraction/reservation_parser.h"
#include "platform/box_office_opener.h"
#include "tests/extraction/generated_page.h"
#include "tests/support/memory_settings.h"

namespace {

class NoDisplay final : public kelvo::ReservationDisplay {
 public:
  void AddReservationToTree(const kelvo::ReservationRecord&) override {}
};

// Unbuffered, so that a line is in the pipe before the next statement runs.
void Say(const std::string& line) {
  const std::string text = line + "\n";
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) std::_Exit(3);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    Say("usage: transfer_crash_child <bdd> <count> <hold-at>");
    return 2;
  }
  const std::string path = argv[1];
  const int count = std::atoi(argv[2]);
  const long hold_at = std::atol(argv[3]);
  ::setenv("LC_ALL", "fr_FR.UTF-8", 1);  // booking dates are day/month/year

  kelvo::ReservationStore store;
  NoDisplay display;
  kelvo::ExtractReservations(kelvo::GeneratePage(count).text, store, display);

  long commits = 0;
  bool after_commit = false;
  bool inserted = false;  // since the last COMMIT: only a reservation's counts
  const kelvo::BeforeStatement before_statement = [&](std::string_view sql) {
    if (after_commit) Say("committed " + std::to_string(commits));
    if (sql.starts_with("INSERT")) inserted = true;
    after_commit = sql == "COMMIT" && inserted;
    if (sql == "COMMIT") inserted = false;
    if (after_commit) ++commits;
    if (hold_at > 0 && commits == hold_at - 1 && sql.starts_with("UPDATE")) {
      Say("holding " + std::to_string(hold_at));
      for (;;) ::pause();
    }
  };

  kelvo::testing::MemorySettings settings;
  settings.plain.values["bdd"] = path;
  settings.plain.values["salle"] = "Orvane";
  if (const char* password = std::getenv("KELVO_CRASH_CHILD_PASSWORD")) {
    settings.secrets.values["bddmdp"] = password;
  }
  kelvo::Logs logs([] { return std::optional<std::tm>(); });
  kelvo::BoxOfficeOpener opener({std::chrono::seconds(5), before_statement},
                                {std::chrono::seconds(5), before_statement});
  std::tm now{};
  now.tm_year = 2030 - 1900;
  now.tm_mon = 2;
  now.tm_mday = 15;
  now.tm_hour = 12;
  const kelvo::TransferResult result = kelvo::TransferReservations(
      logs, settings.settings, store, opener, [now] { return std::optional<std::tm>(now); });
  if (after_commit) Say("committed " + std::to_string(commits));
  Say("result " + std::to_string(static_cast<int>(result)));
  if (!logs.Text(kelvo::LogPane::kError).empty()) Say(logs.Text(kelvo::LogPane::kError));
  return result == kelvo::TransferResult::kDone ? 0 : 1;
}
