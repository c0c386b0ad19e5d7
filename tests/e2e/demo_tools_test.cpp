// The demo tools that the end-to-end and fault tests stand on: the demo data set
// holds every case on purpose, the portal's session and faults behave as documented,
// and the demo database is written whole and never over an existing file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "tests/boxoffice/box_office_fixture.h"
#include "tools/demo/demo_data.h"
#include "tools/demo_db/demo_database.h"
#include "tools/demo_db/demo_database_postgres.h"
#include "tools/demo_portal/demo_portal.h"

namespace kelvo::demo {
namespace {

namespace fs = std::filesystem;

// Walks the demo set once and holds the two helpers against each reservation's outcome: a reserve
// row is expected exactly for kImported, an error text exactly for the four outcomes listed below.
// The other three of the eight outcomes give neither.
TEST(DemoData, HoldsEveryCaseAndEachImportableReservationHasItsRow) {
  const DemoData data = MakeDemoData({}, LocalToday());
  std::set<Outcome> outcomes;
  std::set<std::string> numbers;
  bool late_show = false;
  bool two_prices = false;
  for (const auto& page : data.pages) {
    for (const Reservation& r : page) {
      outcomes.insert(r.outcome);
      EXPECT_TRUE(numbers.insert(r.number).second) << "duplicate number " << r.number;
      EXPECT_EQ(r.customer.find_first_of("0123456789"), std::string::npos) << r.customer;
      // back() needs at least one character, so a note in the demo data must not be empty.
      for (const auto& note : r.notes) EXPECT_FALSE(std::isdigit(note.back())) << note;
      const bool imported = r.outcome == Outcome::kImported;
      EXPECT_EQ(ExpectedReserveRow(data, r).has_value(), imported) << r.number;
      EXPECT_EQ(ExpectedError(r).has_value(),
                r.outcome == Outcome::kUnknownTitle || r.outcome == Outcome::kUnknownTime ||
                    r.outcome == Outcome::kUnknownPrice || r.outcome == Outcome::kNoSeatCount)
          << r.number;
      // Only imported reservations count here: a 19:45 show or a second price on a refused one
      // would leave that case untried on the way to the database.
      late_show |= imported && r.show_hour == 19 && r.show_minute == 45;
      two_prices |= imported && r.prices.size() > 1;
    }
  }
  // The number is written out, so an outcome added to the demo data must raise it.
  EXPECT_EQ(outcomes.size(), 8u);
  EXPECT_TRUE(late_show);
  EXPECT_TRUE(two_prices);
}

TEST(DemoData, PricesPrintSoThatTheCentsAreNeverReadFromTheNextItem) {
  // Prices are in cents, so 1850 prints as 18€50. A round price keeps its 00 when another item
  // follows, or the next quantity could be taken for its cents: "10€00 1 x 28€". At the end of the
  // text the 00 is dropped. Cents below ten keep their zero, so 805 gives 8€05.
  EXPECT_EQ(PriceText({{2, 1850}, {1, 1200}}), "2 x 18€50 1 x 12€");
  EXPECT_EQ(PriceText({{3, 1000}, {1, 2800}}), "3 x 10€00 1 x 28€");
  EXPECT_EQ(PriceText({{4, 805}}), "4 x 8€05");
}

// Runs a real DemoPortal on a thread of its own and speaks to it over HTTP. A test sets the faults
// it wants in PortalOptions, calls Start once, then works with LogIn and List. AccessLog stops the
// portal, so it has to come after the last request.
class DemoPortalTest : public ::testing::Test {
 protected:
  // Login, password, data and log path are overwritten here, so a test's options matter for
  // faults, timing and growth alone. Two pages of three reservations mean that list pages 0 and 1
  // hold rows and page 2 is already past the end.
  void Start(PortalOptions options) {
    options.login = "caisse";
    options.password = "clé secrète";
    options.data = {2, 3};
    options.access_log = (dir_ / "acces.log").string();
    portal_ = std::make_unique<DemoPortal>(options, MakeDemoData(options.data, LocalToday()));
    // Bind runs before the thread starts, so the port is known when the client is made and a
    // failure is reported by the test itself.
    port_ = portal_->Bind();
    ASSERT_GT(port_, 0) << portal_->Error();
    server_ = std::thread([this] { portal_->Run(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_connection_timeout(5);
    client_->set_read_timeout(10);
  }

  // Stops the portal; its access log is complete afterwards (a request's line is
  // written after its answer has gone out).
  void StopPortal() {
    // In a test that reads the access log this runs twice, from AccessLog and again from TearDown.
    // The second join is skipped because the thread is no longer joinable. Stop comes first, as
    // join waits for Run to return, and a thread still joinable when destroyed would end the whole
    // program.
    if (portal_) portal_->Stop();
    if (server_.joinable()) server_.join();
  }

  std::string AccessLog() {
    StopPortal();
    std::ifstream log(dir_ / "acces.log");
    return std::string((std::istreambuf_iterator<char>(log)), {});
  }

  void TearDown() override {
    // The portal keeps its log in this directory, so it is stopped before the directory is
    // removed.
    StopPortal();
    fs::remove_all(dir_);
  }

  // Logs in; the session cookie, empty on failure.
  std::string LogIn(const std::string& password = "clé secrète") {
    const httplib::Params form{{"login", "caisse"}, {"password", password}};
    const auto res = client_->Post("/login", form);
    // A login that succeeds answers 303. No answer or another status gives an empty string, which
    // matches no session when sent as a cookie.
    if (!res || res->status != 303) return {};
    const std::string cookie = res->get_header_value("Set-Cookie");
    // Only the part before the first semicolon goes back to the portal; the attributes after it
    // are meant for the browser. Without a semicolon find gives npos and the whole value is kept.
    return cookie.substr(0, cookie.find(';'));
  }

  // The status of a list page, and whether it held the list header / end marker.
  struct Answer {
    // A status of 0 means that no answer came at all.
    int status = 0;
    bool list = false;
    bool end = false;
    bool operator==(const Answer&) const = default;
  };
  Answer List(const std::string& cookie, int page) {
    const std::string path =
        page == 0 ? "/clientliste.htm" : "/clientliste.htm?CLpg=" + std::to_string(page);
    // The client does not follow redirects unless told to, so a list without a session is seen as
    // the 302 itself and not as the home page behind it.
    const auto res = client_->Get(path.c_str(), {{"Cookie", cookie}});
    if (!res) return {};
    return {res->status, res->body.find("Heure Résa \n") != std::string::npos,
            res->body.find("Aucune commande") != std::string::npos};
  }

  // The process number and the test name keep tests run side by side from sharing a directory and
  // its access log.
  const fs::path dir_ =
      fs::temp_directory_path() / ("kelvo2-demo-tools-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::unique_ptr<DemoPortal> portal_;
  std::thread server_;
  std::unique_ptr<httplib::Client> client_;
  int port_ = -1;

  // The usual answers: a page with rows, a page past the end, and the way back to the home page.
  // That last one is a 302, where a login answers 303.
  static constexpr Answer kList{200, true, false};
  static constexpr Answer kEnd{200, false, true};
  static constexpr Answer kToHome{302, false, false};

 public:
  DemoPortalTest() { fs::create_directories(dir_); }
};

TEST_F(DemoPortalTest, ListNeedsALoginWithTheRightPassword) {
  Start({});
  EXPECT_EQ(List("", 0), kToHome);
  EXPECT_EQ(LogIn("clé fausse"), "");
  const std::string cookie = LogIn();
  ASSERT_NE(cookie, "");
  EXPECT_EQ(List(cookie, 0), kList);
  EXPECT_EQ(List(cookie, 1), kList);
  // Both the first page past the data and one far beyond it answer 200 with the end marker, not an
  // error.
  EXPECT_EQ(List(cookie, 2), kEnd);
  EXPECT_EQ(List(cookie, 9), kEnd);

  // One line per request, and never the password.
  const std::string text = AccessLog();
  EXPECT_NE(text.find(" POST /login 303 "), std::string::npos) << text;
  EXPECT_NE(text.find(" GET /clientliste.htm?CLpg=1 200 "), std::string::npos) << text;
  // Seven requests were made: one list without a session, two logins and four lists with the
  // cookie.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
  // These four letters of the password are plain ASCII, so they would be found whether the
  // accented ones were logged as they are or percent-encoded.
  EXPECT_EQ(text.find("secr"), std::string::npos);
}

TEST_F(DemoPortalTest, FaultsStrikeAsManyTimesAsAsked) {
  PortalOptions options;
  options.logout_after = 1;
  options.fail_page = 1;
  options.no_marker_page = 0;
  // The limit holds for each fault separately: the missing marker, the logout and the failing page
  // strike once each. That is why the second session meets the failing page but is not logged out
  // after the page it gets next.
  options.fault_times = 1;
  Start(options);
  std::string cookie = LogIn();
  EXPECT_EQ(List(cookie, 0), (Answer{200, false, false}));  // no marker, once
  // The page served without its marker already counted as the one page before the logout.
  EXPECT_EQ(List(cookie, 0), kToHome);                      // logged out after one page
  EXPECT_EQ(List(cookie, 1), kToHome);                      // and for good
  cookie = LogIn();
  EXPECT_EQ(List(cookie, 1), (Answer{500, false, false}));  // once
  EXPECT_EQ(List(cookie, 1), kList);
  EXPECT_EQ(List(cookie, 0), kList);  // the new session lasts
}

TEST_F(DemoPortalTest, EachPageOfANoMarkerRunStrikesOnItsOwn) {
  PortalOptions options;
  options.no_marker_page = 0;
  // A run of 2 starting at page 0 covers pages 0 and 1, and each has its own count of one.
  options.no_marker_run = 2;
  options.fault_times = 1;
  Start(options);
  const std::string cookie = LogIn();
  constexpr Answer kNoMarker{200, false, false};
  EXPECT_EQ(List(cookie, 0), kNoMarker);
  EXPECT_EQ(List(cookie, 1), kNoMarker);  // not spent by page 0
  EXPECT_EQ(List(cookie, 2), kEnd);       // after the run
  EXPECT_EQ(List(cookie, 0), kList);      // once each
  EXPECT_EQ(List(cookie, 1), kList);
}

TEST_F(DemoPortalTest, FaultsWithoutLimitStrikeEveryTime) {
  PortalOptions options;
  options.fail_page = 1;
  // Zero stands for no limit, not for no fault.
  options.fault_times = 0;
  Start(options);
  const std::string cookie = LogIn();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(List(cookie, 1).status, 500);
}

TEST_F(DemoPortalTest, LateStartRefusesConnectionsThenServes) {
  PortalOptions options;
  options.listen_after_ms = 1500;
  Start(options);
  // This request has to go out within 1500 ms of the start. The port is already bound by then, but
  // connections are still refused.
  const auto refused = client_->Get("/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), httplib::Error::Connection);
  // Served once the delay has run out (bounded: 100 tries, 10 s).
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto res = client_->Get("/");
    served = res && res->status == 200;
  }
  EXPECT_TRUE(served);
}

TEST_F(DemoPortalTest, SlowPageAnswersAfterItsDelay) {
  PortalOptions options;
  options.slow_page = 1;
  options.delay_ms = 300;
  Start(options);
  const std::string cookie = LogIn();
  EXPECT_EQ(List(cookie, 1), kList);
  // AccessLog stops the portal first, so the line of the slow request is in the text read here.
  std::istringstream log(AccessLog());
  std::string line;
  double duration_ms = 0;
  while (std::getline(log, line)) {
    // The duration is the last field of a line. The piece taken starts at the space before it,
    // which stod skips. If no line names the page, the duration stays 0 and the check below fails.
    if (line.find("CLpg=1") != std::string::npos)
      duration_ms = std::stod(line.substr(line.rfind(' ')));
  }
  EXPECT_GE(duration_ms, 300.0);  // a lower bound: the delay is a sleep
}

TEST_F(DemoPortalTest, SessionDroppedAtEveryKthLaterWalk) {
  PortalOptions options;
  // A walk begins with a request for page 0; page 1 belongs to the walk under way. Later walks are
  // counted across sessions, so the new login does not start the count again: walks 2 and 4 are
  // dropped, and the first walk of each session is left out of the count.
  options.drop_every_walks = 2;
  options.fault_times = 0;
  Start(options);
  std::string cookie = LogIn();
  EXPECT_EQ(List(cookie, 0), kList);  // the first walk of a session is never a later one
  EXPECT_EQ(List(cookie, 1), kList);
  EXPECT_EQ(List(cookie, 0), kList);    // later walk 1
  EXPECT_EQ(List(cookie, 0), kToHome);  // later walk 2: dropped
  EXPECT_EQ(List(cookie, 1), kToHome);  // and for good
  cookie = LogIn();
  EXPECT_EQ(List(cookie, 0), kList);
  EXPECT_EQ(List(cookie, 0), kList);    // later walk 3
  EXPECT_EQ(List(cookie, 0), kToHome);  // later walk 4
}

TEST_F(DemoPortalTest, GrowingListShowsOneMoreReservationAtTheTopAtEachLaterWalk) {
  PortalOptions options;
  options.grow_from = 2;
  Start(options);  // 2 pages of 3 reservations in the data set
  const std::string cookie = LogIn();
  // The same sizes and day as in Start, so that the numbers made here are the ones the portal
  // serves.
  const DemoData data = MakeDemoData({2, 3}, LocalToday());
  // One call is one walk: it asks for page 0 first, which makes the list grow, and leaves at the
  // end marker. Six reservations fill two pages at most, so the limit of four only keeps the loop
  // finite.
  const auto numbers_listed = [&] {
    std::vector<std::string> numbers;
    for (int page = 0; page < 4; ++page) {
      const std::string path =
          page == 0 ? "/clientliste.htm" : "/clientliste.htm?CLpg=" + std::to_string(page);
      const auto res = client_->Get(path.c_str(), {{"Cookie", cookie}});
      if (!res || res->body.find("Aucune commande") != std::string::npos) break;
      for (const auto& listed : data.pages) {
        for (const Reservation& r : listed) {
          // A number counts only at the start of a line, after one space or none, and with a space
          // behind it, so digits inside another number or text do not match.
          if (res->body.find("\n " + r.number + " ") != std::string::npos ||
              res->body.find("\n" + r.number + " ") != std::string::npos) {
            numbers.push_back(r.number);
          }
        }
      }
    }
    return numbers;
  };
  std::vector<std::string> all;
  for (const auto& listed : data.pages) {
    for (const Reservation& r : listed) all.push_back(r.number);
  }
  // The oldest two first, then one more at the top at each walk, up to the whole set.
  for (std::size_t shown = 2; shown <= all.size(); ++shown) {
    SCOPED_TRACE(shown);
    // The set lists the newest first, so the last "shown" entries are the oldest. With six in all,
    // five walks go from 2 to 6, and the one after the loop stays at 6.
    EXPECT_EQ(numbers_listed(), std::vector<std::string>(all.end() - shown, all.end()));
  }
  EXPECT_EQ(numbers_listed(), all);  // and no more
}

TEST(DemoDatabase, IsWrittenWholeAndNeverOverAnExistingFile) {
  const fs::path dir = fs::temp_directory_path() / ("kelvo2-demo-db-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "billetterie.db").string();
  const DemoData data = MakeDemoData({}, LocalToday());
  // An empty string means success, otherwise it is the error text. The last argument allows
  // replacement: the second call finds the file and is refused, the third writes over it.
  ASSERT_EQ(CreateDemoDatabase(path, data, false), "");
  EXPECT_NE(CreateDemoDatabase(path, data, false), "");
  EXPECT_EQ(CreateDemoDatabase(path, data, true), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
      << "a temporary file was left behind";

  sqlite3* db = nullptr;
  // Opened for reading only, so that the check can neither create the file nor change it.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto count = [db](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    // -1 marks a query that failed, a value count(*) cannot give. When the SQL does not compile
    // the statement stays null, the step does not return a row, and finalizing null does nothing.
    const int n = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    return n;
  };
  EXPECT_EQ(count("SELECT count(*) FROM show"), static_cast<int>(data.performances.size()));
  EXPECT_EQ(count("SELECT count(*) FROM reserve"), static_cast<int>(data.existing_reserves.size()));
  // Dates are automation dates stored as REAL, prices ten-thousandths as INTEGER.
  EXPECT_EQ(count("SELECT count(*) FROM show WHERE typeof(date) <> 'real' OR "
                  "typeof(price1) <> 'integer'"),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM show WHERE title = 'Le \"Grand\" Soir'"), 3);
  sqlite3_close(db);
  fs::remove_all(dir);
}

// On a server: the same box office, in one transaction, never over existing tables.
TEST(DemoDatabase, OnAServerIsWrittenWholeAndNeverOverExistingTables) {
  const auto db = testing::EngineOf(testing::EngineKind::kPostgres).Make(false);
  const DemoData data = MakeDemoData({}, LocalToday());
  ASSERT_EQ(CreateDemoDatabaseOnServer(db->path(), db->password(), data, false), "");
  // 99 marks the rows as they stood. After the refusal every row must still bear it, and after the
  // replacement none may.
  db->Exec("UPDATE show SET dirty = 99");
  EXPECT_NE(CreateDemoDatabaseOnServer(db->path(), db->password(), data, false), "");
  EXPECT_EQ(db->Scalar("SELECT count(*) FROM show WHERE dirty <> 99"), "0");  // untouched
  // Replacement is allowed here, so the wrong password alone is what makes this call fail.
  EXPECT_NE(CreateDemoDatabaseOnServer(db->path(), "Zq9-wrong", data, true), "");
  EXPECT_EQ(CreateDemoDatabaseOnServer(db->path(), db->password(), data, true), "");

  EXPECT_EQ(db->Scalar("SELECT count(*) FROM show"), std::to_string(data.performances.size()));
  EXPECT_EQ(db->Scalar("SELECT count(*) FROM reserve"),
            std::to_string(data.existing_reserves.size()));
  EXPECT_EQ(db->Scalar("SELECT count(*) FROM show WHERE dirty = 99"), "0");  // replaced
  // Prices in units, dates as double precision automation dates.
  EXPECT_EQ(db->Scalar("SELECT count(*) FROM show WHERE title = 'Le \"Grand\" Soir'"), "3");
  EXPECT_EQ(db->Scalar("SELECT pg_typeof(date)::text || ' ' || pg_typeof(price1)::text FROM show "
                       "LIMIT 1"),
            "double precision numeric");
  // The server's keys follow the demo's.
  db->Exec("INSERT INTO reserve (firstname) VALUES ('KV (1)')");
  // The insert names no id, so the server picks one. With n demo rows it has to be n + 1; a
  // counter left at its start would hand out a number the demo rows already use.
  EXPECT_EQ(db->Scalar("SELECT max(id) FROM reserve"),
            std::to_string(data.existing_reserves.size() + 1));
}

// The venues of a group in one server database: their data never meet (numbers,
// showids, titles, venue names), and each adds its rows beside the others'.
TEST(DemoDatabase, TheVenuesOfAGroupShareOneServerDatabaseWithoutMeeting) {
  const auto db = testing::EngineOf(testing::EngineKind::kPostgres).Make(false);
  // Declared outside the loop, so a number or showid met again in a later venue fails at its
  // insert.
  std::set<std::string> numbers, titles;
  std::set<int> showids;
  std::size_t performances = 0, reserves = 0;
  for (int venue : {1, 2, 200}) {
    SCOPED_TRACE(venue);
    const DemoData data = MakeDemoData({.pages = 3, .per_page = 8, .venue = venue}, LocalToday());
    EXPECT_EQ(data.venue, "Orvane " + std::to_string(venue));
    for (const auto& page : data.pages) {
      for (const Reservation& r : page) {
        EXPECT_TRUE(numbers.insert(r.number).second) << r.number;
        EXPECT_TRUE(r.title.ends_with(" (salle " + std::to_string(venue) + ")")) << r.title;
        if (r.outcome == Outcome::kImported) {
          EXPECT_EQ(r.venue, data.venue);
        }
      }
    }
    for (const Performance& p : data.performances) {
      EXPECT_TRUE(showids.insert(p.showid).second) << p.showid;
      // One title can have several performances, so a repeat is no failure here. The size of the
      // set is compared with the distinct titles in the database at the end.
      titles.insert(p.title);
    }
    // The last argument adds to tables already there. It is false for venue 1, which creates them,
    // and true for 2 and 200.
    ASSERT_EQ(CreateDemoDatabaseOnServer(db->path(), db->password(), data, false, venue > 1), "");
    performances += data.performances.size();
    reserves += data.existing_reserves.size();
  }
  // The totals are sums over the three venues, so they hold only if each call left the earlier
  // rows in place.
  EXPECT_EQ(db->Scalar("SELECT count(*) FROM show"), std::to_string(performances));
  EXPECT_EQ(db->Scalar("SELECT count(*) FROM reserve"), std::to_string(reserves));
  EXPECT_EQ(db->Scalar("SELECT count(DISTINCT title) FROM show"), std::to_string(titles.size()));
  // Without --add, tables already there are still refused.
  EXPECT_NE(CreateDemoDatabaseOnServer(db->path(), db->password(),
                                       MakeDemoData({.venue = 3}, LocalToday()), false, false),
            "");
}

}  // namespace
}  // namespace kelvo::demo
