// The browser pane and the cycle timer of the running program, for
// real: a browser engine offscreen against an HTTP server on 127.0.0.1 started here.
#include "platform/explorer1.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QtTest/QTest>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/qt_cycle_timer.h"
#include "platform/qt_text.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

// A ceiling, not a delay: the waits that take it return as soon as their condition holds, so the
// 30 seconds are spent only when something never arrives.
constexpr int kPageTimeoutMs = 30000;

// The order of the focusable elements matters to the tests: link, select, recherche, login, mdp,
// button. Four Tabs from the top reach login; a new focusable element before it would shift the
// counts in several tests.
constexpr char kLoginPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Accueil</title></head><body>
<a href="/aide">Aide</a>
<form method="post" action="/login" accept-charset="utf-8">
  <select name="langue"><option>fr</option></select>
  <input name="recherche">
  <input name="login">
  <input type="password" name="mdp">
  <button type="submit">Connexion</button>
</form>
</body></html>)";

// Each part serves the copy test: consecutive lines for the CR LF ends, é and € for the conversion
// to Windows-1252, a table row for the tab between cells, an input to hold the focus, and a last
// line to show that the copy reaches the end.
constexpr char kListPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Liste</title></head><body>
<div>Ligne un</div>
<div>Ligne deux é €</div>
<table><tr><td>A1</td><td>B1</td></tr></table>
<input id="champ" value="valeur">
<div>Fin de page</div>
</body></html>)";

