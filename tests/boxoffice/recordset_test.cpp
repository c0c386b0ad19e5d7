// The record sets of each engine on their own: order, look-ups, writes, transactions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sqlite/sqlite_box_office.h"
#include "tests/boxoffice/box_office_fixture.h"

namespace kelvo {
namespace {

using testing::AutomationDate;
using testing::Engine;
using testing::EngineKind;
using testing::ShowRow;

const std::vector<std::string> kShowKept = {"showid", "title",   "date",
                                            "dirty",  "deleted", "price1"};
const std::vector<std::string> kReserveKept = {"firstname", "deleted"};

Criteria LiveTitled(const std::string& title) {
  return {{"title", FieldValue::Text(title)}, {"deleted", FieldValue::Int32(0)}};
}

class RecordsetTest : public ::testing::TestWithParam<Engine> {
 protected:
  std::unique_ptr<Database> Open(std::chrono::milliseconds lock_wait = std::chrono::seconds(5),
                                 BeforeStatement before_statement = {}) {
    return GetParam()
        .Opener(lock_wait, std::move(before_statement))
        ->OpenDatabase(db_->path(), db_->password());
  }
  std::int64_t AddShow(const std::string& title, std::optional<std::int64_t> id = {},
                       std::int64_t deleted = 0) {
    ShowRow show = testing::Show(title, AutomationDate(2030, 3, 20, 21), {18.5}, deleted);
    show.showid = id;
    return db_->AddShow(show);
  }
  // The showid of every live row titled `title`, in record-set order.
  static std::vector<std::int64_t> Walk(Recordset& shows, const std::string& title) {
    std::vector<std::int64_t> ids;
    for (shows.FindFirst(LiveTitled(title)); !shows.NoMatch(); shows.FindNext(LiveTitled(title))) {
      ids.push_back(shows.GetField("showid").integer);
    }
    return ids;
  }

