#pragma once
// The options dialog's "Record" page: the plant's name, the recorder's ID and
// the products with their holding temperature and time, kept in calvor.plant
// beside calvor.cfg. The page reads the file at each opening of the dialog
// and writes it at OK only when its values changed; calvor.cfg is never its
// business.
#include <QString>
#include <QWidget>
#include <optional>

#include "config/plant.h"

class Operator;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;

namespace dialogs {

// Holding times are shown as minutes:seconds ("30:00", "0:15"), the way
// holding periods are stated for products; a bare whole number is minutes.
QString HoldTimeText(int seconds);
// False when the text is neither "M:SS" (seconds 00 to 59) nor "M".
bool ParseHoldTime(const QString& text, int& seconds);
// A number of °C with at most one decimal, '.' or ',' as the decimal point;
// false for anything else. The range is CheckProduct's business.
bool ParseHoldTemperature(const QString& text, double& celsius);

class RecordPage : public QWidget {
  Q_OBJECT

 public:
  // Columns of the products table.
  enum Column { NameColumn, TemperatureColumn, TimeColumn };

  // Boxes go through `op`. Laid out in design pixels: the dialog scales it
  // with its other pages.
  explicit RecordPage(Operator& op, QWidget* parent = nullptr);

  // Reads the settings at `path` into the controls. A file that cannot be
  // read leaves the defaults on the page and is named to the operator when
  // the page is shown; it is replaced only at OK after that. An empty path
  // shows the defaults and writes nothing.
  void load(const QString& path);
  // The controls' values, or std::nullopt after telling the operator which
  // value is refused and why (that control gets the focus).
  std::optional<config::PlantSettings> settings();
  // For OK: checks the values and writes the file when they changed. False,
  // after telling the operator, when a value is refused or the writing
  // failed; the dialog then stays open.
  bool save();

  QLineEdit* plantEdit() const { return plant_; }
  QLineEdit* recorderEdit() const { return recorder_; }
  QTableWidget* productsTable() const { return products_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* removeButton() const { return remove_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showSettings(const config::PlantSettings& s);
  void addProduct();
  void removeProduct();
  void tellUnreadable();
  void refuse(QWidget* focus, const QString& text);

  Operator& op_;
  QString path_;
  std::optional<config::PlantSettings> loaded_;  // none when the file could not be read
  QString unreadable_;  // the message not yet shown
  bool seen_ = false;   // the operator has had the page in front of them
  QLineEdit* plant_;
  QLineEdit* recorder_;
  QTableWidget* products_;
  QPushButton* add_;
  QPushButton* remove_;
  QLabel* note_;
};

// Appends the page to the options notebook as "&Record".
RecordPage* AddRecordPage(QTabWidget& notebook, Operator& op);

}  // namespace dialogs
