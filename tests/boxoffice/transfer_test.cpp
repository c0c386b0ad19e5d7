// The transfer against real databases of each engine. Store texts are Windows-1252
// (as the parser gives them); texts in the databases are UTF-8.
#include "boxoffice/transfer.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/cp1252.h"
#include "shell/box_office_transfer.h"
#include "tests/boxoffice/box_office_fixture.h"
#include "tests/support/memory_settings.h"

namespace kelvo {
namespace {

using testing::AutomationDate;
using testing::Engine;
using testing::EngineKind;
using testing::ReserveRow;
using testing::Show;
using testing::ShowRow;

// The patterns are UTF-8 like the rest of this source, so they compare with what Lines() returns,
// not with the raw Windows-1252 text of the logs. Their %s marks are filled in order by Fill().
constexpr char kNoShow[] = "le spectacle (%s) n'existe pas dans le logiciel de billeterie";
constexpr char kNoPerformance[] =
    "le spectacle (%s) n'existe pas le %s à %s dans le logiciel de billeterie";
constexpr char kNoPrice[] =
    "le spectacle (%s) du %s à %s ne possède pas le tarif (%s) dans le logiciel de billeterie";
constexpr char kNoTariff[] =
    "le spectacle (%s) du %s à %s : la réservation %s n'indique aucun tarif, elle n'est pas "
    "transférée";

// Each argument replaces the first "%s" still left, so the order of the arguments is the order of
// the marks. One argument too many makes find() return npos and replace() throw std::out_of_range,
// which fails the test instead of passing a wrong text. An argument that itself held "%s" would be
// filled by the next one.
std::string Fill(std::string pattern, const std::vector<std::string>& args) {
  for (const auto& arg : args) pattern.replace(pattern.find("%s"), 2, arg);
  return pattern;
}

// The default record fits the show of AddMisanthrope() as it stands: same title, date and hour,
// and 18.5 is its second price, so the 2 seats land in seats[1]. A test changes just the field it
// is about. Two records in one test need different numbers, because the number makes the marker
// "KV (number)" by which a stored row is found again.
ReservationRecord Reservation(std::string number) {
  ReservationRecord r;
  r.reservationNumber = std::move(number);
  r.venue = "Orvane";
  r.showTitle = "Le Misanthrope";
  r.showDate = "20/03/2030";
  r.showTime = "21:00";
  r.customerName = "DUPONT Claire";
  r.quantities = "2";
  r.unitPrices = "18.5";
  r.bookingDate = "12/03/2030 ";
  r.bookingTime = "14:25";
  return r;
}

// How a run opens its database: the lock time-out and the test seam.
struct RunOptions {
  // Long enough that a run without a competing lock does not time out. The tests that hold a lock
  // on purpose pass 100 ms, so that they wait only briefly.
  std::chrono::milliseconds lock_wait = std::chrono::seconds(5);
  // Receives the text of each statement before it runs. Throwing DatabaseError from it stands for
  // a failure of that statement; left empty, the run is undisturbed.
  BeforeStatement before_statement;
};

// Fixture of one database, one store and one pair of log panes per test. Run() may be called
// several times in a test: the store keeps its reservations and the logs keep their lines, so
// later checks either look at Errors().back() or expect the lines of the earlier runs too.
class TransferTest : public ::testing::TestWithParam<Engine> {
 protected:
  TransferTest() {
    // A French box office: booking dates are day/month/year.
    ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
    // The members below are initialised before this body runs, so the database already exists
    // here.
    Use(*db_);
    settings_.plain.values["salle"] = "Orvane";
    // tm_year counts from 1900 and tm_mon from 0, so these fields give 15 March 2030 at 12:00.
    // This instant decides which performances are past: the default show of 20 March is still to
    // come.
    now_.tm_year = 2030 - 1900;
    now_.tm_mon = 2;
    now_.tm_mday = 15;
    now_.tm_hour = 12;
  }

  // The settings that name `db` and its password.
  void Use(const testing::BoxOfficeDb& db) {
    // Nothing is reset here: switching to a database without a password leaves an earlier "bddmdp"
    // in place.
    settings_.plain.values["bdd"] = db.path();
    if (db.password()) settings_.secrets.values["bddmdp"] = *db.password();
  }

  // "Le Misanthrope" on 20/03/2030 at 21:00, prices 25, 18.5 and 12.
  std::int64_t AddMisanthrope(int hour = 21, int minute = 0) {
    // Hour and minute vary so that one test can put several performances of the same title on the
    // same day.
    return db_->AddShow(
        Show("Le Misanthrope", AutomationDate(2030, 3, 20, hour, minute), {25, 18.5, 12}));
  }

  // The ASSERT leaves only this helper when it fails; the calling test is marked failed but goes
  // on.
  void Add(const ReservationRecord& record) { ASSERT_TRUE(store_.AppendReservation(record)); }

  // One whole transfer over everything in the store, with an opener of its own. The options come
  // by value, so the hook can be moved out while the caller's copy stays usable for another run.
  TransferResult Run(RunOptions options = {}) {
    const auto opener = GetParam().Opener(options.lock_wait, std::move(options.before_statement));
    // A local copy, so that the clock handed to the transfer does not depend on the fixture. It is
    // not the clock of logs_, which gives no time.
    const std::tm now = now_;
    return TransferReservations(logs_, settings_.settings, store_, *opener,
                                [now] { return std::optional<std::tm>(now); });
  }

