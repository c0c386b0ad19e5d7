// The page's text taken inside the browser engine, against what a select-all and copy
// of the same page puts on the clipboard (tests/support/page_copy.h): byte for byte on
// a table of pages, offscreen, served by an HTTP server on 127.0.0.1.
#include "platform/engine_page_text.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <map>
#include <mutex>
#include <thread>

#include "tests/support/page_copy.h"

namespace kelvo {
namespace {

// Longest time a single wait may take, not a delay: QTest::qWaitFor and QSignalSpy::wait return as
// soon as what they wait for has happened, so only a failing run costs the full minute.
constexpr int kTimeoutMs = 60000;

// `html` is the body alone, since PageServer adds the document around it. It is UTF-8, while
// `holds` and `lacks` are compared with the text taken and so are Windows-1252: é is C3 A9 in the
// first and E9 in the other two.
struct PageCase {
  const char* name;
  std::string html;
  // Bytes the text must hold, and bytes it must not: the comparison alone would pass
  // on two texts that are wrong the same way.
  std::string holds;
  // Empty means there is nothing to look for, and the test then skips the check.
  std::string lacks;
};

// Builds 5000 rows numbered from 0. The case that uses it looks for the row of 4999, the last one,
// so a text cut short anywhere before its end fails.
std::string LongPage() {
  std::string rows;
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    // The row of 7 should read "7, tab, Spectacle n°7 été, tab, place 7, tab, Client 7, tab,
    // 18.50": the image counts through its alt text, and the no-break space comes out as a plain
    // one.
    rows += "<tr><td>" + n + "</td><td>Spectacle n\xC2\xB0" + n +
            "&nbsp;\xC3\xA9t\xC3\xA9</td><td><img alt=\"place " + n + "\" src=\"data:,\"></td>" +
            "<td>Client " + n + "</td><td>18.50</td></tr>\n";
  }
  return "<table>" + rows + "</table>";
}

// UTF-8 pages, as the server sends them.
const std::vector<PageCase>& Pages() {
  // Some literals are split right after a hex escape, as in "d\xC3\xA9" "but": a hex escape takes
  // in as many hex digits as follow, so an unsplit "\xA9but" would swallow the b. A password field
  // shows one \x95 bullet per character, hence six for "sésame", and a character Windows-1252
  // lacks is a '?'.
  static const std::vector<PageCase> pages = {
      {"table",
       "<table><tr><th>N\xC2\xB0</th><th>Client</th></tr><tr><td>48213</td><td>Zo\xC3\xA9 "
       "Martin</td></tr><tr><td colspan=2>total</td></tr></table><p>apr\xC3\xA8s</p>",
       "48213\tZo\xE9 Martin\r\ntotal", ""},
      {"nbsp", "<p>a&nbsp;b</p><pre>c&nbsp;&nbsp;d \n e</pre><td>&nbsp;</td>", "a b\r\n", "\xA0"},
      {"br", "un<br>deux<br><br>trois<br>", "un\r\ndeux\r\n\r\ntrois", ""},
      {"hidden",
       "<div>vu</div><div style='display:none'>cach\xC3\xA9</div><span hidden>h</span>"
       "<div style='visibility:hidden'>invisible <b style='visibility:visible'>"
       "visible</b></div><div style='position:absolute;left:-9999px'>hors champ</div>",
       "vu\r\nvisible\r\nhors champ", "invisible"},
      {"user-select none",
       "<div>avant</div><div style='user-select:none'>bloc</div><div>a <span "
       "style='-webkit-user-select:none'>x</span> b</div><div style='user-select:none'>"
       "non <span style='user-select:text'>oui</span> non</div><ul><li "
       "style='user-select:none'>puce</li><li>item</li></ul>",
       "avant\r\na  b\r\noui\r\nitem", "bloc"},
      {"images",
       "<p>image <img alt='texte alt' src='data:,'> fin</p><div><img title='titre'>"
       "<img alt=''><img alt='cach\xC3\xA9' style='visibility:hidden'><img alt='non' "
       "style='user-select:none'></div><p>fin<img alt='Z'></p>",
       "image texte alt fin\r\n\r\ntitre\r\nfinZ", "cach"},
      {"letters",
       "<div>Zo\xC3\xA9 \xE2\x82\xAC \xC5\x93 \xE1\xBA\x9E \xE6\x97\xA5 \xF0\x9F\x98\x80 "
       "\xC2\xAB\xC2\xA0guillemets\xC2\xA0\xC2\xBB</div>",
       "Zo\xE9 \x80 \x9C ? ? ? \xAB guillemets \xBB", ""},
      {"fields",
       "<input value='au d\xC3\xA9"
       "but'><div>milieu</div><input placeholder='indice'>"
       "<input type=password value='s\xC3\xA9same'><input type=submit value='Envoyer'>"
       "<button>B</button> <input type=checkbox><input type=hidden value=h><select>"
       "<option>un</option><option selected>deux</option></select><p>p</p>"
       "<textarea>l1\nl2</textarea>",
       "au d\xE9"
       "but\r\nmilieu\r\nindice\r\n\x95\x95\x95\x95\x95\x95\r\n",
       "s\xE9same"},
      {"blocks",
       "<h1>Titre</h1><p>un</p><p>deux</p><ul><li>a</li><li>b</li></ul><blockquote>q"
       "</blockquote><div>  espaces   multiples  </div><pre>tab\tici  \nfin  </pre>"
       "<details><summary>R\xC3\xA9sum\xC3\xA9</summary>d\xC3\xA9tail</details>",
       "tab\tici  \r\nfin  ", ""},
      {"list boxes",
       "<select><option>un</option></select><input value='champ'><select><option>deux"
       "</option></select><p>p</p><select><option>trois</option></select>fin",
       "\r\nun\r\nchamp\r\n\r\ndeux\r\np\r\n\r\n\r\ntrois\r\nfin", ""},
      {"a field then blanks", "<p>x</p><input value='d'>\n  \n", "x\r\n\r\nd\r\n", ""},
      {"empty", "", "", ""},
      {"long", LongPage(),
       "4999\tSpectacle n\xB0"
       "4999 \xE9t\xE9\tplace 4999\tClient 4999",
       ""},
  };
  return pages;
}

// Bodies are added by the test's thread and read by the server's, with `mutex_` guarding `bodies_`
// on both sides. A body is never removed, so an address stays valid as long as the server lives.
class PageServer {
 public:
  PageServer() {
    // The digits captured from the path are the index in `bodies_`; matches[0] would be the whole
    // path.
    server_.Get(R"(/page/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      // Without the lock, a push_back in Serve() could move the strings while one of them is being
      // copied into the answer.
      std::lock_guard lock(mutex_);
      res.set_content("<!DOCTYPE html><html><head><meta charset=utf-8></head><body>" +
                          bodies_[std::stoi(req.matches[1])] + "</body></html>",
                      "text/html; charset=utf-8");
    });
    // Bound here, before the thread starts, so that `port_` is already set when the constructor
    // returns and Serve() can build an address from it. The system picks a free port, which lets
    // several runs share a machine.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    // stop() makes listen_after_bind() return, which lets the join below end. The join has to come
    // before the members go: destroying a std::thread that is still joinable terminates the
    // process.
    server_.stop();
    thread_.join();
  }
  // The address of a page whose body is `body`.
  QUrl Serve(const std::string& body) {
    std::lock_guard lock(mutex_);
    // The index is taken after the push, hence the size less one: the first body is /page/0. The
    // same body served twice gets two addresses, so a load never meets an earlier page under its
    // own URL.
    bodies_.push_back(body);
    return QUrl(QStringLiteral("http://127.0.0.1:%1/page/%2").arg(port_).arg(bodies_.size() - 1));
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> bodies_;
};

// One server serves the whole suite, while each test gets a profile, a view and a page of its own,
// so that no selection, focus or script is left over from another test.
class PageTextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PageServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // The view is the page's parent and deletes it; setPage() alone would not hand over ownership.
    view_.setPage(new QWebEnginePage(&profile_, &view_));
    view_.resize(1000, 700);
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
  }
  void Load(const std::string& body) {
    // The spy is in place before the load starts, so the signal cannot be missed. Its argument is
    // false when the load failed, which is why arriving is not enough. A failed ASSERT leaves only
    // Load(): the calling test goes on with the failure recorded.
    QSignalSpy loaded(view_.page(), &QWebEnginePage::loadFinished);
    view_.load(server_->Serve(body));
    ASSERT_TRUE(loaded.wait(kTimeoutMs));
    ASSERT_TRUE(loaded.takeFirst().at(0).toBool());
  }
  // The reading is asynchronous: it is requested, the event loop runs until the text has arrived,
  // and only then is it taken. EXPECT rather than ASSERT, which cannot be used in a function that
  // returns a value.
  static PageText Take(EnginePageText& reader) {
    reader.RequestPageText();
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader.PageTextArrived(); }, kTimeoutMs));
    return reader.TakePageText();
  }
  // Runs `script` in the page's own world, where the page's scripts have put their changes, and
  // waits for the callback to bring the value.
  QVariant Evaluate(const QString& script) {
    QVariant result;
    // A flag of its own, because a script may well answer with an invalid QVariant, which `result`
    // could not tell from no answer yet.
    bool done = false;
    view_.page()->runJavaScript(script, [&](const QVariant& value) {
      result = value;
      done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kTimeoutMs));
    return result;
  }

  static inline PageServer* server_ = nullptr;
  // Declared before the view so that it is destroyed after it: the view takes its page along, and
  // a page must not outlive its profile.
  QWebEngineProfile profile_;
  QWebEngineView view_;
};