// The portal stand-in: a login form, the page after it, a list page. A page that
// takes keys shows some text besides its fields: on a page that shows nothing else, the
// engine may drop the keys posted in the first tenth of a second after its load.
class LocalPortal {
 public:
  LocalPortal() {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kLoginPage, "text/html; charset=utf-8");
    });
    server_.Get("/liste", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kListPage, "text/html; charset=utf-8");
    });
    server_.Get("/503", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content("<html><body><h1>503 Service Temporarily Unavailable</h1></body></html>",
                      "text/html");
    });
    server_.Get("/ailleurs", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(port_) + "/liste");
    });
    // A look-alike login form that reports every key press it sees.
    server_.Get("/espion", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><script>document.addEventListener('keydown', function (e) {"
          " new Image().src = '/touche?k=' + e.key; }, true);</script></head><body>"
          "<a href=/a>a</a> <a href=/b>b</a> <a href=/c>c</a><input name=login>"
          "<input type=password name=mdp></body></html>",
          "text/html; charset=utf-8");
    });
    server_.Get("/touche", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      spied_keys_.push_back(req.get_param_value("k"));
      res.status = 204;
    });
    // A login form with a checkbox and buttons before its login field.
    server_.Get("/cases", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><body><input type=checkbox name=rester><input type=button value=Aide>"
          "<input type=submit value=Go><input name=login><input type=password name=mdp>"
          "</body></html>",
          "text/html; charset=utf-8");
    });
    // Dialogs that would wait for a person.
    server_.Get("/dialogues", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><meta charset=utf-8><script>"
          "var r = [];"
          "alert('Maintenance ce soir \u00e0 22 h,\\n merci');"
          "alert('x'.repeat(150) + 'y'.repeat(150));"
          "r.push(confirm('Continuer ?') ? 'oui' : 'non');"
          "var p = prompt('Votre code ?', '1234');"
          "r.push(p === null ? 'annule' : p);"
          "document.title = r.join(',');"
          "</script></head><body>Fin</body></html>",
          "text/html; charset=utf-8");
    });
    server_.Get("/quitter", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><head><script>window.addEventListener('beforeunload', function (e) {"
          " e.preventDefault(); e.returnValue = 'Vraiment ?'; return 'Vraiment ?'; });"
          "</script></head><body>Saisie <input name=champ></body></html>",
          "text/html; charset=utf-8");
    });
    // A login form whose script shows what was typed when it is sent.
    server_.Get("/montre-saisie", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><body>Connexion<form onsubmit=\"alert(this.login.value + ' ' + this.mdp.value);"
          " confirm(this.mdp.value); prompt(this.mdp.value); return false\">"
          "<input name=login><input type=password name=mdp><input "
          "type=submit></form></body></html>",
          "text/html; charset=utf-8");
    });
    server_.Get("/fichier", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><input type=file name=piece></body></html>",
                      "text/html; charset=utf-8");
    });
    // A login page that sends itself to another origin (localhost is not 127.0.0.1)
    // a moment after it has loaded, and one whose form posts there.
    server_.Get("/partante", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><body><input name=login><script>setTimeout(function () {"
          " location.href = 'http://localhost:" +
              std::to_string(port_) + "/liste'; }, 300);</script></body></html>",
          "text/html; charset=utf-8");
    });
    server_.Get("/formulaire-ailleurs", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<html><body><form method=post action='http://localhost:" + std::to_string(port_) +
              "/login'><input name=login><input type=password "
              "name=mdp><button type=submit>OK</button></form></body></html>",
          "text/html; charset=utf-8");
    });
    // The same form sent with GET, and into a frame of the page: the fields go in the
    // address, or to the frame.
    server_.Get(
        "/formulaire-get-ailleurs", [this](const httplib::Request&, httplib::Response& res) {
          res.set_content("<html><body><form method=get action='http://caisse:cle@localhost:" +
                              std::to_string(port_) +
                              "/recu#ancre'>Connexion <input name=login><input type=password "
                              "name=mdp><button>OK</button>"
                              "</form></body></html>",
                          "text/html; charset=utf-8");
        });
    // ?vers=ici: the form goes to the portal; ?cadre=vide: its frame holds no page yet;
    // ?tiers: the page holds a frame of another origin too.
    server_.Get("/formulaire-cadre", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string other = "http://localhost:" + std::to_string(port_);
      const std::string action =
          req.get_param_value("vers") == "ici" ? "/login?cadre" : other + "/login";
      const std::string frame = req.get_param_value("cadre") == "vide"
                                    ? "<iframe name=cadre></iframe>"
                                    : "<iframe name=cadre src=/liste></iframe>";
      const std::string third_party =
          req.has_param("tiers") ? "<iframe src='" + other + "/tiers'></iframe>" : "";
      res.set_content("<html><body><form method=post target=cadre action='" + action +
                          "'>Connexion <input name=login><input type=password name=mdp>"
                          "<button>OK</button></form>" +
                          frame + third_party + "</body></html>",
                      "text/html; charset=utf-8");
    });
    // A frame of another origin that reloads itself without end (a banner, a widget).
    server_.Get("/tiers", [this](const httplib::Request&, httplib::Response& res) {
      ++third_party_loads_;
      res.set_content(
          "<html><body>pub<script>setTimeout(function () { location.reload(); }, 100);"
          "</script></body></html>",
          "text/html; charset=utf-8");
    });
    server_.Get("/recu", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>Re\u00e7u</body></html>", "text/html; charset=utf-8");
    });
    // Every request the portal and "the other origin" receive, for a secret to be
    // looked for.
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      std::lock_guard lock(mutex_);
      requests_.push_back(req.target + " " + req.body);
    });
    server_.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        posted_login_ = req.get_param_value("login");
        posted_password_ = req.get_param_value("mdp");
      }
      // The page after the login holds a frame of another origin (not when it is shown
      // in a frame of the login page).
      const std::string third_party =
          req.has_param("cadre")
              ? ""
              : "<iframe src='http://localhost:" + std::to_string(port_) + "/tiers'></iframe>";
      res.set_content("<html><body>Bienvenue" + third_party + "</body></html>",
                      "text/html; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LocalPortal() {
    server_.stop();
    thread_.join();
  }
  std::string Address(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::pair<std::string, std::string> Posted() {
    std::lock_guard lock(mutex_);
    return {posted_login_, posted_password_};
  }
  std::vector<std::string> SpiedKeys() {
    std::lock_guard lock(mutex_);
    return spied_keys_;
  }
  // Whether any request received so far holds `text`.
  bool Received(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const std::string& request : requests_) {
      if (request.find(text) != std::string::npos) return true;
    }
    return false;
  }
  int ThirdPartyLoads() const { return third_party_loads_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string posted_login_, posted_password_;
  std::vector<std::string> spied_keys_;
  std::vector<std::string> requests_;
  std::atomic<int> third_party_loads_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which asks the kernel for a free one. getsockname
  // then reads back the chosen number, and closing the socket leaves it without a listener.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// runJavaScript returns at once and its callback comes through the event loop, which qWaitFor
// keeps running. If the wait expires, a failure naming the script is recorded and an invalid
// QVariant is returned; ASSERT can't be used in a function that returns a value.
QVariant Evaluate(CExplorer1& browser, const QString& script) {
  QVariant result;
  bool done = false;
  browser.page()->runJavaScript(script, [&](const QVariant& value) {
    result = value;
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kPageTimeoutMs)) << script.toStdString();
  return result;
}

// Waits until `script` gives `expected`; returns the last value seen.
QVariant WaitForValue(CExplorer1& browser, const QString& script, const QVariant& expected) {
  // Posted keys take effect in the page some time later, so one reading could be too early. A
  // value never reached is not a failure here: the last one is returned, and the caller's
  // EXPECT_EQ then prints what the page really held.
  QVariant value;
  [[maybe_unused]] const bool reached = QTest::qWaitFor(
      [&] { return (value = Evaluate(browser, script)) == expected; }, kPageTimeoutMs);
  return value;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_.resize(900, 700);
    browser_.show();
    // The keys go to a widget that the pane lacks until it has been shown, so tests that press
    // keys depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser_));
  }
  // Navigates and waits for the navigation event; its argument.
  bool Load(const std::string& address) {
    // The spy is connected before Navigate, so an event emitted during the call would be counted
    // too.
    QSignalSpy done(&browser_, &CExplorer1::NavigateComplete2);
    browser_.Navigate(address);
    if (!done.wait(kPageTimeoutMs)) {
      // A timeout also returns false, like a refused navigation. The explicit failure keeps
      // EXPECT_FALSE(Load(...)) from passing when no event came at all.
      ADD_FAILURE() << "no navigation event for " << address;
      return false;
    }
    // As the cycle does, let one tick pass before the keys.
    QTest::qWait(100);
    return done.takeFirst().at(0).toBool();
  }

  // As the login does: `tabs` TABs, the login, a TAB, the password (Windows-1252);
  // waits until the field focused holds the password.
  void TypeLogin(int tabs, const std::string& login, const std::string& password) {
    for (int i = 0; i < tabs; ++i) browser_.PressKey(kVkTab);
    browser_.TypeText(login);
    browser_.PressKey(kVkTab);
    browser_.TypeText(password);
    const QString typed = FromCp1252(password);
    EXPECT_EQ(WaitForValue(browser_, "document.activeElement.value", typed), typed);
  }

  static inline LocalPortal* portal_ = nullptr;
  static void SetUpTestSuite() { portal_ = new LocalPortal; }
  static void TearDownTestSuite() {
    // Deleting the portal stops the server and joins its thread.
    delete portal_;
    portal_ = nullptr;
  }

  CExplorer1 browser_;
};

