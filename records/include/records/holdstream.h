#pragma once
// The hold rule over a data file and its log read once, front to back: the
// entries in log order and the data lines in the order the log accounts for
// them (records/scan.h reads them so), each taken in as it comes and none
// kept. What evaluateHold gives of the whole files, in memory that does not
// grow with the records: the judge's state, the runs with their events, the
// breaks and the dips.
//
//   HoldStream judge({63.0f, 72.0f});     // every holding temperature the log names
//   judge.entry(e);                       // each entry, records included, in log order
//   judge.record(d, companion, time);     // each data line with its companion, if any
//   HoldReport rep = judge.finish(lines); // lines: the data file's line count
//
// The product that judges is known only at the end (a later batch entry may
// name another), so a stretch is followed for each holding temperature the
// log names, given beforehand; a product whose temperature was not among
// them (the file changed between the two readings) leaves the report
// unjudged with `unknownLimit` set.
#include <QHash>
#include <map>
#include <optional>
#include <vector>

#include "records/datalines.h"
#include "records/hold.h"
#include "records/runlog.h"

namespace records {

class HoldStream {
 public:
  // `limits`: the holding temperatures as the floats compared. With
  // `keepEvents`, events() keeps every entry but records, seals and the
  // version, and the runs' events (every one of them but the run entries)
  // are indices into it.
  explicit HoldStream(std::vector<float> limits, bool keepEvents = false);
  const RunLog& events() const { return events_; }
  // For a reader that notes the log's diagnostics beside the events.
  RunLog& eventLog() { return events_; }

  void entry(const Entry& e);
  // Data line d.line, with the log entry that accounts for it and that
  // entry's time, or none.
  void record(const DataRecord& d, const RecordEntry* companion, const Stamp& time);
  // The report for a data file of `dataLines` lines; taking in can go on.
  HoldReport finish(qint64 dataLines) const;
  // Where the hold stands, without the runs, breaks and dips: the product,
  // the limit, the stretch under way, the longest one and whether it is met.
  // Its cost does not grow with the records.
  HoldReport glance() const;
  // The product that judges has a holding temperature the stream was not
  // given: it cannot judge it.
  bool unknownLimit() const;
  bool follows(float limit) const;

  // The lowest and highest reading of each run so far (index: runs).
  const std::vector<ReadingRange>& ranges() const { return ranges_; }

 private:
  struct Last {  // the record before the next one
    qint64 line = 0;
    int run = 0;
    bool log = false;
    Stamp time;
  };
  // The stretch and the dips under one holding temperature.
  struct Judge {
    float limit = 0;
    std::optional<HoldStretch> current, hold, settled;
    std::vector<Dip> dips, maybe;  // maybe: below the limit since the last qualifying record
    int dipRun = -1;
  };
  int sectionOf(qint64 line) const;
  void judge(Judge& j, const DataRecord& d, const RecordEntry* c, const Stamp& time, int run, bool broken);

  std::vector<Judge> judges_;
  bool keepEvents_;
  RunLog events_;
  std::vector<RunSection> runs_;
  std::vector<qint64> begins_;  // the first data line of each run
  std::vector<ReadingRange> ranges_;
  bool headerSeen_ = false;
  int section_ = 0;         // the run the entries now belong to
  bool runEnded_ = false;
  std::optional<Break> pending_;
  qint64 pendingFrom_ = 0;
  std::map<qint64, Break> breakBefore_;
  std::vector<Break> breaks_;
  std::optional<Last> last_;
  std::vector<Entry> batches_;
  std::vector<AfterRun> afterRun_;
  std::optional<Stamp> lastStamp_;  // the last entry's time, for the clock's changes
};

}  // namespace records
