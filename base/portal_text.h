// Text that came from the portal (a show title, a customer's name, an address shown,
// a page's dialog text), put into one of the program's messages. The portal's pages
// are not the program's to trust: a text is kept to what a line can hold, and nothing
// in it can end the line, start another or drive a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo {

// The longest a portal text is in a message, "..." included.
inline constexpr std::size_t kPortalTextMax = 200;

// `text` (Windows-1252) as a message quotes it: bytes 0x00 to 0x1F and 0x7F written
// as \xHH (upper-case hex digits); when that is longer than kPortalTextMax
// characters, the first ones that leave room for "..." (an escape never cut), then
// "...".
std::string PortalText(std::string_view text);

}  // namespace kelvo
