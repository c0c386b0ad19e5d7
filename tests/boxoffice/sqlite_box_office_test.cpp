// The SQLite record sets on their own: order, look-ups, writes, transactions.
#include "platform/sqlite/sqlite_box_office.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/boxoffice/box_office_fixture.h"

namespace kelvo {
namespace {

using testing::AutomationDate;
using testing::ShowRow;

// Drives the SQLite record sets against a real temporary file, one fresh file per test. A test
// puts rows in through the fixture's direct connection, opens the database through the opener,
// then moves with FindFirst and FindNext and writes with AddNew or Edit, SetField and Update. The
// direct connection also plays the other program that changes or locks the file meanwhile, and
// checks what was really stored. Several tests search before they write, so that the in-memory
// index already exists and has to follow the change.
const std::vector<std::string> kShowKept = {"showid", "title",   "date",
                                            "dirty",  "deleted", "price1"};
// GetField reads only the columns kept. The others can still be written: the tests set lastname
// and numberprice3 through a record set opened with this list.
const std::vector<std::string> kReserveKept = {"firstname", "deleted"};

// Both conditions must hold, so a row marked as deleted is passed over even when its title fits.
Criteria LiveTitled(const std::string& title) {
  return {{"title", FieldValue::Text(title)}, {"deleted", FieldValue::Int32(0)}};
}

class SqliteBoxOfficeTest : public ::testing::Test {
 protected:
  // The opener is gone once this returns, so the database has to work without it.
  std::unique_ptr<Database> Open(SqliteBoxOfficeOptions options = {}) {
    SqliteBoxOfficeOpener opener(std::move(options));
    return opener.OpenDatabase(file_.path(), std::nullopt);
  }
  std::int64_t AddShow(const std::string& title, std::optional<std::int64_t> id = {},
                       std::int64_t deleted = 0) {
    ShowRow show = testing::Show(title, AutomationDate(2030, 3, 20, 21), {18.5}, deleted);
    show.showid = id;
    return file_.AddShow(show);
  }
  // The showid of every live row titled `title`, in record-set order.
  static std::vector<std::int64_t> Walk(Recordset& shows, const std::string& title) {
    std::vector<std::int64_t> ids;
    // FindFirst starts from the top and each FindNext goes on after the current row. The criteria
    // must be the same in both calls, or the walk would mix two searches.
    for (shows.FindFirst(LiveTitled(title)); !shows.NoMatch(); shows.FindNext(LiveTitled(title))) {
      ids.push_back(shows.GetField("showid").integer);
    }
    return ids;
  }

  // Outlives the databases opened in a test body, so the folder is removed only after they are
  // destroyed.
  testing::BoxOfficeFile file_;
};

TEST_F(SqliteBoxOfficeTest, OpeningNeedsAnExistingDatabaseFile) {
  SqliteBoxOfficeOpener opener;
  const std::string absent = file_.folder() + "/absent.db";
  EXPECT_THROW(opener.OpenDatabase(absent, std::nullopt), DatabaseError);
  // SQLite's plain open creates a missing file, so a mistyped path could turn into an empty
  // database; the refusal must leave nothing behind.
  EXPECT_FALSE(std::filesystem::exists(absent));
  EXPECT_THROW(opener.OpenDatabase(file_.folder(), std::nullopt), DatabaseError);
  const std::string text = file_.folder() + "/notes.txt";
  // SQLite opens a file without looking at its content and checks the header on the first read, so
  // the opener has to read something to refuse this one.
  std::ofstream(text) << std::string(2000, 'x');
  try {
    opener.OpenDatabase(text, "12345678");
    ADD_FAILURE() << "a text file opened as a database";
  } catch (const DatabaseError& error) {
    EXPECT_STREQ(error.what(), "file is not a database");
  }
  EXPECT_NO_THROW(opener.OpenDatabase(file_.path(), "12345678")->Close());  // no password here
}

TEST_F(SqliteBoxOfficeTest, RecordSetsFailToOpenOnAMissingTableOrColumn) {
  auto db = Open();
  // Gives the error text, or "opened" when nothing was thrown, so that success and failure are
  // compared alike.
  const auto failure = [&](std::string_view statement) -> std::string {
    try {
      db->OpenRecordset(statement, {});
    } catch (const DatabaseError& error) {
      return error.what();
    }
    return "opened";
  };
  EXPECT_EQ(failure("SELECT showid,title,nosuch FROM show"), "no such column: nosuch");
  EXPECT_EQ(failure("SELECT showid,title FROM shows"), "no such table: shows");
  EXPECT_EQ(failure("SELECT showid,title FROM show"), "opened");
  // A column to keep must be among those selected; price1 exists in the table but not in this
  // statement.
  EXPECT_THROW(db->OpenRecordset("SELECT showid,title FROM show", {"price1"}), DatabaseError);
  // Record-set order needs the table's integer primary key among the columns.
  EXPECT_THROW(db->OpenRecordset("SELECT title FROM show", {}), DatabaseError);
}

TEST_F(SqliteBoxOfficeTest, FindWalksLiveRowsInPrimaryKeyOrder) {
  // Inserted out of key order on purpose: the walk must give 10, 20, 30, not 30, 10, 20.
  AddShow("A", 30);
  AddShow("A", 10);
  AddShow("B", 12);
  AddShow("A", 15, 1);  // deleted
  AddShow("a", 16);     // case counts
  AddShow("A", 20);
  auto db = Open();
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);
  EXPECT_EQ(Walk(*shows, "A"), (std::vector<std::int64_t>{10, 20, 30}));
  EXPECT_EQ(Walk(*shows, "B"), (std::vector<std::int64_t>{12}));
  EXPECT_EQ(Walk(*shows, "C"), (std::vector<std::int64_t>{}));