  std::unique_ptr<testing::BoxOfficeDb> db_ = GetParam().Make();
};

TEST_P(RecordsetTest, RecordSetsFailToOpenOnAMissingTableOrColumn) {
  auto db = Open();
  const auto failure = [&](std::string_view statement) -> std::string {
    try {
      db->OpenRecordset(statement, {});
    } catch (const DatabaseError& error) {
      return error.what();
    }
    return "opened";
  };
  EXPECT_EQ(failure("SELECT showid,title,nosuch FROM show"), GetParam().NoSuchColumn("nosuch"));
  EXPECT_EQ(failure("SELECT showid,title FROM shows"), GetParam().NoSuchTable("shows"));
  EXPECT_EQ(failure("SELECT showid,title FROM show"), "opened");
  EXPECT_THROW(db->OpenRecordset("SELECT showid,title FROM show", {"price1"}), DatabaseError);
  // Record-set order needs the table's integer primary key among the columns.
  EXPECT_THROW(db->OpenRecordset("SELECT title FROM show", {}), DatabaseError);
}

TEST_P(RecordsetTest, FindWalksLiveRowsInPrimaryKeyOrder) {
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

TEST_P(RecordsetTest, CriteriaValuesAreNeverSql) {
  const std::vector<std::string> titles = {
      "x\" OR \"1\"=\"1", "x' OR '1'='1", "a; DROP TABLE show; --", "SELECT", "x", "\xE9t\xE9"};
  db_->Exec("INSERT INTO show (showid, title) VALUES (1, 'x'), (2, 'SELECT * FROM show')");
  std::vector<std::int64_t> ids;
  for (const auto& title : titles) {
    // The database holds UTF-8; the record set is given Windows-1252.
    ids.push_back(AddShow(title == "\xE9t\xE9" ? "été" : title));
  }
  auto db = Open();
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const auto expected =
        titles[i] == "x" ? std::vector<std::int64_t>{1, ids[i]} : std::vector<std::int64_t>{ids[i]};
    EXPECT_EQ(Walk(*shows, titles[i]), expected) << titles[i];
  }
  shows->FindFirst(LiveTitled("\xE9t\xE9"));
  EXPECT_EQ(shows->GetField("title"), FieldValue::Text("\xE9t\xE9"));
  EXPECT_EQ(db_->Scalar("SELECT count(*) FROM show"), "8");
}

TEST_P(RecordsetTest, FieldsComeBackAsTheConventionsSay) {
  // A 16-bit counter beyond 32767: SQLite holds the whole number, a server's
  // smallint the 16 bits themselves.
  const std::string dirty = GetParam().kind == EngineKind::kSqlite ? "40000" : "-25536";
  db_->Exec("INSERT INTO show (showid, title, price1, date, dirty) VALUES (7, 'T', " +
            db_->Money(18.5) + ", " + std::to_string(AutomationDate(2030, 3, 20, 21)) + ", " +
            dirty + ")");
  db_->Exec("INSERT INTO show (showid, title, date) VALUES (8, 'N', NULL)");
  auto db = Open();
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);
  shows->FindFirst({{"showid", FieldValue::Int64(7)}});
  EXPECT_EQ(shows->GetField("showid"), FieldValue::Int64(7));
  EXPECT_EQ(shows->GetField("price1"), FieldValue::Currency(185000));
  EXPECT_EQ(shows->GetField("date").kind, FieldValue::Kind::kDate);
  EXPECT_EQ(shows->GetField("dirty"), FieldValue::Int16(40000 - 65536));  // its 16 bits
  EXPECT_THROW(shows->GetField("capacity"), DatabaseError);               // not kept
  EXPECT_THROW(shows->GetField("nosuch"), DatabaseError);
  shows->FindFirst({{"title", FieldValue::Text("N")}});
  EXPECT_TRUE(shows->GetField("date").IsNull());
}

TEST_P(RecordsetTest, AddedRowsAreReadBackAndFound) {
  db_->AddReserve(testing::Reserve(1, "KV (1)", "A", 1.0));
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
  reserves->FindFirst(marker2);
  ASSERT_FALSE(reserves->NoMatch());
  EXPECT_EQ(reserves->GetField("deleted"), FieldValue::Int64(0));  // the column's default
  db->Close();

  const auto rows = db_->Reserves();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].lastname, "Ménard");
  EXPECT_EQ(rows[1].seats[2], 4);
  EXPECT_EQ(rows[1].date, AutomationDate(2030, 3, 12, 14, 25));
}

TEST_P(RecordsetTest, AddedRowsTakeTheirPlaceInKeyOrder) {
  AddShow("A", 10);
  AddShow("A", 20);
  auto db = Open();
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);
  EXPECT_EQ(Walk(*shows, "A"), (std::vector<std::int64_t>{10, 20}));  // index built
  for (const std::int64_t id : {30, 15, 5}) {
    shows->AddNew();
    shows->SetField("showid", FieldValue::Int64(id));
    shows->SetField("title", FieldValue::Text("A"));
    shows->Update();
  }
  EXPECT_EQ(Walk(*shows, "A"), (std::vector<std::int64_t>{5, 10, 15, 20, 30}));
}

TEST_P(RecordsetTest, EditReadsTheRowAfreshSoAnotherProgramsChangeIsKept) {
  const std::int64_t id = AddShow("A");
  auto db = Open();
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);
  shows->FindFirst(LiveTitled("A"));
  db_->Exec("UPDATE show SET dirty = 7");  // the box-office program, meanwhile
  EXPECT_EQ(shows->GetField("dirty"), FieldValue::Int16(0));
  shows->Edit();
  EXPECT_EQ(shows->GetField("dirty"), FieldValue::Int16(7));
  shows->SetField("dirty", FieldValue::Int16(8));
  EXPECT_THROW(shows->SetField("showid", FieldValue::Int64(99)), DatabaseError);
  shows->Update();
  EXPECT_EQ(db_->Dirty(id), 8);

  db_->Exec("DELETE FROM show");
  EXPECT_THROW(shows->Edit(), DatabaseError);
}

