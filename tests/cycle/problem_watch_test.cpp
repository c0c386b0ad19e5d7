// Problems announced once, whatever their wording, and the status a tray shows.
#include "cycle/problem_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

// Keeps the calls as they come: one inner vector per announcement, so announced.size() counts
// announcements and not messages.
class RecordingAlerts final : public ProblemAlerts {
 public:
  void AnnounceProblems(const std::vector<std::string>& messages) override {
    announced.push_back(messages);
  }
  void ShowStatus(WatchStatus status) override { statuses.push_back(status); }
  std::vector<std::vector<std::string>> announced;
  std::vector<WatchStatus> statuses;
};

// Joins a real Logs to a ProblemWatch attached as its view. Members are built in the order
// declared and destroyed in reverse: alerts_ must exist before the watch that refers to it, and
// link_ comes last so that the watch is detached before it or the log goes away. Errors gather in
// the watch as they are logged, and the tests call Flush to have them announced.
class ProblemWatchTest : public ::testing::Test {
 protected:
  // A clock that moves on a second at every line, so that no two lines share a
  // time text.
  Logs logs_{[this] {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mday = 1;
    // seconds_ is declared after logs_, so this clock must not be called before the fixture is
    // fully built.
    t.tm_sec = ++seconds_;
    return std::optional<std::tm>(t);
  }};
  int seconds_ = 0;
  RecordingAlerts alerts_;
  ProblemWatch watch_{alerts_};
  const Subscription link_ = logs_.AddView(watch_);
};

// The messages are bytes of code page 1252, where \xE0 is à and \xE8 is è. The literal is split
// after \xE8 because a hex escape takes in all the hex digits that follow, and the letters of "de"
// are such digits.
const std::string kMismatch =
    "le spectacle (Cyrano) du 02/04/2026 \xE0 20:30 ne poss\xE8"
    "de pas le tarif (18,50)";

TEST_F(ProblemWatchTest, AnErrorComingBackEveryCycleIsAnnouncedOnce) {
  // Each cycle logs the same error under a later time, so the second and third stay silent only if
  // messages are compared without their time. Clearing the activity log does not make the watch
  // forget.
  for (int cycle = 0; cycle < 3; ++cycle) {
    logs_.ClearActivityLog();
    logs_.LogActivity("red\xE9marrage");
    logs_.LogError(kMismatch);
    logs_.LogActivity("fait");
    watch_.Flush();
  }
  ASSERT_EQ(alerts_.announced.size(), 1u);
  EXPECT_EQ(alerts_.announced[0], std::vector<std::string>{kMismatch});
}

TEST_F(ProblemWatchTest, ARefusedLoginIsOneProblemWhateverTheDelayOfItsNextAttempt) {
  const std::string refused = "erreur : le portail n'a pas accept\xE9 la connexion";
  // The delays differ in number and in the plural, yet count as one problem. The announcement
  // keeps the full wording of the first.
  for (const char* delay : {"1 minute", "2 minutes", "5 minutes", "10 minutes", "30 minutes"}) {
    logs_.LogError(refused + ", nouvel essai dans " + delay);
    watch_.Flush();
  }
  ASSERT_EQ(alerts_.announced.size(), 1u);
  EXPECT_EQ(alerts_.announced[0],
            std::vector<std::string>{refused + ", nouvel essai dans 1 minute"});
  // Another refusal is another problem.
  logs_.LogError("erreur : le portail ne r\xE9pond pas, nouvel essai dans 2 minutes");
  watch_.Flush();
  EXPECT_EQ(alerts_.announced.size(), 2u);
}

TEST_F(ProblemWatchTest, AnyNewErrorMessageIsANewProblemAndABurstIsAnnouncedTogether) {
  // Several of these hold " : " inside the message, so the time has to be cut off at the first
  // separator and no later one. The empty message counts as a problem too.
  const std::vector<std::string> burst = {
      kMismatch,
      "erreur : c:\\ticket\\tickets.mdb : unable to open database file",
      "erreur : le portail n'a pas accept\xE9 la connexion, nouvel essai dans 2 minutes",
      "une ligne d'erreur jamais vue : avec \" : \" au milieu",
      "",
  };
  for (const std::string& message : burst) logs_.LogError(message);
  logs_.LogError(kMismatch);  // already in this burst
  // An activity line reaches the same view but adds nothing to the batch.
  logs_.LogActivity("attente 5 minutes");
  EXPECT_TRUE(watch_.HasPending());
  watch_.Flush();
  ASSERT_EQ(alerts_.announced.size(), 1u);
  EXPECT_EQ(alerts_.announced[0], burst);
  EXPECT_FALSE(watch_.HasPending());
  watch_.Flush();  // nothing new: nothing announced
  EXPECT_EQ(alerts_.announced.size(), 1u);
}