TEST_F(BrowserTest, EveryNavigationEndsWithTheEventRefusedOnesWithFalse) {
  // A pane never shown has no widget to take keys yet: they are dropped.
  {
    CExplorer1 hidden;
    EXPECT_EQ(hidden.focusProxy(), nullptr);
    hidden.PressKey(kVkTab);
    hidden.TypeText("abc");
  }

  // The refused load stands between two good ones, so the last line also shows that the pane still
  // navigates after a failure.
  EXPECT_TRUE(Load(portal_->Address("/")));
  EXPECT_FALSE(Load("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"));
  EXPECT_TRUE(Load(portal_->Address("/liste")));
}

TEST_F(BrowserTest, TabsReachTheLoginFieldAndTypedTextAndEnterSubmitTheForm) {
  ASSERT_TRUE(Load(portal_->Address("/")));
  // Link, select, recherche, login: the fourth Tab lands on the login field.
  for (int i = 0; i < 4; ++i) browser_.PressKey(kVkTab);
  EXPECT_EQ(WaitForValue(browser_, "document.activeElement.name", "login"), "login");

  // Windows-1252: é is 0xE9, € is 0x80; 8 is Backspace, which takes the "x" back.
  browser_.TypeText("Zo\xE9x\x08 12\x80");
  EXPECT_EQ(WaitForValue(browser_, "document.activeElement.value", QString::fromUtf8("Zoé 12€")),
            QString::fromUtf8("Zoé 12€"));

  browser_.PressKey(kVkTab);
  browser_.TypeText("s\xE9same");
  EXPECT_EQ(WaitForValue(browser_, "document.activeElement.name", "mdp"), "mdp");

  // Enter starts this navigation, not Navigate, so the test needs its own spy, made before the key
  // is pressed.
  QSignalSpy done(&browser_, &CExplorer1::NavigateComplete2);
  browser_.PressKey(kVkReturn);
  ASSERT_TRUE(done.wait(kPageTimeoutMs)) << "Enter did not submit the form";
  // The text was typed as Windows-1252 bytes, but the form posts UTF-8, as its accept-charset
  // asks. The expected strings are therefore plain UTF-8 literals.
  EXPECT_EQ(portal_->Posted(), std::make_pair(std::string("Zoé 12€"), std::string("sésame")));
}