TEST_P(RecordsetTest, RollbackUndoesTheDatabaseAndTheRecordSets) {
  const std::int64_t id = AddShow("A");
  auto db = Open();
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);
  auto reserves = db->OpenRecordset(kReserveStatement, kReserveKept);
  const Criteria marker = {{"firstname", FieldValue::Text("KV (1)")}};
  shows->FindFirst(LiveTitled("A"));

  db->BeginTrans();
  EXPECT_THROW(db->BeginTrans(), DatabaseError);
  reserves->AddNew();
  reserves->SetField("firstname", FieldValue::Text("KV (1)"));
  reserves->Update();
  shows->Edit();
  shows->SetField("dirty", FieldValue::Int16(1));
  shows->Update();
  reserves->FindFirst(marker);
  EXPECT_FALSE(reserves->NoMatch());
  db->Rollback();

  reserves->FindFirst(marker);
  EXPECT_TRUE(reserves->NoMatch());
  EXPECT_EQ(shows->GetField("dirty"), FieldValue::Int16(0));
  EXPECT_TRUE(db_->Reserves().empty());
  EXPECT_EQ(db_->Dirty(id), 0);
  EXPECT_THROW(db->CommitTrans(), DatabaseError);  // nothing begun
}

// What a reservation's transaction needs of the engine's locks (the file's write
// lock at BEGIN on SQLite, the show row's lock at its edit on a server) is waited
// for only until the time-out, and taken once the other program lets go.
TEST_P(RecordsetTest, TheWriteLockIsWaitedForOnlyUntilTheTimeOut) {
  AddShow("A");
  auto db = Open(std::chrono::milliseconds(50));
  auto box_office = db_->HoldWriteLock();
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);  // reading is still allowed
  const auto edit_in_a_transaction = [&] {
    db->BeginTrans();
    shows->FindFirst(LiveTitled("A"));
    shows->Edit();
  };
  try {
    edit_in_a_transaction();
    ADD_FAILURE() << "the write lock was taken twice";
  } catch (const DatabaseError& error) {
    EXPECT_STREQ(error.what(), GetParam().lock_timeout_text);
  }
  try {
    db->Rollback();
  } catch (const DatabaseError&) {
    // SQLite failed at BEGIN: no transaction to undo.
  }
  box_office.reset();
  EXPECT_NO_THROW(edit_in_a_transaction());
  EXPECT_NO_THROW(db->CommitTrans());
}

TEST_P(RecordsetTest, TheTestSeamSeesEveryStatementAndCanFailIt) {
  std::vector<std::string> statements;
  auto db = Open(std::chrono::seconds(5), [&](std::string_view sql) {
    statements.emplace_back(sql);
    if (sql == kReserveStatement) throw DatabaseError("injected");
  });
  EXPECT_TRUE(statements.front().starts_with(GetParam().open_check)) << statements.front();
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);
  EXPECT_NE(std::find(statements.begin(), statements.end(), kShowStatement), statements.end());
  try {
    db->OpenRecordset(kReserveStatement, kReserveKept);
    ADD_FAILURE() << "the injected failure did not happen";
  } catch (const DatabaseError& error) {
    EXPECT_STREQ(error.what(), "injected");
  }
}

