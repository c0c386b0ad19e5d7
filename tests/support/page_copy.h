// The page's text as the old way took it, kept for the tests only, to compare with
// what the program takes inside the engine: select all (after taking the focus
// from a focused field, which would keep the select-all to itself), copy, clear the
// selection; then the clipboard's text as CF_TEXT holds it (Windows-1252, '?' for a
// character outside it, CR LF line ends, cut at a first NUL). Touches the clipboard:
// run it offscreen, where the clipboard belongs to the test process alone.
#pragma once

#include <QString>
#include <optional>
#include <string>

class QWebEnginePage;

namespace kelvo::testing {

// nullopt when the copy did not reach the clipboard within `timeout_ms`.
std::optional<std::string> CopyPageText(QWebEnginePage& page, int timeout_ms = 60000);

// The conversion of the clipboard's text, on its own.
std::string ClipboardTextBytes(const QString& text);

}  // namespace kelvo::testing
