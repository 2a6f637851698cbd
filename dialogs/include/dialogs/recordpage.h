#pragma once
// The options dialog's "Record" page: the plant's name, the recorder's ID,
// the temperature unit shown and printed ("Temperature unit: °C / °F") and
// the products with their holding temperature and time, kept in calvor.plant
// beside calvor.cfg. The page reads the file at each opening of the dialog
// and writes it at OK only when its values changed; calvor.cfg is never its
// business.
#include <QString>
#include <optional>

#include "config/plant.h"
#include "dialogs/stationpage.h"

class Operator;
class QComboBox;
class QLabel;
class QTableWidgetItem;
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
// A number of degrees of `unit` with at most one decimal, '.' or ',' as the
// decimal point, as the °C the file keeps: rounded up to the hundredth from
// °F (145.0 °F gives 62.78 °C), so a limit is never lowered; false for
// anything else. The range is CheckProduct's business.
bool ParseHoldTemperature(const QString& text, temperature::Unit unit, double& celsius);
// The same text as tenths of its unit, as typed.
std::optional<long long> ParseHoldTenths(const QString& text);
// A holding temperature kept in °C as the page shows it in `unit`: "145.0"
// in °F; in °C as the file keeps it ("63.0", "62.78").
QString HoldTemperatureCell(double celsius, temperature::Unit unit);

class RecordPage : public StationPage {
  Q_OBJECT

 public:
  // Columns of the products table. The last, shown only in °F, gives the
  // °C each limit is kept as.
  enum Column { NameColumn, TemperatureColumn, TimeColumn, CelsiusColumn };

  // Boxes go through `op`. Laid out in design pixels, scaled like the
  // dialog's other pages when the controls are made.
  explicit RecordPage(Operator& op, QWidget* parent = nullptr);

  // Reads the settings at `path` into the controls. A file that cannot be
  // read leaves the defaults on the page and is named to the operator when
  // the page is shown; it is replaced only at OK after that. An empty path
  // shows the defaults and writes nothing. A plant name, recorder ID or
  // product line the file holds but the record cannot take shows as
  // written, and OK refuses it with its reason until it is mended.
  void load(const QString& path);
  // The controls' values, or std::nullopt after telling the operator which
  // value is refused and why (that control gets the focus).
  std::optional<config::PlantSettings> settings();
  // For OK: checks the values and writes the file when they changed. False,
  // after telling the operator, when a value is refused or the writing
  // failed; the dialog then stays open.
  bool save() override;
  void loadBeside(const QString& configPath) override;

  QLineEdit* plantEdit() { return build().plant_; }
  QLineEdit* recorderEdit() { return build().recorder_; }
  QTableWidget* productsTable() { return build().products_; }
  QPushButton* addButton() { return build().add_; }
  QPushButton* removeButton() { return build().remove_; }
  QComboBox* unitBox() { return build().unit_; }
  temperature::Unit unit() { return build().shownUnit(); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Makes the controls at the first call that needs them (the page shown,
  // loaded or asked for): the dialog is made before the main window shows,
  // and the table and its faces are the dearest part of it.
  RecordPage& build();
  temperature::Unit shownUnit() const;
  // A product row named `name`, its figures empty, at the end; its number.
  int appendProductRow(const QString& name);
  void showSettings(const config::PlantSettings& s);
  void showAsWritten(const config::PlantFile& file);
  void addProduct();
  void removeProduct();
  void tellUnreadable();
  void refuse(QWidget* focus, const QString& text);
  void showUnit(temperature::Unit unit);
  void changeUnit();
  // The °C of a row's limit: the value kept while the cell shows it
  // unchanged, else the cell read in the unit shown; none when unreadable.
  std::optional<double> rowCelsius(int row) const;
  // The limit as entered in °F (what PRODUCT-LIMIT= keeps), none for °C.
  std::optional<temperature::Entered> rowEntered(int row) const;
  // The cell shows the limit it was given, as given.
  bool rowUnchanged(int row) const;
  void setLimit(int row, double celsius, const std::optional<temperature::Entered>& entered);
  void showCelsius(int row);

  Operator& op_;
  QString path_;
  std::optional<config::PlantSettings> loaded_;  // none when the file could not be read
  QString unreadable_;  // the message not yet shown
  bool seen_ = false;   // the operator has had the page in front of them
  QLineEdit* plant_ = nullptr;  // none until build()
  QLineEdit* recorder_ = nullptr;
  QComboBox* unit_ = nullptr;
  temperature::Unit shownUnit_ = temperature::Unit::Celsius;  // of the cells as they stand
  QTableWidget* products_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
  QLabel* note_ = nullptr;
};

}  // namespace dialogs