TEST_F(ProblemWatchTest, MemoryIsBoundedAndStartsAfreshWhenFull) {
  // Lines go straight to the watch, with an empty time before the separator. The loop gives one
  // error more than the memory holds; the last one empties it and is then alone in it. So "erreur
  // 0" is new again below and the last is not, while the messages waiting to be announced are all
  // kept.
  for (std::size_t k = 0; k <= ProblemWatch::kRemembered; ++k) {
    watch_.LineAppended(LogPane::kError, " : erreur " + std::to_string(k), {});
  }
  watch_.Flush();
  watch_.LineAppended(LogPane::kError, " : erreur 0", {});
  watch_.LineAppended(LogPane::kError, " : erreur " + std::to_string(ProblemWatch::kRemembered),
                      {});
  watch_.Flush();
  ASSERT_EQ(alerts_.announced.size(), 2u);
  EXPECT_EQ(alerts_.announced[0].size(), ProblemWatch::kRemembered + 1);
  EXPECT_EQ(alerts_.announced[1], std::vector<std::string>{"erreur 0"});
}

TEST_F(ProblemWatchTest, OneOutageIsOneProblemWhateverAddressesAndPagesItsLinesName) {
  const std::string list = "http://127.0.0.1:8080/clientliste.htm";
  const std::vector<std::vector<std::string>> outages = {
      // The watchdog gives up on several pages of one outage.
      {"erreur : le portail ne r\xE9pond pas (" + list + "?CLpg=3), nouvelle tentative",
       "erreur : le portail ne r\xE9pond pas (" + list + "?CLpg=4), nouvelle tentative",
       "erreur : le portail ne r\xE9pond pas (" + list + "), nouvelle tentative"},
      // A redirection to other sites, refused at every login.
      {"erreur : la page affich\xE9"
       "e n'est pas celle du portail (https://a.example/), rien n'a \xE9t\xE9 saisi, nouvel "
       "essai dans 1 minute",
       "erreur : la page affich\xE9"
       "e n'est pas celle du portail (https://b.example/x), rien n'a \xE9t\xE9 saisi, nouvel "
       "essai dans 2 minutes"},
      // Unreadable pages, each kept in a file of its own.
      {"erreur : la page 0 de la liste ne donne aucune r\xE9servation lisible, texte gard\xE9 "
       "dans /etat/kelvo2-page-0.txt",
       "erreur : la page 12 de la liste ne donne aucune r\xE9servation lisible, texte gard\xE9 "
       "dans /etat/kelvo2-page-12.txt"},
  };
  for (const auto& lines : outages) {
    // Only the recorded announcements are cleared. The watch keeps its memory, so each outage must
    // also differ from the ones before it.
    alerts_.announced.clear();
    for (const std::string& line : lines) {
      logs_.LogError(line);
      // Flushing after each line makes a line wrongly taken for new show up as a second
      // announcement.
      watch_.Flush();
    }
    EXPECT_EQ(alerts_.announced, std::vector<std::vector<std::string>>{{lines[0]}});
  }
  // What the parentheses name stays, where it is no address: two shows are two problems.
  alerts_.announced.clear();
  logs_.LogError("le spectacle (Cyrano) n'existe pas dans le logiciel de billeterie");
  logs_.LogError("le spectacle (Phèdre) n'existe pas dans le logiciel de billeterie");
  logs_.LogError(
      "erreur : la page d'accueil du portail n'a pas pu \xEAtre charg\xE9"
      "e (http://x/)");
  watch_.Flush();
  ASSERT_EQ(alerts_.announced.size(), 1u);
  EXPECT_EQ(alerts_.announced[0].size(), 3u);
}

