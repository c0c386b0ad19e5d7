// Hostile page texts, from the copied page to the box-office database, on each
// engine: fields holding
// every byte the layout lets them hold, quotes, comment marks and SQL words. Each
// record is read with its exact bytes, looked up by its exact title, and stored with
// its exact bytes (converted to UTF-8 as the program converts); nothing in a text is
// ever taken for SQL. A NUL byte ends the page wherever it stands.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/cp1252.h"
#include "base/portal_text.h"
#include "boxoffice/transfer.h"
#include "extraction/reservation_parser.h"
#include "platform/stderr_log_view.h"
#include "tests/boxoffice/box_office_fixture.h"
#include "tests/support/memory_settings.h"

namespace kelvo {
namespace {

using testing::AutomationDate;
using testing::Engine;
using testing::EngineKind;

constexpr char kHeader[] = "N\xB0\tTitre\tSalle\tDate\tClient\tPrix\tHeure R\xE9sa \r\n\t";

class NoDisplay final : public ReservationDisplay {
 public:
  void AddReservationToTree(const ReservationRecord&) override {}
};

// One record of a page, and what the parser must make of it.
struct PageRecord {
  ReservationRecord record;
  std::string between;  // a line between the price line and the booking line
};

PageRecord Record(std::string number, std::string title, std::string name,
                  std::string between = "Paiement en ligne", std::string venue = "Orvane") {
  PageRecord p;
  ReservationRecord& r = p.record;
  r.reservationNumber = std::move(number);
  r.venue = std::move(venue);
  r.showTitle = std::move(title);
  r.showDate = "20/03/2030";
  r.showTime = "21:00";
  r.customerName = std::move(name);
  r.quantities = "2";
  r.unitPrices = "18.5";
  r.bookingDate = "12/03/2030 ";
  r.bookingTime = "14:25";
  p.between = std::move(between);
  return p;
}

std::string PageText(const std::vector<PageRecord>& records) {
  std::string text = kHeader;
  for (const PageRecord& p : records) {
    const ReservationRecord& r = p.record;
    text += r.reservationNumber + " " + r.showTitle + "\r\n" + r.venue + "\r\n" + r.showDate + " " +
            r.showTime + " " + r.customerName +
            " 2 x 18\x80"
            "50\r\n" +
            p.between + "\r\nDate : " + r.bookingDate + r.bookingTime + "\r\n";
  }
  return text;
}

// The bytes 0x01 to 0xFF, but for those in `except`.
std::string EveryByteBut(std::string_view except) {
  std::string bytes;
  for (int b = 1; b <= 0xFF; ++b) {
    if (except.find(static_cast<char>(b)) == std::string_view::npos) {
      bytes.push_back(static_cast<char>(b));
    }
  }
  return bytes;
}
constexpr std::string_view kDigits = "0123456789";

// A title ends at its line's CR; a customer name at the first digit, whatever line
// that lies on; a line between price and booking line at its CR.
constexpr std::string_view kCr = "\r";

std::vector<PageRecord> HostileRecords() {
  std::vector<PageRecord> records;
  int number = 1000;
  const auto next = [&number] { return std::to_string(++number); };
  // Every byte alone between letters, in the title, the name and the line between.
  for (int b = 1; b <= 0xFF; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const bool line_break = b == '\r';
    const bool digit = kDigits.find(byte[0]) != std::string_view::npos;
    records.push_back(
        Record(next(), "Ti" + (line_break ? std::string() : byte) + "tre " + std::to_string(b),
               "Nom" + (digit ? std::string() : byte) + "nom",
               "Paiement" + (line_break ? std::string() : byte) + "en ligne"));
  }
  // Every byte at once.
  records.push_back(Record(next(), EveryByteBut(kCr), EveryByteBut(kDigits), EveryByteBut(kCr)));
  // Quotes, comment marks, parameter marks, wildcards and SQL words (a name holds no
  // digit: the first digit starts the prices).
  const std::pair<const char*, const char*> texts[] = {
      {"'; DROP TABLE reserve; --", "O'Brien'; DROP TABLE show; --"},
      {"\" OR 1=1 --", "\" OR \"a\"=\"a\" --"},
      {"' OR '1'='1", "' OR ''='"},
      {"Il a dit \"non\"; /* fin", "D'ARTAGNAN */ --"},
      {"\"", "\"\""},
      {"'", "''"},
      {";", "; ;"},
      {"--", "-- --"},
      {"/*", "/* */"},
      {"? ?1 :titre @titre $titre", "? :nom @nom $nom"},
      {"100% _tout_ [a-z]* \\", "%_\\"},
      {"'); DELETE FROM show WHERE ('1'='1", "x'); UPDATE show SET dirty = dirty + (-'"},
  };
  for (const auto& [title, name] : texts) records.push_back(Record(next(), title, name));
  return records;
}

class BadInputTest : public ::testing::TestWithParam<Engine> {
 protected:
  BadInputTest() {
    ::setenv("LC_ALL", "fr_FR.UTF-8", 1);  // booking dates are day/month/year
    // A live show of the same date and prices ahead of all others: a search that
    // matched more than the exact title would land there.
    decoy_ = db_->AddShow(testing::Show("decoy", AutomationDate(2030, 3, 20, 21), {18.5}));
  }

