/*
 * Carries batch details between the run log and the batch dialog. EnterBatchDetails takes fresh
 * settings and the entries already logged for a data file, has ChoicesFor turn both into dialog
 * choices, and writes the answer back through BatchEntryOf. The dialog answers with indexes into
 * the product list and the earlier entries, so the lists that filled it must also translate its
 * answer. Two products count as the same when name, temperature, entered and seconds all agree.
 */
#include "app/batchentry.h"

#include <QDateTime>
#include <algorithm>

#include "acquisition/runlogwriter.h"
#include "records/hold.h"
#include "base/operator.h"
#include "config/settingshub.h"

namespace app {

records::BatchEntry BatchEntryOf(const dialogs::BatchDetails& d, const QList<config::Product>& products,
                                 const std::vector<records::BatchEntry>& earlier) {
  records::BatchEntry e;
  // A negative or too large index leaves corrects unset. An index in range becomes that entry's
  // id, because the record refers to ids and not to positions.
  if (d.corrects >= 0 && std::size_t(d.corrects) < earlier.size()) e.corrects = earlier[std::size_t(d.corrects)].id;
  if (d.product >= 0 && d.product < products.size()) {
    const config::Product& p = products[d.product];
    e.product = p.name;
    e.holdTemperature = p.holdTemperature;
    e.entered = p.entered;
    e.holdSeconds = p.holdSeconds;
  }
  e.quantity = d.quantity;
  e.operatorName = d.operatorName;
  e.thermometer = d.thermometer;
  if (d.thermometer && d.readAt.isValid()) e.thermometerAt = records::Stamp::fromDateTime(d.readAt);
  // A new reading wins over clearing: with both given, the reading is stored and this is false.
  e.thermometerCleared = d.clearThermometer && !d.thermometer;
  e.notes = d.notes;
  return e;
}

namespace {

bool storedAs(const config::Product& p, const records::BatchEntry& e) {
  return p.name == e.product && p.holdTemperature == e.holdTemperature && p.entered == e.entered &&
         p.holdSeconds == e.holdSeconds;
}

}  // namespace

BatchChoices ChoicesFor(const QList<config::Product>& settings, const std::vector<records::BatchEntry>& earlier) {
  BatchChoices c;
  c.products = settings;
  // With 2 products in the settings, indexes 0 and 1 are theirs and whatever is appended below
  // starts at 2.
  c.fromSettings = int(settings.size());
  for (const records::BatchEntry& e : earlier) {
    if (e.product.isEmpty()) continue;
    // The search also covers products appended so far, so two entries with the same old product
    // add it once.
    if (std::none_of(c.products.begin(), c.products.end(), [&](const config::Product& p) { return storedAs(p, e); }))
      c.products << config::Product{e.product, e.holdTemperature, e.holdSeconds, e.entered};
  }
  for (const records::BatchEntry& e : earlier) {
    c.labels << BatchLabel(e);
    c.earlier << DetailsOf(e, c.products);
  }
  return c;
}

dialogs::BatchDetails DetailsOf(const records::BatchEntry& e, const QList<config::Product>& products) {
  dialogs::BatchDetails d;
  d.id = e.id;
  for (int i = 0; i < products.size() && d.product < 0; ++i)
    if (storedAs(products[i], e)) d.product = i;
  d.quantity = e.quantity;
  d.operatorName = e.operatorName;
  d.thermometer = e.thermometer;
  if (e.thermometerAt) d.readAt = e.thermometerAt->toDateTime().toLocalTime();
  d.notes = e.notes;
  return d;
}

QString StandingReading(const std::vector<records::BatchEntry>& earlier, temperature::Unit unit) {
  std::vector<records::BatchRef> refs;
  // One ref per entry, in the same order, so the index chooseProduct returns also fits earlier.
  for (const records::BatchEntry& e : earlier) refs.push_back({&e, 0, {}});
  const records::ProductChoice c = records::chooseProduct(refs);
  if (c.thermometer < 0) return {};
  const records::BatchEntry& e = earlier[std::size_t(c.thermometer)];
  return QStringLiteral("%1 of %2").arg(temperature::degreesText(*e.thermometer, unit), e.id);
}

QString BatchLabel(const records::BatchEntry& e) {
  QStringList parts{e.product};
  for (const QString& s : {e.quantity, e.operatorName})
    if (!s.isEmpty()) parts << s;
  QString label = e.id + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
  if (!e.corrects.isEmpty()) label += QStringLiteral(" (corrects %1)").arg(e.corrects);
  return label;
}

bool EnterBatchDetails(acquisition::RunLogWriter& log, const QString& dataPath, TBatchDialog& dialog, Operator& op,
                       config::SettingsHub& settings) {
  settings.look();
  const config::StationSettings& now = settings.settings();
  if (!now.plantError.isEmpty()) {
    op.reportError(now.plantError);
    return false;
  }
  const QList<config::Product> products = now.plant.products;
  // Must come before dialog.unit() is read for the standing reading below.
  dialog.setTemperatureUnit(now.plant.unit);
  const std::vector<records::BatchEntry> batches = log.batchesOf(dataPath);
  const BatchChoices c = ChoicesFor(products, batches);
  dialog.setStandingReading(StandingReading(batches, dialog.unit()));
  const std::optional<dialogs::BatchDetails> d =
      dialog.ask(c.products, c.labels, c.earlier, QDateTime::currentDateTime(), c.fromSettings);
  // No answer from the dialog is not an error: nothing is written and nothing is reported.
  if (!d) return false;
  const QString error = log.addBatchTo(dataPath, BatchEntryOf(*d, c.products, batches));
  if (error.isEmpty()) return true;
  op.reportError(error);
  return false;
}

}  // namespace app
