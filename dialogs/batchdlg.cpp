/*
 * Collects the details of one batch, either as a new entry or as a correction of an earlier one.
 * ask() fills the controls from the lists it is given, runs the dialog modally and reads the
 * controls back after acceptance. OK goes through done(), which keeps the dialog open until the
 * input is valid and its consequences are confirmed, so ask() need not check again. The
 * temperature unit and the standing reading belong before ask(), which builds its labels and
 * enables its controls from them.
 */
#include "dialogs/batchdlg.h"

#include <QLocale>
#include <cmath>

#include "base/holdlimit.h"
#include "base/limits.h"
#include "base/operator.h"
#include "base/temperature.h"
#include "dialogs/scale.h"
#include "ui_batchdlg.h"

namespace dialogs {

// Blank text is valid and leaves the reading empty; false means the text is no number or lies
// outside the limits, and the reading is then empty too. The limits are in °C, so a Fahrenheit
// entry is converted for the check: 161 gives (161 - 32) * 5 / 9, about 71.67.
bool ParseThermometer(const QString& text, temperature::Unit unit, std::optional<double>& reading) {
  QString t = text.trimmed();
  reading.reset();
  if (t.isEmpty()) return true;
  // Either decimal sign is taken: "72,5" and "72.5" both parse as 72.5 in the C locale.
  t.replace(u',', u'.');
  bool ok = false;
  const double v = QLocale::c().toDouble(t, &ok);
  const double given = unit == temperature::Unit::Celsius ? v : (v - 32) * 5 / 9;
  if (!ok || !std::isfinite(v) || given < temperature::kLowest || given > temperature::kHighest) return false;
  // The entry is rounded to tenths of its own unit before conversion: 72.46 goes in as 725 tenths.
  // The hundredths that come back are divided by 100 to give degrees.
  reading = double(temperature::readingHundredths(std::llround(v * 10), unit)) / 100;
  return true;
}

}  // namespace dialogs

namespace {

// Seconds appear only when there are any: a hold of 150 s reads "2 min 30 s", one of 120 s "2
// min".
QString productLabel(const config::Product& p, temperature::Unit unit) {
  const int minutes = p.holdSeconds / 60, seconds = p.holdSeconds % 60;
  const QString time = seconds ? QStringLiteral("%1 min %2 s").arg(minutes).arg(seconds)
                               : QStringLiteral("%1 min").arg(minutes);
  // One arg() call with all the strings replaces the markers in a single pass, so a "%2" inside a
  // product name stays as it is.
  return QStringLiteral("%1 (%2 for %3)")
      .arg(p.name, temperature::limitLabel(temperature::HoldLimit{p.holdTemperature, p.entered}, unit), time);
}

// Tabs count as control characters too; only the line feed can be let through, for the notes.
bool hasControl(const QString& text, bool newlinesAllowed) {
  for (QChar c : text)
    if (c.category() == QChar::Other_Control && !(newlinesAllowed && c == u'\n')) return true;
  return false;
}

}  // namespace

TBatchDialog::~TBatchDialog() = default;