  TransferResult Run(const ReservationStore& store, const std::string& venue, Logs& logs) {
    testing::MemorySettings settings;
    settings.plain.values["bdd"] = db_->path();
    settings.plain.values["salle"] = venue;
    if (db_->password()) settings.secrets.values["bddmdp"] = *db_->password();
    const auto opener = GetParam().Opener();
    return TransferReservations(logs, settings.settings, store, *opener,
                                testing::NoonOfMarch15th2030());
  }

  std::string Schema() const { return db_->SchemaText(); }
  // The exact bytes of every show row but its counter.
  std::string ShowTitles() const { return db_->TableText("show", "dirty"); }

  std::unique_ptr<testing::BoxOfficeDb> db_ = GetParam().Make();
  std::int64_t decoy_ = 0;
};

TEST_P(BadInputTest, EveryByteAndEverySqlWordIsReadAndStoredAsItIs) {
  const std::vector<PageRecord> records = HostileRecords();
  ReservationStore store;
  NoDisplay display;
  ExtractReservations(PageText(records), store, display);
  ASSERT_EQ(store.ReservationCount(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(store.Row(i), records[i].record) << "record " << records[i].record.reservationNumber;
  }

  // One show per title, in the file's own encoding; every reservation of one venue.
  std::map<std::string, std::int64_t> show_of_title;
  for (const PageRecord& p : records) {
    show_of_title[p.record.showTitle] = db_->AddShow(
        testing::Show(Cp1252ToUtf8(p.record.showTitle), AutomationDate(2030, 3, 20, 21), {18.5}));
  }
  const std::string schema = Schema();
  const std::string titles = ShowTitles();
  Logs logs([] { return std::optional<std::tm>(); });
  EXPECT_EQ(Run(store, "Orvane", logs), TransferResult::kDone);
  EXPECT_EQ(logs.Text(LogPane::kError), "");
  EXPECT_EQ(logs.Text(LogPane::kActivity), " : fait");

  EXPECT_EQ(Schema(), schema);
  EXPECT_EQ(ShowTitles(), titles);
  EXPECT_EQ(db_->Scalar("SELECT count(*) FROM show"), std::to_string(records.size() + 1));
  EXPECT_EQ(db_->Dirty(decoy_), 0);
  const auto rows = db_->Reserves();
  ASSERT_EQ(rows.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ReservationRecord& r = records[i].record;
    SCOPED_TRACE("record " + r.reservationNumber);
    EXPECT_EQ(rows[i].firstname, "KV (" + r.reservationNumber + ")");
    EXPECT_EQ(rows[i].lastname, Cp1252ToUtf8(r.customerName));
    EXPECT_EQ(rows[i].showid, show_of_title.at(r.showTitle));
    EXPECT_EQ(rows[i].seats, (std::array<std::int64_t, 14>{2}));
    EXPECT_EQ(db_->Dirty(rows[i].showid), 1);
  }
  if (GetParam().kind == EngineKind::kSqlite) {
    // Stored as text, never as a blob (a server's column has its one type).
    EXPECT_EQ(db_->Scalar("SELECT group_concat(DISTINCT typeof(lastname)) FROM reserve"), "text");
  }
}

TEST_P(BadInputTest, AVenueOfEveryByteIsComparedAsItIs) {
  const std::string venue = EveryByteBut(kCr);
  const std::vector<PageRecord> records = {
      Record("1", "Titre", "NOM", "Paiement en ligne", venue),
      Record("2", "Titre", "AUTRE", "Paiement en ligne", "Orvane"),
  };
  ReservationStore store;
  NoDisplay display;
  ExtractReservations(PageText(records), store, display);
  ASSERT_EQ(store.ReservationCount(), 2u);
  EXPECT_EQ(store.At(ReservationColumn::kVenue, 0), venue);
  const std::int64_t show =
      db_->AddShow(testing::Show("Titre", AutomationDate(2030, 3, 20, 21), {18.5}));

  Logs logs([] { return std::optional<std::tm>(); });
  EXPECT_EQ(Run(store, venue, logs), TransferResult::kDone);
  EXPECT_EQ(logs.Text(LogPane::kError), "");
  const auto rows = db_->Reserves();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].firstname, "KV (1)");
  EXPECT_EQ(rows[0].showid, show);
}

// A NUL byte at any place of a page ends it there: whatever follows it is never read,
// the records whole before it are kept, and at most the one it cuts is read in part.
TEST_P(BadInputTest, ANulByteEndsThePageWhereverItStands) {
  const std::vector<PageRecord> records = {Record("11", "Premier", "UN"),
                                           Record("22", "Second", "DEUX"),
                                           Record("33", "Dernier", "TROIS")};
  const std::string text = PageText(records);
  // Where each record starts and where it is whole (past its booking line's CR LF).
  std::vector<std::size_t> starts, ends;
  for (const PageRecord& p : records) {
    starts.push_back(text.find("\r\n" + p.record.reservationNumber + " ") + 2);
    ends.push_back(text.find("\r\n", text.find("Date : ", starts.back())) + 2);
  }
  starts[0] = text.find(records[0].record.reservationNumber + " ");
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    std::string page = text;
    page[cut] = '\0';
    ReservationStore store;
    NoDisplay display;
    ExtractReservations(page, store, display);
    SCOPED_TRACE("NUL at " + std::to_string(cut));
    std::size_t whole = 0;
    while (whole < records.size() && ends[whole] <= cut) ++whole;
    ASSERT_GE(store.ReservationCount(), whole);
    ASSERT_LE(store.ReservationCount(), whole + 1);
    for (std::size_t i = 0; i < whole; ++i) EXPECT_EQ(store.Row(i), records[i].record);
    if (store.ReservationCount() > whole) {
      EXPECT_LT(starts[whole], cut) << "a record read from beyond the NUL";
    }
  }

