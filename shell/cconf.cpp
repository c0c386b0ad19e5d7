#include "cconf.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <limits>

#include "platform/postgres/postgres_address.h"
#include "platform/qt_text.h"
#include "settings/setting_rules.h"
#include "settings/settings.h"
#include "shell/dialog_units.h"

namespace kelvo {
namespace {

QLineEdit* MakeEdit(QWidget* parent, const QRect& geometry) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(geometry);
  // The settings are not limited in length: never cut a long path short.
  edit->setMaxLength(std::numeric_limits<int>::max());
  return edit;
}

// A label at its place, widened to its text if the font needs more room than the
// dialog units give.
QLabel* MakeLabel(QWidget* parent, const char* utf8, QRect geometry) {
  auto* label = new QLabel(QString::fromUtf8(utf8), parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  geometry.setWidth(std::max(geometry.width(), label->sizeHint().width()));
  label->setGeometry(geometry);
  return label;
}

}  // namespace

cconf::cconf(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("cconf"));
  setWindowTitle(QStringLiteral("Configuration"));
  const DialogBaseUnits base = BaseUnitsOf(font());

  // Created in tab order: the two edits, "Annuler", "OK"; then the labels.
  database_path_edit_ = MakeEdit(this, DialogRect(base, 6, 18, 303, 14));
  venue_name_edit_ = MakeEdit(this, DialogRect(base, 6, 48, 303, 14));

  cancel_button_ = new QPushButton(QStringLiteral("Annuler"), this);
  cancel_button_->setGeometry(DialogRect(base, 205, 162, 50, 14));
  ok_button_ = new QPushButton(QStringLiteral("OK"), this);
  ok_button_->setGeometry(DialogRect(base, 259, 162, 50, 14));
  ok_button_->setDefault(true);
  connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
  connect(ok_button_, &QPushButton::clicked, this, &QDialog::accept);

  database_path_label_ =
      MakeLabel(this, "Base de données locale (ticket.mdb)", DialogRect(base, 6, 6, 116, 8));
  venue_name_label_ =
      MakeLabel(this, "Salle (doit correspondre à KV)", DialogRect(base, 6, 36, 136, 8));
  refusal_label_ = new QLabel(this);
  refusal_label_->setObjectName(QStringLiteral("refusal"));
  refusal_label_->setGeometry(DialogRect(base, 6, 70, 303, 86));
  refusal_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  refusal_label_->setWordWrap(true);
  refusal_label_->setTextFormat(Qt::PlainText);
  refusal_label_->setStyleSheet(QStringLiteral("color: #8b0000;"));
  refusal_label_->hide();
  database_path_label_->setBuddy(database_path_edit_);
  venue_name_label_->setBuddy(venue_name_edit_);

  setFixedSize(DialogUnitsToPixelsX(kWidthDu, base), DialogUnitsToPixelsY(kHeightDu, base));
}

void cconf::accept() {
  const std::optional<std::string> refusal = RefusalOf(
      kSettingDatabasePath, ToCp1252(database_path_edit_->text()), PostgresAddressRefusal);
  if (refusal) {
    refusal_label_->setText(QString::fromUtf8(*refusal));
    refusal_label_->show();
    database_path_edit_->setFocus(Qt::OtherFocusReason);
    return;
  }
  refusal_label_->hide();
  QDialog::accept();
}

int cconf::DoModal() {
  database_path_edit_->setText(FromCp1252(database_path));
  refusal_label_->setText(QString::fromUtf8(stored_refusal));
  refusal_label_->setVisible(!stored_refusal.empty());
  venue_name_edit_->setText(FromCp1252(venue_name));
  database_path_edit_->setFocus(Qt::OtherFocusReason);
  const int result = exec();
  if (result == QDialog::Accepted) {
    database_path = ToCp1252(database_path_edit_->text());
    venue_name = ToCp1252(venue_name_edit_->text());
  }
  return result;
}

void EditConfiguration(Settings& settings, QWidget* owner) {
  cconf dialog(owner);
  const std::string stored = settings.ReadSetting(kSettingDatabasePath, kDefaultDatabasePath);
  dialog.database_path = stored;
  // An address placed by hand that the dialog would refuse is shown as libpq reads it,
  // without its password, and the reason with it.
  if (const auto refusal = RefusalOf(kSettingDatabasePath, stored, PostgresAddressRefusal)) {
    dialog.database_path = ShownPostgresAddress(stored);
    dialog.stored_refusal = *refusal;
  }
  dialog.venue_name = settings.ReadSetting(kSettingVenue, kDefaultVenue);
  if (dialog.DoModal() != QDialog::Accepted) return;
  // "(adresse illisible)" left as it was stands for the address stored, kept.
  if (!(dialog.database_path == kUnreadableAddress && !dialog.stored_refusal.empty())) {
    settings.WriteSetting(kSettingDatabasePath, dialog.database_path);
  }
  settings.WriteSetting(kSettingVenue, dialog.venue_name);
}

}  // namespace kelvo
