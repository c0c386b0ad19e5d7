/*
 * Reads the text of the page shown in the web engine and hands it over as Windows-1252 bytes with
 * CR LF line ends. RequestPageText starts a script in the page and returns at once; the script's
 * answer comes back later, goes through PageTextBytes and waits in answer_ until TakePageText
 * collects it. The counter request_ ties the steps together: a new request, a page load and a take
 * each raise it, and an answer that carries an older number is ignored. The size limit is applied
 * in the script and again on the received text.
 */
#include "platform/engine_page_text.h"

#include <QPointer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include "platform/qt_text.h"

namespace kelvo {
namespace {

// Runs in the program's own script world, in one go: none of the page's scripts runs
// between the changes it makes for the read and their undoing, but for the handlers
// the engine calls at once on a change of the document. Answers ["text", TEXT], or
// ["too-large"] when the text would exceed LIMIT bytes (replaced below), or
// ["error", WHY].
constexpr char kTakePageText[] = R"JS((function (limit) {
  var doc = document, root = doc.documentElement;
  if (!root) return ['text', ''];
  var selection = window.getSelection();
  var pageRanges = [];
  for (var i = 0; i < selection.rangeCount; ++i) pageRanges.push(selection.getRangeAt(i).cloneRange());
  var styles = new Map();
  function style(e) {
    var s = styles.get(e);
    if (!s) { s = getComputedStyle(e); styles.set(e, s); }
    return s;
  }
  function unselectable(e) {
    var s = style(e);
    return (s.userSelect || s.webkitUserSelect) === 'none';
  }
  // What follows `n` in the document: nothing, only blanks (and what is not shown), or
  // content that the engine lays out.
  function after(n) {
    var blank = false;
    for (var e = n; e && e !== root; e = e.parentNode) {
      for (var x = e.nextSibling; x; x = x.nextSibling) {
        if (x.nodeType === 3) {
          if (/[^ \t\n\r\f]/.test(x.data)) return 'content';
          blank = true;
        } else if (x.nodeType === 1 && style(x).display !== 'none') {
          return 'content';
        }
      }
    }
    return blank ? 'blank' : 'nothing';
  }
  var TEXT_FIELDS = {'': 1, text: 1, search: 1, email: 1, url: 1, tel: 1, password: 1, number: 1};
  var flips = [];    // [element, hide]: where the content that can be selected starts or ends
  var standIns = []; // [element, text, isField]
  var walker = doc.createTreeWalker(root, NodeFilter.SHOW_ELEMENT, {
    acceptNode: function (n) {
      return n.localName === 'head' || style(n).display === 'none' ? NodeFilter.FILTER_REJECT
                                                                   : NodeFilter.FILTER_ACCEPT;
    }
  });
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    var none = unselectable(n);
    if (none !== (n.parentElement ? unselectable(n.parentElement) : false)) {
      if (none || style(n).visibility === 'visible') flips.push([n, none]);
    }
    var tag = n.localName;
    if (tag === 'img') {
      if (none || style(n).visibility !== 'visible' || !n.getClientRects().length) continue;
      var alt = n.getAttribute('alt');
      if (alt === null) alt = n.getAttribute('title');
      if (alt) standIns.push([n, alt, false]);
    } else if (tag === 'input' || tag === 'textarea' || tag === 'select') {
      var last = n;
      while (last.lastElementChild) last = last.lastElementChild;
      walker.currentNode = last;
      if (style(n).visibility !== 'visible' || !n.getClientRects().length) continue;
      var type = (n.getAttribute('type') || '').toLowerCase();
      if (tag === 'input' && !TEXT_FIELDS[type]) continue;
      if (tag === 'select' && (n.multiple || n.size > 1)) continue;
      var value;
      if (tag === 'select') {
        value = n.selectedOptions.length ? n.selectedOptions[0].label : '';
      } else if (n.value === '') {
        value = n.getAttribute('placeholder') || '';
      } else {
        value = type === 'password' ? '\u2022'.repeat(Array.from(n.value).length) : n.value;
      }
      standIns.push([n, value, true, tag === 'select']);
    }
  }

