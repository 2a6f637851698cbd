#pragma once
// Export CSV: the records of a data file, one row each, with what its run
// log says of them, for a spreadsheet. Rows come from one reading of the
// files (records/reading.h), the same that verifies and judges them, so the
// stamps, the lowest and highest readings and the batch entry are the
// record's own.
//
//   CsvSink rows;                                  // given to the reading
//   ChartRecord r;  r.reading = readRecord(dataFd, logFd, {..., &rows});
//   writeCsv(out, rows.rows(), r, {name, unit});
//
// Columns: the data line, the time of day as the data file has it, the
// record's time and the first tick of its interval as the log stamps them
// (ISO 8601 with their offset; empty where the log has no entry for the
// record), the reading in °C (and in °F when that is the unit chosen), the
// log's lowest and highest reading of the record (likewise), the run, and
// the batch entry that judges the file (its id and product). A file without
// a log begins with a line that says its times are times of day as
// recorded. Fields are quoted as RFC 4180 asks (lines end in CR LF), and a
// text field that begins with = + - @, a tab or a CR gets a ' before it, so
// that a spreadsheet takes it as text and runs nothing; the numbers the
// export writes itself are plain numbers.
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <optional>
#include <vector>

#include "base/temperature.h"
#include "chart/recordmarks.h"
#include "records/reading.h"

namespace chart {

struct CsvRow {
  qint64 line = 0;
  std::uint8_t hour = 0, minute = 0, second = 0;
  double degrees = 0;
  std::optional<records::Stamp> time, firstTick;  // from the record's log entry
  std::optional<float> lowest, highest;           // of its valid readings
};

// Takes the record lines of a reading, from data line `first` to `last`
// (inclusive; 0 for no bound).
class CsvSink : public records::RecordSink {
 public:
  explicit CsvSink(qint64 first = 0, qint64 last = 0) : first_(first), last_(last) {}
  void dataLine(QByteArrayView line, const records::DataRecord& d, const records::RecordEntry* companion,
                const records::Stamp& time) override;
  void entry(const records::Entry&) override {}
  void checkpoint() override { mark_ = rows_.size(); }
  void rewind() override { rows_.resize(mark_); }
  void restart() override { rows_.clear(), mark_ = 0; }
  const std::vector<CsvRow>& rows() const { return rows_; }

 private:
  qint64 first_, last_;
  std::vector<CsvRow> rows_;
  std::size_t mark_ = 0;
};

struct CsvOptions {
  QString dataName;  // the data file's name, for the note of a file without a log
  temperature::Unit unit = temperature::Unit::Celsius;
};

// One field as RFC 4180 writes it, a text that a spreadsheet would take for
// a formula made harmless. `number`: a number the export formatted itself.
QByteArray csvField(const QString& text, bool number = false);

// Writes the rows of the reading of `record`, which gives their runs and
// the judging batch entry (a record without events: a file without a log);
// false when the device refused a write.
bool writeCsv(QIODevice& out, const std::vector<CsvRow>& rows, const ChartRecord& record, const CsvOptions& options);

}  // namespace chart