TEST_P(RecordsetTest, ClosingTheDatabaseClosesItsRecordSets) {
  AddShow("A");
  auto db = Open();
  auto shows = db->OpenRecordset(kShowStatement, kShowKept);
  db->Close();
  EXPECT_THROW(shows->FindFirst(LiveTitled("A")), DatabaseError);
  EXPECT_THROW(db->OpenRecordset(kShowStatement, kShowKept), DatabaseError);
  EXPECT_NO_THROW(shows->Close());
  EXPECT_NO_THROW(db->Close());
  // Nothing is left holding the database: another program can take it whole.
  if (GetParam().kind == EngineKind::kSqlite) {
    db_->Exec("BEGIN EXCLUSIVE; COMMIT;");
  } else {
    db_->Exec("BEGIN; LOCK TABLE show, reserve IN ACCESS EXCLUSIVE MODE NOWAIT; COMMIT;");
  }
}

// A record set whose searches all ask for live rows with a portal marker: the other
// rows are not held, every search finds what the whole table would give, a search
// that could find a row left out is refused, and a new row outside the scope is
// never found.
TEST_P(RecordsetTest, AScopedRecordSetHoldsOnlyTheRowsItsSearchesCanFind) {
  const auto add = [&](const std::string& firstname, std::optional<std::int64_t> deleted) {
    testing::ReserveRow row = testing::Reserve(1, firstname, "X", 1.0);
    row.deleted = deleted;
    return db_->AddReserve(row);
  };
  add("KV (1)", 1);  // deleted
  const std::int64_t live = add("KV (1)", 0);
  add("Jeanne", 0);   // the box office's own
  add("kv (2)", 0);   // case counts
  add("XKV (3)", 0);  // the marker starts the text
  const std::int64_t two = add("KV (2)", 0);
  const SearchScope scope{{{"deleted", FieldValue::Int32(0)}}, "firstname", "KV ("};
  std::vector<std::string> statements;
  auto db =
      Open(std::chrono::seconds(5), [&](std::string_view sql) { statements.emplace_back(sql); });
  auto reserves = db->OpenRecordset(kReserveStatement, {"firstname", "id"}, scope);
  const auto find = [&](const std::string& marker) -> std::optional<std::int64_t> {
    reserves->FindFirst(
        {{"firstname", FieldValue::Text(marker)}, {"deleted", FieldValue::Int64(0)}});
    if (reserves->NoMatch()) return std::nullopt;
    return reserves->GetField("id").integer;
  };
  EXPECT_EQ(find("KV (1)"), live);
  EXPECT_EQ(find("KV (2)"), two);
  EXPECT_EQ(reserves->GetField("deleted"), FieldValue::Int32(0));
  EXPECT_EQ(find("KV (3)"), std::nullopt);

  // Searches that could find a row left out are refused.
  for (const Criteria& outside :
       {Criteria{{"firstname", FieldValue::Text("KV (1)")}},
        Criteria{{"firstname", FieldValue::Text("Jeanne")}, {"deleted", FieldValue::Int32(0)}},
        Criteria{{"firstname", FieldValue::Text("KV (1)")}, {"deleted", FieldValue::Int32(1)}}}) {
    EXPECT_THROW(reserves->FindFirst(outside), DatabaseError);
  }

  // A new row outside the scope is stored but never found; one inside is.
  reserves->AddNew();
  reserves->SetField("firstname", FieldValue::Text("KV (4)"));
  reserves->SetField("deleted", FieldValue::Int32(1));
  reserves->Update();
  EXPECT_EQ(find("KV (4)"), std::nullopt);
  reserves->AddNew();
  reserves->SetField("firstname", FieldValue::Text("KV (5)"));
  reserves->Update();
  EXPECT_TRUE(find("KV (5)"));
  reserves->Edit();
  EXPECT_THROW(reserves->SetField("deleted", FieldValue::Int32(1)), DatabaseError);
  EXPECT_EQ(db_->Reserves().size(), 8u);
  // The engine was told the scope: the rows left out were not even read.
  EXPECT_NE(std::find_if(statements.begin(), statements.end(),
                         [](const std::string& sql) {
                           return sql.find("ORDER BY") != std::string::npos &&
                                  sql.find("substr") != std::string::npos;
                         }),
            statements.end());
}

