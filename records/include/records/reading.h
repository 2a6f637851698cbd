#pragma once
// One reading of a data file and its log: Verify and the hold judged in the
// same pass over the same bytes, so that what is shown or printed is what
// was verified. The hold is judged twice in that pass: from every line as
// it reads (what the record says), and from the lines that count only (what
// it proves): the lines a seal of the run that wrote them covers.
//
//   RecordReading r = readRecord(data, log, {ownKey, trusted, "261222a.dat"});
//   r.verified   // Verify's outcome, with the lines that do not count
//   r.counted    // the hold, the dips and the product from the counted lines
//   r.all        // the same from every line, with the runs and their events
//   r.events     // the entries but records and seals; diagnostics of the whole log
//
// Memory holds the events, not the records: a reading's memory does not
// grow with the records. A reader that needs each line as it is read (the
// chart's points) gives a RecordSink.
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "records/hold.h"
#include "records/keys.h"
#include "records/runlog.h"
#include "records/verify.h"

namespace records {

namespace detail {
class LineSource;
}

// Told of every data line and entry as the reading takes it in: the data
// lines in order, each with the entry that accounts for it when there is one.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void dataLine(QByteArrayView line, const DataRecord& d, const RecordEntry* companion, const Stamp& time) = 0;
  virtual void entry(const Entry& e) = 0;
};

struct ReadingOptions {
  std::optional<PublicKey> ownKey;
  std::vector<PublicKey> trusted;
  QString dataName;           // the data file's name, to compare with the log's file=
  QString dataPath = {};      // its path, for a file that cannot be read to its end
  bool beingWritten = false;  // a run holds the log: its tail is still to be sealed
  RecordSink* sink = nullptr;
};

struct RecordReading {
  VerifyResult verified;
  std::optional<RunLog> events;  // none: the data file has no log
  HoldReport all;                // every line as read; its runs' events index `events`
  HoldReport counted;            // the lines that count only
  std::vector<ReadingRange> ranges;  // of each run of `all`
  qint64 records = 0;                // data lines
  qint64 notRecords = 0;             // of them, lines that are no record
  std::vector<qint64> firstNotRecords;  // the first three of those
  // The batch entries read differently in the two readings the pass makes
  // of the log: the files changed while they were read.
  bool changedWhileRead = false;
};

// From bytes in memory (a fetched copy), or from open descriptors that stay
// the caller's, read front to back once (besides a first look at the batch
// entries of the log). No log: `log` is null.
RecordReading readRecord(QByteArrayView data, const std::optional<QByteArrayView>& log, const ReadingOptions& options);
RecordReading readRecord(int dataFd, int logFd, const ReadingOptions& options);

}  // namespace records
