#include "dialogs/recordpage.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <tuple>
#include <vector>
#include <utility>

#include "base/ioerror.h"
#include "base/operator.h"
#include "base/temperature.h"
#include "dialogs/scale.h"

namespace dialogs {

namespace {

const QString kSansSerif = QStringLiteral("MS Sans Serif");
// The °C a limit cell stands for, while it shows that value unchanged: a
// limit shown rounded in °F is kept as it is unless the operator edits it.
constexpr int kKeptRole = Qt::UserRole;
// The tenths of °F a limit cell's limit was entered as (none for °C), while
// the cell shows it unchanged: what PRODUCT-LIMIT= keeps.
constexpr int kEnteredRole = Qt::UserRole + 1;
constexpr temperature::Unit kUnits[] = {temperature::Unit::Celsius, temperature::Unit::Fahrenheit};

QTableWidgetItem* figureItem(bool editable = true) {
  auto* item = new QTableWidgetItem;
  item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  if (!editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

config::PlantSettings defaults() { return {{}, {}, config::DefaultProducts()}; }

QString refusal(const QString& what, const QString& why, const QString& value) {
  return QStringLiteral("%1 refused (%2):\r\n%3").arg(what, why, value);
}

}  // namespace

QString HoldTimeText(int seconds) {
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

bool ParseHoldTime(const QString& text, int& seconds) {
  // Five digits of minutes hold any time CheckProduct may accept, and no more.
  static const QRegularExpression form(QStringLiteral("^(\\d{1,5})(?::([0-5]\\d))?$"));
  const QRegularExpressionMatch m = form.match(text.trimmed());
  if (!m.hasMatch()) return false;
  seconds = m.captured(1).toInt() * 60 + (m.hasCaptured(2) ? m.captured(2).toInt() : 0);
  return true;
}

std::optional<long long> ParseHoldTenths(const QString& text) {
  // A second decimal would be a limit the record cannot print: refused, not rounded.
  static const QRegularExpression form(QStringLiteral("^(-?)(\\d{1,3})(?:[.,](\\d))?$"));
  const QRegularExpressionMatch m = form.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  long long tenths = m.captured(2).toLongLong() * 10 + (m.hasCaptured(3) ? m.captured(3).toLongLong() : 0);
  if (!m.captured(1).isEmpty()) tenths = -tenths;
  return tenths;
}

bool ParseHoldTemperature(const QString& text, temperature::Unit unit, double& celsius) {
  const std::optional<long long> tenths = ParseHoldTenths(text);
  if (!tenths) return false;
  // Whole hundredths, divided once: the same double the settings file reads
  // back, so an unchanged value compares equal to the one read.
  celsius = double(temperature::limitHundredths(*tenths, unit)) / 100;
  return true;
}

QString HoldTemperatureCell(double celsius, temperature::Unit unit) {
  return unit == temperature::Unit::Celsius ? config::HoldTemperatureText(celsius)
                                            : temperature::valueText(celsius, unit);
}

RecordPage::RecordPage(Operator& op, QWidget* parent) : StationPage(parent), op_(op) {}

RecordPage& RecordPage::build() {
  if (plant_) return *this;
  plant_ = new QLineEdit(this);
  recorder_ = new QLineEdit(this);
  unit_ = new QComboBox(this);
  products_ = new QTableWidget(0, 4, this);
  add_ = new QPushButton(QStringLiteral("A&dd"), this);
  remove_ = new QPushButton(QStringLiteral("Remo&ve"), this);
  note_ = new QLabel(this);
  // Design pixels like the other pages; the right-hand column below the
  // dialog's OK and Cancel holds this page's own buttons.
  auto* plantLabel = new QLabel(QStringLiteral("Plant &name"), this);
  auto* recorderLabel = new QLabel(QStringLiteral("Recorder &ID"), this);
  auto* unitLabel = new QLabel(QStringLiteral("Temperature &unit"), this);
  auto* productsLabel = new QLabel(QStringLiteral("&Products"), this);
  plantLabel->setBuddy(plant_);
  recorderLabel->setBuddy(recorder_);
  unitLabel->setBuddy(unit_);
  productsLabel->setBuddy(products_);
  plantLabel->setGeometry(16, 12, 94, 20);
  plant_->setGeometry(112, 8, 201, 26);
  recorderLabel->setGeometry(16, 44, 94, 20);
  recorder_->setGeometry(112, 40, 201, 26);
  unitLabel->setGeometry(16, 76, 94, 20);
  unit_->setGeometry(112, 72, 64, 26);
  productsLabel->setGeometry(16, 102, 97, 20);
  products_->setGeometry(16, 122, 297, 84);
  add_->setGeometry(326, 126, 77, 27);
  remove_->setGeometry(326, 158, 77, 27);
  note_->setGeometry(16, 210, 393, 30);

  for (temperature::Unit u : kUnits) unit_->addItem(temperature::unitSign(u));
  products_->setFont(designFont(kSansSerif, 12));
  QHeaderView* columns = products_->horizontalHeader();
  columns->setFont(designFont(kSansSerif, 12));
  columns->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
  columns->resizeSection(TemperatureColumn, scaled(64));
  columns->resizeSection(TimeColumn, scaled(72));
  columns->resizeSection(CelsiusColumn, scaled(64));
  products_->verticalHeader()->setFont(designFont(kSansSerif, 12));
  products_->verticalHeader()->setDefaultSectionSize(scaled(20));
  products_->setSelectionMode(QAbstractItemView::SingleSelection);
  products_->setTabKeyNavigation(false);

  note_->setFont(designFont(kSansSerif, 11));
  note_->setWordWrap(true);
  note_->setText(QStringLiteral("HTST forward flow and cut-in/cut-out temperatures are not recorded here: "
                                "the HTST hold happens in a holding tube this recorder cannot see."));

  connect(add_, &QPushButton::clicked, this, &RecordPage::addProduct);
  connect(remove_, &QPushButton::clicked, this, &RecordPage::removeProduct);
  connect(products_, &QTableWidget::currentCellChanged, this,
          [this](int row) { remove_->setEnabled(row >= 0); });
  connect(products_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (item->column() == TemperatureColumn) showCelsius(item->row());
  });
  connect(unit_, &QComboBox::currentIndexChanged, this, &RecordPage::changeUnit);
  showSettings(defaults());
  // The dialog scaled its other pages when it was made.
  scaleControls(this);
  // Made as the page shows: its controls are shown with it.
  if (isVisible())
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->show();
  return *this;
}

temperature::Unit RecordPage::shownUnit() const { return kUnits[unit_->currentIndex() == 1 ? 1 : 0]; }

void RecordPage::showUnit(temperature::Unit unit) {
  shownUnit_ = unit;
  {
    const QSignalBlocker quiet(unit_);
    unit_->setCurrentIndex(unit == temperature::Unit::Fahrenheit ? 1 : 0);
  }
  const QString celsius = temperature::unitSign(temperature::Unit::Celsius);
  products_->setHorizontalHeaderLabels({QStringLiteral("Product"), QStringLiteral("Hold ") + temperature::unitSign(unit),
                                        QStringLiteral("Hold min:s"), QStringLiteral("Kept ") + celsius});
  products_->setColumnHidden(CelsiusColumn, unit == temperature::Unit::Celsius);
}

void RecordPage::changeUnit() {
  // Each limit keeps its °C and is shown anew; a cell that cannot be read
  // keeps its text for the operator to correct.
  std::vector<std::pair<std::optional<double>, std::optional<temperature::Entered>>> kept;
  for (int row = 0; row < products_->rowCount(); ++row) kept.emplace_back(rowCelsius(row), rowEntered(row));
  showUnit(shownUnit());
  for (int row = 0; row < products_->rowCount(); ++row)
    if (const auto& [celsius, entered] = kept[std::size_t(row)]; celsius) setLimit(row, *celsius, entered);
}

bool RecordPage::rowUnchanged(int row) const {
  const QTableWidgetItem* item = products_->item(row, TemperatureColumn);
  if (!item) return false;
  const QVariant kept = item->data(kKeptRole);
  return kept.isValid() && HoldTemperatureCell(kept.toDouble(), shownUnit_) == item->text().trimmed();
}

std::optional<temperature::Entered> RecordPage::rowEntered(int row) const {
  const QTableWidgetItem* item = products_->item(row, TemperatureColumn);
  if (!item) return std::nullopt;
  if (rowUnchanged(row)) {
    const QVariant entered = item->data(kEnteredRole);
    if (!entered.isValid()) return std::nullopt;
    return temperature::Entered{{entered.toLongLong(), -1}, temperature::Unit::Fahrenheit};
  }
  // Typed now: in °F it is kept as typed too.
  const std::optional<long long> tenths = ParseHoldTenths(item->text());
  if (!tenths || shownUnit_ != temperature::Unit::Fahrenheit) return std::nullopt;
  return temperature::Entered{{*tenths, -1}, temperature::Unit::Fahrenheit};
}

std::optional<double> RecordPage::rowCelsius(int row) const {
  const QTableWidgetItem* item = products_->item(row, TemperatureColumn);
  if (!item) return std::nullopt;
  if (rowUnchanged(row)) return item->data(kKeptRole).toDouble();
  double celsius = 0;
  if (!ParseHoldTemperature(item->text().trimmed(), shownUnit_, celsius)) return std::nullopt;
  return celsius;
}

void RecordPage::setLimit(int row, double celsius, const std::optional<temperature::Entered>& entered) {
  QTableWidgetItem* item = products_->item(row, TemperatureColumn);
  item->setData(kKeptRole, celsius);
  item->setData(kEnteredRole, entered ? QVariant(qlonglong(entered->value.digits)) : QVariant());
  item->setText(HoldTemperatureCell(celsius, shownUnit_));
  showCelsius(row);
}

void RecordPage::showCelsius(int row) {
  QTableWidgetItem* item = products_->item(row, CelsiusColumn);
  if (!item) return;  // the row is still being made
  const std::optional<double> celsius = rowCelsius(row);
  item->setText(celsius ? config::HoldTemperatureText(*celsius) : QString());
}

int RecordPage::appendProductRow(const QString& name) {
  const int row = products_->rowCount();
  products_->insertRow(row);
  products_->setItem(row, NameColumn, new QTableWidgetItem(name));
  products_->setItem(row, TemperatureColumn, figureItem());
  products_->setItem(row, TimeColumn, figureItem());
  products_->setItem(row, CelsiusColumn, figureItem(false));
  return row;
}

void RecordPage::showSettings(const config::PlantSettings& s) {
  plant_->setText(s.plant);
  recorder_->setText(s.recorder);
  showUnit(s.unit);
  products_->setRowCount(0);
  for (const config::Product& p : s.products) {
    const int row = appendProductRow(p.name);
    products_->item(row, TimeColumn)->setText(HoldTimeText(p.holdSeconds));
    // A limit entered in °F shows as entered: its tenth is the °F of the hundredth kept.
    setLimit(row, p.holdTemperature, p.entered);
  }
  products_->setCurrentCell(-1, -1);
  remove_->setEnabled(false);
}

void RecordPage::load(const QString& path) {
  build();
  path_ = path;
  seen_ = false;
  unreadable_.clear();
  loaded_ = defaults();
  config::PlantFile file;
  if (!path.isEmpty()) {
    try {
      file = config::ReadPlantFile(path);
      loaded_ = file.settings;
    } catch (const IoError& e) {
      loaded_.reset();
      unreadable_ = QStringLiteral("The record settings cannot be read:\r\n%1\r\n%2.\r\n"
                                   "The page shows the defaults: OK writes them to this file, Cancel leaves it.")
                        .arg(path, e.message());
    }
  }
  showSettings(loaded_ ? *loaded_ : defaults());
  showAsWritten(file);
}

void RecordPage::showAsWritten(const config::PlantFile& file) {
  // A value the file holds but the record cannot take is shown as written,
  // so that OK refuses it with the reason the file's reader gave, and the
  // operator mends it here instead of losing it.
  if (file.plantAsWritten) plant_->setText(*file.plantAsWritten);
  if (file.recorderAsWritten) recorder_->setText(*file.recorderAsWritten);
  for (const config::ProductAsWritten& p : file.productsAsWritten) {
    const int row = appendProductRow(p.name);
    bool ok = false;
    const double celsius = p.temperature.toDouble(&ok);
    if (ok) setLimit(row, celsius, std::nullopt);
    else products_->item(row, TemperatureColumn)->setText(p.temperature);
    const int seconds = p.seconds.toInt(&ok);
    products_->item(row, TimeColumn)->setText(ok ? HoldTimeText(seconds) : p.seconds);
  }
}

void RecordPage::loadBeside(const QString& configPath) {
  load(configPath.isEmpty() ? QString() : config::PlantSettingsPathFor(configPath));
}

void RecordPage::showEvent(QShowEvent* event) {
  build();
  StationPage::showEvent(event);
  seen_ = true;
  // A box opened inside the show event would run before the dialog is up.
  if (!unreadable_.isEmpty()) QTimer::singleShot(0, this, &RecordPage::tellUnreadable);
}

void RecordPage::tellUnreadable() {
  // The dialog may have closed before the queued call came.
  if (unreadable_.isEmpty() || !isVisible()) return;
  op_.ask(BoxKind::Warning, std::exchange(unreadable_, QString()), Button::Ok);
}

void RecordPage::refuse(QWidget* focus, const QString& text) {
  op_.ask(BoxKind::Error, text, Button::Ok);
  if (focus) focus->setFocus();
}

void RecordPage::addProduct() {
  // Temperature and time stay empty: a holding limit is typed on purpose.
  const int row = appendProductRow(QString());
  products_->setCurrentCell(row, NameColumn);
  products_->setFocus();
  products_->editItem(products_->item(row, NameColumn));
}

void RecordPage::removeProduct() {
  const int row = products_->currentRow();
  if (row >= 0) products_->removeRow(row);
}

std::optional<config::PlantSettings> RecordPage::settings() {
  build();
  config::PlantSettings s;
  s.unit = shownUnit();
  for (auto [edit, what, value] : {std::tuple{plant_, QStringLiteral("Plant name"), &s.plant},
                                   std::tuple{recorder_, QStringLiteral("Recorder ID"), &s.recorder}}) {
    *value = edit->text().trimmed();
    if (const QString why = config::CheckPlantText(*value); !why.isEmpty()) {
      refuse(edit, refusal(what, why, *value));
      return std::nullopt;
    }
  }
  if (products_->rowCount() == 0) {
    refuse(add_, QStringLiteral("The products table needs at least one product."));
    return std::nullopt;
  }
  for (int row = 0; row < products_->rowCount(); ++row) {
    auto cell = [&](int c) {
      const QTableWidgetItem* item = products_->item(row, c);
      return item ? item->text().trimmed() : QString();
    };
    auto refuseCell = [&](int c, const QString& why) {
      products_->setCurrentCell(row, c);
      refuse(products_, refusal(QStringLiteral("Product %1").arg(row + 1), why, cell(c)));
    };
    config::Product p;
    p.name = cell(NameColumn);
    if (const std::optional<double> celsius = rowCelsius(row)) {
      p.holdTemperature = *celsius;
      p.entered = rowEntered(row);
    } else {
      refuseCell(TemperatureColumn, QStringLiteral("holding temperature in %1 with at most one decimal, such as %2")
                                        .arg(temperature::unitSign(s.unit), temperature::valueText(63.0, s.unit)));
      return std::nullopt;
    }
    if (!ParseHoldTime(cell(TimeColumn), p.holdSeconds)) {
      refuseCell(TimeColumn, QStringLiteral("holding time in minutes:seconds, such as 30:00 or 0:15"));
      return std::nullopt;
    }
    if (const QString why = config::CheckProduct(p, s.unit); !why.isEmpty()) {
      // The column whose value is at fault: the others replaced by good ones.
      const bool nameBad = !config::CheckProduct({p.name, 63.0, 1}).isEmpty();
      const bool temperatureBad = !nameBad && !config::CheckProduct({QStringLiteral("x"), p.holdTemperature, 1}).isEmpty();
      refuseCell(nameBad ? NameColumn : temperatureBad ? TemperatureColumn : TimeColumn, why);
      return std::nullopt;
    }
    // A batch names its product: two of one name would leave it unclear which.
    for (const config::Product& earlier : std::as_const(s.products))
      if (earlier.name.compare(p.name, Qt::CaseInsensitive) == 0) {
        refuseCell(NameColumn, QStringLiteral("another product has this name"));
        return std::nullopt;
      }
    s.products << p;
  }
  return s;
}

bool RecordPage::save() {
  // The operator hears why the page shows the defaults before OK replaces the file.
  if (seen_ && !unreadable_.isEmpty()) op_.ask(BoxKind::Warning, std::exchange(unreadable_, QString()), Button::Ok);
  const std::optional<config::PlantSettings> s = settings();
  if (!s) return false;
  // An unreadable file is replaced only when the operator has seen the page
  // that said so; an unchanged one is left as it is.
  const bool changed = loaded_ ? *s != *loaded_ : seen_;
  if (path_.isEmpty() || !changed) return true;
  try {
    config::WritePlantSettings(path_, *s);
  } catch (const IoError& e) {
    refuse(nullptr, QStringLiteral("The record settings could not be written:\r\n%1\r\n%2.").arg(path_, e.message()));
    return false;
  }
  loaded_ = s;
  return true;
}

}  // namespace dialogs
