#include "cycle/logs.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvo {
namespace {

std::tm At(int hour, int minute, int second, int day, int month, int year) {
  std::tm t{};
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_mday = day;
  // std::tm counts months from 0 and years from 1900, so April 2010 is stored as month 3 and year
  // 110.
  t.tm_mon = month - 1;
  t.tm_year = year - 1900;
  return t;
}

// The lambda holds its own copy of the time, so the clock outlives the argument and gives the same
// instant at each call.
LocalClock Fixed(std::tm time) {
  return [time] { return std::optional<std::tm>(time); };
}

TEST(LogTime, FormatsHourFirstThenDayMonthYear) {
  EXPECT_EQ(FormatLogTime(At(9, 5, 7, 3, 4, 2010)), "09:05:07 03/04/2010");
  EXPECT_EQ(FormatLogTime(At(23, 59, 59, 31, 12, 1999)), "23:59:59 31/12/1999");
  EXPECT_EQ(FormatLogTime(std::nullopt), "");
}

TEST(Logs, LinesAreJoinedByCrLfWithNoneAfterTheLast) {
  Logs logs(Fixed(At(14, 25, 0, 12, 3, 2010)));
  logs.LogActivity("Initialisation");
  EXPECT_EQ(logs.Text(LogPane::kActivity), "14:25:00 12/03/2010 : Initialisation");
  logs.LogActivity("login...");
  EXPECT_EQ(logs.Text(LogPane::kActivity),
            "14:25:00 12/03/2010 : Initialisation\r\n14:25:00 12/03/2010 : login...");
  EXPECT_EQ(logs.Text(LogPane::kError), "");
}

TEST(Logs, NullAndEmptyMessagesGiveTheTimeAndSeparatorAlone) {
  Logs logs(Fixed(At(1, 2, 3, 4, 5, 2006)));
  // A null pointer is logged like an empty message: still a line of its own, hence the CR LF
  // between the two.
  logs.LogError(static_cast<const char*>(nullptr));
  logs.LogError("");
  EXPECT_EQ(logs.Text(LogPane::kError), "01:02:03 04/05/2006 : \r\n01:02:03 04/05/2006 : ");
}

TEST(Logs, UnknownTimeGivesALineStartingWithTheSeparator) {
  Logs logs([] { return std::optional<std::tm>(); });
  logs.LogError("x");
  EXPECT_EQ(logs.Text(LogPane::kError), " : x");
}

TEST(Logs, ClearingEmptiesTheActivityPaneOnly) {
  Logs logs(Fixed(At(0, 0, 0, 1, 1, 2020)));
  logs.LogActivity("a");
  logs.LogError("e");
  logs.ClearActivityLog();
  EXPECT_EQ(logs.Text(LogPane::kActivity), "");
  // The first line after a clear gets no CR LF before it, just as in a new log.
  logs.LogActivity("redémarrage");
  EXPECT_EQ(logs.Text(LogPane::kActivity), "00:00:00 01/01/2020 : redémarrage");
  EXPECT_EQ(logs.Text(LogPane::kError), "00:00:00 01/01/2020 : e");
}

TEST(Logs, LinesOfOneSecondKeepTheOrderOfTheCalls) {
  Logs logs(Fixed(At(12, 0, 0, 1, 6, 2021)));
  for (const char* m : {"un", "deux", "trois"}) logs.LogError(m);
  EXPECT_EQ(
      logs.Text(LogPane::kError),
      "12:00:00 01/06/2021 : un\r\n12:00:00 01/06/2021 : deux\r\n12:00:00 01/06/2021 : trois");
}

TEST(Logs, ViewsFollowEveryLineAndClearing) {
  struct Recorder : LogView {
    void LineAppended(LogPane pane, std::string_view line, const std::string& text) override {
      // The line arrives without CR LF and the text already includes it, so the second call gives
      // "A: : b| : a\r\n : b".
      events.push_back((pane == LogPane::kActivity ? "A:" : "E:") + std::string(line) + "|" + text);
    }
    void Cleared(LogPane) override { events.push_back("clear"); }
    std::vector<std::string> events;
  } recorder;
  Logs logs([] { return std::optional<std::tm>(); });
  Subscription link = logs.AddView(recorder);
  logs.LogActivity("a");
  logs.LogActivity("b");
  logs.ClearActivityLog();
  // The length is given because a string built from the bare literal would end at the NUL. The
  // expected event is counted likewise: 2 for the pane, 6 for the line, 1 for the bar and 6 for
  // the text make 15.
  logs.LogError(std::string("c\0d", 3));  // embedded NUL bytes are kept as they are
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"A: : a| : a", "A: : b| : a\r\n : b", "clear",
                                      std::string("E: : c\0d| : c\0d", 15)}));

  // A view no longer follows once its subscription is gone; a moved-from one does
  // not detach it twice.
  Subscription moved = std::move(link);
  moved.Reset();
  link.Reset();
  logs.LogActivity("e");
  EXPECT_EQ(recorder.events.size(), 4u);
  EXPECT_EQ(logs.Text(LogPane::kActivity), " : e");
}

TEST(Logs, EachLogKeepsItsLastTenThousandLinesUnderALineSayingOlderOnesWentAway) {
  const int last = static_cast<int>(Logs::kMaxLines + Logs::kDropBatch) + 2;
  struct Dropped : LogView {
    void LineAppended(LogPane, std::string_view, const std::string&) override {}
    void Cleared(LogPane) override {}
    void OldestLinesDropped(LogPane pane, std::size_t lines, std::string_view note) override {
      events.push_back((pane == LogPane::kError ? "E" : "A") + std::to_string(lines) + "|" +
                       std::string(note));
    }
    std::vector<std::string> events;
  } view;
  Logs logs(Fixed(At(8, 0, 0, 2, 1, 2030)));
  const Subscription link = logs.AddView(view);
  const std::string stamp = "08:00:00 02/01/2030 : ";
  const std::string note = stamp + std::string(Logs::kDroppedNote);
  // The first line holds CR LF itself: two lines of text, one line of the log.
  logs.LogError("0 premier\r\nsuite");
  for (int k = 1; k <= last; ++k) {
    logs.LogError(std::to_string(k));
    logs.LogActivity(std::to_string(k));
  }
  // At kMaxLines + kDropBatch lines the oldest kDropBatch went at once; the last
  // 10,000 at least stay.
  const int batch = static_cast<int>(Logs::kDropBatch);
  std::string expected = note;
  for (int k = batch; k <= last; ++k) expected += "\r\n" + stamp + std::to_string(k);
  EXPECT_EQ(logs.Text(LogPane::kError), expected);
  EXPECT_EQ(view.events, (std::vector<std::string>{"E" + std::to_string(batch + 1) + "|" + note,
                                                   "A" + std::to_string(batch) + "|" + note}));
  const std::string first_kept = stamp + std::to_string(batch + 1) + "\r";
  EXPECT_EQ(logs.Text(LogPane::kActivity).substr(0, note.size() + 2 + first_kept.size()),
            note + "\r\n" + first_kept);

  // Emptied, the activity log starts afresh, without the note.
  logs.ClearActivityLog();
  logs.LogActivity("red\xE9marrage");
  EXPECT_EQ(logs.Text(LogPane::kActivity), stamp + "red\xE9marrage");
}

}  // namespace
}  // namespace kelvo
