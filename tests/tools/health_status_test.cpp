// `kelvo2-settings status` on the health files the program writes, read at a given
// time: what a monitor that runs it is told, and its exit status.
#include "tools/settings/health_status.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "cycle/health.h"
#include "platform/state_folder.h"
#include "tools/settings/tool_status.h"

namespace kelvo {
namespace {

using std::chrono::seconds;

// 2030-01-02T08:00:00Z.
const WallTime kNow = std::chrono::system_clock::from_time_t(1893571200);

// The program's record with a pause of five minutes, started an hour before kNow.
HealthRecord Running() {
  HealthRecord record;
  record.program = "kelvo2";
  record.pid = 4242;
  record.pause = seconds(300);
  record.started = kNow - seconds(3600);
  return record;
}

HealthRecord WalkedAgo(seconds ago) {
  HealthRecord record = Running();
  record.last_walk = kNow - ago;
  record.last_transfer = TransferOutcome{0, 24, 3, 1};
  return record;
}

TEST(HealthStatus, FreshLateStoppedMalformedOrAbsent) {
  QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  qputenv("XDG_STATE_HOME", state.path().toUtf8());
  ASSERT_TRUE(QDir().mkpath(StateFolder()));

  struct Case {
    const char* name;
    std::optional<std::string> file;  // the health file's bytes; none: no file
    int status;
    const char* says;  // a line of what is printed
  };
  HealthRecord stopped = WalkedAgo(seconds(60));
  stopped.stopped_at = kNow - seconds(30);
  stopped.exit_line = "arr\xEAt : demande de fin re\xE7ue";
  HealthRecord not_started_yet = Running();
  not_started_yet.started = kNow - seconds(100);
  HealthRecord paused_long = WalkedAgo(seconds(3 * 3600 - 1));
  paused_long.pause = seconds(3600);
  const std::string good = HealthJson(WalkedAgo(seconds(60)));
  const Case cases[] = {
      {"a walk a minute ago", good, kToolDone, "état : à jour"},
      {"a walk just under three pauses ago", HealthJson(WalkedAgo(seconds(899))), kToolDone,
       "dernier transfert : code 0, 24 réservations lues, 3 lignes écrites, 1 écarts"},
      {"a walk three pauses ago", HealthJson(WalkedAgo(seconds(900))), kToolNotSet,
       "état : en retard, rien de complet depuis 15 min (plus de trois pauses)"},
      {"a walk an hour ago", HealthJson(WalkedAgo(seconds(3600))), kToolNotSet, "état : en retard"},
      {"three pauses are counted in the pause in force", HealthJson(paused_long), kToolDone,
       "pause de 60 min"},
      {"no walk yet, started 100 s ago", HealthJson(not_started_yet), kToolDone,
       "dernier parcours complet : aucun"},
      {"no walk yet, started an hour ago", HealthJson(Running()), kToolNotSet, "état : en retard"},
      {"stopped", HealthJson(stopped), kToolNotSet, "(arrêt : demande de fin reçue)"},
      // A record that cannot be read tells nothing of the program: not known to
      // import, as late.
      {"an empty file", "", kToolNotSet, "fichier de santé illisible"},
      {"cut short", good.substr(0, good.size() / 2), kToolNotSet, "fichier de santé illisible"},
      {"no start", "{\"program\": \"kelvo2\", \"pause_seconds\": 300}", kToolNotSet,
       "fichier de santé illisible"},
      {"a pause of 0", "{\"started\": \"2030-01-02T07:59:00Z\", \"pause_seconds\": 0}", kToolNotSet,
       "fichier de santé illisible"},
      {"not an object", "[1, 2]", kToolNotSet, "fichier de santé illisible"},
      {"no file", std::nullopt, kToolNoHealthFile, "aucun fichier de santé"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = HealthFilePath("kelvo2");
    QFile::remove(path);
    if (c.file) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.file->data(), static_cast<qint64>(c.file->size()));
    }
    std::ostringstream out;
    EXPECT_EQ(ShowHealthStatus("kelvo2", kNow, out), c.status);
    EXPECT_NE(out.str().find(c.says), std::string::npos) << out.str();
  }
  qunsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace kelvo
