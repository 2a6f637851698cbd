#pragma once
// The pasteurization record of one data file: its runs, gaps and events,
// and whether the milk was held at the product's temperature long enough.
//
//   RunLog log = readRunLog(logBytes);
//   std::vector<JoinedRecord> recs = joinRecords(readDataRecords(dataBytes), log);
//   HoldReport rep = evaluateHold(log, recs);
//   rep.statement  // "held at or above 63.0 °C from 10:02:05 to 10:34:10,
//                  //  for 32 min 5 s, required 30 min: met"
//
// Join: data line N gets the record entry with line=N (the first one, if a
// hostile log names it twice). A line without one (written by a run without
// a log, sealed late, or after the log failed) has no log data: it is drawn
// as before but can never be part of a hold.
//
// Hold rule. The product is the one named by the log's last batch entry
// (a correction is itself a batch entry, so it wins over the one it
// corrects); its holding temperature and time are those the entry stored.
// Other products named by batch entries that were not corrected away are
// listed in otherProducts, as unusual occurrences, and where such an entry
// names another product, temperature or time it is a conflict beside the
// verdict. A record qualifies when it has log data, no invalid tick and a
// minimum at or above the limit: the limit as entered, exactly (an entry
// without it: its hundredth of °C as a float, compared exactly with the
// float of the minimum; base/holdlimit.h). The hold is the longest (in time) stretch of consecutive
// qualifying records with no break between them. Breaks: a gap (the time
// from the previous record, in UTC, exceeds the record's valid + invalid
// ticks by more than 2 s), a link-lost entry, a stop, a program end without
// stop, and the start of another run. A link-lost entry breaks before the
// first record whose interval began at or after it: the records still
// under way when the link went (written after the entry) belong before the
// break. A stretch begins at its first
// record's first tick and ends at its last record; durations are UTC
// differences, so midnight and daylight-saving changes do not distort them.
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

#include "base/temperature.h"
#include "records/datalines.h"
#include "records/runlog.h"

namespace records {

struct JoinedRecord {
  DataRecord data;
  std::optional<RecordEntry> log;  // the companion entry, if any
  Stamp time;                      // the companion entry's time (with log data only)
  qint64 logLine = 0;
  int run = 0;                     // index into HoldReport::runs
};
// A moment as the record states it: "HH:mm:ss", with "yyyy-MM-dd " before
// it, the tenth of its second (cut, "HH:mm:ss.9") and " UTC+hh:mm" after it
// as asked.
QString clockText(const Stamp& t, bool withDate, bool withOffset, bool withTenths = false);

std::vector<JoinedRecord> joinRecords(const std::vector<DataRecord>& data, const RunLog& log);

// The join of a data file and a log that grow: update brings `joined` to
// joinRecords(data, log) after records were appended to `data` and entries
// to `log`, touching only what is new, where the last update (or reset)
// left `joined` for the records and entries before them. A new run header
// changes the runs of earlier records and gets a complete join. It keeps
// the companions naming records not yet in `data`.
class RecordJoiner {
 public:
  void update(std::vector<JoinedRecord>& joined, const std::vector<DataRecord>& data, const RunLog& log);
  // The next update joins from scratch: `data` or `log` was read anew.
  void reset() { valid_ = false; }

