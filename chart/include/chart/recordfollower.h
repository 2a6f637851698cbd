#pragma once
// Follows the record of a data file while the file and its run log grow:
// after every successful update the record is what readChartRecord gives
// of the two files cut after their last LF. Each file is read from where
// the last update stopped; one that shrank, is another file (device and
// inode) or was rewritten just before that point is read again from its
// start. The parsed entries, the data records and their join are kept and
// extended; the hold is judged again from them at each change, since it
// depends on every record. The program that writes the files can hand it
// what it appended instead (append), so that nothing is read.
#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "chart/follower.h"
#include "chart/recordmarks.h"
#include "records/datalines.h"
#include "records/hold.h"
#include "records/runlog.h"

namespace chart {

// A file read in whole lines (up to its last LF) as it grows.
class GrowingLines {
 public:
  explicit GrowingLines(const QString& path = {}) : path_(path) {}
  const QString& path() const { return path_; }

  using Stamp = FileStamp;
  // What read() found; taken with keep() once the caller has used it.
  struct Step {
    bool fromStart = false;  // `lines` are the file's from its start
    QByteArray lines;        // whole lines after those kept (or all)
    Stamp stamp;
    std::uint64_t end = 0;   // just after the last LF
    std::array<char, 20> before{};
    std::size_t beforeSize = 0;
    bool stampKnown = true;  // `stamp` is the file's as it holds `end` bytes
  };
  enum class Found { Missing, Same, Read };
  // Missing: no file of that name; Same: unchanged since keep(); otherwise
  // `step` holds what to add. Throws IoError when the file cannot be read.
  Found read(Step& step);
  // The step of `lines` (whole lines) appended just after what was kept,
  // without reading; false when nothing was kept yet. The next read
  // looks at the file again, whatever its stamp.
  bool extend(const QByteArray& lines, Step& step) const;
  void keep(const Step& step);
  void forget() { kept_ = false; }
  std::uint64_t bytesRead() const { return bytesRead_; }

 private:
  QString path_;
  bool kept_ = false;
  Step seen_;  // its lines are not kept
  std::uint64_t bytesRead_ = 0;
};

class RecordFollower {
 public:
  enum class Change { None, Updated };

  // The record is the caller's: `record` of load and update is the same
  // pointer each time, null while the data file has no log.
  explicit RecordFollower(const QString& dataPath = {});
  // Reads both files from their start, as readChartRecord does (a log that
  // exists but cannot be read gives a record that says so). Never throws.
  void load(std::unique_ptr<ChartRecord>& record);
  // Brings the record up to the files as they are now. Throws IoError when
  // the log that was shown is gone or cannot be read, and then leaves the
  // record as it was; the data file's own failures are the data-file
  // following's to report: the record then keeps its data records.
  Change update(std::unique_ptr<ChartRecord>& record);
  // Brings the record up to the files after `dataLines` were appended to the
  // data file and `logLines` to the log since the last load, update or
  // append, as their writer says (whole lines), without reading either file.
  // False, with the record as it was, when there is no record to extend or
  // a file was not read whole at the last update: update reads it then.
  bool append(std::unique_ptr<ChartRecord>& record, const QByteArray& dataLines, const QByteArray& logLines);
  // The last load found the log but could not read it.
  bool failed() const { return logUnreadable_; }
  // Bytes read by the last load or update; benchmarks and tests count them.
  std::uint64_t bytesRead() const { return data_.bytesRead() + log_.bytesRead(); }

 private:
  // Adds the steps read or handed over (null: nothing new in that file).
  void take(std::unique_ptr<ChartRecord>& record, const GrowingLines::Step* logStep,
            const GrowingLines::Step* dataStep);

  GrowingLines data_, log_;
  QString dataName_;
  records::RunLogReader reader_;
  records::RecordJoiner joiner_;
  std::vector<records::DataRecord> dataRecords_;
  bool logUnreadable_ = false;  // record_ says the log could not be read
};

}  // namespace chart
