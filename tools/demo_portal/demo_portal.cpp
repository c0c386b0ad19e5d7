/*
 * Serves a ticket site over HTTP and lets list requests fail, stall, lose their session or show a
 * growing list. The constructor prepares the data and the routes, Bind() takes the port, and Run()
 * blocks while the server's threads call the handlers, until Stop() comes from another thread. A
 * login stores a session id, which the list handler looks up before it applies the faults and
 * renders a page. Sessions, fault counters and the growing list are shared under one mutex that is
 * not recursive, so a helper that locks it must be called without it.
 */
#include "tools/demo_portal/demo_portal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>

#include <httplib.h>

#include "tools/demo_portal/portal_pages.h"

namespace kelvo::demo {
namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kCookieName = "kvsession";
constexpr const char* kHtml = "text/html; charset=utf-8";

// Four 32-bit draws of eight hex digits each make an id of 32 characters. The lock is there
// because logins run on several threads and share one random_device.
std::string NewSessionId() {
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard lock(mutex);
  std::string id;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", device());
    id += part;
  }
  return id;
}

// Decodes form encoding: "a+b%21" gives "a b!". A percent sign without two hex digits after it is
// kept, so "5%" and "%zz" come out unchanged.
std::string UrlDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      unsigned value = 0;
      const auto r = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (r.ec == std::errc() && r.ptr == text.data() + i + 3) {
        out += static_cast<char>(value);
        i += 2;
      } else {
        out += '%';
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value of `name` in an application/x-www-form-urlencoded body.
std::string FormValue(std::string_view body, std::string_view name) {
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    const auto eq = pair.find('=');
    // The name is decoded before it is compared, and the split is at the first '=', so
    // "password=a=b" gives "a=b". The first match wins; a missing field looks the same to the
    // caller as an empty one.
    if (UrlDecode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : UrlDecode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return {};
}

// Compares without stopping at the first difference.
bool SameSecret(std::string_view a, std::string_view b) {
  // A difference in length is recorded up front: for "ab" against "abc" the loop finds nothing,
  // yet the result is false.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return diff == 0;
}

// The page that a list request names: 0 without query, N for "?CLpg=N"; -1 when the
// query is not a page number.
int ListPageNumber(const httplib::Request& req) {
  if (!req.has_param("CLpg")) return 0;
  const std::string text = req.get_param_value("CLpg");
  int page = -1;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), page);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || page < 0) return -1;
  return page;
}

// Set by the pre-routing handler and read by LogAccess(): both run on the thread that serves the
// request, so parallel requests keep their own start. The steady clock measures the duration, the
// system clock gives the logged time.
thread_local std::chrono::steady_clock::time_point request_started;
thread_local std::int64_t request_started_ms = 0;

std::int64_t EpochMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

DemoPortal::DemoPortal(PortalOptions options, DemoData data)
    : options_(std::move(options)),
      data_(std::move(data)),
      server_(std::make_unique<httplib::Server>()) {
  // Counts from data_, because the parameter `data` has been moved from. A grow_from above the
  // total is cut to it.
  std::size_t total = 0;
  for (const auto& page : data_.pages) total += page.size();
  shown_ = options_.grow_from < 0 ? static_cast<int>(total)
                                  : std::min(options_.grow_from, static_cast<int>(total));
  Route();
}

DemoPortal::~DemoPortal() {
  if (reserved_socket_ >= 0) ::close(reserved_socket_);
  if (access_log_ != nullptr) std::fclose(access_log_);
}