  // The lines of a pane, in UTF-8, without their time stamp.
  std::vector<std::string> Lines(LogPane pane) const {
    std::vector<std::string> lines;
    std::string text = logs_.Text(pane);
    // An empty pane has to leave here: with no characters, substr(3) below would throw
    // std::out_of_range.
    if (text.empty()) return lines;
    for (std::size_t start = 0;;) {
      const std::size_t end = text.find("\r\n", start);
      // Without a time stamp a line reads " : fait", so 3 characters are skipped and "fait" is
      // left. On the last line end is npos; the length is then far too large and substr() cuts it
      // to what remains.
      lines.push_back(Cp1252ToUtf8(text.substr(start + 3, end - start - 3)));  // after " : "
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return lines;
  }
  std::vector<std::string> Errors() const { return Lines(LogPane::kError); }
  std::vector<std::string> Activity() const { return Lines(LogPane::kActivity); }

  // Finds the row by its marker in firstname. Reserves() also returns rows marked deleted, so a
  // cancelled row and its replacement count as two here and fail the expectation; a test that
  // wants both reads Reserves() itself.
  std::optional<ReserveRow> RowOf(const std::string& number) const {
    std::optional<ReserveRow> found;
    for (const auto& row : db_->Reserves()) {
      if (row.firstname == "KV (" + number + ")") {
        EXPECT_FALSE(found) << "two rows for " << number;
        found = row;
      }
    }
    return found;
  }

  // Builds the line with the path of db_. Tests that point the settings at a database of their own
  // have to write out the expected line with that path.
  std::string ReadFailure(const std::string& text) const {
    return "erreur : impossible de lire la base de données (" + db_->path() + ") : " + text;
  }

  std::unique_ptr<testing::BoxOfficeDb> db_ = GetParam().Make();
  testing::MemorySettings settings_;
  ReservationStore store_;
  // A clock without a time keeps the stamps out of the panes; Lines() relies on that when it skips
  // a fixed 3 characters.
  Logs logs_{[] { return std::optional<std::tm>(); }};
  std::tm now_{};
};

// All cases go through a single run, which also shows that a refused or skipped reservation does
// not stop the ones after it.
TEST_P(TransferTest, EachReservationEndsWhereItShould) {
  std::map<std::string, std::int64_t> shows;
  shows["21:00"] = AddMisanthrope(21, 0);
  // These two share title and day with the 21:00 performance. They show that a time is matched
  // exactly first: 20:45 and 19:46 find their own rows, and only the sold time 19:45 is taken to
  // 21:00.
  shows["20:45"] = AddMisanthrope(20, 45);
  shows["19:46"] = AddMisanthrope(19, 46);
  shows["quoted"] =
      db_->AddShow(Show("Il a dit \"non\"", AutomationDate(2030, 3, 21, 20, 30), {18.5}));
  // Starts at the very instant of now_. Reservation 5 for 12:00 is still accepted, while
  // reservation 6 for 11:59:59 counts as past and is dropped without a line.
  shows["now"] = db_->AddShow(Show("Phèdre", AutomationDate(2030, 3, 15, 12, 0), {18.5}));
  // Title, date and price would all fit reservation 14; the last argument is what sets this show
  // apart, and the transfer must report it as a show that does not exist.
  db_->AddShow(Show("Tartuffe", AutomationDate(2030, 3, 22, 20, 30), {18.5}, 1));

  struct Case {
    std::string number;
    std::function<void(ReservationRecord&)> change;
    std::string show;   // where the row lands; "" for nowhere
    std::string error;  // the error line; "" for none
  };
  const auto at = [](const char* date, const char* time) {
    return [=](ReservationRecord& r) { r.showDate = date, r.showTime = time; };
  };
  const auto titled = [](const char* title, const char* date, const char* time) {
    return [=](ReservationRecord& r) { r.showTitle = title, r.showDate = date, r.showTime = time; };
  };
  // Skipped and reported are different outcomes. A past date (6, 7) or a venue that differs from
  // "Orvane" by case or a trailing space (11, 12) leaves no line, even when the title is unknown.
  // A date that cannot be read (8, 9) is not taken for a past one: it is reported as a missing
  // performance, with the date quoted as it was sold.
  const Case cases[] = {
      {"1", at("20/03/2030", "19:45"), "21:00", ""},  // sold as 19:45, played at 21:00
      {"2", at("20/03/2030", "19:46"), "19:46", ""},
      {"3", at("20/03/2030", "20:45"), "20:45", ""},
      {"4", at("20/03/2030", "21:00"), "21:00", ""},
      {"5",
       titled("Ph\xE8"
              "dre",
              "15/03/2030", "12:00"),
       "now", ""},  // exactly now
      {"6",
       titled("Ph\xE8"
              "dre",
              "15/03/2030", "11:59:59"),
       "", ""},                                                 // a second ago
      {"7", titled("Inconnu", "01/01/2020", "20:00"), "", ""},  // past: no look-up at all
      {"8", at("31/02/2030", "21:00"), "",
       Fill(kNoPerformance, {"Le Misanthrope", "31/02/2030", "21:00"})},
      {"9", at("/03/2030", "21:00"), "",
       Fill(kNoPerformance, {"Le Misanthrope", "/03/2030", "21:00"})},
      {"10", at("20/03/2030", "18:00"), "",
       Fill(kNoPerformance, {"Le Misanthrope", "20/03/2030", "18:00"})},
      {"11", [](ReservationRecord& r) { r.venue = "orvane"; }, "", ""},
      {"12", [](ReservationRecord& r) { r.venue = "Orvane "; }, "", ""},
      {"13", titled("Il a dit \"non\"", "21/03/2030", "20:30"), "quoted", ""},
      {"14", titled("Tartuffe", "22/03/2030", "20:30"), "", Fill(kNoShow, {"Tartuffe"})},
      {"15", titled("Inconnu", "20/03/2030", "21:00"), "", Fill(kNoShow, {"Inconnu"})},
      {"16", [](ReservationRecord& r) { r.unitPrices = "30"; }, "",
       Fill(kNoPrice, {"Le Misanthrope", "20/03/2030", "21:00", "30"})},
  };
  // Collected in store order and compared as a whole, so a missing line, an extra one or a changed
  // order fails the test.
  std::vector<std::string> expected_errors;
  for (const auto& c : cases) {
    ReservationRecord record = Reservation(c.number);
    c.change(record);
    Add(record);
    if (!c.error.empty()) expected_errors.push_back(c.error);
  }

  // Reservations that match nothing are reported but are no failure of the run: it still ends as
  // done and writes "fait".
  EXPECT_EQ(Run(), TransferResult::kDone);
  EXPECT_EQ(Errors(), expected_errors);
  EXPECT_EQ(Activity(), std::vector<std::string>{"fait"});
  for (const auto& c : cases) {
    const auto row = RowOf(c.number);
    if (c.show.empty()) {
      EXPECT_FALSE(row) << "reservation " << c.number;
    } else {
      EXPECT_TRUE(row) << "reservation " << c.number;
      if (row) {
        EXPECT_EQ(row->showid, shows[c.show]) << "reservation " << c.number;
      }
    }
  }
  // Reservations 1 and 4 both land on this performance, the first by way of its sold time 19:45.
  EXPECT_EQ(db_->Dirty(shows["21:00"]), 2);
}

TEST_P(TransferTest, TheRowHoldsTheReservationAndTheShowCountsIt) {
  const std::int64_t show = AddMisanthrope();
  ReservationRecord record = Reservation("0042");
  // The literal is split after \xF6 because the "e" that follows is a hexadecimal digit and would
  // otherwise be read as part of the escape.
  record.customerName =
      "M\xC9NARD Z\xF6"
      "e";  // Windows-1252 é and ö
  Add(record);

  EXPECT_EQ(Run(), TransferResult::kDone);
  const auto row = RowOf("0042");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->lastname, "MÉNARD Zöe");
  EXPECT_EQ(row->showid, show);
  EXPECT_EQ(row->seats, (std::array<std::int64_t, 14>{0, 2}));  // 18.5 is slot 2
  // The booking date keeps the trailing space that the record carries; date and time are joined
  // into one value.
  EXPECT_EQ(row->date, AutomationDate(2030, 3, 12, 14, 25));
  EXPECT_EQ(row->deleted, 0);
  // The counter grows by one for the reservation, not by its 2 seats.
  EXPECT_EQ(db_->Dirty(show), 1);
  // Columns the transfer does not fill keep the table's defaults: an empty location and two zeros.
  // The query needs no WHERE because the table holds one row.
  EXPECT_EQ(db_->Scalar("SELECT location || '|' || payed || '|' || printed FROM reserve"), "|0|0");
}

TEST_P(TransferTest, AnEmptyStoreOpensAndClosesTheDatabase) {
  // Having nothing to import is a success like any other, so "fait" is expected here too.
  EXPECT_EQ(Run(), TransferResult::kDone);
  EXPECT_EQ(Activity(), std::vector<std::string>{"fait"});
  EXPECT_TRUE(Errors().empty());
  EXPECT_TRUE(db_->Reserves().empty());
}

TEST_P(TransferTest, MissingSettingsAreReportedAndNothingIsOpened) {
  Add(Reservation("1"));
  settings_.plain.values["bdd"] = "";
  settings_.plain.values["salle"] = "";
  EXPECT_EQ(Run(), TransferResult::kNoSetting);
  // Both settings are empty but one line is expected: the database name is checked first and ends
  // the run.
  EXPECT_EQ(Errors(), std::vector<std::string>{"erreur : pas de nom de base de données"});
  // The message is Windows-1252 inside the program.
  EXPECT_NE(logs_.Text(LogPane::kError)
                .find("donn\xE9"
                      "es"),
            std::string::npos);

  // With a name given, the missing venue is what stops the run. The file does not exist, and it
  // must still not exist afterwards, which shows that the settings are checked before any database
  // is opened.
  settings_.plain.values["bdd"] = db_->folder() + "/absent.db";
  EXPECT_EQ(Run(), TransferResult::kNoSetting);
  // The line of the first run is still in the pane, so only the newest one is compared.
  EXPECT_EQ(Errors().back(), "erreur : pas de nom de salle");
  EXPECT_FALSE(std::filesystem::exists(db_->folder() + "/absent.db"));
  EXPECT_TRUE(Activity().empty());
}

// The file engine's own failures to open; the server's are in postgres_server_test.
class SqliteTransferTest : public TransferTest {};

TEST_P(SqliteTransferTest, AFileThatCannotBeOpenedIsReportedAndNeverCreated) {
  // A recognisable password, searched for in the error pane at the end: the messages must not
  // carry it.
  settings_.secrets.values["bddmdp"] = "87654321";
  const std::string absent = db_->folder() + "/absent.db";
  settings_.plain.values["bdd"] = absent;
  EXPECT_EQ(Run(), TransferResult::kOpenFailed);
  // SQLite can create a missing file when it opens one; a mistyped path must give an error, not a
  // new empty database.
  EXPECT_FALSE(std::filesystem::exists(absent));

  const std::string not_a_database = db_->folder() + "/notes.txt";
  std::ofstream(not_a_database) << "ceci n'est pas une base de donn\xE9"
                                   "es, mais un texte assez long\n";
  settings_.plain.values["bdd"] = not_a_database;
  EXPECT_EQ(Run(), TransferResult::kOpenFailed);

  EXPECT_EQ(Errors(),
            (std::vector<std::string>{"erreur : impossible d'ouvrir la base de données locale (" +
                                          absent + ") : unable to open database file: no such file",
                                      "erreur : impossible d'ouvrir la base de données locale (" +
                                          not_a_database + ") : file is not a database"}));
  EXPECT_EQ(logs_.Text(LogPane::kError).find("87654321"), std::string::npos);
  EXPECT_TRUE(Activity().empty());
}

TEST_P(TransferTest, ATableLackingAColumnOfItsStatementIsAReadFailure) {
  // This database starts without the two tables, so the test can create them in a shape of its
  // own.
  const auto db = GetParam().Make(false);
  std::string show = GetParam().show_table;
  const std::string cna = GetParam().ColumnDeclaration("show", "cna") + ", ";
  // The declaration goes together with the ", " after it, which keeps the CREATE statement well
  // formed. If the text were not found, erase() would throw and the test would fail rather than
  // run on the full table.
  show.erase(show.find(cna), cna.size());
  db->Exec(show);
  db->Exec(GetParam().reserve_table);
  Use(*db);
  Add(Reservation("1"));
  EXPECT_EQ(Run(), TransferResult::kReadFailed);
  EXPECT_EQ(Errors(),
            std::vector<std::string>{"erreur : impossible de lire la base de données (" +
                                     db->path() + ") : " + GetParam().NoSuchColumn("cna")});
  EXPECT_TRUE(Activity().empty());
}

TEST_P(TransferTest, TheFirstPerformanceAndTheFirstSlotInTheirOrderWin) {
  // Rows of the same title and date: record-set order is the key's, not the
  // order the rows were written in.
  ShowRow second = Show("Le Misanthrope", AutomationDate(2030, 3, 20, 21), {25.5});
  // Written first but with the higher key, so taking rows in the order of insertion would pick the
  // wrong performance.
  second.showid = 20;
  ShowRow first =
      Show("Le Misanthrope", AutomationDate(2030, 3, 20, 21), {0, 0, 25.5, 0, 0, 0, 25.5});
  first.showid = 10;
  db_->AddShow(second);
  db_->AddShow(first);
  ReservationRecord record = Reservation("1");
  record.unitPrices = "25.5";
  record.quantities = "3";
  Add(record);
  EXPECT_EQ(Run(), TransferResult::kDone);
  auto row = RowOf("1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->showid, 10);
  // 25.5 stands in slots 3 and 7, that is at indexes 2 and 6; all 3 seats go to the lower one.
  EXPECT_EQ(row->seats, (std::array<std::int64_t, 14>{0, 0, 3}));  // slot 3, not 7

  // The first performance lacks the price: reported, though the second holds it.
  record = Reservation("2");
  record.unitPrices = "30";
  Add(record);
  // Now showid 20 holds 30 and showid 10 does not. The search for a price stays within the
  // performance chosen first and does not move on to the next one with the same title and date.
  db_->Exec("UPDATE show SET price1 = " + db_->Money(30) + " WHERE showid = 20");
  // Reservation 1 is still in the store and is met again; it must add neither a row nor an error
  // line.
  EXPECT_EQ(Run(), TransferResult::kDone);
  EXPECT_FALSE(RowOf("2"));
  EXPECT_EQ(Errors(), std::vector<std::string>{
                          Fill(kNoPrice, {"Le Misanthrope", "20/03/2030", "21:00", "30"})});
}

TEST_P(TransferTest, EveryPriceItemThatBooksSeatsGoesToItsOwnSlot) {
  const std::int64_t show = AddMisanthrope();  // 25, 18.5, 12, then eleven slots at 0
  // kStored expects a row, kPriceMissing a kNoPrice line and kNoSeatCount a kNoTariff line; the
  // last two expect no row.
  enum Outcome { kStored, kPriceMissing, kNoSeatCount };
  // Prices and quantities are lists paired by position. For "12;25;18.5" with "1;4;2", 12 is slot
  // 3 and gets 1, 25 is slot 1 and gets 4, 18.5 is slot 2 and gets 2, which makes {4, 2, 1}. An
  // item with 0 seats is passed over even if its price is unknown, as with the 7 in "18.5;7".
  const struct {
    const char* prices;
    const char* quantities;
    Outcome outcome;
    std::array<std::int64_t, 14> seats;  // when stored
  } cases[] = {
      {"18.5", "2", kStored, {0, 2}},
      {"25;18.5", "2;1", kStored, {2, 1}},
      {"12;25;18.5", "1;4;2", kStored, {4, 2, 1}},
      {"25;25", "2;3", kStored, {5}},       // items sharing a slot add up
      {"25;30", "2;1", kPriceMissing, {}},  // one price missing: nothing stored
      {"0", "3", kStored, {0, 0, 0, 3}},    // a free seat: the first slot at 0
      // A stray "x" in the price text ("taxe") reads as 0 seats at 0: it matches nothing
      // and refuses nothing, whether or not some slot holds 0.
      {"18.5;0", "2;0", kStored, {0, 2}},
      {"0;18.5", "0;2", kStored, {0, 2}},
      {"18.5;7", "2;0", kStored, {0, 2}},
      // No seat count at all: reported, never stored as a row of zero seats.
      {"", "", kNoSeatCount, {}},
      {"0", "0", kNoSeatCount, {}},
      {"18.5;7", "0;0", kNoSeatCount, {}},
      {"12", "1", kStored, {0, 0, 1}},  // and the run goes on
  };
  std::vector<std::string> expected_errors;
  int number = 0;
  int stored = 0;
  for (const auto& c : cases) {
    const std::string reservation = std::to_string(++number);
    ReservationRecord record = Reservation(reservation);
    record.unitPrices = c.prices;
    record.quantities = c.quantities;
    Add(record);
    // The line quotes the whole price text, here "25;30", not just the price that was not found.
    if (c.outcome == kPriceMissing)
      expected_errors.push_back(
          Fill(kNoPrice, {"Le Misanthrope", "20/03/2030", "21:00", c.prices}));
    if (c.outcome == kNoSeatCount)
      expected_errors.push_back(
          Fill(kNoTariff, {"Le Misanthrope", "20/03/2030", "21:00", reservation}));
    if (c.outcome == kStored) ++stored;
  }
  EXPECT_EQ(Run(), TransferResult::kDone);
  EXPECT_EQ(Errors(), expected_errors);
  EXPECT_EQ(Activity(), std::vector<std::string>{"fait"});
  // The count starts again so that each case meets the number it was stored under.
  number = 0;
  for (const auto& c : cases) {
    const auto row = RowOf(std::to_string(++number));
    SCOPED_TRACE(std::string(c.prices) + " / " + c.quantities);
    EXPECT_EQ(row.has_value(), c.outcome == kStored);
    if (row) {
      EXPECT_EQ(row->seats, c.seats);
    }
  }
  EXPECT_EQ(db_->Dirty(show), stored);  // only the stored reservations count
}

TEST_P(TransferTest, AReservationIsStoredOnceAndAgainOnlyWhenItsRowWasDeleted) {
  const std::int64_t show = AddMisanthrope();
  Add(Reservation("77"));
  EXPECT_EQ(Run(), TransferResult::kDone);
  // The second run meets the same reservation in the store, finds its live row by the marker and
  // writes nothing, so the counter stays at 1.
  EXPECT_EQ(Run(), TransferResult::kDone);
  ASSERT_EQ(db_->Reserves().size(), 1u);
  EXPECT_EQ(db_->Dirty(show), 1);

  db_->Exec("UPDATE reserve SET deleted = 1");  // the box office cancelled it
  EXPECT_EQ(Run(), TransferResult::kDone);
  const auto rows = db_->Reserves();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].firstname, "KV (77)");
  EXPECT_EQ(rows[1].deleted, 0);
  // The counter follows the rows written, not the live ones: cancelling the first row took nothing
  // away, and the replacement adds one.
  EXPECT_EQ(db_->Dirty(show), 2);
  EXPECT_TRUE(Errors().empty());
}

TEST_P(TransferTest, DirtyWrapsWithinSixteenBits) {
  const struct {
    // The counter is a signed 16-bit value: 32767 + 1 becomes -32768 instead of an overflow error
    // or a value the column cannot hold. The other cases show plain increments on both sides of
    // zero.
    std::int64_t before, after;
  } cases[] = {{32767, -32768}, {-1, 0}, {0, 1}, {-32768, -32767}};
  int number = 0;
  for (const auto& c : cases) {
    // The shows of earlier cases stay in the database, so each case has a title of its own to land
    // on its own row.
    ShowRow show =
        Show("Spectacle " + std::to_string(number), AutomationDate(2030, 4, 1, 20), {18.5});
    show.dirty = c.before;
    const std::int64_t id = db_->AddShow(show);
    ReservationRecord record = Reservation(std::to_string(number));
    // The increment sits in the last use of number, after the show, the reservation and this title
    // have all taken the same value.
    record.showTitle = "Spectacle " + std::to_string(number++);
    record.showDate = "01/04/2030";
    record.showTime = "20:00";
    store_.ClearReservations();
    Add(record);
    EXPECT_EQ(Run(), TransferResult::kDone);
    EXPECT_EQ(db_->Dirty(id), c.after) << c.before;
  }
}

TEST_P(TransferTest, AnUnreadableBookingDateStillGivesARow) {
  AddMisanthrope();
  // A text that is no date at all is stored as 0, a date that has the right form but does not
  // exist (31 February) as -1. In both cases the reservation itself is kept, since only its
  // booking date is lost.
  const struct {
    const char* date;
    const char* time;
    double stored;
  } cases[] = {{"", "", 0.0}, {"hier", "14:25", 0.0}, {"31/02/2030 ", "14:25", -1.0}};
  int number = 0;
  for (const auto& c : cases) {
    ReservationRecord record = Reservation(std::to_string(++number));
    record.bookingDate = c.date;
    record.bookingTime = c.time;
    Add(record);
  }
  EXPECT_EQ(Run(), TransferResult::kDone);
  number = 0;
  for (const auto& c : cases) {
    const auto row = RowOf(std::to_string(++number));
    ASSERT_TRUE(row) << c.date;
    EXPECT_EQ(row->date, c.stored) << c.date;
  }
}

TEST_P(TransferTest, BookingDatesAreDayMonthYearWhateverTheLocale) {
  AddMisanthrope();
  // C and C.UTF-8 write month/day/year, as en_US does: a service often runs in one.
  for (const std::string locale : {"C", "C.UTF-8", "en_US.UTF-8", "fr_FR.UTF-8"}) {
    SCOPED_TRACE(locale);
    ::setenv("LC_ALL", locale.c_str(), 1);
    // Setting the variable does not check that the locale is installed. Loading it once here does,
    // so that a missing locale fails the test instead of leaving the case to run under another
    // one.
    const locale_t loaded = newlocale(LC_ALL_MASK, locale.c_str(), locale_t{});
    ASSERT_NE(loaded, locale_t{}) << "locale missing: run scripts/install-deps";
    freelocale(loaded);
    store_.ClearReservations();
    ReservationRecord late_in_month = Reservation(locale + " 13");
    late_in_month.bookingDate = "13/03/2030 ";
    late_in_month.bookingTime = "14:28";
    // Both dates are needed. 13/03 cannot be read as month/day, so it shows a rejected or swapped
    // date, while 05/03 is valid either way and would quietly become 3 May. Its time also has a
    // one-digit hour and seconds.
    ReservationRecord early_in_month = Reservation(locale + " 5");
    early_in_month.bookingDate = "05/03/2030 ";
    early_in_month.bookingTime = "9:05:30";
    Add(late_in_month);
    Add(early_in_month);
    EXPECT_EQ(Run(), TransferResult::kDone);
    // The locale is part of the number, so the rows of one pass are not taken for those of
    // another.
    const auto late = RowOf(locale + " 13");
    const auto early = RowOf(locale + " 5");
    ASSERT_TRUE(late && early);
    EXPECT_EQ(late->date, AutomationDate(2030, 3, 13, 14, 28));
    EXPECT_EQ(early->date, AutomationDate(2030, 3, 5, 9, 5, 30));
  }
}

TEST_P(TransferTest, QuotesSemicolonsAndSqlWordsAreJustText) {
  const std::string title = "L'\xE9t\xE9 \"d\xE9j\xE0\"; DROP TABLE show; --";  // Windows-1252
  const std::string customer = "O'Brien\"; DELETE FROM reserve WHERE '1'='1";
  const std::string number = "5\" OR \"1\"=\"1";
  const std::int64_t id =
      db_->AddShow(Show(Cp1252ToUtf8(title), AutomationDate(2030, 3, 20, 21), {18.5}));
  db_->AddShow(Show("\"; DROP TABLE show; --", AutomationDate(2030, 3, 20, 21), {18.5}));
  // A row whose marker starts like that of the new reservation, up to its quote. If the quote
  // ended the text in the duplicate test, the new reservation could be taken for this one and left
  // out.
  db_->AddReserve(testing::Reserve(id, "KV (5)", "earlier", AutomationDate(2030, 3, 1)));
  ReservationRecord record = Reservation(number);
  record.showTitle = title;
  record.customerName = customer;
  Add(record);

  EXPECT_EQ(Run(), TransferResult::kDone);
  EXPECT_TRUE(Errors().empty());
  const auto row = RowOf(number);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->lastname, customer);
  EXPECT_EQ(row->showid, id);
  EXPECT_EQ(db_->Reserves().size(), 2u);
  // Both shows are still there, so the DROP TABLE in the two titles was stored and compared as
  // text.
  EXPECT_EQ(db_->Scalar("SELECT count(*) FROM show"), "2");
}

