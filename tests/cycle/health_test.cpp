// The health record that monitors read, as the cycle's events shape it.
#include "cycle/health.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

using std::chrono::seconds;

struct Published final : HealthSink {
  void Publish(const std::string& json) override { texts.push_back(json); }
  std::vector<std::string> texts;
};

// 2030-01-02T08:00:00Z, moved on by hand.
struct Clock {
  WallTime now = std::chrono::system_clock::from_time_t(1893571200);
};

struct HealthTest : ::testing::Test {
  Published published;
  Clock clock;
  HealthMonitor health{published, "kelvo2", 4242, std::chrono::minutes(5),
                       [this] { return clock.now; }};
  const std::string& Last() const { return published.texts.back(); }
};

TEST_F(HealthTest, AGoodCycleARefusedLoginAndADatabaseFailure) {
  health.CycleStarted();
  EXPECT_EQ(Last(),
            "{\n"
            "  \"program\": \"kelvo2\",\n"
            "  \"pid\": 4242,\n"
            "  \"pause_seconds\": 300,\n"
            "  \"started\": \"2030-01-02T08:00:00Z\",\n"
            "  \"last_walk\": null,\n"
            "  \"last_transfer\": null,\n"
            "  \"failed_cycles\": 0,\n"
            "  \"problem\": null,\n"
            "  \"stopped\": null\n"
            "}\n");

  // A good cycle.
  clock.now += seconds(20);
  health.WalkCompleted();
  health.TransferEnded({0, 24, 3, 1});
  EXPECT_NE(Last().find("\"last_walk\": \"2030-01-02T08:00:20Z\""), std::string::npos);
  EXPECT_NE(Last().find("\"last_transfer\": {\"result\": 0, \"reservations\": 24, "
                        "\"rows_written\": 3, \"mismatches\": 1}"),
            std::string::npos);

  // Refused logins: each a cycle without a walk; the problem as the log says it.
  const std::string refused =
      "erreur : le portail n'a pas accept\xE9 la connexion, nouvel essai dans 1 minute";
  for (int k = 0; k < 2; ++k) {
    health.ProblemOn(refused);
    health.WalkMissed();
  }
  EXPECT_NE(Last().find("\"failed_cycles\": 2"), std::string::npos);
  EXPECT_NE(Last().find("\"problem\": \"erreur : le portail n'a pas accept\xC3\xA9 la connexion, "
                        "nouvel essai dans 1 minute\""),
            std::string::npos);
  EXPECT_NE(Last().find("\"last_walk\": \"2030-01-02T08:00:20Z\""), std::string::npos);

  // The login goes through, the database does not open: a failed cycle all the same.
  clock.now += seconds(300);
  health.WalkCompleted();
  health.TransferEnded({-2, 24, 0, 0});
  EXPECT_NE(Last().find("\"failed_cycles\": 3"), std::string::npos);
  EXPECT_NE(Last().find("\"problem\": \"erreur : le transfert vers la billeterie a \xC3\xA9"
                        "chou\xC3\xA9 (code -2)"),
            std::string::npos);

  // A cycle without trouble clears it all; a positive result is no failure.
  health.WalkCompleted();
  health.TransferEnded({1, 24, 0, 0});
  EXPECT_NE(Last().find("\"failed_cycles\": 0"), std::string::npos);
  EXPECT_NE(Last().find("\"problem\": null"), std::string::npos);

  // The end, with its line; JSON escapes kept.
  const std::size_t before = published.texts.size();
  health.Stopped(
      "arr\xEAt : \"fin\" demand\xE9"
      "e\\");
  EXPECT_EQ(published.texts.size(), before + 1);
  EXPECT_NE(Last().find("\"stopped\": {\"at\": \"2030-01-02T08:05:20Z\", \"line\": "
                        "\"arr\xC3\xAAt : \\\"fin\\\" demand\xC3\xA9"
                        "e\\\\\"}"),
            std::string::npos);
}

TEST_F(HealthTest, WrittenOnlyWhenItChangesAndAProblemOverIsCleared) {
  health.CycleStarted();
  health.CycleStarted();
  EXPECT_EQ(published.texts.size(), 1u);
  const std::string unreadable =
      "erreur : la page 2 de la liste ne donne aucune r\xE9servation lisible, texte gard\xE9 dans "
      "/etat/kelvo2-page-2.txt";
  health.ProblemOn(unreadable);
  health.ProblemOver("erreur : le portail ne r\xE9pond pas (http://x/), nouvelle tentative");
  EXPECT_EQ(Last().find("\"problem\": null"), std::string::npos);  // another problem: kept
  health.ProblemOver("erreur : la page 5 de la liste ne donne aucune r\xE9servation lisible");
  EXPECT_NE(Last().find("\"problem\": null"), std::string::npos);
}

}  // namespace
}  // namespace kelvo