TEST_F(ProblemWatchTest, AProblemTheCycleSaysIsOverIsAnnouncedAgainWhenItComesBack) {
  const std::string unreadable =
      "erreur : la page 2 de la liste ne donne aucune r\xE9servation lisible, texte gard\xE9 "
      "dans /etat/kelvo2-page-2.txt";
  logs_.LogError(unreadable);
  watch_.Flush();
  // This text names page 5 and no file, yet it ends the problem logged for page 2: the page number
  // plays no part in the match, and the wording without the file is enough. The error then comes
  // twice before the flush and is announced once.
  watch_.ProblemOver("erreur : la page 5 de la liste ne donne aucune r\xE9servation lisible");
  logs_.LogError(unreadable);
  logs_.LogError(unreadable);
  watch_.Flush();
  EXPECT_EQ(alerts_.announced, (std::vector<std::vector<std::string>>{{unreadable}, {unreadable}}));
}

TEST_F(ProblemWatchTest, HoldsAtMostOneMebibyteOfTextsWhateverComes) {
  // Long lines, all different, with no announcement in between.
  const std::string long_text(ProblemWatch::kMaxMessageBytes * 3, 'x');
  // The number comes first so that the texts still differ once cut, and the bound is checked after
  // each line, not just at the end.
  for (int k = 0; k < 2000; ++k) {
    watch_.LineAppended(LogPane::kError, " : " + std::to_string(k) + long_text, {});
    ASSERT_LE(watch_.HeldBytes(), ProblemWatch::kMaxBytes);
  }
  watch_.Flush();
  ASSERT_EQ(alerts_.announced.size(), 1u);
  const std::vector<std::string>& announced = alerts_.announced[0];
  // Each message cut to its room; the burst past half the room announced by its count.
  EXPECT_EQ(announced[0], "0" + long_text.substr(0, ProblemWatch::kMaxMessageBytes - 1));
  // The last entry is the count of the rest, not a message. If 150 messages were listed, it would
  // have to begin with 1850.
  const std::size_t listed = announced.size() - 1;
  EXPECT_EQ(announced.back(), std::to_string(2000 - listed) +
                                  " autres nouveaux probl\xE8mes (voir le journal des erreurs)");
  EXPECT_EQ(watch_.HeldBytes() <= ProblemWatch::kMaxBytes, true);
}

TEST_F(ProblemWatchTest, StatusWorkingWaitingAndAProblemUntilThePersonLooks) {
  using S = WatchStatus;
  // The first flush shows kWorking although nothing has happened yet, so a tray has a status from
  // the start.
  watch_.Flush();
  watch_.SetWaiting(true);
  watch_.Flush();
  watch_.Flush();  // unchanged: not shown again
  watch_.SetWaiting(false);
  logs_.LogError(kMismatch);
  watch_.Flush();
  watch_.SetWaiting(true);  // the pause does not hide a problem not yet seen
  watch_.Flush();
  EXPECT_EQ(watch_.Status(), S::kProblem);
  // Looking ends the problem. Waiting was set in the meantime, so the next status is kWaiting and
  // not kWorking.
  watch_.Looked();
  logs_.LogError(kMismatch);  // seen before: no new problem
  watch_.Flush();
  watch_.SetWaiting(false);
  watch_.Flush();
  EXPECT_EQ(alerts_.statuses,
            (std::vector<S>{S::kWorking, S::kWaiting, S::kProblem, S::kWaiting, S::kWorking}));
}

TEST(ProblemNotice, CountInTheSummaryAndTheFirstMessagesInTheBody) {
  struct Case {
    std::vector<std::string> messages;
    ProblemNotice expected;
  };
  // The body lists three messages at most and counts the rest. One message and one left over have
  // wordings of their own because of the singular. \x85 is the ellipsis in code page 1252.
  for (const Case& c : {
           Case{{"a"}, {"Kelvo 2 : nouveau probl\xE8me", "a"}},
           Case{{"a", "b", "c"}, {"Kelvo 2 : 3 nouveaux probl\xE8mes", "a\nb\nc"}},
           Case{{"a", "b", "c", "d"},
                {"Kelvo 2 : 4 nouveaux probl\xE8mes", "a\nb\nc\n\x85 et 1 autre"}},
           Case{{"a", "b", "c", "d", "e"},
                {"Kelvo 2 : 5 nouveaux probl\xE8mes", "a\nb\nc\n\x85 et 2 autres"}},
       }) {
    const ProblemNotice got = NoticeFor(c.messages);
    EXPECT_EQ(got.summary, c.expected.summary);
    EXPECT_EQ(got.body, c.expected.body);
  }
}

}  // namespace
}  // namespace kelvo