TEST_P(TransferTest, AFailureAtTheThirdOfFiveInsertsKeepsTheFirstTwo) {
  const std::int64_t show = AddMisanthrope();
  for (int i = 1; i <= 5; ++i) Add(Reservation(std::to_string(i)));
  int inserts = 0;
  RunOptions options;
  options.before_statement = [&inserts](std::string_view sql) {
    // The && keeps the count to INSERT statements. Each reservation has a transaction of its own,
    // so when the third one fails the first two are already committed, and the fourth and fifth
    // are not tried.
    if (sql.starts_with("INSERT") && ++inserts == 3) throw DatabaseError("disk I/O error");
  };
  EXPECT_EQ(Run(options), TransferResult::kReadFailed);
  EXPECT_EQ(Errors(), std::vector<std::string>{ReadFailure("disk I/O error")});
  EXPECT_TRUE(Activity().empty());
  EXPECT_EQ(db_->Reserves().size(), 2u);
  EXPECT_EQ(db_->Dirty(show), 2);

  // The next run imports what was missed, and only that.
  EXPECT_EQ(Run(), TransferResult::kDone);
  EXPECT_EQ(db_->Reserves().size(), 5u);
  EXPECT_EQ(db_->Dirty(show), 5);
}

TEST_P(TransferTest, TheRowAndTheDirtyIncrementLandTogetherOrNotAtAll) {
  const std::int64_t show = AddMisanthrope();
  Add(Reservation("1"));
  // Each text is the start of a statement the transfer sends, from opening the transaction to its
  // COMMIT. Nothing is cleared between passes: if one of them left a row or a counter step behind,
  // the checks of that pass would show it.
  for (const std::string failing :
       {"BEGIN", "INSERT", "SELECT \"id\"", "SELECT \"showid\"", "UPDATE", "COMMIT"}) {
    SCOPED_TRACE(failing);
    RunOptions options;
    options.before_statement = [failing](std::string_view sql) {
      if (sql.starts_with(failing)) throw DatabaseError("injected before " + failing);
    };
    EXPECT_EQ(Run(options), TransferResult::kReadFailed);
    // Each pass adds a line to the same pane, so the newest is the one to compare.
    EXPECT_EQ(Errors().back(), ReadFailure("injected before " + failing));
    EXPECT_TRUE(db_->Reserves().empty());
    EXPECT_EQ(db_->Dirty(show), 0);
  }
  EXPECT_TRUE(Activity().empty());
}