// Where two texts part, for a failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  // Stops at the end of the shorter text when one is the beginning of the other, so `at` is never
  // beyond either size and the substr calls below cannot throw.
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  // Shows up to 40 bytes before the difference and 40 from it on: at 100, bytes 60 to 139. Below
  // 40 the unsigned subtraction would wrap round, hence the 0.
  const std::size_t from = at < 40 ? 0 : at - 40;
  return "at byte " + std::to_string(at) + ":\n  copy   [" + a.substr(from, 80) + "]\n  engine [" +
         b.substr(from, 80) + "]";
}

TEST_F(PageTextTest, GivesTheBytesOfTheCopyOnEveryPage) {
  // One reader for the whole table, so each page after the first also checks that a reader can be
  // used again after a navigation.
  EnginePageText reader(view_.page());
  for (const PageCase& page : Pages()) {
    SCOPED_TRACE(page.name);
    Load(page.html);
    const PageText taken = Take(reader);
    ASSERT_EQ(taken.outcome, PageText::Outcome::kRead);
    if (page.html.empty()) {
      // Nothing selected, nothing copied: the clipboard keeps what it held.
      EXPECT_EQ(taken.text, "");
      continue;
    }
    const std::optional<std::string> copied = testing::CopyPageText(*view_.page());
    ASSERT_TRUE(copied.has_value()) << "the copy never reached the clipboard";
    // Not EXPECT_EQ, which would print both texts whole: the long page alone has about 56 bytes a
    // row, some 280 kB.
    EXPECT_TRUE(taken.text == *copied) << FirstDifference(*copied, taken.text);
    EXPECT_NE(taken.text.find(page.holds), std::string::npos) << taken.text.substr(0, 400);
    // An empty string is found at position 0 of any text, so without this test the check would
    // fail on each page that has nothing to exclude.
    if (!page.lacks.empty()) {
      EXPECT_EQ(taken.text.find(page.lacks), std::string::npos) << taken.text.substr(0, 400);
    }
  }
}

