#include "qt_settings_backend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "platform/qt_text.h"

namespace kelvo {
namespace {

// A fresh object for every use, synchronised with the file, so that a value placed
// by another process (the settings tool) is seen at once.
class Section {
 public:
  explicit Section(const QString& application)
      : settings_(QSettings::NativeFormat, QSettings::UserScope,
                  QString::fromUtf8(kSettingsOrganisation), application) {
    settings_.sync();
    settings_.beginGroup(QString::fromUtf8(kSettingsGroup));
  }
  QSettings& operator*() { return settings_; }
  QSettings* operator->() { return &settings_; }

 private:
  QSettings settings_;
};

// Takes from `path` every permission beyond `kept`, when it is the user's own folder
// (`folder`) or file; a link, or what another user owns, is left as it is.
void CloseToOthers(const QString& path, bool folder, mode_t kept) {
  const QByteArray name = QFile::encodeName(path);
  struct stat status {};
  if (::lstat(name.constData(), &status) != 0 || status.st_uid != ::geteuid()) return;
  if (folder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) return;
  const mode_t mode = status.st_mode & 07777;
  if ((mode & ~kept) != 0) ::chmod(name.constData(), mode & kept);
}

}  // namespace

QString ExecutableBaseName(const QString& executable_path) {
  return QFileInfo(executable_path).completeBaseName();
}

void QtSettingsBackend::CloseToOthersOnce() {
  std::call_once(closed_to_others_, [this] {
    const QString file = FilePath();
    CloseToOthers(QFileInfo(file).absolutePath(), true, 0700);
    CloseToOthers(file, false, 0600);
  });
}

std::optional<std::string> QtSettingsBackend::Read(std::string_view name) {
  CloseToOthersOnce();
  Section section(application_);
  if (section->status() != QSettings::NoError) return std::nullopt;
  const QString key = FromCp1252(name);
  if (!section->contains(key)) return std::nullopt;
  const QVariant value = section->value(key);
  // A comma outside quotes, in a value edited by hand, makes the file hold a list: no
  // one text. It reads as the empty text, so that the setting shows as wrong (an empty
  // bdd or salle is reported at the next transfer) rather than quietly becoming some
  // other value.
  if (value.typeId() == QMetaType::QStringList) return std::string();
  if (!value.canConvert<QString>()) return std::nullopt;
  return ToCp1252(value.toString());
}

bool QtSettingsBackend::Write(std::string_view name, std::string_view text) {
  CloseToOthersOnce();
  // The folder first: while it is the user's alone, nobody else can read the file, even
  // before its own mode is set.
  const QString file = FilePath();
  const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
  if (!QDir().mkpath(QFileInfo(file).absolutePath()) || ::chmod(folder.constData(), 0700) != 0) {
    return false;
  }
  Section section(application_);
  section->setValue(FromCp1252(name), FromCp1252(text));
  section->sync();
  if (section->status() != QSettings::NoError) return false;
  return ::chmod(QFile::encodeName(file).constData(), 0600) == 0;
}

QString QtSettingsBackend::FilePath() const {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                   QString::fromUtf8(kSettingsOrganisation), application_)
      .fileName();
}

}  // namespace kelvo