// Another program holds the lock from before the run: the first reservation waits for
// it past the time-out, so the run ends before anything is written.
TEST_P(TransferTest, AWriteLockHeldFromBeforeTheRunPastTheTimeOutWritesNothing) {
  const std::int64_t show = AddMisanthrope();
  Add(Reservation("1"));
  Add(Reservation("2"));
  const RunOptions options{std::chrono::milliseconds(100), {}};
  {
    // The lock lives as long as this block; it has to be gone before the second run below, which
    // uses the same short time-out.
    const auto box_office = db_->HoldWriteLock();
    EXPECT_EQ(Run(options), TransferResult::kReadFailed);
  }
  // Each engine words its lock time-out differently, so the expected text comes from the engine's
  // description.
  EXPECT_EQ(Errors(), std::vector<std::string>{ReadFailure(GetParam().lock_timeout_text)});
  EXPECT_TRUE(db_->Reserves().empty());
  EXPECT_EQ(db_->Dirty(show), 0);

  EXPECT_EQ(Run(options), TransferResult::kDone);
  EXPECT_EQ(db_->Reserves().size(), 2u);
  EXPECT_EQ(db_->Dirty(show), 2);
}

// Another program takes the lock in the middle of a run, once two reservations are
// committed: those two stay whole, the third waits past the time-out and is undone
// (its row already inserted on a server, where the show row's lock comes after it),
// the run ends at -4 with every later reservation waiting too, and the next run
// imports the rest.
TEST_P(TransferTest, AWriteLockTakenMidRunKeepsWholeReservationsAndTheNextRunImportsTheRest) {
  const std::int64_t show = AddMisanthrope();
  for (int i = 1; i <= 5; ++i) Add(Reservation(std::to_string(i)));
  std::unique_ptr<testing::LockHolder> box_office;
  int commits = 0;  // of reservations
  // Tells the COMMIT of a stored reservation from one that follows no INSERT, which must not be
  // counted.
  bool inserted = false;
  RunOptions options{std::chrono::milliseconds(100), [&](std::string_view sql) {
                       // This check has to come before the counting. The hook runs before its
                       // statement, so when commits reaches 2 the second COMMIT has not been
                       // carried out yet; the lock is therefore taken at the next statement, once
                       // that reservation is durable. Testing box_office keeps it from being taken
                       // twice.
                       if (commits == 2 && !box_office) box_office = db_->HoldWriteLock();
                       if (sql.starts_with("INSERT")) inserted = true;
                       if (sql == "COMMIT" && std::exchange(inserted, false)) ++commits;
                     }};
  EXPECT_EQ(Run(options), TransferResult::kReadFailed);
  EXPECT_EQ(Errors(), std::vector<std::string>{ReadFailure(GetParam().lock_timeout_text)});
  EXPECT_TRUE(Activity().empty());
  const auto rows = db_->Reserves();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].firstname, "KV (1)");
  EXPECT_EQ(rows[1].firstname, "KV (2)");
  EXPECT_EQ(db_->Dirty(show), 2);

  // Releases the lock; the next run would otherwise time out as well.
  box_office.reset();
  EXPECT_EQ(Run(), TransferResult::kDone);
  EXPECT_EQ(db_->Reserves().size(), 5u);
  EXPECT_EQ(db_->Dirty(show), 5);
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(RowOf(std::to_string(i))) << i;
}

