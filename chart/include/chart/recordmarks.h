#pragma once
// What a data file's run log adds to its chart: the curve cut at the gaps,
// small marks on the time axis for link losses, other events and the
// indicating thermometer's readings, the product's holding temperature as
// a line, the hold stretch shaded, and each point's lowest and highest
// reading as a thin whisker around the curve (the curve stays the average),
// so a dip below the limit shows at a glance. Plain code over the canvas.
//
//   std::optional<ChartRecord> r = readChartRecord(path);   // none: no log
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
#include "records/runlog.h"
#include "records/verify.h"

namespace chart {

struct ChartRecord {
  QString dataName;  // the data file's name, without folder
  QString logName;
  qint64 dataBytes = 0;  // the data file's size when read: the points' grouping
  records::RunLog log;
  std::vector<records::JoinedRecord> joined;
  records::HoldReport hold;
  std::vector<std::size_t> marked;  // entries with a mark on the time axis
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
  QString fileId;   // of the log's last seal as read; empty when it has none
  // Verify's outcome, which the window and the pages show in place of that
  // ID: none until the window has run it.
  std::optional<records::VerifyResult> verified;
  // Where judging stands, so that a record that grows is judged from what
  // was added (judgeJoinedRecord).
  struct Progress {
    records::HoldJudge judge;
    int judgedFromStart = 0;  // the judge's count when the points were last made anew
    std::size_t entries = 0;  // log entries looked at for marks and the file ID
    std::size_t points = 0;   // joined records settled into the points (the last with a companion)
    std::size_t ranges = 0, dates = 0;  // the points' sizes then, and their last elements
    std::optional<PointRange> lastRange;
    std::optional<std::pair<std::size_t, long long>> lastDate;
    std::uint32_t group = 0;
  } progress;
  QString problem;  // "The run log could be read only in part." or the
                    // reason the log could not be read at all; empty when whole
  bool partial() const { return !problem.isEmpty(); }
};

// From the bytes of a data file and of its log.
ChartRecord makeChartRecord(const QString& dataName, const QByteArray& data, const QByteArray& log);
// The record of a data file whose log exists but cannot be read: no
// entries, and a problem that says so.
ChartRecord unreadableLogRecord(const QString& dataName);
// Joins `data` (the data file's records) with r.log and judges the hold,
// the marks, the file ID and the problem anew.
void judgeChartRecord(ChartRecord& r, const std::vector<records::DataRecord>& data);
// The same for r.joined as it stands, joined already. A record judged
// before and grown since (entries and records appended, companions joined)
// is judged from what was added.
void judgeJoinedRecord(ChartRecord& r);
// Reads the data file at `dataPath` and its log; none when the log does
// not exist. A log that exists but cannot be read gives a record without
// entries whose problem says why.
std::optional<ChartRecord> readChartRecord(const QString& dataPath);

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

// Verify for the chart window: the data file at `dataPath` and its log,
// judged with this installation's key and trusted keys from `keyFolder`.
// Trusted-keys lines that were not accepted are named after the outcome.
records::VerifyResult verifyShownFile(const QString& dataPath, const QString& keyFolder);

}  // namespace chart
