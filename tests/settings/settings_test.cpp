#include "settings/settings.h"

#include <gtest/gtest.h>

#include "tests/support/memory_settings.h"

namespace kelvo {
namespace {

TEST(Settings, AbsentGivesDefaultButEmptyGivesEmpty) {
  testing::MemorySettings s;
  EXPECT_EQ(s.settings.ReadSetting("bdd", kDefaultDatabasePath), "c:\\ticket\\tickets.mdb");
  s.settings.WriteSetting("bdd", "");
  EXPECT_EQ(s.settings.ReadSetting("bdd", kDefaultDatabasePath), "");
  EXPECT_EQ(s.settings.LookupSetting("bdd"), std::optional<std::string>(""));
  EXPECT_EQ(s.settings.LookupSetting("salle"), std::nullopt);
}

TEST(Settings, BlanksAndHighBytesAreKept) {
  testing::MemorySettings s;
  const std::string venue = "  Th\xE9\xE2tre \x80 ";
  s.settings.WriteSetting("salle", venue);
  EXPECT_EQ(s.settings.ReadSetting("salle", "Orvane"), venue);
}

TEST(Settings, EveryReadGoesToTheStore) {
  testing::MemorySettings s;
  s.plain.values["salle"] = "A";
  EXPECT_EQ(s.settings.ReadSetting("salle", ""), "A");
  s.plain.values["salle"] = "B";  // changed behind the program's back
  EXPECT_EQ(s.settings.ReadSetting("salle", ""), "B");
  EXPECT_EQ(s.plain.reads, 2);
}

TEST(Settings, SecretsComeFromTheKeyringOnly) {
  testing::MemorySettings s;
  s.plain.values["mdp"] = "from-file";  // a stray value in the file is never used
  EXPECT_EQ(s.settings.ReadSetting("mdp", "dflt"), "dflt");
  s.secrets.values["mdp"] = "secret";
  EXPECT_EQ(s.settings.ReadSetting("mdp", "dflt"), "secret");
  s.secrets.unavailable = true;
  EXPECT_EQ(s.settings.ReadSetting("mdp", "dflt"), "dflt");
  EXPECT_EQ(s.settings.LookupSetting("mdp"), std::nullopt);
}

TEST(Settings, TheProgramNeverWritesASecret) {
  testing::MemorySettings s;
  EXPECT_FALSE(s.settings.WriteSetting("bddmdp", "12345678"));
  EXPECT_TRUE(s.plain.values.empty());
  EXPECT_TRUE(s.secrets.values.empty());
}

TEST(Settings, KnownNames) {
  for (const char* name : {"bdd", "salle", "login", "mdp", "bddmdp", "accueil", "liste"}) {
    EXPECT_TRUE(IsKnownSetting(name)) << name;
  }
  EXPECT_FALSE(IsKnownSetting("BDD"));
  EXPECT_FALSE(IsKnownSetting(""));
  EXPECT_TRUE(IsSecretSetting("mdp"));
  EXPECT_TRUE(IsSecretSetting("bddmdp"));
  EXPECT_FALSE(IsSecretSetting("login"));
}

}  // namespace
}  // namespace kelvo
