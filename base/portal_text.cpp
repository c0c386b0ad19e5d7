#include "base/portal_text.h"

#include <algorithm>

namespace kelvo {
namespace {

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace

std::string PortalText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kEllipsis = "...";
  std::string out;
  out.reserve(std::min(text.size(), kPortalTextMax) + 8);
  // Where the text is cut if it turns out too long: the end of the last whole piece
  // that leaves room for the ellipsis.
  std::size_t cut = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const std::size_t piece = IsControl(byte) ? 4 : 1;
    if (out.size() + piece > kPortalTextMax) {
      out.resize(cut);
      out += kEllipsis;
      return out;
    }
    if (IsControl(byte)) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
    if (out.size() + kEllipsis.size() <= kPortalTextMax) cut = out.size();
  }
  return out;
}

}  // namespace kelvo
