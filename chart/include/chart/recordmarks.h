#pragma once
// What a data file's run log adds to its chart: the curve cut at the gaps,
// small marks on the time axis for link losses, other events and the
// indicating thermometer's readings, the product's holding temperature as
// a line, the hold stretch shaded, and each point's lowest and highest
// reading as a thin whisker around the curve (the curve stays the average),
// so a dip below the limit shows at a glance. Plain code over the canvas.
//
// A record comes from one reading of the files (records/reading.h): Verify,
// the events and the hold in one pass over the same bytes. The band, the
// holding temperature and the verdict are those of the lines that count.
//
//   std::optional<ChartRecord> r = readChartRecord(path, keys);   // none: no log
//   ChartOverlay o = recordOverlay(*r, points, S, unit);
//   DrawChart(canvas, W, H, ..., points, S, D, &o);
//
// A data file without a log has no ChartRecord and draws as it always did.
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "chart/drawchart.h"
#include "chart/mypoint.h"
#include "records/datalines.h"
#include "records/hold.h"
#include "records/reading.h"
#include "records/runlog.h"
#include "records/verdict.h"
#include "records/verify.h"

namespace chart {

struct ChartRecord {
  QString dataName;  // the data file's name, without folder
  QString logName;
  qint64 dataBytes = 0;  // the data file's size when read: the points' grouping
  records::RecordReading reading;   // what the one reading of the files gave
  std::vector<std::size_t> marked;  // events with a mark on the time axis
  // The points the log dates, ascending: (point, QDate::toJulianDay of the
  // last record of its group, whose time the point has).
  std::vector<std::pair<std::size_t, long long>> pointDates;
  // The lowest and highest reading of each point's records, where the log
  // has them, ascending by point: drawn as a whisker around the curve.
  struct PointRange {
    std::size_t point = 0;
    float lowest = 0, highest = 0;
  };
  std::vector<PointRange> pointRanges;
  std::optional<records::Stamp> firstRecordAt;  // the log's first record entry
  QString problem;  // "The run log could be read only in part." or the
                    // reason the log could not be read at all; empty when whole
  bool partial() const { return !problem.isEmpty(); }

  // The log's entries but the records and seals; the runs' events index them.
  const records::RunLog& events() const;
  // Every line as read: the runs, their events and breaks.
  const records::HoldReport& hold() const { return reading.all; }
  // Where the product, its thermometer, the dips and the band come from: the
  // lines that count, where Verify lets lines count at all.
  const records::HoldReport& judging() const;
  bool linesCount() const;
  const records::VerifyResult& verified() const { return reading.verified; }
  records::Verdict verdict(temperature::Unit unit) const;
};

// Gathers what the chart takes from each line of a reading: the points'
// whiskers and dates, the log's first record. Kept and given back at the
// checkpoints of a stream.
class ChartSink : public records::RecordSink {
 public:
  explicit ChartSink(std::uint32_t group = 1) : group_(group) {}
  void dataLine(QByteArrayView, const records::DataRecord& d, const records::RecordEntry* c,
                const records::Stamp& time) override;
  void entry(const records::Entry&) override {}
  void checkpoint() override { mark_ = now_; }
  void rewind() override { now_ = mark_; }
  void restart() override { now_ = mark_ = {}; }
  // Into `r` as its whiskers, dates and first record.
  void give(ChartRecord& r) const;

 private:
  struct Taken {
    std::vector<std::pair<std::size_t, long long>> dates;
    std::vector<ChartRecord::PointRange> ranges;
    std::optional<records::Stamp> first;
  };
  std::uint32_t group_;
  Taken now_, mark_;
};

// The rest of a record from its reading: the marks and the problem.
void finishChartRecord(ChartRecord& r);

// From the bytes of a data file and of its log, judged with the keys in
// `options` (tests, and files fetched into memory).
ChartRecord makeChartRecord(const QString& dataName, const QByteArray& data, const QByteArray& log,
                            const records::ReadingOptions& options = {});
// The record of a data file whose log exists but cannot be read: no
// entries, and a problem that says so.
ChartRecord unreadableLogRecord(const QString& dataName);
// Reads the data file at `dataPath` and its log once; none when the log
// does not exist. A log that exists but cannot be read gives a record
// without entries whose problem says why.
std::optional<ChartRecord> readChartRecord(const QString& dataPath, const records::ReadingOptions& options = {});

// The letter drawn over a mark on the time axis for a log entry, or none
// for entries the axis does not mark (records, seals, the version line).
std::optional<QChar> markLetter(const records::Payload& p);
// "L link lost, B link back, ..." for the printed legend.
QString markLegend();

// The overlay for these points (as the loader made them from the same
// data file) at font scale S, the holding temperature labelled in `unit`.
// It refers to `record`, which must outlive it.
ChartOverlay recordOverlay(const ChartRecord& record, const std::vector<TMyPoint>& points, int S,
                           temperature::Unit unit);

// This installation's own key and trusted keys (from `keyFolder`) as a
// reading takes them, and their notes for a reader of the outcome.
records::ReadingOptions readingKeys(const QString& keyFolder, QStringList* notes = nullptr);

}  // namespace chart