TEST_F(BrowserTest, LastLoadTellsAPageFromAnErrorPageAndNamesTheAddressShown) {
  struct Case {
    std::string address;
    PageLoad::Outcome outcome;
    // 0 both for a page that loaded and for a failure without any HTTP answer, such as a refused
    // connection or an unknown host; `outcome` tells the two apart.
    int http_status;
    std::string shown;  // the address reported
  };
  // Taken once and used for both the address and the expected one, since two calls to ClosedPort
  // could give two different ports.
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  const Case cases[] = {
      {portal_->Address("/"), PageLoad::Outcome::kLoaded, 0, portal_->Address("/")},
      {portal_->Address("/503"), PageLoad::Outcome::kFailed, 503, portal_->Address("/503")},
      {portal_->Address("/absente"), PageLoad::Outcome::kFailed, 404, portal_->Address("/absente")},
      {refused, PageLoad::Outcome::kFailed, 0, refused},
      {"http://portail.invalid/", PageLoad::Outcome::kFailed, 0, "http://portail.invalid/"},
      // A redirect: the address the page ended at.
      {portal_->Address("/ailleurs"), PageLoad::Outcome::kLoaded, 0,
       "http://localhost:" + portal_->Address("/liste").substr(17)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // The returned bool is ignored because some of these loads must fail; LastLoad() is what is
    // checked.
    Load(c.address);
    const PageLoad load = browser_.LastLoad();
    EXPECT_EQ(load.outcome, c.outcome);
    EXPECT_EQ(load.http_status, c.http_status);
    EXPECT_EQ(load.address, c.shown);
  }
}

TEST_F(BrowserTest, FocusedFieldIsAnsweredAfterThePostedKeysAndForgottenByANavigation) {
  using Kind = FocusedField::Kind;
  // The answer arrives later, through the event loop. Asking repeatedly works only if a new
  // question drops the previous answer; otherwise has_value() would be true at once with the field
  // focused before the last Tab.
  const auto ask = [&] {
    browser_.AskFocusedField();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return browser_.FocusedFieldAnswer().has_value(); }, kPageTimeoutMs));
    return browser_.FocusedFieldAnswer().value_or(FocusedField{});
  };
  ASSERT_TRUE(Load(portal_->Address("/")));
  // Nothing focused yet, then the select, the search field, the login, the password.
  EXPECT_EQ(ask().kind, Kind::kOther);
  // In page order: the link and the select are kOther, recherche and login kText, mdp kPassword,
  // the submit button kOther.
  const Kind after_each_tab[] = {Kind::kOther, Kind::kOther,    Kind::kText,
                                 Kind::kText,  Kind::kPassword, Kind::kOther};
  // The question follows the Tab with no wait between them, so a right answer shows that it was
  // evaluated after the key had moved the focus.
  for (const Kind expected : after_each_tab) {
    browser_.PressKey(kVkTab);
    const FocusedField field = ask();
    EXPECT_EQ(field.kind, expected);
    EXPECT_EQ(field.address, portal_->Address("/"));
  }

  // A question still unanswered when the page is left is never answered.
  browser_.AskFocusedField();
  // The test runs no event loop between the question and the navigation, so the question is still
  // open when the page is left.
  QSignalSpy done(&browser_, &CExplorer1::NavigateComplete2);
  browser_.Navigate(portal_->Address("/liste"));
  ASSERT_TRUE(done.wait(kPageTimeoutMs));
  // An answer that must not come can't be waited for; this gives a late one time to arrive before
  // the check.
  QTest::qWait(200);
  EXPECT_EQ(browser_.FocusedFieldAnswer(), std::nullopt);
}

