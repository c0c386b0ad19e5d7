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
    const char* reason = nullptr;  // a part of the refusal's text
  };
  const char* const kUserInfo = "ni identifiant ni mot de passe";
  const char* const kPortalPassword = "le mot de passe du portail ne passe jamais en clair";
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
           // The portal's password is typed into this page: http only on this machine.
           Case{"accueil", "http://pro.example.com/", false, kPortalPassword},
           Case{"accueil", "http://localhost:8080/", true},
           Case{"accueil", "http://LocalHost/", true},
           Case{"accueil", "http://127.4.5.6/", true},
           Case{"accueil", "http://127.0.0.1.example.com/", false},
           Case{"accueil", "http://localhost.example.com/", false},
           Case{"accueil", "http://10.0.0.7/", false},
           Case{"accueil", "http://[::2]/", false},
           Case{"liste", "https://pro.example.com/clientliste.htm", true},
           Case{"liste", "http://127.0.0.1:9000/a/b/clientliste.htm", true},
           Case{"liste", "notaurl", false},
           Case{"liste", "http://pro.example.com/clientliste.htm", false, kPortalPassword},
           Case{"liste", "https://pro.example.com/", false},
           Case{"liste", "https://pro.example.com/clientliste.html", false},
           Case{"liste", "https://pro.example.com/clientliste.htm?CLpg=2", false},
           Case{"liste", "https://pro.example.com/clientliste.htm#haut", false},
           Case{"liste", "https://clientliste.htm", false},
           Case{"surveillance", "https://hc.example/ping/0f1e", true},
           Case{"surveillance", "", true},  // off
           Case{"surveillance", "hc.example/ping", false},
           Case{"surveillance", "https://moi:secret@hc.example/ping", false, kUserInfo},
           // A monitor's address carries no secret: http is for any host.
           Case{"surveillance", "http://hc.example/ping/0f1e", true},
           Case{"surveillance", "HTTP://10.0.0.7:8000/ping?cle=0f1e", true},
           Case{"surveillance", "http://moi:secret@hc.example/ping", false, kUserInfo},
           Case{"surveillance", "http://moi@hc.example/ping", false, kUserInfo},
           Case{"surveillance", "https://hc.example/ping/moi@exemple", true},
           Case{"surveillance", "ftp://hc.example/ping", false},
           Case{"surveillance", "http://", false},
           Case{"accueil", "https://moi:secret@pro.example.com/", false, kUserInfo},
           Case{"accueil", "http://moi:secret@localhost/", false, kUserInfo},
           Case{"liste", "https://moi@pro.example.com/clientliste.htm", false, kUserInfo},
           Case{"salle", "", true},
           Case{"bdd", "c:\\ticket\\tickets.mdb", true},
           Case{"login", "notaurl", true},
       }) {
    const auto refusal = RefusalOf(c.name, c.value);
    EXPECT_EQ(!refusal.has_value(), c.accepted) << c.name << " = " << c.value;
    if (refusal) {
      EXPECT_NE(refusal->find(c.name), std::string::npos) << *refusal;
      if (c.reason != nullptr) {
        EXPECT_NE(refusal->find(c.reason), std::string::npos) << *refusal;
      }
    }
  }
}

TEST(SettingRules, TheDatabaseAddressIsRefusedWhereTheDatabaseClientSays) {
  const DatabaseAddressRule rule = [](std::string_view value) -> std::optional<std::string> {
    if (value.starts_with("postgresql://")) return "bdd : non";
    return std::nullopt;
  };
  EXPECT_EQ(RefusalOf("bdd", "postgresql://h/d", rule), "bdd : non");
  EXPECT_EQ(RefusalOf("bdd", "/srv/billetterie.db", rule), std::nullopt);
  EXPECT_EQ(RefusalOf("bdd", "postgresql://h/d"), std::nullopt);  // no rule given
  EXPECT_EQ(RefusalOf("salle", "postgresql://h/d", rule), std::nullopt);
}

}  // namespace
}  // namespace kelvo