// Must come before Run(), which refuses to start while port_ is negative. A failure leaves port_
// at -1, and the destructor closes whatever was opened until then.
int DemoPortal::Bind() {
  if (!options_.access_log.empty()) {
    access_log_ = std::fopen(options_.access_log.c_str(), "a");
    if (access_log_ == nullptr) {
      error_ = "journal des accès impossible à ouvrir : " + options_.access_log + " : " +
               std::strerror(errno);
      return -1;
    }
  }
  bound_at_ = std::chrono::steady_clock::now();
  if (options_.listen_after_ms <= 0) {
    port_ = options_.port == 0 ? server_->bind_to_any_port(kHost)
                               : (server_->bind_to_port(kHost, options_.port) ? options_.port : -1);
    if (port_ < 0) error_ = "port indisponible : " + std::to_string(options_.port);
    return port_;
  }
  // A late start: hold the port with a socket that is bound but never listens, so
  // that connections are refused until the server takes the port over.
  reserved_socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(options_.port));
  ::inet_pton(AF_INET, kHost, &address.sin_addr);
  socklen_t length = sizeof address;
  const int one = 1;
  if (reserved_socket_ < 0 ||
      ::setsockopt(reserved_socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(reserved_socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(reserved_socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error_ = std::string("port indisponible : ") + std::strerror(errno);
    return -1;
  }
  // With port 0 the system chose the number and getsockname() put it into `address`; Run() must
  // later bind that same one.
  port_ = ntohs(address.sin_port);
  return port_;
}

bool DemoPortal::Run() {
  if (port_ < 0) return false;
  if (reserved_socket_ >= 0) {
    // Time already spent since Bind() counts: with listen_after_ms 2000 and Run() called 500 ms
    // later, 1500 ms remain.
    const auto listen_at = bound_at_ + std::chrono::milliseconds(options_.listen_after_ms);
    if (!SleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(
            listen_at - std::chrono::steady_clock::now()))) {
      return true;
    }
    ::close(reserved_socket_);
    reserved_socket_ = -1;
    if (!server_->bind_to_port(kHost, port_)) {
      error_ = "port repris par un autre programme : " + std::to_string(port_);
      return false;
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return true;
  }
  return server_->listen_after_bind();
}

// The flag is set under the mutex, so a sleeper cannot check it, miss the notification and then
// wait out its full time. A handler asleep on a slow page would otherwise hold its thread until
// the delay ends.
void DemoPortal::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  server_->stop();
}

// Waiting releases the mutex, so other requests go on during a slow page. A zero or negative
// duration returns at once with the state of the stop flag.
bool DemoPortal::SleepFor(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  stop_signal_.wait_for(lock, duration, [this] { return stopping_; });
  return !stopping_;
}

// Test and count happen under one lock, so with fault_times 2 two requests strike and a third is
// served, even when they arrive together. With 0 the count rises but sets no limit.
bool DemoPortal::Strike(int& done) {
  std::lock_guard lock(mutex_);
  if (options_.fault_times > 0 && done >= options_.fault_times) return false;
  ++done;
  return true;
}

int& DemoPortal::NoMarkersDone(int page) {
  std::lock_guard lock(mutex_);
  return no_markers_done_[page];  // a map's elements stay where they are
}

// An id is accepted only if it is in sessions_; a stale cookie is passed over, and a later one may
// still match. The mutex is locked here, so the caller must not hold it.
std::string DemoPortal::SessionOf(const httplib::Request& req) const {
  const std::string prefix = std::string(kCookieName) + "=";
  for (std::size_t k = 0; k < req.get_header_value_count("Cookie"); ++k) {
    const std::string header = req.get_header_value("Cookie", k);
    std::string_view cookies = header;
    while (!cookies.empty()) {
      const auto semicolon = cookies.find(';');
      std::string_view item = cookies.substr(0, semicolon);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      if (item.starts_with(prefix)) {
        std::string id(item.substr(prefix.size()));
        std::lock_guard lock(mutex_);
        if (sessions_.count(id) != 0) return id;
      }
      if (semicolon == std::string_view::npos) break;
      cookies.remove_prefix(semicolon + 1);
    }
  }
  return {};
}

void DemoPortal::Route() {
  auto& server = *server_;
  server.set_keep_alive_timeout(1);
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    request_started = std::chrono::steady_clock::now();
    request_started_ms = EpochMs();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_logger(
      [this](const httplib::Request& req, const httplib::Response& res) { LogAccess(req, res); });
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(HomePageHtml(false), kHtml);
  });
  server.Get("/aide.htm", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(InfoPageHtml("Aide"), kHtml);
  });
  server.Get("/contact.htm", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(InfoPageHtml("Contact"), kHtml);
  });
  server.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
    HandleLogin(req, res);
  });
  server.Get("/espace.htm", [this](const httplib::Request& req, httplib::Response& res) {
    if (SessionOf(req).empty()) return res.set_redirect("/");
    res.set_content(WelcomePageHtml(options_.login), kHtml);
  });
  server.Get("/logout", [this](const httplib::Request& req, httplib::Response& res) {
    // SessionOf() comes before the lock, because it takes the same mutex. Without a session the id
    // is empty and the erase finds nothing.
    const std::string id = SessionOf(req);
    std::lock_guard lock(mutex_);
    sessions_.erase(id);
    res.set_redirect("/");
  });
  server.Get("/clientliste.htm",
             [this](const httplib::Request& req, httplib::Response& res) { HandleList(req, res); });
}

void DemoPortal::HandleLogin(const httplib::Request& req, httplib::Response& res) {
  const bool ok = SameSecret(FormValue(req.body, "login"), options_.login) &&
                  SameSecret(FormValue(req.body, "password"), options_.password);
  if (!ok) {
    res.status = 401;
    res.set_content(HomePageHtml(true), kHtml);
    return;
  }
  const std::string id = NewSessionId();
  {
    std::lock_guard lock(mutex_);
    sessions_[id] = Session{};
  }
  res.set_header("Set-Cookie",
                 std::string(kCookieName) + "=" + id + "; Path=/; HttpOnly; SameSite=Lax");
  // 303 makes the browser follow with a GET, so that reloading the next page does not post the
  // password again.
  res.set_redirect("/espace.htm", 303);
}