TEST_F(BrowserTest, NeitherACheckboxNorAButtonBeforeTheLoginFieldIsATextField) {
  using Kind = FocusedField::Kind;
  ASSERT_TRUE(Load(portal_->Address("/cases")));
  // All five controls are input elements, so the tag alone can't decide the kind: checkbox, button
  // and submit must give kOther, login kText, and mdp kPassword.
  const Kind after_each_tab[] = {Kind::kOther, Kind::kOther, Kind::kOther, Kind::kText,
                                 Kind::kPassword};
  for (const Kind expected : after_each_tab) {
    browser_.PressKey(kVkTab);
    browser_.AskFocusedField();
    // ASSERT rather than EXPECT, because the next statement dereferences the optional.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return browser_.FocusedFieldAnswer().has_value(); }, kPageTimeoutMs));
    EXPECT_EQ(browser_.FocusedFieldAnswer()->kind, expected);
  }
}

// The activity lines the pane writes, without their time.
struct ActivityLines final : LogView {
  // Keeps what follows the first " : ", so "12:00:00 01/02/2026 : fait" becomes "fait". The line
  // must contain that separator. The text stays in Windows-1252, and lines of other panes are
  // ignored.
  void LineAppended(LogPane pane, std::string_view line, const std::string&) override {
    if (pane == LogPane::kActivity) lines.emplace_back(line.substr(line.find(" : ") + 3));
  }
  void Cleared(LogPane) override {}
  std::vector<std::string> lines;
};

TEST_F(BrowserTest, NoDialogOfThePageWaitsForAPersonEachIsAnsweredAndTold) {
  Logs logs;
  ActivityLines told;
  const Subscription link = logs.AddView(told);
  browser_.SetDialogLog(&logs);

  // Alerts dismissed, confirm answered no, prompt cancelled: the page goes on to its end.
  ASSERT_TRUE(Load(portal_->Address("/dialogues")));
  EXPECT_EQ(WaitForValue(browser_, "document.title", "non,annule"), "non,annule");
  EXPECT_EQ(told.lines,
            (std::vector<std::string>{
                "le portail affiche une alerte, ferm\xE9"
                "e : \xAB Maintenance ce soir \xE0 22 "
                "h, merci \xBB",
                "le portail affiche une alerte, ferm\xE9"
                "e : \xAB " +
                    std::string(150, 'x') + std::string(47, 'y') + "... \xBB",
                "le portail demande une confirmation, r\xE9ponse : non : \xAB Continuer ? \xBB",
                "le portail demande une saisie, annul\xE9"
                "e : \xAB Votre code ? \xBB"}));

  // A page that asks before it is left never holds the next navigation. The engine
  // asks only once the page has had input (as the login's keys are): then the answer
  // is "leave".
  told.lines.clear();
  ASSERT_TRUE(Load(portal_->Address("/quitter")));
  browser_.PressKey(kVkTab);
  browser_.TypeText("modifi\xE9");
  EXPECT_EQ(WaitForValue(browser_, "document.activeElement.value", QString::fromUtf8("modifié")),
            QString::fromUtf8("modifié"));
  EXPECT_TRUE(Load(portal_->Address("/liste")));
  EXPECT_EQ(browser_.url().toString().toStdString(), portal_->Address("/liste"));
  EXPECT_EQ(told.lines, std::vector<std::string>{
                            "le portail demande s'il faut quitter sa page, r\xE9ponse : quitter"});

  // While the page typed into is shown, a dialog's text may hold the fields typed:
  // it is left out.
  told.lines.clear();
  ASSERT_TRUE(Load(portal_->Address("/montre-saisie")));
  browser_.GuardLogin(portal_->Address("/"));
  TypeLogin(1, "caisse", "SECRET-DANS-LA-BOITE");
  browser_.PressKey(kVkReturn);
  EXPECT_TRUE(QTest::qWaitFor([&] { return told.lines.size() == 3; }, kPageTimeoutMs));
  EXPECT_EQ(told.lines,
            (std::vector<std::string>{
                "le portail affiche une alerte, ferm\xE9"
                "e (texte non repris pendant la connexion)",
                "le portail demande une confirmation, r\xE9ponse : non (texte non repris "
                "pendant la connexion)",
                "le portail demande une saisie, annul\xE9"
                "e (texte non repris pendant la connexion)"}));
  browser_.LiftLoginGuard();

  // A file chooser is cancelled.
  told.lines.clear();
  ASSERT_TRUE(Load(portal_->Address("/fichier")));
  browser_.PressKey(kVkTab);
  EXPECT_EQ(WaitForValue(browser_, "document.activeElement.name", "piece"), "piece");
  browser_.TypeText(" ");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !told.lines.empty(); }, kPageTimeoutMs));
  EXPECT_EQ(told.lines, std::vector<std::string>{"le portail demande un fichier, choix annul\xE9"});
  EXPECT_EQ(Evaluate(browser_, "document.querySelector('input').files.length"), 0);
  browser_.SetDialogLog(nullptr);
}