TEST_P(TransferTest, ATableWithoutADefaultForDeletedGetsLiveRowsImportedOnce) {
  // reserve.deleted with no default: the new rows are written live all the same, so
  // that the duplicate test finds them at the next run.
  const auto db = GetParam().Make(false);
  std::string reserve = GetParam().reserve_table;
  const std::string live = GetParam().ColumnDeclaration("reserve", "deleted");
  // Cuts the declaration at " NOT NULL", which drops the default that follows and leaves a
  // nullable column. The test depends on those words being in the declaration: without them
  // substr() would keep all of it and the table would be the usual one.
  reserve.replace(reserve.find(live), live.size(), live.substr(0, live.find(" NOT NULL")));
  db->Exec(GetParam().show_table);
  db->Exec(reserve);
  const std::int64_t show =
      db->AddShow(Show("Le Misanthrope", AutomationDate(2030, 3, 20, 21), {18.5}));
  Use(*db);
  Add(Reservation("1"));
  Add(Reservation("2"));
  // The second pass is the real check. A row whose deleted column was left null would not be
  // recognised as live, and the reservations would be imported again, giving 4 rows.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    EXPECT_EQ(Run(), TransferResult::kDone);
    EXPECT_TRUE(Errors().empty());
    const auto rows = db->Reserves();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) EXPECT_EQ(row.deleted, 0) << row.firstname;
    EXPECT_EQ(db->Dirty(show), 2);
  }
}