// The order decides what a request sees when several faults name it: a lost session, the delay,
// the 500, then the page without markers. A slow page can still go on to answer 500. Walks and
// list requests are counted before the faults, so a request that ends in a fault counts too.
void DemoPortal::HandleList(const httplib::Request& req, httplib::Response& res) {
  const std::string id = SessionOf(req);
  if (id.empty()) return res.set_redirect("/");
  const int page = ListPageNumber(req);
  if (page < 0) {
    res.status = 400;
    res.set_content(InfoPageHtml("Page inconnue"), kHtml);
    return;
  }
  bool logged_out = false;
  bool later_walk = false;
  ListLook look;
  look.repeat_last = options_.repeat_last;
  look.dialogs = page == options_.dialogs_page;
  {
    std::lock_guard lock(mutex_);
    if (page == 0) ++walks_;
    // With reword_after 1, the first walk is normal and the second is reworded, along with the
    // numbered pages asked for after it, whatever the session.
    look.reworded = options_.reword_after >= 0 && walks_ > options_.reword_after;
    Session& session = sessions_[id];
    // Tested before list_requests goes up; otherwise a session's first request would already look
    // like a later walk.
    later_walk = page == 0 && session.list_requests > 0;
    ++session.list_requests;
    if (options_.logout_after >= 0 && session.list_requests > options_.logout_after &&
        (options_.fault_times == 0 || logouts_done_ < options_.fault_times)) {
      ++logouts_done_;
      logged_out = true;
    }
    // The session expired during the pause before this walk.
    if (later_walk && options_.drop_every_walks > 0 &&
        ++later_walks_ % options_.drop_every_walks == 0 &&
        (options_.fault_times == 0 || drops_done_ < options_.fault_times)) {
      // Reached at the 2nd, 4th and 6th later walk when drop_every_walks is 2, as long as
      // fault_times allows it. The count of later walks runs across sessions.
      ++drops_done_;
      logged_out = true;
    }
    if (logged_out) sessions_.erase(id);
  }
  if (logged_out) return res.set_redirect("/");
  if (page == options_.slow_page && Strike(slows_done_)) {
    if (!SleepFor(std::chrono::milliseconds(options_.delay_ms))) {
      res.status = 503;
      return;
    }
  }
  if (page == options_.fail_page && Strike(fails_done_)) {
    res.status = 500;
    res.set_content(ServerErrorHtml(), kHtml);
    return;
  }
  // With no_marker_page 3 and no_marker_run 2, pages 3 and 4 qualify. Subtracting rather than
  // adding keeps a very large run from overflowing.
  const bool in_no_marker_run = options_.no_marker_page >= 0 && page >= options_.no_marker_page &&
                                page - options_.no_marker_page < options_.no_marker_run;
  if (in_no_marker_run && Strike(NoMarkersDone(page))) {
    res.set_content(NoMarkerPageHtml(), kHtml);
    return;
  }
  res.set_content(ListPageNow(page, later_walk, look), kHtml);
}

// Without growth the pages come straight from data_, which does not change after construction and
// needs no lock. Otherwise the lock is held through the rendering, because another request may
// rebuild listed_.
std::string DemoPortal::ListPageNow(int page, bool later_walk, const ListLook& look) {
  if (options_.grow_from < 0) return ListPageHtml(data_, page, look);
  std::lock_guard lock(mutex_);
  std::vector<const Reservation*> all;
  for (const auto& listed : data_.pages) {
    for (const Reservation& r : listed) all.push_back(&r);
  }
  const int total = static_cast<int>(all.size());
  const int shown_before = shown_;
  if (options_.new_every_ms > 0) {
    const auto since_bind = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - bound_at_);
    // With grow_from 10 and new_every_ms 500, 1700 ms after Bind() gives 10 + 3 = 13. The sum is
    // cut to the total before it goes back to an int.
    const long long grown = options_.grow_from + since_bind.count() / options_.new_every_ms;
    shown_ = static_cast<int>(std::min<long long>(grown, total));
  } else if (later_walk && shown_ < total) {
    ++shown_;
  }
  if (listed_.pages.empty() || shown_ != shown_before) {
    // The data set lists its newest reservations first: the ones shown are the last
    // `shown_`, and each new one comes in at the top.
    listed_.pages.clear();
    const int per_page = options_.data.per_page;
    for (int i = total - shown_; i < total; ++i) {
      // Starts a page at each multiple of per_page. With 24 reservations, 10 shown and 8 per page,
      // i runs from 14 to 23: 14 to 21 make the first page, 22 and 23 the second.
      if ((i - (total - shown_)) % per_page == 0) listed_.pages.emplace_back();
      listed_.pages.back().push_back(*all[static_cast<std::size_t>(i)]);
    }
  }
  return ListPageHtml(listed_, page, look);
}

void DemoPortal::LogAccess(const httplib::Request& req, const httplib::Response& res) {
  if (access_log_ == nullptr) return;
  const double duration_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_started)
          .count();
  std::lock_guard lock(mutex_);
  // Only the method and the request target: a login's form body is never written.
  std::fprintf(access_log_, "%lld %s %s %d %.3f\n", static_cast<long long>(request_started_ms),
               req.method.c_str(), req.target.c_str(), res.status, duration_ms);
  std::fflush(access_log_);
}

}  // namespace kelvo::demo
