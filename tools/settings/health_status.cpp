/*
 * Reads a program's JSON health file, prints its contents as French lines and turns them into an
 * exit status. The checks run from the most basic to the finest: file present, file readable,
 * contents usable, program stopped, last walk recent enough. The first one that fails decides the
 * status. Times go through TimeOf, whose invalid result stands for a missing or malformed value.
 */
#include "tools/settings/health_status.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <string>

#include "platform/state_folder.h"
#include "tools/settings/tool_status.h"

namespace kelvo {
namespace {

// A missing key reads as an empty string, which does not parse, so callers need only test
// isValid().
QDateTime TimeOf(const QJsonValue& value) {
  QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODate);
  return time.isValid() ? time.toLocalTime() : QDateTime();
}

std::string Shown(const QDateTime& time) {
  return time.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")).toStdString();
}

// Rounds down, and changes unit only from two units up: 119 gives "119 s", 120 "2 min", 7199 "119
// min" and 7200 "2 h".
std::string Duration(long long seconds) {
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 7200) return std::to_string(seconds / 60) + " min";
  return std::to_string(seconds / 3600) + " h";
}

}  // namespace

int ShowHealthStatus(const QString& app, std::chrono::system_clock::time_point now,
                     std::ostream& out) {
  const QString path = HealthFilePath(app);
  QFile file(path);
  // Tested apart from open() because an absent file has its own exit status, while one that cannot
  // be opened counts as not fresh.
  if (!file.exists()) {
    out << "aucun fichier de santé (" << path.toStdString()
        << ") : le programme n'a pas tourné sous ce nom\n";
    return kToolNoHealthFile;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    out << "fichier de santé illisible (" << path.toStdString()
        << ") : " << file.errorString().toStdString() << "\n";
    return kToolNotSet;
  }
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  const QJsonObject health = document.object();
  const QDateTime started = TimeOf(health.value("started"));
  const long long pause = health.value("pause_seconds").toInteger();
  // A document that is not an object gives an empty one, so its start time is invalid and it is
  // refused here. A missing pause reads as 0, and with it the limit of three pauses would make
  // every age late.
  if (document.isNull() || !started.isValid() || pause <= 0) {
    out << "fichier de santé illisible (" << path.toStdString() << ")\n";
    return kToolNotSet;
  }

  out << "programme : " << health.value("program").toString().toStdString() << " (pid "
      << health.value("pid").toInteger() << ")\n";
  out << "démarré le " << Shown(started) << ", pause de " << Duration(pause) << "\n";
  const QDateTime walk = TimeOf(health.value("last_walk"));
  out << "dernier parcours complet : " << (walk.isValid() ? Shown(walk) : "aucun") << "\n";
  const QJsonObject transfer = health.value("last_transfer").toObject();
  // Without a recorded transfer the object is empty and the line is left out.
  if (!transfer.isEmpty()) {
    out << "dernier transfert : code " << transfer.value("result").toInteger() << ", "
        << transfer.value("reservations").toInteger() << " réservations lues, "
        << transfer.value("rows_written").toInteger() << " lignes écrites, "
        << transfer.value("mismatches").toInteger() << " écarts\n";
  }
  out << "cycles en échec de suite : " << health.value("failed_cycles").toInteger() << "\n";
  const QJsonValue problem = health.value("problem");
  out << "problème : " << (problem.isString() ? problem.toString().toStdString() : "aucun") << "\n";

  const QJsonObject stopped = health.value("stopped").toObject();
  // Comes before the age test: a program that stopped just after a complete walk would otherwise
  // still pass as up to date.
  if (!stopped.isEmpty()) {
    out << "état : arrêté le " << Shown(TimeOf(stopped.value("at"))) << " ("
        << stopped.value("line").toString().toStdString() << ")\n";
    return kToolNotSet;
  }
  // Before the first walk the start time stands in, which gives a new program three pauses to
  // finish one.
  const QDateTime since = walk.isValid() ? walk : started;
  const long long age = since.secsTo(QDateTime::fromSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()));
  // With a pause of 600 seconds, an age of 1799 is still up to date and 1800 is late.
  if (age >= 3 * pause) {
    out << "état : en retard, rien de complet depuis " << Duration(age) << " (plus de trois "
        << "pauses)\n";
    return kToolNotSet;
  }
  out << "état : à jour\n";
  return kToolDone;
}

}  // namespace kelvo
