// A box-office database file in a temporary folder of its own, built and inspected
// with SQLite's own library rather than through the code under test. Texts here are
// UTF-8, as the file holds them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

#include "cycle/logs.h"

namespace kelvo::testing {

// An automation date computed independently of DateValue: whole days since
// 30 December 1899 plus the seconds of the day / 86400.0 (counted forwards also
// before that day).
double AutomationDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// The transfer's "now" in the tests that do not move it: 15 March 2030, 12:00.
LocalClock NoonOfMarch15th2030();

// Ten-thousandths of a currency amount: 18.5 -> 185000.
std::int64_t Currency(double amount);

struct ShowRow {
  std::string title;
  double date = 0;
  std::array<std::int64_t, 14> prices{};  // ten-thousandths
  std::int64_t dirty = 0;
  std::int64_t deleted = 0;
  std::optional<std::int64_t> showid;  // left to the table when absent
};

// A show row; prices in currency units (18.5), slot 1 first.
ShowRow Show(std::string title, double date, const std::vector<double>& prices = {},
             std::int64_t deleted = 0);

struct ReserveRow {
  std::int64_t id = 0;
  std::int64_t showid = 0;
  std::string firstname;
  std::string lastname;
  std::optional<double> date;
  std::array<std::int64_t, 14> seats{};
  std::optional<std::int64_t> deleted;
};

ReserveRow Reserve(std::int64_t showid, std::string firstname, std::string lastname, double date);

class BoxOfficeFile {
 public:
  // Creates the folder and the file with the two tables, unless `create_tables` is
  // false (for a file with tables of its own).
  explicit BoxOfficeFile(bool create_tables = true);
  ~BoxOfficeFile();
  BoxOfficeFile(const BoxOfficeFile&) = delete;
  BoxOfficeFile& operator=(const BoxOfficeFile&) = delete;

  const std::string& path() const { return path_; }
  const std::string& folder() const { return folder_; }

  // Runs SQL on a connection of its own, closed afterwards; fails the test on error.
  void Exec(const std::string& sql) const;
  // The first column of the first row of a query, as text ("" for none or NULL).
  std::string Scalar(const std::string& sql) const;

  std::int64_t AddShow(const ShowRow& show) const;
  std::int64_t AddReserve(const ReserveRow& row) const;  // id 0: left to the table
  std::vector<ReserveRow> Reserves() const;              // in id order
  std::int64_t Dirty(std::int64_t showid) const;

 private:
  sqlite3* Connect() const;

  std::string folder_;
  std::string path_;
};

// A second program holding the file's write lock (BEGIN IMMEDIATE) until released.
class WriteLockHolder {
 public:
  explicit WriteLockHolder(const BoxOfficeFile& file);
  ~WriteLockHolder();
  void Release();

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace kelvo::testing
