#pragma once
// Follows the record of a data file while the file and its run log grow:
// the two files are opened once, and every reading of them, first or later,
// whole or again for a print, goes through those descriptors, never through
// the names again. The record comes from one reading of the files
// (records/reading.h) that goes on as they grow: each update reads again
// from the last seal it passed, so what is shown was verified in the same
// pass. A file replaced under its name is opened and read anew; a log that
// appears later is opened then.
#include <QString>
#include <algorithm>
#include <future>
#include <memory>
#include <optional>

#include "chart/recordmarks.h"
#include "records/reading.h"
#include "records/verify.h"

namespace chart {

class RecordFollower {
 public:
  enum class Change { None, Updated };

  // Judged with the keys in `keys` (readingKeys()).
  explicit RecordFollower(const QString& dataPath = {}, records::ReadingOptions keys = {});
  ~RecordFollower();
  RecordFollower(RecordFollower&&) = default;
  RecordFollower& operator=(RecordFollower&&) = default;
  // Other keys (the trusted-keys file changed): the next update reads anew with them.
  void setKeys(records::ReadingOptions keys);

  // Reads what the files hold now, up to byte `dataEnd` of the data file
  // (-1: its end). `record` is null while the data file has no log. Throws
  // IoError when the log that was shown cannot be read any more, and then
  // leaves the record as it was.
  Change update(std::unique_ptr<ChartRecord>& record, qint64 dataEnd = -1);
  // A reading of the files up to what `shown` read, through the same
  // descriptors: the record shown, or one that says the files changed
  // since (for a print, which prints only what was verified).
  ChartRecord reread(const ChartRecord& shown) const;
  // A reading of the whole files as they are now (Verify); the record of a
  // file without a log has no events.
  ChartRecord readWhole() const;
  // Verify: the whole files as they are now and, when `shown` is given, the
  // bytes it showed read again, whether they changed since. Files up to the
  // in-call size are read within the call; longer ones on a thread of their
  // own through the same descriptors, so that the window stays live.
  struct Verified {
    ChartRecord whole;
    std::optional<ChartRecord> changed;  // the shown bytes read again, when they differ from what was shown
  };
  // True when it was read within the call: its outcome is in already.
  bool startVerify(const ChartRecord* shown);
  // A Verify started and not yet taken.
  bool verifying() const { return verify_.has_value() || verified_.has_value(); }
  // Its outcome once it is in, taken once; none before.
  std::optional<Verified> takeVerified();
  // A reading through the same descriptors, up to these bytes (-1: the
  // end), that tells `sink` of every line (Export CSV).
  records::RecordReading readThrough(records::RecordSink& sink, qint64 dataEnd, qint64 logEnd) const;

  // Opens the files, or opens them again when another file is under a name
  // or a log has appeared: before the points are read through dataFd().
  void checkFiles();
  // The data file's descriptor: the points are read through it too; minus
  // the errno when it could not be opened.
  int dataFd() const { return files_.data ? files_.data.get() : -std::max(files_.errorCode, 1); }
  // How often the record was read from the start, and the log lines the
  // last update read; tests and benchmarks count them.
  int fromStart() const;
  qint64 linesRead() const { return stream_ ? stream_->linesRead() : 0; }

  // Files longer than this (data file and log) are read from their start
  // on a thread of their own: at the first update, and when the points'
  // grouping changes. Meanwhile update() leaves the record as it is (none
  // at first) and reading() is true. Tests lower it.
  void setReadInCallBytes(qint64 bytes) { readInCallBytes_ = bytes; }
  bool reading() const { return fresh_.has_value(); }
  // Waits for such a reading; the next update takes it in (a print).
  void finishReading() const;

 private:
  struct Fresh {
    std::unique_ptr<ChartSink> sink;
    std::unique_ptr<records::RecordStream> stream;
    std::uint32_t group = 0;
  };
  void dropReading();
  void open();
  ChartRecord read(std::optional<qint64> dataEnd, std::optional<qint64> logEnd) const;

  QString path_;
  records::ReadingOptions keys_;
  records::RecordFiles files_;
  std::unique_ptr<ChartSink> sink_;
  std::unique_ptr<records::RecordStream> stream_;
  std::uint32_t group_ = 0;
  int restarts_ = 0;
  bool opened_ = false;
  bool writing_ = false;
  qint64 lastData_ = -1, lastLog_ = -1;
  qint64 readInCallBytes_ = 4 * 1024 * 1024;
  // After files_: they read through their descriptors, and end before they close.
  std::optional<std::future<Fresh>> fresh_;
  std::optional<std::future<Verified>> verify_;
  std::optional<Verified> verified_;
};

}  // namespace chart