TBatchDialog::TBatchDialog(Operator& op, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TBatchDialog>()), op_(op) {
  ui->setupUi(this);
  setTemperatureUnit(unit_);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  // Its face at the first showing: each control would load a font engine
  // for it at start-up (see atFirstShowing).
  dialogs::atFirstShowing(this, [this] { setFont(dialogs::designFont(QStringLiteral("MS Sans Serif"), 12)); });
  resize(dialogs::scaled(460), dialogs::scaled(380));
  // accept() and reject() both end in the virtual done(), so the checks there run before the
  // dialog closes.
  connect(ui->OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  // Item 0 is "(a new entry)", so the index less one is the position in earlier_, and -1 stands
  // for a new entry.
  connect(ui->Corrects, &QComboBox::currentIndexChanged, this, [this](int i) { showEntry(i - 1); });
  // Tab moves on to the buttons; a note has no use for tab characters.
  ui->Notes->setTabChangesFocus(true);
}

std::optional<dialogs::BatchDetails> TBatchDialog::ask(const QList<config::Product>& products,
                                                       const QStringList& earlierLabels,
                                                       const QList<dialogs::BatchDetails>& earlier,
                                                       const QDateTime& now, int fromSettings) {
  products_ = products;
  earlier_ = earlier;
  now_ = now;
  {
    // Refilling the box changes its current index, which would call showEntry() while the product
    // list is still the old one.
    const QSignalBlocker block(ui->Corrects);
    ui->Corrects->clear();
    ui->Corrects->addItem(QStringLiteral("(a new entry)"));
    ui->Corrects->addItems(earlierLabels);
    ui->Corrects->setEnabled(!earlierLabels.isEmpty());
    ui->Corrects->setCurrentIndex(0);
  }
  ui->Product->clear();
  // A negative fromSettings marks no product. Otherwise those from that index on get the suffix:
  // with 3 of 5 products from the settings, items 3 and 4 are marked.
  for (qsizetype i = 0; i < products.size(); ++i)
    ui->Product->addItem(fromSettings < 0 || i < fromSettings
                             ? productLabel(products[i], unit_)
                             : productLabel(products[i], unit_) + QStringLiteral(", as an earlier entry stored it"));
  // Called by hand because the signal was blocked, and only after the products are in, since it
  // selects one of them by index.
  showEntry(-1);
  ui->ClearThermometer->setChecked(false);
  ui->ClearThermometer->setEnabled(!standing_.isEmpty());
  ui->Product->setFocus();
  if (exec() != QDialog::Accepted) return std::nullopt;
  dialogs::BatchDetails d;
  d.product = ui->Product->currentIndex();
  d.quantity = ui->Quantity->text().trimmed();
  d.operatorName = ui->OperatorName->text().trimmed();
  // The result can be ignored: whyNot() has already parsed this text with the same unit.
  dialogs::ParseThermometer(ui->Thermometer->text(), unit_, d.thermometer);
  d.readAt = ui->ReadAt->dateTime();
  d.notes = ui->Notes->toPlainText().trimmed();
  // Set by productChangeConfirmed() on the way out, which may have turned a new entry into a
  // correction.
  d.corrects = corrects_;
  d.clearThermometer = ui->ClearThermometer->isChecked();
  return d;
}

void TBatchDialog::setStandingReading(const QString& text) {
  standing_ = text;
  ui->ClearThermometer->setText(text.isEmpty() ? QStringLiteral("C&lear the reading that stands")
                                               : QStringLiteral("C&lear the reading that stands (%1)").arg(text));
}

// Text already in the thermometer field is not converted, and the product labels take the unit
// only when ask() builds them.
void TBatchDialog::setTemperatureUnit(temperature::Unit unit) {
  unit_ = unit;
  ui->ThermometerLabel->setText(QStringLiteral("&Thermometer, %1:").arg(temperature::unitSign(unit_)));
}

void TBatchDialog::showEntry(int corrects) {
  // A correction starts from what the entry it corrects said; a new entry
  // from the product that judges the file, and nothing else.
  const dialogs::BatchDetails d = corrects >= 0 && corrects < earlier_.size() ? earlier_[corrects] : dialogs::BatchDetails{};
  // The batch itself (product, quantity, operator) stays what the judging
  // entry said; readings and notes are the new entry's own.
  const dialogs::BatchDetails& batch = corrects >= 0 || earlier_.isEmpty() ? d : earlier_.back();
  // An index outside the current list selects nothing, and whyNot() then asks for a product.
  ui->Product->setCurrentIndex(batch.product >= 0 && batch.product < products_.size() ? batch.product : -1);
  ui->Quantity->setText(batch.quantity);
  ui->OperatorName->setText(batch.operatorName);
  ui->Thermometer->setText(d.thermometer ? temperature::valueText(*d.thermometer, unit_) : QString());
  ui->ReadAt->setDateTime(d.readAt.isValid() ? d.readAt : now_);
  ui->Notes->setPlainText(d.notes);
}

// Gives the first reason to refuse the input, or an empty string when there is none.
QString TBatchDialog::whyNot() const {
  if (products_.isEmpty()) return QStringLiteral("There is no product to choose.\r\nAdd the products in Options, page Record.");
  if (ui->Product->currentIndex() < 0) return QStringLiteral("Choose the product of the batch.");
  std::optional<double> reading;
  if (!dialogs::ParseThermometer(ui->Thermometer->text(), unit_, reading))
    return QStringLiteral("The thermometer reading must be a temperature %1, or empty.")
        .arg(temperature::rangeText(temperature::kLowest, temperature::kHighest, unit_));
  for (const QString& text : {ui->Quantity->text(), ui->OperatorName->text()})
    if (text.size() > kMaxText || hasControl(text, false))
      return QStringLiteral("Quantity and operator: at most %1 characters, no control characters.").arg(kMaxText);
  if (ui->ClearThermometer->isChecked() && !ui->Thermometer->text().trimmed().isEmpty())
    return QStringLiteral("Give a new thermometer reading, or clear the one that stands: not both.");
  const QString notes = ui->Notes->toPlainText();
  if (notes.size() > 4 * kMaxText || hasControl(notes, true))
    return QStringLiteral("Notes: at most %1 characters, no control characters but line ends.").arg(4 * kMaxText);
  return {};
}

// Settles which entry is corrected and asks before the file gets another judging product. The last
// entry in earlier_ is the one that judges.
bool TBatchDialog::productChangeConfirmed() {
  corrects_ = ui->Corrects->currentIndex() - 1;
  if (earlier_.isEmpty()) return true;
  const dialogs::BatchDetails& judging = earlier_.back();
  const int chosen = ui->Product->currentIndex();
  // A file no product judged yet, or the judging entry corrected on purpose.
  if (judging.product < 0 || chosen == judging.product || corrects_ == earlier_.size() - 1) return true;
  const QString from = ui->Product->itemText(judging.product), to = ui->Product->itemText(chosen);
  QString text;
  if (corrects_ < 0)
    text = QStringLiteral("The file is judged by the product of batch details %1: %2.\r\nChoosing %3 makes this "
                          "entry a correction of %1, and the file is then judged by %3.\r\nCorrect %1?")
               .arg(judging.id, from, to);
  else
    text = QStringLiteral("The file is judged by the product of batch details %1: %2.\r\nThis correction of %3 "
                          "becomes the latest entry, and the file is then judged by %4.\r\nGo on?")
               .arg(judging.id, from, earlier_[corrects_].id, to);
  if (op_.ask(BoxKind::Confirmation, text, Button::Yes | Button::No) != Button::Yes) return false;
  // After Yes, a new entry with another product becomes a correction of the last one: with three
  // earlier entries corrects_ turns from -1 into 2. After No it is worked out afresh at the next
  // OK.
  if (corrects_ < 0) corrects_ = int(earlier_.size()) - 1;
  return true;
}

bool TBatchDialog::clearingConfirmed() {
  if (!ui->ClearThermometer->isChecked()) return true;
  const QString text = QStringLiteral("The indicating thermometer's reading %1 stands for the file.\r\nClear the "
                                      "reading? The record then gives none until an entry gives one.")
                           .arg(standing_);
  return op_.ask(BoxKind::Confirmation, text, Button::Yes | Button::No) == Button::Yes;
}

// Returning without QDialog::done() leaves the dialog open with its input intact. The input is
// checked before the questions, so nobody confirms something that is then refused; cancelling
// skips both.
void TBatchDialog::done(int result) {
  if (result == QDialog::Accepted) {
    if (const QString why = whyNot(); !why.isEmpty()) {
      op_.ask(BoxKind::Error, why, Button::Ok);
      return;
    }
    if (!productChangeConfirmed() || !clearingConfirmed()) return;
  }
  QDialog::done(result);
}
