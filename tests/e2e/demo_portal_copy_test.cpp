// The demo portal seen through a real browser engine: the login form is reached by
// the program's four TAB presses, the text the program takes inside the engine is the
// select-all copy's byte for byte on every page the portal serves, and on the list
// pages it is what the page parser reads, record by record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <functional>
#include <thread>

#include "base/cp1252.h"
#include "extraction/memory_tree_control.h"
#include "extraction/reservation_parser.h"
#include "extraction/reservation_store.h"
#include "extraction/reservation_tree.h"
#include "platform/engine_page_text.h"
#include "tests/support/page_copy.h"
#include "tools/demo_portal/demo_portal.h"
#include "tools/demo_portal/portal_pages.h"

namespace kelvo {
// Failure messages show the fields, not the object's bytes.
void PrintTo(const ReservationRecord& r, std::ostream* out) {
  for (const auto* field :
       {&r.reservationNumber, &r.venue, &r.showTitle, &r.showDate, &r.showTime, &r.customerName,
        &r.quantities, &r.unitPrices, &r.bookingDate, &r.bookingTime}) {
    *out << "[" << Cp1252ToUtf8(*field) << "] ";
  }
}
}  // namespace kelvo

namespace kelvo::demo {
namespace {

constexpr int kTimeoutMs = 20000;
const QString kLogin = QStringLiteral("caisse");
// A non-ASCII character checks the typed text and the form encoding.
const QString kPassword = QStringLiteral("clé-démo 7");

// Runs the event loop until `done` or the time-out; true when done.
bool WaitFor(const std::function<bool()>& done, int timeout_ms = kTimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class DemoPortalCopyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PortalOptions options;
    options.login = kLogin.toStdString();
    options.password = kPassword.toStdString();
    // Enough reservations for every special case.
    options.data = {2, 9};
    data_ = new DemoData(MakeDemoData(options.data, LocalToday()));
    portal_ = new DemoPortal(options, *data_);
    port_ = portal_->Bind();
    ASSERT_GT(port_, 0) << portal_->Error();
    server_ = new std::thread([] { portal_->Run(); });

    profile_ = new QWebEngineProfile();  // off the record
    view_ = new QWebEngineView();
    view_->setPage(new QWebEnginePage(profile_, view_));
    QObject::connect(view_->page(), &QWebEnginePage::loadFinished, [](bool) { ++loads_finished_; });
    view_->resize(1000, 700);
    view_->show();
  }

  static void TearDownTestSuite() {
    delete view_;
    delete profile_;
    portal_->Stop();
    server_->join();
    delete server_;
    delete portal_;
    delete data_;
  }

  static QUrl Address(const QString& path) {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path));
  }

  // Loads `url` and waits for the end of the navigation (redirects included).
  static bool Load(const QUrl& url) {
    const int before = loads_finished_;
    view_->load(url);
    return WaitFor([before] { return loads_finished_ > before; });
  }

  static void PostKey(int key, const QString& text) {
    // The focus proxy is looked up anew for every key: it changes with the page.
    QWidget* target = view_->focusProxy();
    ASSERT_NE(target, nullptr);
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(target,
                                new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
  }

  static void Type(const QString& text) {
    for (const QChar c : text) PostKey(c.toUpper().unicode(), QString(c));
  }

  // Four TABs from the freshly loaded home page, the login, one TAB, the password,
  // Enter; returns once the answer to the form has loaded.
  static void LogInAsTheProgramDoes() {
    ASSERT_TRUE(Load(Address("/")));
    WaitFor([] { return false; }, 50);  // keys posted with the load event can be lost
    for (int i = 0; i < 4; ++i) PostKey(Qt::Key_Tab, "\t");
    Type(kLogin);
    PostKey(Qt::Key_Tab, "\t");
    Type(kPassword);
    const int before = loads_finished_;
    PostKey(Qt::Key_Return, "\r");
    ASSERT_TRUE(WaitFor([before] { return loads_finished_ > before; }));
  }

  // The text the program reads from the page shown, after checking that it is the
  // select-all copy's byte for byte.
  static std::optional<std::string> PageTextAsCopied() {
    EnginePageText reader(view_->page());
    reader.RequestPageText();
    if (!WaitFor([&reader] { return reader.PageTextArrived(); })) return std::nullopt;
    const PageText taken = reader.TakePageText();
    if (taken.outcome != PageText::Outcome::kRead) return std::nullopt;
    const std::optional<std::string> copied = testing::CopyPageText(*view_->page());
    EXPECT_TRUE(copied.has_value()) << "the copy never reached the clipboard";
    EXPECT_TRUE(copied == taken.text) << "copy:\n"
                                      << copied.value_or("") << "\nengine:\n"
                                      << taken.text;
    return taken.text;
  }

  static inline DemoData* data_ = nullptr;
  static inline DemoPortal* portal_ = nullptr;
  static inline std::thread* server_ = nullptr;
  static inline int port_ = -1;
  static inline QWebEngineProfile* profile_ = nullptr;
  static inline QWebEngineView* view_ = nullptr;
  static inline int loads_finished_ = 0;
};