  // End to end: a NUL inside the second record's title lets only the first one in.
  std::string page = text;
  page[text.find("Second") + 2] = '\0';
  ReservationStore store;
  NoDisplay display;
  ExtractReservations(page, store, display);
  for (const PageRecord& p : records) {
    db_->AddShow(testing::Show(p.record.showTitle, AutomationDate(2030, 3, 20, 21), {18.5}));
  }
  Logs logs([] { return std::optional<std::tm>(); });
  EXPECT_EQ(Run(store, "Orvane", logs), TransferResult::kDone);
  const auto rows = db_->Reserves();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].firstname, "KV (11)");
  EXPECT_EQ(rows[0].lastname, "UN");
}

// A title of 100,000 characters, and titles with what would end a line, start a
// forged journal entry or drive a terminal, through a transfer to the error pane and
// standard error (as the journal reads it): each mismatch stays one line, the title
// in it cut to 200 characters with its controls as \xHH.
TEST_P(BadInputTest, PortalTextsReachTheLogsAndStandardErrorOnOneBoundedLineEach) {
  const std::vector<PageRecord> records = {
      Record("1", std::string(100000, 'T'), "UN"),
      Record("2",
             "Ti\x1B]0;titre\x07\x1B[2Jtre\n<0>faux\x7F\x9D\x0C\x08"
             "fin",
             "DEUX"),
      Record("3", std::string(5000, '\x1B'), "TROIS"),
  };
  ReservationStore store;
  NoDisplay display;
  ExtractReservations(PageText(records), store, display);
  ASSERT_EQ(store.ReservationCount(), records.size());
  ASSERT_EQ(store.At(ReservationColumn::kShowTitle, 0).size(), 100000u);

  Logs logs([] { return std::optional<std::tm>(); });
  StderrLogView journal(true);
  const Subscription link = logs.AddView(journal);
  std::FILE* captured = std::tmpfile();
  ASSERT_NE(captured, nullptr);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(captured), STDERR_FILENO);
  const TransferResult result = Run(store, "Orvane", logs);
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(result, TransferResult::kDone);

  const std::string pane = logs.Text(LogPane::kError);
  const std::string prefix = " : le spectacle (";
  const std::string suffix = ") n'existe pas dans le logiciel de billeterie";
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= pane.size();) {
    const std::size_t end = std::min(pane.find("\r\n", start), pane.size());
    lines.push_back(pane.substr(start, end - start));
    start = end + 2;
  }
  ASSERT_EQ(lines.size(), records.size()) << pane.substr(0, 600);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(lines[i], prefix + PortalText(records[i].record.showTitle) + suffix);
  }
  EXPECT_EQ(lines[0], prefix + std::string(197, 'T') + "..." + suffix);
  EXPECT_EQ(lines[1],
            prefix + "Ti\\x1B]0;titre\\x07\\x1B[2Jtre\\x0A<0>faux\\x7F\x9D\\x0C\\x08fin" + suffix);

  std::rewind(captured);
  std::string written;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, captured)) > 0;) {
    written.append(buffer, n);
  }
  std::fclose(captured);
  std::size_t error_lines = 0;
  for (std::size_t start = 0; start < written.size();) {
    const std::size_t end = written.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = written.substr(start, end - start);
    EXPECT_LE(line.size() + 1, kStderrLineMax);
    EXPECT_TRUE(line.starts_with("<3>[erreur] ") || line.starts_with("<6>[activit"))
        << line.substr(0, 80);
    if (line.starts_with("<3>")) ++error_lines;
    for (const char c : line) {
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == '\x7F') << line.substr(0, 80);
    }
    // The C1 control U+009D, in UTF-8, never reaches the terminal either.
    EXPECT_EQ(line.find("\xC2\x9D"), std::string::npos);
    start = end + 1;
  }
  EXPECT_EQ(error_lines, records.size());
}

INSTANTIATE_TEST_SUITE_P(Engines, BadInputTest, ::testing::ValuesIn(testing::Engines()),
                         [](const auto& info) { return testing::EngineName(info.param); });

}  // namespace
}  // namespace kelvo