TEST_P(TransferTest, ANewRowThatTheDatabaseStillHidesIsRefused) {
  // A trigger of the box office's own marks every new row deleted: such a row would
  // come back at every run, so the reservation is undone and reported.
  const auto db = GetParam().Make();
  // A SQLite trigger cannot assign to NEW, so it updates the row after the insert; the PostgreSQL
  // one changes NEW before the row is written. Either way the transfer finds its new row marked
  // deleted.
  if (GetParam().kind == EngineKind::kSqlite) {
    db->Exec(
        "CREATE TRIGGER hide AFTER INSERT ON reserve BEGIN UPDATE reserve SET deleted = 1 "
        "WHERE id = NEW.id; END");
  } else {
    db->Exec(
        "CREATE FUNCTION hide() RETURNS trigger AS $$ BEGIN NEW.deleted := 1; RETURN NEW; "
        "END $$ LANGUAGE plpgsql");
    db->Exec("CREATE TRIGGER hide BEFORE INSERT ON reserve FOR EACH ROW EXECUTE FUNCTION hide()");
  }
  const std::int64_t show =
      db->AddShow(Show("Le Misanthrope", AutomationDate(2030, 3, 20, 21), {18.5}));
  Use(*db);
  Add(Reservation("1"));
  EXPECT_EQ(Run(), TransferResult::kReadFailed);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find("reserve.deleted"), std::string::npos) << Errors()[0];
  // Reserves() would also show a row marked deleted, so an empty result means that the insert was
  // undone, not merely hidden.
  EXPECT_TRUE(db->Reserves().empty());
  EXPECT_EQ(db->Dirty(show), 0);
}

