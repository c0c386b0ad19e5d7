// The configuration dialog: the two settings the user edits, the path of the
// box-office database (bdd) and the venue name as the portal prints it (salle). A
// server address that carries a password (it would be written in clear in the
// settings file), in libpq's key/value form or that libpq cannot read is refused: OK
// then says why under the fields and keeps the dialog open.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvo {

class Settings;

class cconf : public QDialog {
  Q_OBJECT

 public:
  // Size of the dialog in dialog units; fixed.
  static constexpr int kWidthDu = 316;
  static constexpr int kHeightDu = 183;

  explicit cconf(QWidget* owner = nullptr);

  // The two texts (Windows-1252) exchanged with the edits: shown when the dialog
  // runs, taken back from the edits when it ends with OK.
  std::string database_path;
  std::string venue_name;
  // Why the database path stored is refused (UTF-8), shown when the dialog opens;
  // empty when it is not.
  std::string stored_refusal;

  // Runs the dialog modally over its owner; the result of exec(). The cycle's ticks
  // and the browser's events go on being delivered meanwhile.
  int DoModal();

  QLineEdit& DatabasePathEdit() { return *database_path_edit_; }
  QLineEdit& VenueNameEdit() { return *venue_name_edit_; }
  QPushButton& OkButton() { return *ok_button_; }
  QPushButton& CancelButton() { return *cancel_button_; }
  // Why the database path was refused; hidden while nothing is.
  QLabel& RefusalLabel() { return *refusal_label_; }

  // Ends the dialog with OK, unless the database path is refused.
  void accept() override;

 private:
  QLineEdit* database_path_edit_ = nullptr;
  QLineEdit* venue_name_edit_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QPushButton* ok_button_ = nullptr;
  QLabel* database_path_label_ = nullptr;
  QLabel* venue_name_label_ = nullptr;
  QLabel* refusal_label_ = nullptr;
};

// The menu command "Modifier": shows bdd and salle (their defaults when absent), and
// on OK writes bdd, then salle, as typed (empty texts included). Cancel writes
// nothing.
void EditConfiguration(Settings& settings, QWidget* owner);

}  // namespace kelvo
