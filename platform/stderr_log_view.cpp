#include "platform/stderr_log_view.h"

#include <cstdio>

#include "base/cp1252.h"

namespace kelvo {
namespace {

// Bytes that a terminal could take for a control: C0, DEL, and the five bytes that
// Windows-1252 leaves undefined, which stand for C1 controls (0x9D, OSC, among them).
bool IsControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F ||
         byte == 0x90 || byte == 0x9D;
}

// One line of the message (Windows-1252, without its line end) after `head`, as UTF-8,
// its controls written \xHH, the whole within kStderrLineMax bytes with its "\n".
std::string BoundedLine(std::string_view head, std::string_view piece) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kEllipsis = "...";
  std::string out(head);
  const std::size_t room = kStderrLineMax - 1;  // the "\n"
  std::size_t cut = out.size();
  for (const char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
    std::string shown;
    if (IsControl(byte)) {
      shown = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    } else {
      shown = Cp1252ToUtf8(std::string_view(&c, 1));
    }
    if (out.size() + shown.size() > room) {
      out.resize(cut);
      out += kEllipsis;
      break;
    }
    out += shown;
    if (out.size() + kEllipsis.size() <= room) cut = out.size();
  }
  out += '\n';
  return out;
}

}  // namespace

std::string StderrLine(LogPane pane, std::string_view line, bool journal_priorities) {
  const std::string_view label = pane == LogPane::kActivity ? "[activité] " : "[erreur] ";
  const std::string_view priority = !journal_priorities          ? ""
                                    : pane == LogPane::kActivity ? "<6>"
                                                                 : "<3>";
  std::string out;
  std::string_view rest = line;
  for (bool first = true;; first = false) {
    const std::size_t end = rest.find('\n');
    std::string_view piece = rest.substr(0, end);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    // Without the journal, the lines after the first carry no label, as before.
    const std::string head = std::string(priority) + (first ? std::string(label) : "");
    out += BoundedLine(head, piece);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

void StderrLogView::LineAppended(LogPane pane, std::string_view line, const std::string&) {
  const std::string out = StderrLine(pane, line, journal_priorities_);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kelvo
