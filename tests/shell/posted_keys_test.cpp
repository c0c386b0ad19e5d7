// The keys the program posts to the portal's page, on pages that take none of them:
// the real main window with its real browser pane, offscreen, against pages in the
// shapes real servers give during an outage. An unused TAB must not move the focus
// out of the browser pane and an unused Enter or Escape must not close the window;
// a person's TAB still moves the focus on.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <thread>

#include "platform/explorer1.h"
#include "shell/kelvo2_dlg.h"
#include "tests/shell/modal_helpers.h"
#include "tests/support/memory_settings.h"

namespace kelvo {
namespace {

using testing::WhenModal;

// What nginx answers while an upstream is down for maintenance.
constexpr char kNginx503[] =
    "<html>\r\n<head><title>503 Service Temporarily Unavailable</title></head>\r\n<body>\r\n"
    "<center><h1>503 Service Temporarily Unavailable</h1></center>\r\n"
    "<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";

// A static maintenance page: no link, no field.
constexpr char kMaintenance[] =
    "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Maintenance</title>"
    "</head><body><h1>Maintenance</h1><p>Le site est en maintenance. Merci de revenir plus "
    "tard.</p></body></html>";

class OutageServer {
 public:
  OutageServer() {
    server_.Get("/503", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_header("Server", "nginx");
      res.set_content(kNginx503, "text/html");
    });
    server_.Get("/maintenance", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kMaintenance, "text/html; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~OutageServer() {
    server_.stop();
    thread_.join();
  }
  std::string Address(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

bool FocusInBrowser(Ckelvo2Dlg& window) {
  QWidget* focus = QApplication::focusWidget();
  return focus == &window.Browser() || window.Browser().isAncestorOf(focus);
}

TEST(PostedKeys, NeverMoveTheFocusOutOfTheBrowserNorCloseTheWindow) {
  OutageServer server;
  const std::string pages[] = {server.Address("/503"), server.Address("/maintenance"),
                               "http://127.0.0.1:9/"};
  for (const std::string& address : pages) {
    SCOPED_TRACE(address);
    Logs logs{[] { return std::optional<std::tm>(); }};
    kelvo::testing::MemorySettings settings;
    Ckelvo2Dlg window(logs, settings.settings);
    bool still_open = false;
    bool focus_kept = false;
    bool person_moved_focus = false;
    WhenModal<Ckelvo2Dlg>([&](Ckelvo2Dlg& shown) {
      CExplorer1& browser = shown.Browser();
      QSignalSpy loaded(&browser, &CExplorer1::NavigateComplete2);
      // Another origin first: the engine swaps its widgets between the two pages.
      browser.Navigate("http://localhost" + server.Address("/maintenance").substr(16));
      ASSERT_TRUE(loaded.wait(30000)) << "the page did not load";
      browser.Navigate(address);
      ASSERT_TRUE(loaded.wait(30000)) << "the page did not load";
      QTest::qWait(100);
      QTest::qWait(100);
      // What a login posts, several times over, with an Escape typed as part of a text.
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) browser.PressKey(kVkTab);
        browser.TypeText("caisse");
        browser.PressKey(kVkTab);
        browser.TypeText(
            "m\x1b"
            "dp");
        browser.PressKey(kVkReturn);
        QTest::qWait(300);
      }
      QTest::qWait(1000);
      still_open = shown.isVisible();
      focus_kept = FocusInBrowser(shown);
      // A person's TAB, which the page does not take either, moves on to the next pane.
      QTest::keyClick(browser.focusProxy(), Qt::Key_Tab);
      person_moved_focus = QTest::qWaitFor([&] { return !FocusInBrowser(shown); }, 5000);
      shown.done(42);
    });
    EXPECT_EQ(window.DoModal(), 42) << "the window was closed by a posted key";
    EXPECT_TRUE(person_moved_focus);
    EXPECT_TRUE(still_open);
    EXPECT_TRUE(focus_kept) << "a posted TAB moved the focus out of the browser pane";
  }
}

}  // namespace
}  // namespace kelvo
