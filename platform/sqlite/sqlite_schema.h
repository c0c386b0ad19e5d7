// The tables of the box-office database that the program reads and writes, on
// SQLite: every column that the program's two statements name. The box-office
// program owns the real file; this schema builds demo databases and test fixtures.
// Currency: INTEGER ten-thousandths. Dates: REAL automation dates. dirty: a 16-bit
// value. deleted: 0 for a live row. Text: UTF-8.
#pragma once

namespace kelvo {

// Each constant holds the text of one CREATE TABLE statement, to be run separately: there is no
// semicolon between them if joined. Neither says IF NOT EXISTS, so running one where its table
// already exists fails. The key must stay a single column typed exactly INTEGER PRIMARY KEY,
// because SqliteConnection::OpenTable refuses a table with another key, and a column renamed here
// makes a statement that names it fail to compile. Prices are whole ten-thousandths, so 12.50 is
// stored as 125000. Only title and date may be NULL besides the key, which SQLite fills in when an
// insert omits it.
inline constexpr const char* kBoxOfficeShowTable = R"sql(
CREATE TABLE show (
  showid INTEGER PRIMARY KEY, title TEXT, capacity INTEGER NOT NULL DEFAULT 0,
  price1 INTEGER NOT NULL DEFAULT 0, price2 INTEGER NOT NULL DEFAULT 0,
  price3 INTEGER NOT NULL DEFAULT 0, price4 INTEGER NOT NULL DEFAULT 0,
  price5 INTEGER NOT NULL DEFAULT 0, price6 INTEGER NOT NULL DEFAULT 0,
  price7 INTEGER NOT NULL DEFAULT 0, price8 INTEGER NOT NULL DEFAULT 0,
  price9 INTEGER NOT NULL DEFAULT 0, price10 INTEGER NOT NULL DEFAULT 0,
  price11 INTEGER NOT NULL DEFAULT 0, price12 INTEGER NOT NULL DEFAULT 0,
  price13 INTEGER NOT NULL DEFAULT 0, price14 INTEGER NOT NULL DEFAULT 0,
  date REAL, rclosed INTEGER NOT NULL DEFAULT 0, sn INTEGER NOT NULL DEFAULT 0,
  dirty INTEGER NOT NULL DEFAULT 0, deleted INTEGER NOT NULL DEFAULT 0,
  dontmap INTEGER NOT NULL DEFAULT 0, extrabitmapname TEXT NOT NULL DEFAULT '',
  cna TEXT NOT NULL DEFAULT '', cco TEXT NOT NULL DEFAULT '', cad TEXT NOT NULL DEFAULT '',
  ccp TEXT NOT NULL DEFAULT '', cvi TEXT NOT NULL DEFAULT '', cem TEXT NOT NULL DEFAULT '',
  cte TEXT NOT NULL DEFAULT '', cre TEXT NOT NULL DEFAULT '', cot TEXT NOT NULL DEFAULT '',
  cst TEXT NOT NULL DEFAULT '', z INTEGER NOT NULL DEFAULT 0, zx1 INTEGER NOT NULL DEFAULT 0,
  zx2 INTEGER NOT NULL DEFAULT 0, zy1 INTEGER NOT NULL DEFAULT 0, zy2 INTEGER NOT NULL DEFAULT 0,
  pname1 TEXT NOT NULL DEFAULT '', pname2 TEXT NOT NULL DEFAULT '', pname3 TEXT NOT NULL DEFAULT '',
  pname4 TEXT NOT NULL DEFAULT '', pname5 TEXT NOT NULL DEFAULT '', pname6 TEXT NOT NULL DEFAULT '',
  pname7 TEXT NOT NULL DEFAULT '', pname8 TEXT NOT NULL DEFAULT '', pname9 TEXT NOT NULL DEFAULT '',
  pname10 TEXT NOT NULL DEFAULT '', pname11 TEXT NOT NULL DEFAULT '',
  pname12 TEXT NOT NULL DEFAULT '', pname13 TEXT NOT NULL DEFAULT '',
  pname14 TEXT NOT NULL DEFAULT '')
)sql";

// An insert may name just a few columns: the others take 0, an empty text or NULL, and
// SqliteTable::Insert reads the row back to learn them. An explicit NULL in a NOT NULL column is
// an error and does not fall back to the default. Nothing ties showid to the show table, so SQLite
// accepts a number that no show has, or NULL. INTEGER sets no width either: a count beyond 32 bits
// would be stored as given.
inline constexpr const char* kBoxOfficeReserveTable = R"sql(
CREATE TABLE reserve (
  id INTEGER PRIMARY KEY, showid INTEGER, firstname TEXT, lastname TEXT, date REAL,
  location TEXT NOT NULL DEFAULT '', payed INTEGER NOT NULL DEFAULT 0,
  numberprice1 INTEGER NOT NULL DEFAULT 0, numberprice2 INTEGER NOT NULL DEFAULT 0,
  numberprice3 INTEGER NOT NULL DEFAULT 0, numberprice4 INTEGER NOT NULL DEFAULT 0,
  numberprice5 INTEGER NOT NULL DEFAULT 0, numberprice6 INTEGER NOT NULL DEFAULT 0,
  numberprice7 INTEGER NOT NULL DEFAULT 0, numberprice8 INTEGER NOT NULL DEFAULT 0,
  numberprice9 INTEGER NOT NULL DEFAULT 0, numberprice10 INTEGER NOT NULL DEFAULT 0,
  numberprice11 INTEGER NOT NULL DEFAULT 0, numberprice12 INTEGER NOT NULL DEFAULT 0,
  numberprice13 INTEGER NOT NULL DEFAULT 0, numberprice14 INTEGER NOT NULL DEFAULT 0,
  numberdisable INTEGER NOT NULL DEFAULT 0, printed INTEGER NOT NULL DEFAULT 0,
  nprinted INTEGER NOT NULL DEFAULT 0, dontmove INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0, printedlist TEXT NOT NULL DEFAULT '',
  paydlist TEXT NOT NULL DEFAULT '', prepaydlist TEXT NOT NULL DEFAULT '')
)sql";

}  // namespace kelvo