TEST_F(DemoPortalCopyTest, ListNeedsTheLoginThatFourTabsFromTheHomePageReach) {
  // Without a session the list sends the browser back to the home page.
  ASSERT_TRUE(Load(Address("/clientliste.htm")));
  EXPECT_EQ(view_->url().path().toStdString(), "/");

  LogInAsTheProgramDoes();
  EXPECT_EQ(view_->url().path().toStdString(), "/espace.htm")
      << "the login was refused or not typed";
}

TEST_F(DemoPortalCopyTest, EveryOtherPageGivesTheBytesOfTheCopy) {
  ASSERT_TRUE(Load(Address("/")));
  ASSERT_TRUE(PageTextAsCopied().has_value());
  for (const char* path : {"/aide.htm", "/contact.htm", "/clientliste.htm?CLpg=abc"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(Load(Address(path)));
    ASSERT_TRUE(PageTextAsCopied().has_value());
  }
  LogInAsTheProgramDoes();
  ASSERT_TRUE(PageTextAsCopied().has_value());  // the welcome page
  // The pages of the portal's faults and a refused login, as it serves them.
  for (const std::string& html : {NoMarkerPageHtml(), ServerErrorHtml(), HomePageHtml(true)}) {
    const int before = loads_finished_;
    view_->setHtml(QString::fromStdString(html), Address("/"));
    ASSERT_TRUE(WaitFor([before] { return loads_finished_ > before; }));
    ASSERT_TRUE(PageTextAsCopied().has_value());
  }
}

TEST_F(DemoPortalCopyTest, EveryListPageCopiesAsTheParserReadsIt) {
  LogInAsTheProgramDoes();
  ASSERT_EQ(view_->url().path().toStdString(), "/espace.htm");
  ReservationStore store;
  MemoryTreeControl control;
  ReservationTree tree(control);
  std::size_t expected_rows = 0;
  for (int page = 0; page <= static_cast<int>(data_->pages.size()); ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const QString path = page == 0 ? QStringLiteral("/clientliste.htm")
                                   : QStringLiteral("/clientliste.htm?CLpg=%1").arg(page);
    ASSERT_TRUE(Load(Address(path)));
    const auto text = PageTextAsCopied();
    ASSERT_TRUE(text.has_value()) << "no text from the engine";

    if (page == static_cast<int>(data_->pages.size())) {
      EXPECT_NE(text->find("Aucune commande"), std::string::npos) << *text;
      EXPECT_EQ(text->find("Heure R\xE9sa "), std::string::npos);
      break;
    }
    EXPECT_EQ(text->find("Aucune commande"), std::string::npos);
    ExtractReservations(*text, store, tree);
    const auto& reservations = data_->pages[static_cast<std::size_t>(page)];
    ASSERT_EQ(store.ReservationCount(), expected_rows + reservations.size()) << *text;
    for (const Reservation& r : reservations) {
      EXPECT_EQ(store.Row(expected_rows), ExpectedRecord(r)) << "reservation " << r.number;
      ++expected_rows;
    }
  }
}

}  // namespace
}  // namespace kelvo::demo