// A page whose scripts replace, in their own world, every function and property that
// the reading script calls: its world is the program's, where none of them is changed.
constexpr char kSpoilsEveryFunction[] = R"JS(
(function () {
  var fake = function () { return 'falsifi\u00e9'; };
  var nothing = function () {};
  function getter(proto, name, get) { Object.defineProperty(proto, name, {get: get, configurable: true}); }
  Selection.prototype.toString = fake;
  Selection.prototype.addRange = nothing;
  Selection.prototype.removeAllRanges = nothing;
  Selection.prototype.getRangeAt = function () { return document.createRange(); };
  getter(Selection.prototype, 'rangeCount', function () { return 0; });
  window.getSelection = function () { return {toString: fake}; };
  document.getSelection = window.getSelection;
  window.getComputedStyle = function () {
    return {display: 'block', visibility: 'visible', userSelect: 'text', webkitUserSelect: 'text'};
  };
  String.prototype.replace = fake;
  String.prototype.indexOf = function () { return 0; };
  String.prototype.charCodeAt = function () { return 65; };
  String.prototype.repeat = fake;
  Array.prototype.forEach = nothing;
  Array.prototype.push = function () { return 0; };
  Array.from = function () { return []; };
  RegExp.prototype.test = function () { return true; };
  Map.prototype.get = function () { return undefined; };
  Map.prototype.set = function () { return this; };
  Document.prototype.createRange = function () { throw new Error('non'); };
  Document.prototype.createTreeWalker = function () { throw new Error('non'); };
  Document.prototype.createElement = function () { throw new Error('non'); };
  Document.prototype.createTextNode = function () { throw new Error('non'); };
  Range.prototype.selectNodeContents = nothing;
  Range.prototype.cloneRange = function () { return this; };
  TreeWalker.prototype.nextNode = function () { return null; };
  Node.prototype.insertBefore = nothing;
  Node.prototype.appendChild = nothing;
  Element.prototype.remove = nothing;
  Element.prototype.getAttribute = fake;
  Element.prototype.setAttribute = nothing;
  Element.prototype.removeAttribute = nothing;
  Element.prototype.getClientRects = function () { return []; };
  CSSStyleDeclaration.prototype.setProperty = nothing;
  getter(Node.prototype, 'textContent', fake);
  getter(Node.prototype, 'nextSibling', function () { return null; });
  getter(Node.prototype, 'parentNode', function () { return null; });
  getter(Node.prototype, 'nodeType', function () { return 3; });
  getter(CharacterData.prototype, 'data', fake);
  getter(Element.prototype, 'localName', function () { return 'head'; });
  getter(Element.prototype, 'lastElementChild', function () { return null; });
  getter(Element.prototype, 'parentElement', function () { return null; });
  getter(HTMLElement.prototype, 'style', function () { return {setProperty: nothing}; });
  getter(HTMLInputElement.prototype, 'value', fake);
  getter(HTMLSelectElement.prototype, 'selectedOptions', function () { return []; });
  getter(Document.prototype, 'documentElement', function () { return null; });
  window.NodeFilter = {};
  window.Map = function () {};
})();
)JS";