TEST_F(BrowserTest, KeysPostedAfterALoadReachTheNewPageNeverThePageLeft) {
  // Another origin ("localhost") first, then the portal's page: the engine swaps the
  // widget that takes the keys.
  const std::string other = "http://localhost:" + portal_->Address("/espion").substr(17);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(Load(other));
    ASSERT_TRUE(Load(portal_->Address("/")));
    // Keys, text and question are posted in a row with no wait between them. A key delivered to
    // the page being left would be missing here: the focus would stop short of login, or "zq"
    // would be incomplete.
    for (int i = 0; i < 4; ++i) browser_.PressKey(kVkTab);
    browser_.TypeText("zq");
    browser_.AskFocusedField();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return browser_.FocusedFieldAnswer().has_value(); }, kPageTimeoutMs));
    EXPECT_EQ(browser_.FocusedFieldAnswer()->address, portal_->Address("/"));
    // One reading is enough, without polling: the answer to the question has come, and the
    // question was posted after the text.
    EXPECT_EQ(Evaluate(browser_, "document.activeElement.value").toString(), "zq");
  }
  // Leaves time for key reports still on their way to /touche to reach the portal before the list
  // is read.
  QTest::qWait(500);
  // The engine itself hands the page it leaves a TAB when the widgets are swapped;
  // nothing the program posted ever reaches it.
  for (const std::string& key : portal_->SpiedKeys()) EXPECT_EQ(key, "Tab");
}

