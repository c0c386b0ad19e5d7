/*
 * Runs a table of raw texts through PortalText and compares each result, control bytes turned into
 * \xHH and long texts cut, with the exact text expected.
 */
#include "base/portal_text.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(PortalText, KeepsAMessageToOneLineOfAtMostTwoHundredCharacters) {
  const std::string a200(200, 'a');
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", ""},
      {"Le Misanthrope \x80 \xE9t\xE9", "Le Misanthrope \x80 \xE9t\xE9"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"ligne\r\n<0>forg\xE9"
       "e\x1B[31m\x7F\t",
       "ligne\\x0D\\x0A<0>forg\xE9"
       "e\\x1B[31m\\x7F\\x09"},
      {a200, a200},
      {a200 + "b", std::string(197, 'a') + "..."},
      {std::string(100000, 'x'), std::string(197, 'x') + "..."},
      // An escape is never cut: the text stops before one that would not fit.
      {std::string(195, 'a') + "\x1B" + "bbbbbbbb", std::string(195, 'a') + "..."},
      {std::string(193, 'a') + "\x1B" + "bbbbbbbb", std::string(193, 'a') + "\\x1B..."},
      {std::string(196, 'a') + "\x01", std::string(196, 'a') + "\\x01"},
      {std::string(197, 'a') + "\x01", std::string(197, 'a') + "..."},
  };
  // An escape counts as four characters and the dots as three. After 193 letters an escape ends at
  // 197 and the dots still fit; after 195 it would end at 199, so it is dropped whole.
  for (const auto& c : cases) {
    const std::string quoted = PortalText(c.text);
    // Only the first 60 bytes are printed, as one input has 100,000.
    EXPECT_EQ(quoted, c.quoted) << c.text.substr(0, 60);
    EXPECT_LE(quoted.size(), kPortalTextMax);
  }
}

}  // namespace
}  // namespace kelvo