// The script comes last in the body, so it has run by the time Load() returns and the functions
// are already replaced when the reading starts.
TEST_F(PageTextTest, ThePageScriptsCannotChangeTheTextTaken) {
  Load(std::string(
           "<div>Zo\xC3\xA9&nbsp;Martin</div><div style='user-select:none'>cach\xC3\xA9</div>"
           "<p>place <img alt='A12' src='data:,'> fin</p><input value='champ'>"
           "<select><option>un</option><option selected>deux</option></select>"
           "<table><tr><td>48213</td><td>18.50</td></tr></table><script>") +
       kSpoilsEveryFunction + "</script>");
  // The page's world sees its own functions.
  ASSERT_EQ(Evaluate("getSelection().toString() + 'x'.replace('x', 'y')"),
            QString::fromUtf8("falsifiéfalsifié"));

  EnginePageText reader(view_.page());
  const PageText taken = Take(reader);
  ASSERT_EQ(taken.outcome, PageText::Outcome::kRead);
  const std::optional<std::string> copied = testing::CopyPageText(*view_.page());
  ASSERT_TRUE(copied.has_value()) << "the copy never reached the clipboard";
  EXPECT_TRUE(taken.text == *copied) << FirstDifference(*copied, taken.text);
  EXPECT_NE(
      taken.text.find("Zo\xE9 Martin\r\nplace A12 fin\r\n\r\nchamp\r\n\r\ndeux\r\n48213\t18.50"),
      std::string::npos)
      << taken.text;
  // Both searches stop short of the é, so they find the word whatever encoding it would have come
  // out in.
  EXPECT_EQ(taken.text.find("falsifi"), std::string::npos) << taken.text;
  EXPECT_EQ(taken.text.find("cach"), std::string::npos) << taken.text;
}

