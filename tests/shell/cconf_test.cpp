// The configuration dialog and the menu command that runs it, over settings kept in
// memory that record every read and write in order.
#include "shell/cconf.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <map>
#include <vector>

#include "settings/settings.h"
#include "tests/shell/modal_helpers.h"
#include "tests/support/memory_settings.h"

namespace kelvo {
namespace {

using testing::WhenModal;

// Plain settings in memory that log what happens to them.
class RecordingBackend final : public SettingsBackend {
 public:
  std::optional<std::string> Read(std::string_view name) override {
    calls.push_back("read " + std::string(name));
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool Write(std::string_view name, std::string_view text) override {
    calls.push_back("write " + std::string(name) + "=" + std::string(text));
    values[std::string(name)] = std::string(text);
    return true;
  }
  std::map<std::string, std::string> values;
  std::vector<std::string> calls;
};

class EditConfigurationTest : public ::testing::Test {
 protected:
  RecordingBackend plain_;
  kelvo::testing::MemorySecretBackend secrets_;
  Settings settings_{plain_, secrets_};
};

TEST_F(EditConfigurationTest, FirstRunShowsTheDefaultsAndOkStoresThem) {
  WhenModal<cconf>([](cconf& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Configuration");
    EXPECT_EQ(dialog.DatabasePathEdit().text(), "c:\\ticket\\tickets.mdb");
    EXPECT_EQ(dialog.VenueNameEdit().text(), "Orvane");
    EXPECT_EQ(dialog.focusWidget(), &dialog.DatabasePathEdit());
    EXPECT_TRUE(dialog.OkButton().isDefault());
    EXPECT_EQ(dialog.OkButton().text(), "OK");
    EXPECT_EQ(dialog.CancelButton().text(), "Annuler");
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains(QString::fromUtf8("Base de données locale (ticket.mdb)")));
    EXPECT_TRUE(labels.contains(QString::fromUtf8("Salle (doit correspondre à KV)")));
    // Not resizable.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_TRUE(dialog.isModal());
    QTest::mouseClick(&dialog.OkButton(), Qt::LeftButton);
  });
  EditConfiguration(settings_, nullptr);
  EXPECT_EQ(plain_.calls,
            (std::vector<std::string>{"read bdd", "read salle", "write bdd=c:\\ticket\\tickets.mdb",
                                      "write salle=Orvane"}));
}

TEST_F(EditConfigurationTest, OkWritesWhatWasTypedBddFirstEmptyTextsIncluded) {
  struct Case {
    const char* label;
    QString typed_path, typed_venue;        // as typed
    std::string stored_path, stored_venue;  // Windows-1252
    bool press_enter;                       // Enter in the venue edit instead of clicking OK
  };
  const Case cases[] = {
      {"accents and euro", QString::fromUtf8("/srv/billet/été.db"),
       QString::fromUtf8("  Salle € ouest "), "/srv/billet/\xE9t\xE9.db", "  Salle \x80 ouest ",
       false},
      {"empty texts, by Enter", "", "", "", "", true},
      {"a long path is not cut", QString(40000, 'p'), "x", std::string(40000, 'p'), "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    plain_.values = {{"bdd", "ancienne"}, {"salle", "Orvane"}};
    plain_.calls.clear();
    WhenModal<cconf>([&c](cconf& dialog) {
      EXPECT_EQ(dialog.DatabasePathEdit().text(), "ancienne");
      dialog.DatabasePathEdit().setText(c.typed_path);
      dialog.VenueNameEdit().setText(c.typed_venue);
      if (c.press_enter) {
        QTest::keyClick(&dialog.VenueNameEdit(), Qt::Key_Return);
      } else {
        QTest::mouseClick(&dialog.OkButton(), Qt::LeftButton);
      }
    });
    EditConfiguration(settings_, nullptr);
    EXPECT_EQ(plain_.calls,
              (std::vector<std::string>{"read bdd", "read salle", "write bdd=" + c.stored_path,
                                        "write salle=" + c.stored_venue}));
  }
  // A value saved empty shows empty the next time, not as its default.
  plain_.values = {{"bdd", ""}, {"salle", ""}};
  WhenModal<cconf>([](cconf& dialog) {
    EXPECT_EQ(dialog.DatabasePathEdit().text(), "");
    EXPECT_EQ(dialog.VenueNameEdit().text(), "");
    dialog.reject();
  });
  EditConfiguration(settings_, nullptr);
}

TEST_F(EditConfigurationTest, AServerAddressWithAPasswordIsRefusedAndTheDialogStaysOpen) {
  plain_.values = {{"bdd", "/srv/a.db"}, {"salle", "Orvane"}};
  WhenModal<cconf>([](cconf& dialog) {
    for (const char* refused :
         {"postgresql://caisse:se?cretZq9@db/b", "POSTGRES://caisse:Zq9@db/b",
          "postgresql://caisse@db/b?password=Zq9", "host=db dbname=b user=caisse password=Zq9",
          "postgresql://caisse@db/b?sslpassword=Zq9", " postgresql://caisse:Zq9@db/b",
          "\tpostgresql://caisse@db/b", "postgresql://caisse@db/b "}) {
      SCOPED_TRACE(refused);
      dialog.DatabasePathEdit().setText(refused);
      QTest::mouseClick(&dialog.OkButton(), Qt::LeftButton);
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_TRUE(dialog.RefusalLabel().isVisible());
      EXPECT_TRUE(dialog.RefusalLabel().text().contains("postgresql://caisse@db/b"))
          << dialog.RefusalLabel().text().toStdString();
      EXPECT_FALSE(dialog.RefusalLabel().text().contains("Zq9"));
    }
    dialog.DatabasePathEdit().setText("postgresql://caisse@db/b");
    QTest::mouseClick(&dialog.OkButton(), Qt::LeftButton);
  });
  EditConfiguration(settings_, nullptr);
  EXPECT_EQ(plain_.values["bdd"], "postgresql://caisse@db/b");
}

// Placed by hand, an address carrying a password is shown without it, with the reason;
// OK stores it without its password. One that libpq cannot read is shown as such, and
// stays as it was.
TEST_F(EditConfigurationTest, AStoredAddressIsShownWithoutItsPassword) {
  const struct {
    const char* stored;
    const char* shown;
    const char* saved;
  } cases[] = {
      {"postgresql://caisse:Zq9@db/b", "postgresql://caisse@db/b", "postgresql://caisse@db/b"},
      {"postgresql://caisse:Zq9@[::1/b", "(adresse illisible)", "postgresql://caisse:Zq9@[::1/b"},
      {"postgresql://caisse:Zq9a\"Zq9b%zz@db/b", "(adresse illisible)",
       "postgresql://caisse:Zq9a\"Zq9b%zz@db/b"},
      {" postgresql://caisse:Zq9@db/b", "postgresql://caisse@db/b", "postgresql://caisse@db/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    plain_.values = {{"bdd", c.stored}, {"salle", "Orvane"}};
    WhenModal<cconf>([&c](cconf& dialog) {
      EXPECT_EQ(dialog.DatabasePathEdit().text(), c.shown);
      EXPECT_TRUE(dialog.RefusalLabel().isVisible());
      for (const QWidget* widget : dialog.findChildren<QWidget*>()) {
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
          EXPECT_FALSE(label->text().contains("Zq9"));
        }
        if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
          EXPECT_FALSE(edit->text().contains("Zq9"));
        }
      }
      QTest::mouseClick(&dialog.OkButton(), Qt::LeftButton);
    });
    EditConfiguration(settings_, nullptr);
    EXPECT_EQ(plain_.values["bdd"], c.saved);
  }
}

TEST_F(EditConfigurationTest, EveryWayOfCancellingWritesNothing) {
  const std::vector<std::pair<const char*, std::function<void(cconf&)>>> ways = {
      {"Annuler", [](cconf& d) { QTest::mouseClick(&d.CancelButton(), Qt::LeftButton); }},
      {"Escape", [](cconf& d) { QTest::keyClick(&d.DatabasePathEdit(), Qt::Key_Escape); }},
      {"close box", [](cconf& d) { d.close(); }},
  };
  for (const auto& [label, cancel] : ways) {
    SCOPED_TRACE(label);
    plain_.values = {{"bdd", "/srv/a.db"}};
    plain_.calls.clear();
    WhenModal<cconf>([&cancel](cconf& dialog) {
      dialog.DatabasePathEdit().setText("/autre.db");
      dialog.VenueNameEdit().setText("Autre");
      cancel(dialog);
    });
    EditConfiguration(settings_, nullptr);
    EXPECT_EQ(plain_.calls, (std::vector<std::string>{"read bdd", "read salle"}));
    EXPECT_EQ(plain_.values, (std::map<std::string, std::string>{{"bdd", "/srv/a.db"}}));
  }
}

}  // namespace
}  // namespace kelvo
