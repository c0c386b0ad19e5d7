// What the start-up reads of its environment: the pause of demonstrations and tests,
// and the browser engine's switches of a headless run.
#include "shell/run_environment.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kelvo {
namespace {

std::vector<std::string> Words(const std::string& flags) {
  std::istringstream in(flags);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST(RunEnvironment, HeadlessSwitchesComeAfterTheGivenOnesAndKeepTheSandbox) {
  const std::vector<std::string> own = Words(WithHeadlessEngineSwitches(nullptr));
  // What the environment gives stays first, as it was (the tests' --no-sandbox as
  // root among them); nothing of it is lost.
  for (const char* given : {"", "--no-sandbox", "--lang=fr --no-sandbox"}) {
    SCOPED_TRACE(given);
    std::vector<std::string> expected = Words(given);
    expected.insert(expected.end(), own.begin(), own.end());
    EXPECT_EQ(Words(WithHeadlessEngineSwitches(given)), expected);
  }
  // A switch the environment gives keeps the environment's value.
  EXPECT_EQ(Words(WithHeadlessEngineSwitches("--js-flags=--expose-gc")),
            (std::vector<std::string>{"--js-flags=--expose-gc", "--no-unsandboxed-zygote",
                                      "--enable-low-end-device-mode"}));
  EXPECT_EQ(WithHeadlessEngineSwitches("--no-unsandboxed-zygote --enable-low-end-device-mode "
                                       "--js-flags=--lite-mode"),
            "--no-unsandboxed-zygote --enable-low-end-device-mode --js-flags=--lite-mode");
  // The program itself never turns the engine's sandbox off.
  for (const std::string& flag : own) {
    for (const char* unsafe : {"--no-sandbox", "--single-process", "--no-zygote",
                               "--disable-seccomp-filter-sandbox", "--disable-namespace-sandbox"}) {
      EXPECT_NE(flag, unsafe);
    }
  }
}

TEST(RunEnvironment, APauseOfSecondsOrAnErrorLineAndFiveMinutes) {
  EXPECT_FALSE(TimingsFromPauseVariable(nullptr).error);
  EXPECT_FALSE(TimingsFromPauseVariable("2").error);
  const RunTimings wrong = TimingsFromPauseVariable("bient\xC3\xB4t");
  ASSERT_TRUE(wrong.error);
  EXPECT_EQ(*wrong.error,
            "erreur : KELVO_PAUSE_SECONDS invalide (bient\xF4t) : un nombre de secondes de 1 \xE0 "
            "86400 est attendu, pause de 5 minutes");
}

}  // namespace
}  // namespace kelvo
