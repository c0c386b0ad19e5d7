#include "settings/setting_rules.h"

#include <gtest/gtest.h>

#include "settings/settings.h"

namespace kelvo {
namespace {

TEST(SettingRules, EverySettingOnceWithItsDefaultAndSecrecy) {
  int seen = 0;
  for (const SettingInfo& info : AllSettings()) {
    ++seen;
    EXPECT_TRUE(IsKnownSetting(info.name)) << info.name;
    EXPECT_EQ(info.secret, IsSecretSetting(info.name)) << info.name;
    if (info.secret || info.name == kSettingLogin || info.name == kSettingSurveillance) {
      EXPECT_EQ(info.default_value, std::nullopt) << info.name;
    }
  }
  EXPECT_EQ(seen, 8);
  EXPECT_EQ(AllSettings()[0].default_value, kDefaultDatabasePath);
}

TEST(SettingRules, AddressesAreCheckedAndOtherSettingsTakeAnything) {
  struct Case {
    const char* name;
    const char* value;
    bool accepted;
  };
  for (const Case& c : {
           Case{"accueil", "https://pro.example.com/", true},
           Case{"accueil", "HTTP://127.0.0.1:8080", true},
           Case{"accueil", "http://[::1]:8080/login?x=1", true},
           Case{"accueil", "notaurl", false},
           Case{"accueil", "ftp://pro.example.com/", false},
           Case{"accueil", "https://", false},
           Case{"accueil", "https:///chemin", false},
           Case{"accueil", "https://pro.example.com:80a/", false},
           Case{"accueil", "https://pro example.com/", false},
           Case{"accueil", "", false},
           Case{"liste", "https://pro.example.com/clientliste.htm", true},
           Case{"liste", "http://127.0.0.1:9000/a/b/clientliste.htm", true},
           Case{"liste", "notaurl", false},
           Case{"liste", "https://pro.example.com/", false},
           Case{"liste", "https://pro.example.com/clientliste.html", false},
           Case{"liste", "https://pro.example.com/clientliste.htm?CLpg=2", false},
           Case{"liste", "https://pro.example.com/clientliste.htm#haut", false},
           Case{"liste", "https://clientliste.htm", false},
           Case{"surveillance", "https://hc.example/ping/0f1e", true},
           Case{"surveillance", "", true},  // off
           Case{"surveillance", "hc.example/ping", false},
           Case{"surveillance", "https://moi:secret@hc.example/ping", false},
           Case{"salle", "", true},
           Case{"bdd", "c:\\ticket\\tickets.mdb", true},
           Case{"login", "notaurl", true},
       }) {
    const auto refusal = RefusalOf(c.name, c.value);
    EXPECT_EQ(!refusal.has_value(), c.accepted) << c.name << " = " << c.value;
    if (refusal) {
      EXPECT_NE(refusal->find(c.name), std::string::npos) << *refusal;
    }
  }
}

}  // namespace
}  // namespace kelvo