  var styled = [], added = [], text;
  function keepStyle(e) { styled.push([e, e.getAttribute('style')]); }
  try {
    flips.forEach(function (f) {
      keepStyle(f[0]);
      f[0].style.setProperty('visibility', f[1] ? 'hidden' : 'visible', 'important');
    });
    // A field is laid out as a block of its text inside an inline block.
    standIns.forEach(function (s) {
      var outer = doc.createElement('span');
      var inner = outer;
      outer.style.cssText = 'white-space: pre !important; display: ' +
                            (s[2] ? 'inline-block' : 'inline') + ' !important';
      if (s[2]) {
        inner = doc.createElement('div');
        inner.style.cssText = 'display: block !important; white-space: pre !important';
        outer.appendChild(inner);
        keepStyle(s[0]);
        s[0].style.setProperty('display', 'none', 'important');
      }
      inner.appendChild(doc.createTextNode(s[1]));
      s[0].parentNode.insertBefore(outer, s[0]);
      added.push(outer);
      // The copy starts a list box's text with a line feed of its own, even where a
      // line has just ended.
      if (s[3]) {
        var lead = doc.createElement('span');
        lead.style.cssText = 'white-space: pre !important; display: inline !important';
        lead.appendChild(doc.createTextNode('\n'));
        s[0].parentNode.insertBefore(lead, outer);
        added.push(lead);
      }
    });
    var all = doc.createRange();
    all.selectNodeContents(root);
    selection.removeAllRanges();
    selection.addRange(all);
    text = selection.toString();
    // A field that only blanks follow ends its line, as the copy's does.
    var lastStandIn = standIns.length ? standIns[standIns.length - 1] : null;
    if (lastStandIn && lastStandIn[2] && after(lastStandIn[0]) === 'blank') text += '\n';
  } finally {
    added.forEach(function (a) { a.remove(); });
    for (var k = styled.length - 1; k >= 0; --k) {
      if (styled[k][1] === null) styled[k][0].removeAttribute('style');
      else styled[k][0].setAttribute('style', styled[k][1]);
    }
    selection.removeAllRanges();
    pageRanges.forEach(function (r) { selection.addRange(r); });
  }
  text = text.replace(/\u00a0/g, ' ');
  // The bytes it gives: one per UTF-16 unit, one for a pair of them, two for a line
  // feed without a carriage return before it; up to a first NUL.
  var nul = text.indexOf('\0');
  var length = nul < 0 ? text.length : nul;
  if (length * 2 > limit) {
    var bytes = 0;
    for (var c = 0; c < length && bytes <= limit; ++c) {
      var unit = text.charCodeAt(c);
      if (unit === 10 && (c === 0 || text.charCodeAt(c - 1) !== 13)) ++bytes;
      if (unit >= 0xD800 && unit < 0xDC00 && c + 1 < length) {
        var low = text.charCodeAt(c + 1);
        if (low >= 0xDC00 && low < 0xE000) ++c;
      }
      ++bytes;
    }
    if (bytes > limit) return ['too-large'];
  }
  return ['text', text];
})(LIMIT))JS";

}  // namespace