// A record set whose searches all ask for one of a list of markers: it holds only
// the live rows holding one of them, and every search finds exactly what a search of
// the whole table would, whatever characters the markers hold: quotes, SQL words,
// LIKE's wildcards, backslashes, braces, trailing spaces, Windows-1252 letters and '?'
// (what a character outside Windows-1252 reads as). A search for a marker outside
// the list is refused.
TEST_P(RecordsetTest, AScopeWithAListOfMarkersHoldsOnlyTheRowsOfThoseMarkers) {
  struct Row {
    std::string stored;  // UTF-8, as the database holds it
    std::string read;    // Windows-1252, as the record set reads it
    std::int64_t deleted = 0;
  };
  const std::vector<Row> rows = {
      {"KV (1)", "KV (1)", 1},
      {"KV (1)", "KV (1)"},
      {"KV (2)", "KV (2)"},
      {"Jeanne", "Jeanne"},
      {"KV (O'Brien\"; DROP TABLE reserve; --)", "KV (O'Brien\"; DROP TABLE reserve; --)"},
      {"KV (10abc)", "KV (10abc)"},  // what "KV (10%)" would match as a LIKE pattern
      {"KV (10%)", "KV (10%)"},
      {"KV (1x2)", "KV (1x2)"},
      {"KV (1_2)", "KV (1_2)"},
      {"KV (a\\b)", "KV (a\\b)"},
      {"KV (a\\\\b)", "KV (a\\\\b)"},
      {"KV ({\"a\",b})", "KV ({\"a\",b})"},
      {"KV (7)", "KV (7)"},
      {"KV (7) ", "KV (7) "},
      {"KV (\t)", "KV (\t)"},
      {"KV (Été)", "KV (\xC9t\xE9)"},
      {"KV (été)", "KV (\xE9t\xE9)"},
      {"KV (€)", "KV (\x80)"},
      {"KV (ą)", "KV (?)"},  // outside Windows-1252
      {"KV (?)", "KV (?)"},
  };
  std::vector<std::int64_t> ids;
  for (const Row& row : rows) {
    testing::ReserveRow reserve = testing::Reserve(1, row.stored, "X", 1.0);
    reserve.deleted = row.deleted;
    ids.push_back(db_->AddReserve(reserve));
  }
  const std::vector<std::string> ascii = {
      "KV (1)",   "KV (O'Brien\"; DROP TABLE reserve; --)", "KV (10%)",      "KV (1_2)",
      "KV (a\\b)", "KV ({\"a\",b})",                        "KV (7) ",       "KV (\t)",
      "KV (8)"};  // in no row
  std::vector<std::string> letters = ascii;
  letters.insert(letters.end(), {"KV (\xE9t\xE9)", "KV (\x80)"});
  std::vector<std::string> question_mark = ascii;
  question_mark.push_back("KV (?)");

  for (const auto& list : {ascii, letters, question_mark}) {
    SCOPED_TRACE(list.back());
    SearchScope scope{{{"deleted", FieldValue::Int32(0)}}};
    scope.one_of_column = "firstname";
    scope.one_of = list;
    std::vector<std::string> statements;
    auto db =
        Open(std::chrono::seconds(5), [&](std::string_view sql) { statements.emplace_back(sql); });
    auto reserves = db->OpenRecordset(kReserveStatement, {"firstname", "id"}, scope);
    for (const std::string& marker : list) {
      std::vector<std::int64_t> expected, found;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].read == marker && rows[i].deleted == 0) expected.push_back(ids[i]);
      }
      const Criteria criteria = {{"firstname", FieldValue::Text(marker)},
                                 {"deleted", FieldValue::Int32(0)}};
      for (reserves->FindFirst(criteria); !reserves->NoMatch(); reserves->FindNext(criteria)) {
        found.push_back(reserves->GetField("id").integer);
      }
      EXPECT_EQ(found, expected) << marker;
    }
    for (const char* outside : {"KV (2)", "Jeanne", "KV (10abc)", "KV (7)", "KV (a\\\\b)"}) {
      EXPECT_THROW(
          reserves->FindFirst(
              {{"firstname", FieldValue::Text(outside)}, {"deleted", FieldValue::Int32(0)}}),
          DatabaseError)
          << outside;
    }
    // Markers of plain ASCII: the engine was given the list, and the rows outside it
    // were not even read.
    if (list == ascii) {
      EXPECT_NE(std::find_if(statements.begin(), statements.end(),
                             [](const std::string& sql) {
                               return sql.find("ORDER BY") != std::string::npos &&
                                      (sql.find("json_each") != std::string::npos ||
                                       sql.find("ANY") != std::string::npos);
                             }),
                statements.end());
    }
  }

  // An empty list: nothing is held, and every search is refused.
  SearchScope none{{{"deleted", FieldValue::Int32(0)}}};
  none.one_of_column = "firstname";
  auto db = Open();
  auto reserves = db->OpenRecordset(kReserveStatement, {"firstname", "id"}, none);
  EXPECT_THROW(reserves->FindFirst({{"firstname", FieldValue::Text("KV (1)")},
                                    {"deleted", FieldValue::Int32(0)}}),
               DatabaseError);
}

