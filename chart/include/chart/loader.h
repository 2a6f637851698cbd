#pragma once
// Reads a temperature data file into chart points, averaging groups of
// consecutive records. The group size takes every record as 20 bytes, so a
// file of such records gives at most 10000 points (more if it grows while it
// is read). Shorter lines give more: about 25000 for lines of 8 bytes
// ("1 2 3 4" and a line end), the shortest a record can be.
//
// Every record is read as four blank-separated numbers (hour, minute, second,
// temperature) by the data file's one number grammar (records/datalines.h)
// and the rest of its line is skipped. Failures throw IoError:
// a file that cannot be opened or read, or is no plain file ("File access
// denied"), or a field that is not a number; in the latter case the points
// of the groups completed before it stay.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/ioerror.h"
#include "base/posixfile.h"
#include "chart/mypoint.h"

namespace chart {

inline constexpr std::size_t kLoadBlockSize = std::size_t(1) << 20;

// A field of a record that is not a number by the data file's grammar: its
// message is the stem "Invalid numeric format"; describeFieldError says
// where and what.
enum class RecordField { Hour, Minute, Second, Temperature };
class FieldError : public IoError {
 public:
  FieldError(RecordField field, std::uint64_t offset)
      : IoError(QStringLiteral("Invalid numeric format")), field_(field), offset_(offset) {}
  RecordField field() const { return field_; }
  std::uint64_t offset() const { return offset_; }  // where the field begins in the file

 private:
  RecordField field_;
  std::uint64_t offset_;
};
// "Invalid numeric format in data/x.dat, line 3: the minute should be a
// whole number, not "a7" (a record is hours, minutes, seconds and a
// temperature)": the file `fd` is open on, read again up to the field.
QString describeFieldError(const QString& path, int fd, const FieldError& e);

// Opens a data file for reading; anything but a plain file is refused with
// "File access denied". Throws IoError.
posix::UniqueFd openDataFile(const QString& path);

// Records per point for a file of this many bytes (records taken as 20 bytes).
std::uint32_t GroupSize(std::uint64_t fileSize);

struct LoadTuning {
  std::size_t blockSize = kLoadBlockSize;  // bytes asked of each read
  bool fastPath = true;
};

// Reads records into points, group by group, and can go on later where it
// stopped: after the last record that ended at a line end, since bytes
// appended to the file cannot change such a record any more.
class PointReader {
 public:
  struct Record {
    std::uint8_t hour = 0, minute = 0, second = 0;
    double degrees = 0;
  };
  static constexpr std::uint64_t kToEnd = ~std::uint64_t(0);

  explicit PointReader(std::uint32_t group = 1);
  std::uint32_t group() const { return group_; }
  // Every byte before it has been read for good.
  std::uint64_t offset() const { return committed_.offset; }
  // The points of the groups completed before offset().
  std::size_t completePoints() const { return committed_.points; }

  // Reads the file from offset() up to byte `limit`, which counts as the
  // end of the file (as does its real end). `points` holds what the last
  // read left there; afterwards it holds the points of all records up to
  // the limit: the complete groups and the last group as far as it goes,
  // exactly what a load of the file cut at the limit gives (with this
  // reader's group size); a limit below offset() counts as offset(). Throws IoError;
  // then `points` holds the complete groups before the failure, and a
  // later read goes on from there. `reached` is called between blocks with
  // the file offset read up to.
  void read(int fd, std::uint64_t limit, std::vector<TMyPoint>& points, const LoadTuning& tuning = {},
            const std::function<void(std::uint64_t)>& reached = {});

 private:
  struct State {
    std::uint64_t offset = 0;
    double sum = 0;
    std::uint32_t count = 0;  // records in the open group
    Record last;              // the last record read
    bool started = false;     // a record has been read
    std::size_t points = 0;   // complete groups
  };
  std::uint32_t group_;
  State committed_;
  bool ended_ = false;  // the end-of-text mark was met: nothing after it counts
};

// A progress callback in file offsets for one in shares of `size` bytes.
std::function<void(std::uint64_t)> ProgressShares(std::uint64_t size, const std::function<void(double)>& progress);

// `progress` is called between blocks with the share of the file read so far.
void LoadPoints(const QString& path, std::vector<TMyPoint>& points,
                const std::function<void(double)>& progress = {});

// The same load through the general number reader alone, without the fast
// path for well-formed records; tests compare the two.
void LoadPointsGeneral(const QString& path, std::vector<TMyPoint>& points,
                       std::size_t blockSize = kLoadBlockSize);

void LoadPointsTuned(const QString& path, std::vector<TMyPoint>& points, const LoadTuning& tuning,
                     const std::function<void(double)>& progress = {});

}  // namespace chart
