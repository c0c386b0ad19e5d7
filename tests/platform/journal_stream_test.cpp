// Log lines on standard error: unchanged on a terminal, a file or a pipe; with the
// journal's priority prefixes when standard error is the journal's stream.
#include "platform/journal_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/stderr_log_view.h"

namespace kelvo {
namespace {

// JOURNAL_STREAM holds the device and inode numbers of the stream as "device:inode". A temporary
// file stands for that stream, since fstat gives its real numbers, and the value is passed as an
// argument rather than set in the environment.
TEST(JournalStream, OnlyTheStreamThatJournalStreamNamesIsTheJournal) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  const std::string dev = std::to_string(status.st_dev);
  const std::string ino = std::to_string(status.st_ino);
  const std::string other_ino = std::to_string(status.st_ino + 1);

  EXPECT_TRUE(IsJournalStream((dev + ":" + ino).c_str(), fd));
  // An empty value, another inode, the numbers swapped, a trailing character, the device alone, a
  // word, and a missing device: a partial match must not count.
  for (const std::string& value : {std::string(), dev + ":" + other_ino, ino + ":" + dev,
                                   dev + ":" + ino + "x", dev, std::string("journal"), ":" + ino}) {
    EXPECT_FALSE(IsJournalStream(value.c_str(), fd)) << value;
  }
  // Null is what getenv gives for an unset variable; below, -1 is a descriptor that fstat refuses.
  EXPECT_FALSE(IsJournalStream(nullptr, fd));
  EXPECT_FALSE(IsJournalStream((dev + ":" + ino).c_str(), -1));
  std::fclose(file);
}

TEST(StderrLine, PrioritiesOnlyForTheJournalAndOnEveryLineOfAMessage) {
  struct Case {
    LogPane pane;
    std::string line;  // Windows-1252
    bool journal;
    std::string expected;  // UTF-8
  };
  // The journal reads a priority at the start of each line, so a message of three lines carries
  // <3> three times, but "[erreur]" once. CR LF becomes one LF, while a lone CR is escaped. In the
  // last case the message's own "<0>" lands after the added <3>, so it stays text and sets no
  // priority.
  for (const Case& c : {
           Case{LogPane::kActivity, "12:00:00 01/02/2026 : red\xE9marrage", false,
                "[activité] 12:00:00 01/02/2026 : redémarrage\n"},
           Case{LogPane::kError,
                " : erreur : base\r\nverrouill\xE9"
                "e",
                false, "[erreur]  : erreur : base\nverrouillée\n"},
           Case{LogPane::kActivity, " : fait", true, "<6>[activité]  : fait\n"},
           Case{LogPane::kError,
                " : erreur : base\r\nverrouill\xE9"
                "e\nfin",
                true, "<3>[erreur]  : erreur : base\n<3>verrouillée\n<3>fin\n"},
           Case{LogPane::kError, "", true, "<3>[erreur] \n"},
           // Controls as \xHH, the C1 controls that stand for undefined bytes too.
           Case{LogPane::kError, " : a\x1B[2J\tb\rc\x7F\x9D\x80\n<0>d", true,
                "<3>[erreur]  : a\\x1B[2J\\x09b\\x0Dc\\x7F\\x9D€\n<3><0>d\n"},
       }) {
    EXPECT_EQ(StderrLine(c.pane, c.line, c.journal), c.expected) << c.line;
  }
}

TEST(StderrLine, EveryLineIsBoundedWithoutCuttingACharacterOrAnEscape) {
  const std::string head = "<3>[erreur] ";
  // Head and line feed take 13 bytes, so with 'a' the sizes 3987 and 3988 give whole lines of 4000
  // and 4001 bytes.
  for (const std::size_t size : {3000u, 3987u, 3988u, 100000u}) {
    SCOPED_TRACE(size);
    for (const char filler : {'a', '\xE9', '\x1B'}) {
      const std::string out = StderrLine(LogPane::kError, std::string(size, filler), true);
      ASSERT_EQ(out.back(), '\n');
      // The first LF is the last byte, so a long line is shortened and not wrapped.
      EXPECT_EQ(out.find('\n'), out.size() - 1);
      EXPECT_LE(out.size(), kStderrLineMax);
      EXPECT_TRUE(out.starts_with(head));
      const std::string body = out.substr(head.size(), out.size() - head.size() - 1);
      // Bytes written per input character: 'a' stays 1, \xE9 becomes 2 in UTF-8, and the escape
      // character becomes the 4 characters \x1B.
      const std::size_t width = filler == 'a' ? 1 : filler == '\xE9' ? 2 : 4;
      if (size * width + head.size() + 1 <= kStderrLineMax) {
        EXPECT_EQ(body.size(), size * width);
      } else {
        EXPECT_TRUE(body.ends_with("...")) << body.substr(body.size() - 10);
        // What precedes the dots must be whole units: half an é would leave an odd count, and a
        // cut \x1B a remainder of 1 to 3.
        EXPECT_EQ((body.size() - 3) % width, 0u);
        // The cut must not come too early either: fewer than width + 3 bytes may stay unused, so
        // at most 6 for the four-byte escape.
        EXPECT_GT(out.size() + width, kStderrLineMax - 3);
      }
    }
  }
}

}  // namespace
}  // namespace kelvo