TEST_F(PageTextTest, LeavesTheClipboardThePageAndItsSelectionAsTheyWere) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("copie du guichet"));
  // Created after setText(), whose own change would otherwise be counted.
  QSignalSpy clipboard_changes(clipboard, &QClipboard::changed);
  Load(
      "<div id=a>avant</div><div id=u style='user-select:none'>non</div><p>x <img alt=i> "
      "<input id=f value=v style='color:red'></p>");
  // The markup would show a node or a style attribute left behind; the other three would show a
  // focus or a selection that moved.
  const QString snapshot = QStringLiteral(
      "[document.body.innerHTML, document.activeElement.id,"
      " String(getSelection().getRangeAt(0).startOffset), getSelection().toString()]");
  // Focus comes before the selection, since focusing a field can itself move the selection.
  Evaluate("document.getElementById('f').focus(); 1");
  Evaluate(
      "var r = document.createRange(); r.setStart(document.getElementById('a').firstChild, 1);"
      "r.setEnd(document.getElementById('a').firstChild, 3);"
      "getSelection().removeAllRanges(); getSelection().addRange(r); 1");
  const QVariant before = Evaluate(snapshot);
  // Offsets 1 to 3 of "avant" are "va". This also makes sure the snapshot worked: two scripts that
  // failed would give equal, invalid values, and the comparison below would pass.
  ASSERT_EQ(before.toList().value(3).toString(), QStringLiteral("va"));

  EnginePageText reader(view_.page());
  const PageText taken = Take(reader);
  EXPECT_EQ(taken.outcome, PageText::Outcome::kRead);
  // The whole page, although only "va" is selected: the div that cannot be selected is missing,
  // the image gives its alt text and the field its value on a line of its own.
  EXPECT_EQ(taken.text, "avant\r\nx i \r\nv");
  EXPECT_EQ(Evaluate(snapshot), before);
  EXPECT_EQ(clipboard_changes.count(), 0);
  EXPECT_EQ(clipboard->text(), QStringLiteral("copie du guichet"));
  // Read once.
  EXPECT_EQ(reader.TakePageText().outcome, PageText::Outcome::kUnreadable);
}

TEST_F(PageTextTest, ATextOverTheLimitIsNeverTakenOutOfTheEngine) {
  // 61 letters, a line feed (two bytes with its CR) and one letter: 64 bytes. A
  // character beyond Windows-1252 outside the basic plane is one byte ('?').
  const std::string at_limit = std::string(61, 'x') + "\ny";
  // In order: 61 + 2 + 1 = 64 bytes; one more letter, 65; 61 + 2 and a '?' for the emoji, 64,
  // though it is four bytes in UTF-8; 62 + 2 + 1 = 65, where counting the line feed as one byte
  // would give 64 and let it through.
  const struct {
    std::string text;
    PageText::Outcome outcome;
  } cases[] = {
      {at_limit, PageText::Outcome::kRead},
      {at_limit + "z", PageText::Outcome::kTooLarge},
      {at_limit.substr(0, 62) + "\xF0\x9F\x98\x80", PageText::Outcome::kRead},
      {std::string(62, 'x') + "\ny", PageText::Outcome::kTooLarge},
  };
  // The second argument is the limit in bytes. The same reader goes on after a refusal, so a page
  // that is too large must not spoil the next reading.
  EnginePageText reader(view_.page(), 64);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // In a <pre> the line feed stays a line end; elsewhere it would collapse into a space and the
    // counts would be off by one.
    Load("<pre>" + c.text + "</pre>");
    const PageText taken = Take(reader);
    EXPECT_EQ(taken.outcome, c.outcome);
    if (c.outcome == PageText::Outcome::kRead) {
      EXPECT_EQ(taken.text.size(), 64u);
    } else {
      // A refused text comes back empty, never cut down to the limit.
      EXPECT_EQ(taken.text, "");
    }
  }
}

TEST(PageTextBytes, AreWindows1252WithCrLfCountedBeforeTheyAreConverted) {
  // `limit` counts converted bytes and is inclusive: "abc" fits in 3, while "ab\n" needs 4. A line
  // feed that already has its CR gets no second one. A NUL ends the text and what follows does not
  // count, so "ab\0cdef" fits in 2; fromLatin1 is given a length there because it would otherwise
  // stop at the NUL itself.
  const struct {
    QString text;
    std::size_t limit;
    std::optional<std::string> bytes;
  } cases[] = {
      {"a\nb", 10, "a\r\nb"},
      {"a \nb\n", 10, "a \r\nb\r\n"},
      {"a\r\nb", 10, "a\r\nb"},
      {QString::fromUtf8("é€ ẞ 😀"), 10, "\xE9\x80 ? ?"},
      {QString::fromLatin1("x\0y", 3), 10, "x"},
      {"", 0, ""},
      {"abc", 3, "abc"},
      {"abc", 2, std::nullopt},
      {"ab\n", 3, std::nullopt},
      {QString::fromLatin1("ab\0cdef", 7), 2, "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PageTextBytes(c.text, c.limit), c.bytes) << c.text.toStdString();
  }
  EXPECT_EQ(kMaxPageTextBytes, 64u * 1024 * 1024);
}

}  // namespace
}  // namespace kelvo