  // FindNext goes on from the current row, wherever it came from.
  shows->FindFirst({{"title", FieldValue::Text("B")}});
  // The current row is 12, so the search passes over 10, which lies before it, and 15, which is
  // deleted, and stops at 20.
  shows->FindNext(LiveTitled("A"));
  EXPECT_EQ(shows->GetField("showid").integer, 20);
  // No match leaves the current row as it was.
  shows->FindFirst(LiveTitled("C"));
  EXPECT_TRUE(shows->NoMatch());
  EXPECT_EQ(shows->GetField("showid").integer, 20);
  // Numbers compare by value whatever their kind; null matches nothing.
  shows->FindFirst({{"title", FieldValue::Text("A")}, {"deleted", FieldValue::Double(1.0)}});
  EXPECT_EQ(shows->GetField("showid").integer, 15);
  shows->FindFirst({{"title", FieldValue::Null()}});
  EXPECT_TRUE(shows->NoMatch());
}

TEST_F(SqliteBoxOfficeTest, CriteriaValuesAreNeverSql) {
  const std::vector<std::string> titles = {
      "x\" OR \"1\"=\"1", "x' OR '1'='1", "a; DROP TABLE show; --", "SELECT", "x", "\xE9t\xE9"};
  // Bait for criteria read as SQL: an OR that took effect would also match row 1, and row 2 holds
  // a whole statement as its title.
  file_.Exec("INSERT INTO show (showid, title) VALUES (1, 'x'), (2, 'SELECT * FROM show')");
  std::vector<std::int64_t> ids;
  for (const auto& title : titles) {
    // The file holds UTF-8; the record set is given Windows-1252.
    ids.push_back(AddShow(title == "\xE9t\xE9" ? "été" : title));
  }
  auto db = Open();
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // "x" is the one title stored twice, by row 1 above and by the loop; the later row has the
    // higher id and so comes second.
    const auto expected =
        titles[i] == "x" ? std::vector<std::int64_t>{1, ids[i]} : std::vector<std::int64_t>{ids[i]};
    EXPECT_EQ(Walk(*shows, titles[i]), expected) << titles[i];
  }
  shows->FindFirst(LiveTitled("\xE9t\xE9"));
  EXPECT_EQ(shows->GetField("title"), FieldValue::Text("\xE9t\xE9"));
  // Two rows from the direct insert and six from the loop. The count also shows that the DROP
  // TABLE title stayed text.
  EXPECT_EQ(file_.Scalar("SELECT count(*) FROM show"), "8");
}

TEST_F(SqliteBoxOfficeTest, FieldsComeBackAsTheFileConventionsSay) {
  // Written as plain SQL so that the stored numbers are known exactly, without the fixture's
  // conversions.
  file_.Exec("INSERT INTO show (showid, title, price1, date, dirty) VALUES (7, 'T', 185000, " +
             std::to_string(AutomationDate(2030, 3, 20, 21)) + ", 40000)");
  file_.Exec("INSERT INTO show (showid, title, date) VALUES (8, 'N', NULL)");
  auto db = Open();
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);
  shows->FindFirst({{"showid", FieldValue::Int64(7)}});
  EXPECT_EQ(shows->GetField("showid"), FieldValue::Int64(7));
  // The stored whole number is the currency value itself; reading does not scale it.
  EXPECT_EQ(shows->GetField("price1"), FieldValue::Currency(185000));
  EXPECT_EQ(shows->GetField("date").kind, FieldValue::Kind::kDate);
  // 40000 is too large for a signed 16-bit field and wraps to -25536.
  EXPECT_EQ(shows->GetField("dirty"), FieldValue::Int16(40000 - 65536));  // its 16 bits
  EXPECT_THROW(shows->GetField("capacity"), DatabaseError);               // not kept
  EXPECT_THROW(shows->GetField("nosuch"), DatabaseError);
  shows->FindFirst({{"title", FieldValue::Text("N")}});
  // A NULL date must stay null and not become day zero.
  EXPECT_TRUE(shows->GetField("date").IsNull());
}