 private:
  bool valid_ = false;
  std::size_t entries_ = 0;               // log entries joined
  std::map<qint64, std::size_t> waiting_;  // a line beyond the records: the first entry naming it
};

enum class BreakCause { Gap, LinkLost, Stopped, EndedWithoutStop, NextRun, ContinuedIn };

struct Break {
  qint64 beforeLine = 0;  // the last data line before the break (0: none)
  qint64 afterLine = 0;   // the first data line after it (0: none)
  std::optional<Stamp> from, to;  // the times of those records, where known
  BreakCause cause = BreakCause::Gap;
  qint64 logLine = 0;     // the entry that caused it (0 for a gap)
};

// The clock's offset from UTC changed between two entries of the log (a
// daylight-saving change, or the clock set): the last moment stated on the
// old clock and the first on the new one.
struct ClockChange {
  Stamp before, after;
  qint64 logLine = 0;  // the entry stated on the new clock
  friend bool operator==(const ClockChange&, const ClockChange&) = default;
};

struct RunSection {
  std::optional<RunHeader> header;  // none: records from before the log began
  qint64 headerLogLine = 0;
  std::optional<Stamp> started;
  LineRange records;                // data lines of the run
  std::vector<std::size_t> events;  // indices into RunLog::entries: everything
                                    // but record entries, seals and the version
  bool stopped = false;
  bool endedWithoutStop = false;
  QString continuedIn;  // the data file the run went on in, when it did
  // The entry that ended the run (a stop, an end without stop, a move to a
  // new file): its log line and time; 0 and none while it goes on.
  qint64 endLogLine = 0;
  std::optional<Stamp> endedAt;
  std::vector<ClockChange> clockChanges;  // in log order, among all its entries
};

// A batch entry made after its run ended: its log line, and the entry that
// ended the run. Its own stamp may lie before that entry's (a clock set
// back): it was written after it all the same.
struct AfterRun {
  qint64 logLine = 0;
  qint64 endLogLine = 0;
  Stamp endedAt;
  friend bool operator==(const AfterRun&, const AfterRun&) = default;
};

// A batch entry with where and when it was made.
struct MadeEntry {
  BatchEntry entry;
  qint64 logLine = 0;
  Stamp time;
};

struct HoldStretch {
  qint64 firstLine = 0, lastLine = 0;  // data lines
  Stamp start, end;
  qint64 durationMs = 0;
};

// A record inside a run's hold whose lowest reading fell below the limit,
// though its average may not: an unusual occurrence.
struct Dip {
  qint64 line = 0;  // the record's data line
  Stamp time;       // the record's time
  float lowest = 0;
};

// The lowest and highest reading of one run: of its data lines' values, and
// of the minima and maxima its log entries give (the readings between two
// records, which the averages hide). Unset where the run has none.
struct ReadingRange {
  std::optional<double> lowest, highest;
  std::optional<float> logLowest, logHighest;
  void add(const DataRecord& d, const RecordEntry* c);
};

// A batch entry that cannot judge the file: its id repeats an earlier
// entry's, or it corrects an id no earlier entry has.
struct BatchAnomaly {
  qint64 logLine = 0;
  QString text;  // "log line 9 repeats the id B1 of log line 5"
};

struct HoldReport {
  std::vector<RunSection> runs;
  std::vector<Break> breaks;  // in data-line order: draw no line across them
  std::optional<BatchEntry> batch;  // the entry whose product judges the file
  qint64 batchLogLine = 0;
  Stamp batchTime;                  // when that entry was made
  std::optional<MadeEntry> corrected;  // the entry the judging one corrects, if it is a correction
  // Entries that name another product (or temperature, or time) than the
  // judging one and that no entry corrects: they stand beside it.
  std::vector<MadeEntry> conflicts;
  // The indicating thermometer's reading that stands: the latest entry that
  // gave one, unless a later one cleared it (then thermometerCleared).
  std::optional<MadeEntry> thermometer, thermometerCleared;
  std::vector<AfterRun> afterRun;   // batch entries made after their run ended
  QStringList otherProducts;
  std::vector<BatchAnomaly> anomalies;  // batch entries that judge nothing
  // The least float a record's lowest reading must reach: the judging
  // entry's limit as entered, exactly (base/holdlimit.h).
  float limit = 0;
  qint64 requiredMs = 0;
  std::optional<HoldStretch> hold;  // none: no record qualified
  // The stretch that the last record with a companion continues, if it
  // qualifies: what a running file's hold stands at while the newest
  // record's companion is still to come.
  std::optional<HoldStretch> current;
  bool judged = false;              // a product was given
  bool met = false;
  QString statement;  // holdStatement in °C
  // Records between a run's first and last qualifying record whose minimum
  // fell below the limit (only when judged).
  std::vector<Dip> dips;
  bool enteredAfterRun(qint64 logLine) const { return afterRunOf(logLine) != nullptr; }
  const AfterRun* afterRunOf(qint64 logLine) const;
};

HoldReport evaluateHold(const RunLog& log, const std::vector<JoinedRecord>& records);

namespace detail {
// What an entry ends, for both judges: a stop, an end without stop or a
// move to a new file ends `run` (runEnded: after its header); those and a
// lost link open the break the next record comes after, unless one is open.
// A link-lost break goes before the records begun from its time on.
void noteBreak(const Entry& e, RunSection& run, bool& runEnded, std::optional<Break>& pending, qint64& pendingFrom);
// A change of the clock's offset since the entry before (`last`, which then
// becomes this one's time), for both judges: noted in the run of `e`.
void noteClock(const Entry& e, RunSection& run, std::optional<Stamp>& last);
// Batch entry `e` of `run`, for both judges: noted in `afterRun` when the
// run had ended before it.
void noteAfterRun(const Entry& e, const RunSection& run, bool runEnded, std::vector<AfterRun>& afterRun);
}  // namespace detail

// The hold rule as a file and its log grow; evaluateHold is one update of a
// fresh judge. update brings the report to evaluateHold(log, records) after
// entries were appended to `log` and records to `records` (or companions
// joined to records not yet judged with theirs), where the last update left
// it. Each appended record and log entry costs a constant amount of work;
// what changes records already judged judges from the start: a new run
// header, a batch entry naming another product, temperature or time, a
// companion or a break for a record judged with its companion already, a
// shorter file or log. Records after the last one with a companion are
// judged again at each update, since their companion may still come.
class HoldJudge {
 public:
  const HoldReport& update(const RunLog& log, const std::vector<JoinedRecord>& records);
  // The next update judges from scratch: `log` or `records` was read anew.
  void reset() { valid_ = false; }
  const HoldReport& report() const { return rep_; }
  // How often it judged from the start (tests and benchmarks count them).
  int fromStart() const { return fromStart_; }

