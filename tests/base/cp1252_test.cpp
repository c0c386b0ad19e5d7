/*
 * Checks the Windows-1252 and UTF-8 conversions against each other and against known pairs, then
 * the replacement of what has no byte of its own.
 */
#include "base/cp1252.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(Cp1252, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(Cp1252, KnownCharacters) {
  struct Case {
    std::string cp1252, utf8;
  };
  // The bytes 81, 8D, 8F, 90 and 9D stand for the control characters of the same number, so they
  // survive too.
  for (const auto& c : std::initializer_list<Case>{
           {"R\xE9sa", "Résa"},
           {"\x80", "€"},
           {"\x9C\x8C", "œŒ"},
           {"\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
           {"\xA0\xFF", "\u00A0ÿ"},
       }) {
    EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
  }
}

TEST(Cp1252, CharactersOutsideBecomeQuestionMarks) {
  // One mark per character, not per byte: U+4E2D takes three bytes in UTF-8 and U+1F600 four.
  EXPECT_EQ(Utf8ToCp1252("a\u4E2Db\U0001F600c"), "a?b?c");
  EXPECT_EQ(Utf8ToCp1252("\xC3"), "?");            // cut sequence
  EXPECT_EQ(Utf8ToCp1252("\xC0\xAF"), "?");        // overlong
  EXPECT_EQ(Utf8ToCp1252("\xED\xA0\x80x"), "?x");  // surrogate
  EXPECT_EQ(Utf8ToCp1252("\xFFz"), "?z");
}

}  // namespace
}  // namespace kelvo