TEST_F(SqliteBoxOfficeTest, AddedRowsAreReadBackAndFound) {
  file_.AddReserve(testing::Reserve(1, "KV (1)", "A", 1.0));
  auto db = Open();
  auto reserves = db->OpenRecordset(kReserveStatement, kReserveKept);
  const Criteria marker2 = {{"firstname", FieldValue::Text("KV (2)")},
                            {"deleted", FieldValue::Int32(0)}};
  reserves->FindFirst(marker2);  // builds the index before the row exists
  EXPECT_TRUE(reserves->NoMatch());
  EXPECT_THROW(reserves->SetField("lastname", FieldValue::Text("B")), DatabaseError);  // no AddNew
  reserves->AddNew();
  reserves->SetField("firstname", FieldValue::Text("KV (2)"));
  reserves->SetField("lastname", FieldValue::Text("M\xE9nard"));
  reserves->SetField("numberprice3", FieldValue::Int32(4));
  reserves->SetField("date", FieldValue::Date(AutomationDate(2030, 3, 12, 14, 25)));
  reserves->Update();
  // The earlier search had already built the index, so this finds the row only if Update entered
  // it there.
  reserves->FindFirst(marker2);
  ASSERT_FALSE(reserves->NoMatch());
  // Never set by the test, so the value has to come from the file after the insert. It is Int64
  // because the column's name gives it no narrower kind.
  EXPECT_EQ(reserves->GetField("deleted"), FieldValue::Int64(0));  // the column's default
  db->Close();

  const auto rows = file_.Reserves();
  ASSERT_EQ(rows.size(), 2u);
  // The Windows-1252 byte given to SetField is stored as UTF-8. Rows come in id order, so the
  // added one is second.
  EXPECT_EQ(rows[1].lastname, "Ménard");
  // Slots count from 0 here, so numberprice3 is seats[2].
  EXPECT_EQ(rows[1].seats[2], 4);
  EXPECT_EQ(rows[1].date, AutomationDate(2030, 3, 12, 14, 25));
}

TEST_F(SqliteBoxOfficeTest, AddedRowsTakeTheirPlaceInKeyOrder) {
  AddShow("A", 10);
  AddShow("A", 20);
  auto db = Open();
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);
  EXPECT_EQ(Walk(*shows, "A"), (std::vector<std::int64_t>{10, 20}));  // index built
  // One key for each place: 30 goes after the last row, 15 between two, 5 before the first.
  // Appending to the index would pass for 30 alone.
  for (const std::int64_t id : {30, 15, 5}) {
    shows->AddNew();
    shows->SetField("showid", FieldValue::Int64(id));
    shows->SetField("title", FieldValue::Text("A"));
    shows->Update();
  }
  EXPECT_EQ(Walk(*shows, "A"), (std::vector<std::int64_t>{5, 10, 15, 20, 30}));
}

TEST_F(SqliteBoxOfficeTest, EditReadsTheRowAfreshSoAnotherProgramsChangeIsKept) {
  const std::int64_t id = AddShow("A");
  auto db = Open();
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);
  shows->FindFirst(LiveTitled("A"));
  file_.Exec("UPDATE show SET dirty = 7");  // the box-office program, meanwhile
  // The record set still gives the value it read earlier; the file already holds 7. Edit is what
  // fetches the row again, so a counter raised from this value after Edit goes from 7 to 8, not
  // from 0 to 1.
  EXPECT_EQ(shows->GetField("dirty"), FieldValue::Int16(0));
  shows->Edit();
  EXPECT_EQ(shows->GetField("dirty"), FieldValue::Int16(7));
  shows->SetField("dirty", FieldValue::Int16(8));
  // The key identifies the row that Update writes, so it cannot be changed during an edit.
  EXPECT_THROW(shows->SetField("showid", FieldValue::Int64(99)), DatabaseError);
  shows->Update();
  EXPECT_EQ(file_.Dirty(id), 8);

  file_.Exec("DELETE FROM show");
  // The record set still has a current row, but the file has none to read afresh.
  EXPECT_THROW(shows->Edit(), DatabaseError);
}