 private:
  // Where the judging of records stands after record `done`.
  struct Scan {
    qint64 done = 0;
    std::optional<HoldStretch> current, hold;
    std::size_t breaks = 0, dips = 0;
    int dipRun = -1;  // the run whose first and last qualifying records these are
    qint64 dipFirst = 0, dipLast = 0;
  };
  void restart(const RunLog& log, qint64 n);
  bool take(const Entry& e, std::size_t index, bool fresh);
  void pickProduct(const RunLog& log);
  void judge(const std::vector<JoinedRecord>& records, qint64 k);
  void state(const Scan& settled);

  HoldReport rep_;
  Scan scan_;
  bool valid_ = false;
  int fromStart_ = 0;
  qint64 n_ = 0;
  std::size_t entries_ = 0;
  std::optional<Break> pending_;
  qint64 pendingFrom_ = 0;  // a link-lost break goes before records begun from then on
  bool runEnded_ = false;   // the section's run was stopped or ended
  int headers_ = 0, section_ = 0;
  qint64 headerLines_ = 0;  // the most records a header found
  qint64 lastBegin_ = 1;    // the last run's first data line
  std::map<qint64, Break> breakBefore_;  // by the data line it goes before
  std::vector<std::size_t> batches_;     // indices of the batch entries
  // What the statement was made of, to make it only when that changes.
  struct Stated {
    std::optional<HoldStretch> hold;
    bool judged, met;
    float limit;
    qint64 requiredMs;
    bool product;
  };
  std::optional<Stated> stated_;
  std::optional<Stamp> lastStamp_;  // the last entry's time, for the clock's changes
};
// Which batch entry judges the file, from the batch entries in log order:
// the latest one that is no anomaly (a correction is itself a batch entry,
// so it wins over the one it corrects). Entries whose id repeats an earlier
// one's, or whose correction names no earlier id, are anomalies and judge
// nothing; products named by the other entries that were not corrected
// away are the unusual occurrence otherProducts.
struct BatchRef {
  const BatchEntry* entry = nullptr;
  qint64 logLine = 0;
  Stamp time;
};
struct ProductChoice {
  int judging = -1;  // index into the entries, -1: none
  int corrected = -1;  // the entry the judging one corrects
  std::vector<int> conflicts;  // standing entries that name another product, in log order
  int thermometer = -1, thermometerCleared = -1;  // the reading that stands, or the entry that cleared it
  QStringList otherProducts;
  std::vector<BatchAnomaly> anomalies;
};
ProductChoice chooseProduct(const std::vector<BatchRef>& batches);
// Fills batch, batchLogLine, batchTime, corrected, conflicts, thermometer,
// otherProducts, anomalies, judged, limit and requiredMs of `rep` from the
// choice.
void applyProduct(HoldReport& rep, const std::vector<BatchRef>& batches);

// The hold statement with its temperature in `unit` (in °F with the °C in
// parentheses): "held at or above 145.4 °F (63.0 °C) from ...".
QString holdStatement(const HoldReport& rep, temperature::Unit unit);

// "32 min 5 s", "1 h 5 s", "30 min", "0 s": whole seconds, the rest cut.
QString durationText(qint64 ms);
// A duration in the hold statement: whole seconds, the rest cut, except
// within a second of the required hold, where tenths (cut too) show
// which side of it the hold lies: "29 min 59.9 s" for 29:59.999.
QString holdDurationText(qint64 ms, qint64 requiredMs);

// The same entries, products and limits: a batch entry that changes none
// of what judges the file.
bool sameProduct(const BatchEntry& a, const BatchEntry& b);

}  // namespace records