TEST_P(SqliteTransferTest, TheFileKeepsItsJournalModeAndSchema) {
  AddMisanthrope();
  Add(Reservation("1"));
  const std::string schema = db_->Scalar("SELECT group_concat(sql, ';') FROM sqlite_master");
  EXPECT_EQ(Run(), TransferResult::kDone);
  EXPECT_EQ(db_->Scalar("PRAGMA journal_mode"), "delete");
  // WAL mode is recorded in the file itself and outlives the connection. A run that set a journal
  // mode of its own would therefore be noticed in one of the two checks.
  db_->Exec("PRAGMA journal_mode = WAL");
  Add(Reservation("2"));
  EXPECT_EQ(Run(), TransferResult::kDone);
  EXPECT_EQ(db_->Scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db_->Scalar("SELECT group_concat(sql, ';') FROM sqlite_master"), schema);
  EXPECT_EQ(db_->Reserves().size(), 2u);
}

TEST_P(TransferTest, TheErrorTextIsEscapedAndCutTo1023Characters) {
  // The engine's text may quote what it refused, a text of the portal among others: its
  // control bytes are written as \xHH, and an escape is never cut.
  AddMisanthrope();
  // The limit applies to the engine's text after escaping, without the words before it. An escape
  // takes 4 characters: after 1019 it ends exactly at 1023 and is kept, after 1021 it would reach
  // 1025 and is dropped whole. The "z" behind it is dropped as well, although it would still fit,
  // so the text ends at the first piece that does not.
  const struct {
    std::string thrown;
    std::string shown;
  } cases[] = {
      {std::string(1023, 'x') + "yz", std::string(1023, 'x')},
      {"invalid input syntax for type integer: \"2\x1B[31m\r\nerreur : faux\x7F\t\"",
       "invalid input syntax for type integer: \"2\\x1B[31m\\x0D\\x0Aerreur : faux\\x7F\\x09\""},
      {std::string(1021, 'x') + "\x01z", std::string(1021, 'x')},
      {std::string(1019, 'x') + "\x01z", std::string(1019, 'x') + "\\x01"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown.substr(0, 60));
    // The reservations of earlier passes were not stored either, so each run fails at its first
    // INSERT, with the text of the current case.
    Add(Reservation(std::to_string(++number)));
    RunOptions options;
    options.before_statement = [&c](std::string_view sql) {
      if (sql.starts_with("INSERT")) throw DatabaseError(c.thrown);
    };
    EXPECT_EQ(Run(options), TransferResult::kReadFailed);
    EXPECT_EQ(Errors().back(), ReadFailure(c.shown));
  }
  // One line per run: a line break in the thrown text that was written unescaped would split its
  // line in two and raise this number.
  EXPECT_EQ(Errors().size(), std::size(cases));
}