TEST_F(BrowserTest, DuringTheLoginThePageIsNeverCarriedToAnotherOrigin) {
  const std::string home = portal_->Address("/");
  const std::string elsewhere = "http://localhost:" + portal_->Address("/liste").substr(17);
  const std::string other_origin = elsewhere.substr(0, elsewhere.find("/liste"));
  // A script that navigates the page away after the check; a frame of another origin
  // that navigates itself while the page typed into is shown.
  for (const char* page : {"/partante", "/formulaire-cadre?tiers"}) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(Load(portal_->Address(page)));
    browser_.GuardLogin(home);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return browser_.RefusedNavigation().has_value(); }, kPageTimeoutMs));
    EXPECT_EQ(browser_.RefusedNavigation(), other_origin);
    QTest::qWait(300);
    EXPECT_EQ(browser_.url().toString().toStdString(), portal_->Address(page));
  }
  // A form sent to another origin, whatever way: only the origin refused is told,
  // never the address, which holds the fields typed (and here a user part).
  Logs logs;
  ActivityLines told;
  const Subscription link = logs.AddView(told);
  browser_.SetDialogLog(&logs);
  const char* const pages[] = {"/formulaire-ailleurs", "/formulaire-get-ailleurs",
                               "/formulaire-cadre", "/formulaire-cadre?cadre=vide"};
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    const std::string secret = "SECRET" + std::to_string(&page - pages);
    ASSERT_TRUE(Load(portal_->Address(page)));
    browser_.GuardLogin(home);
    TypeLogin(1, "caisse", secret);
    QSignalSpy done(&browser_, &CExplorer1::NavigateComplete2);
    browser_.PressKey(kVkReturn);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return browser_.RefusedNavigation().has_value(); }, kPageTimeoutMs));
    EXPECT_EQ(browser_.RefusedNavigation(), other_origin);
    QTest::qWait(300);
    // A navigation refused never started: no event, and the last load is the page's.
    EXPECT_EQ(done.count(), 0);
    EXPECT_EQ(browser_.LastLoad().address, portal_->Address(page));
    browser_.AskFocusedField();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return browser_.FocusedFieldAnswer().has_value(); }, kPageTimeoutMs));
    std::vector<std::string> handed = told.lines;
    handed.push_back(browser_.RefusedNavigation().value_or(""));
    handed.push_back(browser_.LastLoad().address);
    handed.push_back(browser_.FocusedFieldAnswer()->address);
    for (const std::string& text : handed) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
      EXPECT_EQ(text.find("caisse"), std::string::npos) << text;
    }
    EXPECT_FALSE(portal_->Received(secret)) << "the form was sent elsewhere";
  }
  browser_.SetDialogLog(nullptr);
  {
    SCOPED_TRACE("a form sent into a frame of the portal goes through");
    ASSERT_TRUE(Load(portal_->Address("/formulaire-cadre?vers=ici")));
    browser_.GuardLogin(home);
    TypeLogin(1, "caisse", "dans-le-cadre");
    browser_.PressKey(kVkReturn);
    EXPECT_TRUE(QTest::qWaitFor([&] { return portal_->Posted().second == "dans-le-cadre"; },
                                kPageTimeoutMs));
    QTest::qWait(300);
    EXPECT_EQ(browser_.RefusedNavigation(), std::nullopt);
  }
  {
    SCOPED_TRACE("the form's own post to the portal goes through, the next page's frames load");
    ASSERT_TRUE(Load(home));
    browser_.GuardLogin(home);
    TypeLogin(4, "caisse", "s\xE9same");
    QSignalSpy done(&browser_, &CExplorer1::NavigateComplete2);
    const int third_party_loads = portal_->ThirdPartyLoads();
    browser_.PressKey(kVkReturn);
    ASSERT_TRUE(done.wait(kPageTimeoutMs));
    EXPECT_EQ(portal_->Posted(), std::make_pair(std::string("caisse"), std::string("sésame")));
    // The frame of another origin reloads itself several times, still under the guard.
    EXPECT_TRUE(QTest::qWaitFor([&] { return portal_->ThirdPartyLoads() >= third_party_loads + 3; },
                                kPageTimeoutMs));
    EXPECT_EQ(browser_.RefusedNavigation(), std::nullopt);
  }
  {
    SCOPED_TRACE("without the guard, or once lifted, the page goes where it goes");
    ASSERT_TRUE(Load(portal_->Address("/partante")));
    browser_.GuardLogin(home);
    browser_.LiftLoginGuard();
    QSignalSpy done(&browser_, &CExplorer1::NavigateComplete2);
    ASSERT_TRUE(done.wait(kPageTimeoutMs));
    EXPECT_EQ(browser_.url().toString().toStdString(), elsewhere);
  }
}

TEST(CycleTimer, TicksDoNotPileUpAndStoppingDiscardsADueTick) {
  QtCycleTimer timer;
  int ticks = 0;
  QObject::connect(&timer, &QtCycleTimer::Tick, [&] { ++ticks; });

  // Six periods pass while the thread is busy: one tick, not six.
  timer.Start(50ms);
  // Sleeping runs no event loop, so the due ticks can't be delivered until processEvents is
  // called.
  std::this_thread::sleep_for(300ms);
  QCoreApplication::processEvents();
  EXPECT_EQ(ticks, 1);

  // A tick due when the pause begins never comes.
  ticks = 0;
  // Twice the 50 ms period, so a tick is due but undelivered when Stop() is called.
  std::this_thread::sleep_for(100ms);
  timer.Stop();
  // With a period of five minutes, a tick counted below could only be left over from the earlier
  // start.
  timer.Start(300000ms);
  QCoreApplication::processEvents();
  // Three of the old 50 ms periods, enough to show that the old rhythm does not go on after the
  // restart.
  QTest::qWait(150);
  EXPECT_EQ(ticks, 0);
  EXPECT_TRUE(timer.IsActive());
  EXPECT_EQ(timer.Period(), 300000ms);
}

}  // namespace
}  // namespace kelvo
