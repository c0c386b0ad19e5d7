// A ticket portal for demonstrations and tests, on 127.0.0.1 only: a home page with
// the login form, a session cookie, and the paginated reservation list of the demo
// data set, laid out so that a browser's select-all copy of a list page gives the
// text the program's page parser reads. Options make it fail on purpose, and an
// access log records every request for measurements.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/demo/demo_data.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kelvo::demo {

struct ListLook;

struct PortalOptions {
  int port = 0;  // 0: any free port
  std::string login = "demo";
  std::string password;  // UTF-8; never logged
  DemoOptions data;
  // Faults. A page number counts as the program does: 0 is the list address alone,
  // N is "?CLpg=N". -1 disables a fault.
  int logout_after = -1;  // the session that asks for more list pages is logged out
  int fail_page = -1;     // answered with a 500
  int slow_page = -1;     // answered after delay_ms
  int delay_ms = 0;
  int no_marker_page = -1;  // a page with neither the list header nor the end marker
  int no_marker_run = 1;    // ... and so are the pages after it, this many in all
  int fault_times = 1;      // how many times each fault strikes; 0: every time
  int listen_after_ms = 0;  // connections are refused for this long after Bind()
  // A walk is a request for the list address alone; a later walk is one by a session
  // that has asked for list pages before (the walk after a pause).
  int drop_every_walks = 0;  // every K-th later walk finds its session dropped (0: never)
  // The list grows: it shows this many reservations of the data set at first, the
  // oldest ones, and one more at each later walk, the newest at the top, until it
  // shows them all. -1: all from the start.
  int grow_from = -1;
  // With grow_from: one more reservation every this many milliseconds after Bind(),
  // whoever walks the list (several programs may share the portal). 0: per walk.
  int new_every_ms = 0;
  // Every page number past the last page shows the last page (no "Aucune commande").
  bool repeat_last = false;
  // The walks after the first K (requests for the list address alone) find the list
  // in other words, which the parser cannot read. -1: never.
  int reword_after = -1;
  int dialogs_page = -1;   // calls alert() and confirm() as it loads, every time
  std::string access_log;  // file path; empty: no log
};

class DemoPortal {
 public:
  DemoPortal(PortalOptions options, DemoData data);
  ~DemoPortal();
  DemoPortal(const DemoPortal&) = delete;
  DemoPortal& operator=(const DemoPortal&) = delete;

  // Takes the port (refusing connections while listen_after_ms runs). Returns the
  // port, or -1 with Error() set.
  int Bind();
  // Serves until Stop(); returns false when the server could not start.
  bool Run();
  // From any thread; also cuts short the wait of a slow page or a late start.
  void Stop();
  const std::string& Error() const { return error_; }

 private:
  struct Session {
    int list_requests = 0;
  };

  void Route();
  void HandleLogin(const httplib::Request& req, httplib::Response& res);
  void HandleList(const httplib::Request& req, httplib::Response& res);
  // The session named by the request's cookie; empty when there is none.
  std::string SessionOf(const httplib::Request& req) const;
  // True when the fault may strike once more (and counts it).
  bool Strike(int& done);
  // The strike count of the no-marker fault for one page.
  int& NoMarkersDone(int page);
  // The list as it stands (every page of it), one more reservation shown if
  // `later_walk`.
  std::string ListPageNow(int page, bool later_walk, const ListLook& look);
  // Sleeps, waking early on Stop(); false when stopped.
  bool SleepFor(std::chrono::milliseconds duration);
  void LogAccess(const httplib::Request& req, const httplib::Response& res);

  PortalOptions options_;
  DemoData data_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  int reserved_socket_ = -1;  // bound, never listening: connections are refused
  std::chrono::steady_clock::time_point bound_at_;
  std::string error_;

  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::map<std::string, Session> sessions_;
  int logouts_done_ = 0;
  int fails_done_ = 0;
  int slows_done_ = 0;
  std::map<int, int> no_markers_done_;  // by page: each page of the run strikes on its own
  int later_walks_ = 0;
  int walks_ = 0;  // requests for the list address alone, by any session
  int drops_done_ = 0;
  int shown_ = 0;    // reservations listed now
  DemoData listed_;  // the pages as listed now (while the list grows)
  std::FILE* access_log_ = nullptr;
};

}  // namespace kelvo::demo
