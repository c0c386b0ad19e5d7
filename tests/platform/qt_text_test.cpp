// Text at the toolkit boundary: Windows-1252 bytes to QString and back.
#include "platform/qt_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo {
namespace {

TEST(QtText, EveryByteComesBackAndWhatWindows1252LacksIsAQuestionMark) {
  std::string all;
  for (int b = 1; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(ToCp1252(FromCp1252(all)), all);
  EXPECT_EQ(FromCp1252("\x80\xE9"), QStringLiteral("€é"));

  const struct {
    QString text;
    std::string cp1252;
  } cases[] = {
      {QStringLiteral("a\u4E2Db"), "a?b"},                      // outside Windows-1252
      {QString::fromUcs4(U"x\U0001F600y"), "x?y"},              // a surrogate pair: one '?'
      {QString(QChar(0xD800)) + QStringLiteral("z"), "?z"},     // a lone high half
      {QStringLiteral("z") + QString(QChar(0xDC00)), "z?"},     // a lone low half
      {QString(QChar(0xD800)) + QString(QChar(0xD800)), "??"},  // two high halves
  };
  for (const auto& c : cases) EXPECT_EQ(ToCp1252(c.text), c.cp1252);
}

}  // namespace
}  // namespace kelvo
