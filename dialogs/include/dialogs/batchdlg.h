#pragma once
// Batch details for the pasteurization record: the product, its quantity,
// the operator, the indicating thermometer's reading and when it was read,
// and notes. Entries are never edited: a correction is a new entry that
// names the one it corrects, and starts from what that one said.
//
// The latest entry's product judges the file, so it changes only by a
// deliberate act: a new entry starts with that product chosen and that
// entry's quantity and operator (the first entry of a file with none, and
// OK asks for a product), and choosing another
// product makes the entry a correction of the judging entry, which the
// dialog says and asks to confirm.
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "config/plant.h"

class Operator;

namespace Ui {
class TBatchDialog;
}

namespace dialogs {

struct BatchDetails {
  int product = -1;  // index into the products the dialog was given
  QString quantity;
  QString operatorName;
  std::optional<double> thermometer;  // °C, one decimal (two when entered in °F)
  QDateTime readAt;                   // when the thermometer was read
  QString notes;
  int corrects = -1;  // index into the earlier entries; -1 for a new entry
  QString id;         // of an earlier entry as shown, for the dialog's texts
  // The reading an earlier entry gave no longer stands: confirmed by the
  // operator, never the mere lack of a reading.
  bool clearThermometer = false;
};

// The thermometer's text as a reading in °C: empty is none; otherwise a
// number of degrees of `unit` from -50 to 200 °C, '.' or ',' as the decimal
// point, kept to one decimal of `unit` (from °F, the nearest hundredth of a
// °C). False when the text is neither.
bool ParseThermometer(const QString& text, temperature::Unit unit, std::optional<double>& reading);

}  // namespace dialogs

class TBatchDialog : public QDialog {
  Q_OBJECT

 public:
  // Its boxes go through `op`.
  explicit TBatchDialog(Operator& op, QWidget* parent = nullptr);
  ~TBatchDialog() override;

  // Shows the dialog modally for a choice of `products`; `earlier` are the
  // entries already made (oldest first: the last one judges the file) with
  // their labels, for a correction; their products are among `products`.
  // The first `fromSettings` products are the settings' own (-1: all); the
  // others are products as earlier entries stored them that the settings no
  // longer have so, and are labelled as such. The details when it was
  // closed with OK.
  std::optional<dialogs::BatchDetails> ask(const QList<config::Product>& products, const QStringList& earlierLabels,
                                           const QList<dialogs::BatchDetails>& earlier, const QDateTime& now,
                                           int fromSettings = -1);

  // The unit the thermometer is read and the products are shown in.
  void setTemperatureUnit(temperature::Unit unit);
  temperature::Unit unit() const { return unit_; }
  // The indicating thermometer's reading that stands for the file ("74.0 °C
  // of B1"), which "Clear the reading that stands" clears; empty: none, and
  // the box is off. A new entry without a reading leaves it standing.
  void setStandingReading(const QString& text);

  // Refuses OK (with a box saying why) while the entries cannot be kept.
  void done(int result) override;

  // The controls, by their design names.
  const std::unique_ptr<Ui::TBatchDialog> ui;

 private:
  void showEntry(int corrects);
  QString whyNot() const;
  // Whether a change of the judging product is meant; false keeps the dialog open.
  bool productChangeConfirmed();
  // Whether clearing the standing reading is meant, when it is asked for.
  bool clearingConfirmed();

  Operator& op_;
  temperature::Unit unit_ = temperature::Unit::Celsius;
  QList<config::Product> products_;
  QList<dialogs::BatchDetails> earlier_;
  int corrects_ = -1;  // as OK left it: the product chosen may make a new entry a correction
  QDateTime now_;
  QString standing_;  // the reading that stands, as the box names it
};
