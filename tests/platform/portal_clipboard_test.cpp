// The page copy through a real X11 clipboard that another program owns, as the staff's
// box-office program does: runs on a display of its own (tests/support/with-xvfb), the
// other program being tests/support/clipboard_owner.
#include <httplib.h>

#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/explorer1.h"
#include "platform/qt_portal_clipboard.h"

// Failures show the JSON itself.
inline void PrintTo(const QJsonObject& object, std::ostream* out) {
  *out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}
inline void PrintTo(const QJsonValue& value, std::ostream* out) {
  *out << QJsonDocument(QJsonObject{{"value", value}}).toJson(QJsonDocument::Compact).toStdString();
}

namespace kelvo {
namespace {

constexpr int kTimeoutMs = 30000;
const QString kOwner = QStringLiteral(KELVO_BINARY_DIR "/tests/clipboard_owner");

constexpr char kListPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Liste</title></head><body>
<div>Page de la liste</div>
<table><tr><td>48213</td><td>Exemple de spectacle</td></tr></table>
</body></html>)";

class ListServer {
 public:
  ListServer() {
    server_.Get("/liste", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kListPage, "text/html; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ListServer() {
    server_.stop();
    thread_.join();
  }
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/liste"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// What the clipboard and the selection hold, as a third program reads them. The event
// loop runs meanwhile: this process may be the one that has to answer.
QJsonObject Dump() {
  QProcess dump;
  dump.start(kOwner, {"dump"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return dump.state() == QProcess::NotRunning; }, kTimeoutMs));
  return QJsonDocument::fromJson(dump.readAllStandardOutput()).object();
}

// The plain text of the clipboard or the selection in a Dump().
QByteArray PlainText(const QJsonObject& dump, const char* which) {
  return QByteArray::fromBase64(
      dump.value(which).toObject().value("text/plain").toString().toLatin1());
}

// The staff's program, owning the clipboard and the selection until the test ends.
class OtherProgram {
 public:
  OtherProgram() {
    process_.start(kOwner, {"own"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return Said("ready"); }, kTimeoutMs));
  }
  ~OtherProgram() {
    process_.terminate();
    if (!QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, kTimeoutMs)) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  // True once the program has printed `line`.
  bool Said(const std::string& line) {
    output_ += process_.readAllStandardOutput().toStdString();
    return output_.find(line + "\n") != std::string::npos;
  }

 private:
  QProcess process_;
  std::string output_;
};

// Someone copying `text` in another program; that program ends once its copy is
// replaced. With `wait`, returns once the copy is on the clipboard.
void CopyElsewhere(std::vector<std::unique_ptr<QProcess>>& copies, const QString& text,
                   bool wait = true) {
  auto process = std::make_unique<QProcess>();
  process->start(kOwner, {"copy", text});
  if (wait) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return process->readAllStandardOutput().contains("ready"); },
                                kTimeoutMs));
  }
  copies.push_back(std::move(process));
}

class PortalClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through tests/support/with-xvfb";
    ASSERT_TRUE(QGuiApplication::clipboard()->supportsSelection());
    // Nothing left from an earlier test on the display.
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    QGuiApplication::clipboard()->clear(QClipboard::Selection);
    browser_.resize(800, 600);
    browser_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser_));
    // The page takes the select-all only with the keyboard focus.
    browser_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&browser_));
    QSignalSpy loaded(&browser_, &CExplorer1::NavigateComplete2);
    browser_.Navigate(server_.Address());
    ASSERT_TRUE(loaded.wait(kTimeoutMs));
  }

  // The cycle's copy of the page: the wait before it, the three commands.
  void OrderCopy() {
    browser_.ExecWB(PortalBrowser::Command::kSelectAll);
    browser_.ExecWB(PortalBrowser::Command::kCopy);
    browser_.ExecWB(PortalBrowser::Command::kClearSelection);
  }
  bool WaitForLanding() {
    return QTest::qWaitFor([&] { return clipboard_.CopyLanded(); }, kTimeoutMs);
  }
  static bool IsThePage(const std::optional<std::string>& text) {
    return text &&
           text->find("Page de la liste\r\n48213\tExemple de spectacle") != std::string::npos;
  }

  void TearDown() override {
    for (auto& copy : copies_) {
      copy->kill();
      copy->waitForFinished();
    }
  }

  ListServer server_;
  CExplorer1 browser_;
  QtPortalClipboard clipboard_;
  std::vector<std::unique_ptr<QProcess>> copies_;
};