TEST_F(SqliteBoxOfficeTest, RollbackUndoesTheFileAndTheRecordSets) {
  const std::int64_t id = AddShow("A");
  auto db = Open();
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);
  auto reserves = db->OpenRecordset(kReserveStatement, kReserveKept);
  const Criteria marker = {{"firstname", FieldValue::Text("KV (1)")}};
  // Makes the row current before the transaction; Edit below and the read after the rollback both
  // rely on it.
  shows->FindFirst(LiveTitled("A"));

  db->BeginTrans();
  // Transactions do not nest, and the refused second call leaves the first one running.
  EXPECT_THROW(db->BeginTrans(), DatabaseError);
  reserves->AddNew();
  reserves->SetField("firstname", FieldValue::Text("KV (1)"));
  reserves->Update();
  shows->Edit();
  shows->SetField("dirty", FieldValue::Int16(1));
  shows->Update();
  // Inside the transaction its own uncommitted row can be found.
  reserves->FindFirst(marker);
  EXPECT_FALSE(reserves->NoMatch());
  db->Rollback();

  reserves->FindFirst(marker);
  EXPECT_TRUE(reserves->NoMatch());
  // Read without a new search: the rollback must restore the value in memory, which Update had set
  // to 1, and keep the current row.
  EXPECT_EQ(shows->GetField("dirty"), FieldValue::Int16(0));
  EXPECT_TRUE(file_.Reserves().empty());
  EXPECT_EQ(file_.Dirty(id), 0);
  EXPECT_THROW(db->CommitTrans(), DatabaseError);  // nothing begun
}

TEST_F(SqliteBoxOfficeTest, TheWriteLockIsWaitedForOnlyUntilTheBusyTimeOut) {
  AddShow("A");
  SqliteBoxOfficeOptions options;
  // SQLite retries for this long before it gives up, so a short time keeps the expected failure
  // quick.
  options.busy_timeout = std::chrono::milliseconds(50);
  auto db = Open(options);
  testing::WriteLockHolder box_office(file_);
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);  // reading is still allowed
  try {
    db->BeginTrans();
    ADD_FAILURE() << "the write lock was taken twice";
  } catch (const DatabaseError& error) {
    // SQLite's own text for a busy database, passed on unchanged.
    EXPECT_STREQ(error.what(), "database is locked");
  }
  box_office.Release();
  // Succeeds only if the failed attempt left no transaction marked as begun, since a second
  // BeginTrans is refused.
  EXPECT_NO_THROW(db->BeginTrans());
  EXPECT_NO_THROW(db->CommitTrans());
}

TEST_F(SqliteBoxOfficeTest, TheTestSeamSeesEveryStatementAndCanFailIt) {
  std::vector<std::string> statements;
  SqliteBoxOfficeOptions options;
  // Runs before the statement does, so throwing here stands in for an engine failure at that exact
  // point. The list it fills is declared before the database and outlives it.
  options.before_statement = [&](std::string_view sql) {
    statements.emplace_back(sql);
    // Compares the whole text, so the record set must pass its statement on unaltered.
    if (sql == kReserveStatement) throw DatabaseError("injected");
  };
  auto db = Open(options);
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);
  EXPECT_NE(std::find(statements.begin(), statements.end(), kShowStatement), statements.end());
  try {
    db->OpenRecordset(kReserveStatement, kReserveKept);
    ADD_FAILURE() << "the injected failure did not happen";
  } catch (const DatabaseError& error) {
    EXPECT_STREQ(error.what(), "injected");
  }
}

TEST_F(SqliteBoxOfficeTest, ClosingTheDatabaseClosesItsRecordSets) {
  AddShow("A");
  auto db = Open();
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);
  db->Close();
  EXPECT_THROW(shows->FindFirst(LiveTitled("A")), DatabaseError);
  EXPECT_THROW(db->OpenRecordset(kShowStatement, kShowKept), DatabaseError);
  // Closing again must be harmless, for the record set already closed by its database and for the
  // database itself.
  EXPECT_NO_THROW(shows->Close());
  EXPECT_NO_THROW(db->Close());
  // Nothing is left holding the file: another program can take it exclusively.
  file_.Exec("BEGIN EXCLUSIVE; COMMIT;");
}

}  // namespace
}  // namespace kelvo
