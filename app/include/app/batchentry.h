#pragma once
// Batch details, entered during a run or afterwards for a file with a log:
// the dialog's answer becomes a batch entry of the file's log, with the
// product's holding temperature and time as chosen (a product of the
// settings as it stands now, or one an earlier entry stored, as stored), so
// the file is later judged by its own log and a product renamed or changed
// in the settings never changes what an earlier entry says.
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

#include "config/plant.h"
#include "dialogs/batchdlg.h"
#include "records/runlog.h"

class Operator;
class TBatchDialog;
namespace config {
class SettingsHub;
}
namespace acquisition {
class RunLogWriter;
}

namespace app {

// What the dialog offers: the settings' products, then every product an
// earlier entry stored that the settings no longer hold as stored (renamed,
// or with another temperature or time), and the earlier entries pointing
// into that list.
struct BatchChoices {
  QList<config::Product> products;
  int fromSettings = 0;  // the first ones are the settings'
  QList<dialogs::BatchDetails> earlier;
  QStringList labels;
};
BatchChoices ChoicesFor(const QList<config::Product>& settings, const std::vector<records::BatchEntry>& earlier);

// The entry for `d`; a correction names the id of the earlier entry it corrects.
records::BatchEntry BatchEntryOf(const dialogs::BatchDetails& d, const QList<config::Product>& products,
                                 const std::vector<records::BatchEntry>& earlier);
// An earlier entry as the dialog shows it, to start a correction from; its
// product is the one of `products` with its name, temperature and time.
dialogs::BatchDetails DetailsOf(const records::BatchEntry& e, const QList<config::Product>& products);
// The indicating thermometer's reading that stands among the entries, as
// the dialog names it ("74.0 °C of B1"); empty when none stands.
QString StandingReading(const std::vector<records::BatchEntry>& earlier, temperature::Unit unit);
// "B1: Vat milk, 500 l, A. Smith" for the list of entries to correct.
QString BatchLabel(const records::BatchEntry& e);

// Asks for the details of the data file `dataPath`, offering its log's
// earlier entries for a correction, and hands them to the writer: through
// the run when it writes that log, else straight into the log. Says so when
// the log cannot take them, or calvor.plant cannot be read (the hub looks
// at it first). True when an entry was written.
bool EnterBatchDetails(acquisition::RunLogWriter& log, const QString& dataPath, TBatchDialog& dialog, Operator& op,
                       config::SettingsHub& settings);

}  // namespace app