TEST_F(PortalClipboardTest, TheCopyIsReadThenBothHoldAgainEveryFormatTheyHeld) {
  OtherProgram other;
  const QJsonObject before = Dump();
  ASSERT_TRUE(before["clipboard"].toObject().contains("application/x-billetterie"));
  ASSERT_TRUE(before["selection"].toObject().contains("text/plain"));
  for (int copy = 0; copy < 2; ++copy) {  // the second from what the first gave back
    SCOPED_TRACE(copy);
    clipboard_.ExpectCopy();
    OrderCopy();
    ASSERT_TRUE(WaitForLanding());
    EXPECT_TRUE(IsThePage(clipboard_.ReadText()));
    EXPECT_EQ(clipboard_.ReadText(), std::nullopt);  // read once
    EXPECT_EQ(Dump(), before);
  }
  EXPECT_TRUE(other.Said("lost clipboard"));
  EXPECT_TRUE(other.Said("lost selection"));
}

TEST_F(PortalClipboardTest, AnotherProgramsCopyIsNeverThePageAndANewerOneIsKept) {
  OtherProgram other;
  const QJsonObject before = Dump();
  clipboard_.ExpectCopy();
  CopyElsewhere(copies_, "copie pendant l'attente");
  QTest::qWait(300);
  EXPECT_FALSE(clipboard_.CopyLanded());
  OrderCopy();
  ASSERT_TRUE(WaitForLanding());
  // Copied again by the other program between the landing and the read.
  CopyElsewhere(copies_, QString::fromUtf8("copie plus récente"));
  ASSERT_TRUE(QTest::qWaitFor(
      [] {
        return QGuiApplication::clipboard()->text() == QString::fromUtf8("copie plus récente");
      },
      kTimeoutMs));
  EXPECT_TRUE(IsThePage(clipboard_.ReadText()));
  const QJsonObject after = Dump();
  EXPECT_EQ(PlainText(after, "clipboard"), "copie plus récente");
  EXPECT_EQ(after["selection"], before["selection"]);
}

TEST_F(PortalClipboardTest, CopiesMadeElsewhereAllTheTimeAreNeverTakenForThePage) {
  int made = 0;
  QTimer someone;
  QObject::connect(&someone, &QTimer::timeout, [&] {
    CopyElsewhere(copies_, QStringLiteral("autre programme %1").arg(++made), false);
  });
  someone.start(100);
  int landed = 0;
  for (int copy = 0; copy < 4; ++copy) {
    SCOPED_TRACE(copy);
    clipboard_.ExpectCopy();
    OrderCopy();
    // Another copy may come between the page copy and the look at it: the page copy is
    // then out of reach, and the wait goes on until the time-out, never with the other
    // program's text.
    if (!QTest::qWaitFor([&] { return clipboard_.CopyLanded(); }, 5000)) continue;
    ++landed;
    EXPECT_TRUE(IsThePage(clipboard_.ReadText()));
  }
  someone.stop();
  EXPECT_GE(landed, 1);
  EXPECT_GE(made, 3);
  QTest::qWait(300);
  const QByteArray text = PlainText(Dump(), "clipboard");
  EXPECT_FALSE(text.contains("Page de la liste")) << text.toStdString();
}

TEST_F(PortalClipboardTest, AnEmptyClipboardIsEmptyAgain) {
  ASSERT_EQ(Dump(), (QJsonObject{{"clipboard", QJsonObject()}, {"selection", QJsonObject()}}));
  clipboard_.ExpectCopy();
  OrderCopy();
  ASSERT_TRUE(WaitForLanding());
  EXPECT_TRUE(IsThePage(clipboard_.ReadText()));
  EXPECT_EQ(Dump(), (QJsonObject{{"clipboard", QJsonObject()}, {"selection", QJsonObject()}}));
}

TEST_F(PortalClipboardTest, ACopyNeverReadIsGivenBackBeforeTheNextOne) {
  OtherProgram other;
  const QJsonObject before = Dump();
  clipboard_.ExpectCopy();
  OrderCopy();
  ASSERT_TRUE(WaitForLanding());
  // The wait gave up before the copy landed: the cycle never reads it.
  clipboard_.ExpectCopy();
  EXPECT_EQ(Dump(), before);
  OrderCopy();
  ASSERT_TRUE(WaitForLanding());
  EXPECT_TRUE(IsThePage(clipboard_.ReadText()));
  EXPECT_EQ(Dump(), before);
}

}  // namespace
}  // namespace kelvo