// Gives nullopt when the result would take more than max_bytes; exactly max_bytes still passes.
// For "a", LF, "b" the count is 1, then 3 because the bare LF gains a CR, then 4: a limit of 4
// returns the text and a limit of 3 returns nullopt.
std::optional<std::string> PageTextBytes(const QString& text, std::size_t max_bytes) {
  // A NUL ends the text, and what follows it is neither counted nor converted. indexOf gives -1
  // when there is none, and then the whole text is used.
  qsizetype length = text.indexOf(QChar(u'\0'));
  if (length < 0) length = text.size();
  // Counted first, so that nothing beyond the limit is ever converted.
  std::size_t bytes = 0;
  for (qsizetype i = 0; i < length; ++i) {
    const QChar c = text.at(i);
    // Must agree with the loop below that inserts the CRs. The test for i == 0 comes first because
    // a leading LF has no character before it to look at.
    if (c == u'\n' && (i == 0 || text.at(i - 1) != u'\r')) ++bytes;
    // A surrogate pair is one character and counts as one byte, so its second half is skipped
    // here. A lone surrogate is counted by itself.
    if (c.isHighSurrogate() && i + 1 < length && text.at(i + 1).isLowSurrogate()) ++i;
    if (++bytes > max_bytes) return std::nullopt;
  }
  const std::string converted = ToCp1252(text.first(length));
  std::string out;
  out.reserve(bytes);
  // Starts as something other than CR, so that an LF at the very start gets its CR too.
  char previous = '\0';
  for (const char c : converted) {
    // previous holds the last converted character, not the CR inserted here, so two bare LFs in a
    // row become two full CR LF pairs. A CR LF already in the text stays as it is, and so does a
    // CR alone.
    if (c == '\n' && previous != '\r') out.push_back('\r');
    out.push_back(c);
    previous = c;
  }
  return out;
}

EnginePageText::EnginePageText(QWebEnginePage* page, std::size_t max_bytes, QObject* parent)
    : QObject(parent), page_(page), max_bytes_(max_bytes) {
  // The page being left never answers for the next one.
  connect(page_, &QWebEnginePage::loadStarted, this, [this] {
    // Both steps are needed: the new number turns away an answer still on its way, and the reset
    // drops one that has already arrived but was not taken.
    ++request_;
    answer_.reset();
  });
}

// A later call replaces an earlier one. If this call makes request_ 5 and a page load then raises
// it to 6, the answer carrying 5 is dropped when it arrives.
void EnginePageText::RequestPageText() {
  const unsigned request = ++request_;
  answer_.reset();
  QString script = QString::fromLatin1(kTakePageText);
  // Fills in the argument of the call that ends the script: with a limit of 1000 it ends in
  // "(1000)". The search is case-sensitive, so the script's own parameter "(limit)" is left alone.
  script.replace(QLatin1String("(LIMIT)"), QStringLiteral("(%1)").arg(max_bytes_));
  // The callback may run after this object is destroyed; the QPointer is null by then, where a
  // captured this would dangle.
  QPointer<EnginePageText> self(this);
  page_->runJavaScript(
      script, QWebEngineScript::ApplicationWorld, [self, request](const QVariant& result) {
        // The null test has to come first, since request_ is read through self.
        if (!self || request != self->request_) return;
        // A result that is not a list becomes an empty one, and value() past the end gives an
        // invalid QVariant. Neither kind below then matches, and page keeps the outcome it was
        // built with.
        const QVariantList answer = result.toList();
        const QString kind = answer.value(0).toString();
        PageText page;
        if (kind == QLatin1String("too-large")) {
          page.outcome = PageText::Outcome::kTooLarge;
        } else if (kind == QLatin1String("text")) {
          std::optional<std::string> bytes =
              PageTextBytes(answer.value(1).toString(), self->max_bytes_);
          page.outcome = bytes ? PageText::Outcome::kRead : PageText::Outcome::kTooLarge;
          if (bytes) page.text = std::move(*bytes);
        }
        // Stored whatever the outcome, so a filled answer_ means that the current request was
        // answered, not that it brought a text.
        self->answer_ = std::move(page);
      });
}

// Hands over an answer once. Before one has arrived, or on a second call, the caller gets a
// default-built PageText. Taking also gives up a request still running, so a caller that takes too
// early has to request again.
PageText EnginePageText::TakePageText() {
  PageText page;
  if (answer_) page = std::move(*answer_);
  // Moving out of the optional's value leaves the optional engaged, so without the reset the next
  // call would return a moved-from text.
  answer_.reset();
  // Whatever the request was, it has had its answer.
  ++request_;
  return page;
}

}  // namespace kelvo
