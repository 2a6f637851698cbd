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
#include <functional>
#include <memory>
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
  // A stream (RecordStream) reads again from its last seal at each update:
  // keep what was taken in up to here, and go back to it.
  virtual void checkpoint() {}
  virtual void rewind() {}
  // Everything is read again from the start: forget all, the checkpoint too.
  virtual void restart() {}
};

struct ReadingOptions {
  std::optional<PublicKey> ownKey;
  std::vector<PublicKey> trusted = {};
  QString dataName = {};      // the data file's name, to compare with the log's file=
  QString dataPath = {};      // its path, for a file that cannot be read to its end
  bool beingWritten = false;  // a run holds the log: its tail is still to be sealed
  RecordSink* sink = nullptr;
  // readRecord through descriptors: read no further than these bytes (-1: to the end).
  qint64 dataEnd = -1, logEnd = -1;
};

struct RecordReading {
  VerifyResult verified;
  std::optional<RunLog> events;  // none: the data file has no log
  HoldReport all;                // every line as read; its runs' events index `events`
  HoldReport counted;            // the lines that count only
  std::vector<BatchEntry> countedBatches;  // the batch entries among them, in log order
  std::vector<ReadingRange> ranges;  // of each run of `all`
  qint64 records = 0;                // data lines
  qint64 notRecords = 0;             // of them, lines that are no record
  std::vector<qint64> firstNotRecords;  // the first three of those
  // The batch entries read differently in the two readings the pass makes
  // of the log: the files changed while they were read.
  bool changedWhileRead = false;
  // What was read: the bytes of each file, and the data file's digest, so
  // that what a second reading read can be told apart from this one's.
  qint64 dataBytes = 0, logBytes = 0;
  QByteArray dataDigest;
  QByteArray chainTail;  // the chain's link after the last log line read
};

// From bytes in memory (a fetched copy), or from open descriptors that stay
// the caller's, read front to back once (besides a first look at the batch
// entries of the log). No log: `log` is null.
RecordReading readRecord(QByteArrayView data, const std::optional<QByteArrayView>& log, const ReadingOptions& options);
RecordReading readRecord(int dataFd, int logFd, const ReadingOptions& options);

// The whole lines (LF included) of the file open as `fd` from byte `from`
// on, read in blocks; a last line without its LF is left for later.
class LineReader {
 public:
  LineReader(int fd, qint64 from);
  ~LineReader();
  // The next whole line, valid until the next call; false at the end.
  bool next(QByteArrayView& line);
  qint64 offset() const;  // just after the last line given
  bool failed() const;    // the file could not be read

 private:
  std::unique_ptr<detail::LineSource> src_;
  qint64 end_;
};
// Every whole line from `from` on; the offset just after the last whole
// line, or -1 when the file could not be read.
qint64 eachLine(int fd, qint64 from, const std::function<void(QByteArrayView)>& line);
// The holding temperatures the batch entries of the log open as `logFd`
// name, as the floats compared.
std::vector<float> holdLimitsOf(int logFd);

// One reading that goes on as the files grow (a file a run writes): each
// update reads again from the last seal it passed, so its work is the lines
// since that seal, and the lines of the stretch under way wait for their
// seal to count. What it holds is what judging needs, not the records.
class RecordStream {
 public:
  // Reads through the descriptors (logFd -1: no log), which stay the
  // caller's and must outlive the stream.
  RecordStream(int dataFd, int logFd, ReadingOptions options);
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // Takes in what the files hold now, up to byte dataEnd and logEnd (-1:
  // their ends); a last log line without its LF is read as cut but waits
  // to be taken in for good.
  const RecordReading& update(qint64 dataEnd = -1, qint64 logEnd = -1);
  // A run holds the log (or no longer does): its tail is still to be sealed.
  void setBeingWritten(bool writing) { options_.beingWritten = writing; }
  const RecordReading& reading() const { return reading_; }
  // How often it read the files from their start (a product of a holding
  // temperature it did not follow came up); tests and benchmarks count them.
  int fromStart() const { return fromStart_; }
  // The log lines the last update took in: its work, which does not grow
  // with the file's length.
  qint64 linesRead() const { return linesRead_; }

 private:
  struct State;
  void start();
  int dataFd_, logFd_;
  ReadingOptions options_;
  std::unique_ptr<State> s_;
  RecordReading reading_;
  int fromStart_ = 0;
  qint64 linesRead_ = 0;
};

}  // namespace records