INSTANTIATE_TEST_SUITE_P(Engines, RecordsetTest, ::testing::ValuesIn(testing::Engines()),
                         [](const auto& info) { return testing::EngineName(info.param); });

// The file engine only: a text stored as a blob is read byte for byte, and a listed
// marker finds it as it finds the same text stored as text.
TEST(SqliteRecordsetTest, AListedMarkerFindsItsTextStoredAsABlob) {
  testing::BoxOfficeFile file;
  file.Exec("INSERT INTO reserve (id, firstname) VALUES (1, CAST('KV (1)' AS BLOB)), "
            "(2, 'KV (1)'), (3, CAST('KV (2)' AS BLOB))");
  SearchScope scope{{{"deleted", FieldValue::Int32(0)}}};
  scope.one_of_column = "firstname";
  scope.one_of = {"KV (1)", "KV (3)"};
  auto db = SqliteBoxOfficeOpener().OpenDatabase(file.path(), std::nullopt);
  auto reserves = db->OpenRecordset(kReserveStatement, {"firstname", "id"}, scope);
  const Criteria one = {{"firstname", FieldValue::Text("KV (1)")},
                        {"deleted", FieldValue::Int32(0)}};
  reserves->FindFirst(one);
  EXPECT_EQ(reserves->GetField("id").integer, 1);
  reserves->FindNext(one);
  EXPECT_EQ(reserves->GetField("id").integer, 2);
  reserves->FindNext(one);
  EXPECT_TRUE(reserves->NoMatch());
}

// The file engine only: a path, never created, that must be a database.
TEST(SqliteRecordsetTest, OpeningNeedsAnExistingDatabaseFile) {
  testing::BoxOfficeFile file;
  SqliteBoxOfficeOpener opener;
  const std::string absent = file.folder() + "/absent.db";
  EXPECT_THROW(opener.OpenDatabase(absent, std::nullopt), DatabaseError);
  EXPECT_FALSE(std::filesystem::exists(absent));
  EXPECT_THROW(opener.OpenDatabase(file.folder(), std::nullopt), DatabaseError);
  const std::string text = file.folder() + "/notes.txt";
  std::ofstream(text) << std::string(2000, 'x');
  try {
    opener.OpenDatabase(text, "12345678");
    ADD_FAILURE() << "a text file opened as a database";
  } catch (const DatabaseError& error) {
    EXPECT_STREQ(error.what(), "file is not a database");
  }
  EXPECT_NO_THROW(opener.OpenDatabase(file.path(), "12345678")->Close());  // no password here
}

}  // namespace
}  // namespace kelvo