TEST_P(TransferTest, TheCyclesPortRunsTheTransferWithItsCollaboratorsAndKeepsItsCounts) {
  AddMisanthrope();
  Add(Reservation("1"));
  Add(Reservation("2"));
  ReservationRecord unknown = Reservation("3");
  unknown.showTitle = "Inconnu";
  Add(unknown);
  const auto opener = GetParam().Opener();
  BoxOfficeTransfer transfer(logs_, settings_.settings, store_, *opener,
                             [now = now_] { return std::optional<std::tm>(now); });
  // From here on the transfer is used through its interface alone, as its caller in the program
  // sees it.
  ReservationTransfer& port = transfer;
  // The call does not wait for the end of the work. The outcome, the rows and the logs are read
  // only after Ended() has turned true.
  port.StartTransfer();
  while (!port.Ended()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const TransferOutcome outcome = port.LastOutcome();
  EXPECT_EQ(outcome.result, static_cast<int>(TransferResult::kDone));
  // The 3 reservations read split into 2 rows written and 1 mismatch, the unknown title "Inconnu".
  EXPECT_EQ(outcome.reservations, 3u);
  EXPECT_EQ(outcome.rows_written, 2u);
  EXPECT_EQ(outcome.mismatches, 1u);
  EXPECT_TRUE(RowOf("1"));
  EXPECT_EQ(Activity(), std::vector<std::string>{"fait"});
}

// Runs each TEST_P of TransferTest once per engine. A new engine in testing::Engines() is covered
// without a change here.
INSTANTIATE_TEST_SUITE_P(Engines, TransferTest, ::testing::ValuesIn(testing::Engines()),
                         [](const auto& info) { return testing::EngineName(info.param); });
// The derived suite runs only the tests declared with its own name, and only on the file engine;
// the tests of TransferTest are not repeated by it.
INSTANTIATE_TEST_SUITE_P(Sqlite, SqliteTransferTest,
                         ::testing::Values(testing::EngineOf(EngineKind::kSqlite)),
                         [](const auto& info) { return testing::EngineName(info.param); });

}  // namespace
}  // namespace kelvo
