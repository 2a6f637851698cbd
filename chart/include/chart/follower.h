#pragma once
// Follows a data file that grows while it is shown: a complete load first,
// then each update reads only what was appended. After every successful
// update the points are exactly those a complete load gives of the file cut
// after its last line end; an unterminated last line waits for its line end.
// What is kept between updates does not grow with the file: the reader's
// state, the 20 bytes before its offset and the file's identity.
#include <sys/stat.h>

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include "base/posixfile.h"
#include "chart/loader.h"
#include "chart/mypoint.h"

namespace chart {

using posix::FileStamp;
using posix::stampOf;

class Follower {
 public:
  enum class Change { None, Appended, Reloaded };

  explicit Follower(const QString& path = {});
  const QString& path() const { return path_; }
  // Reads through this descriptor (which stays the caller's) instead of
  // opening the name: the shown file's record reads through the same one.
  // A descriptor of another file than the last one read is a file replaced.
  void setDescriptor(std::function<int()> fd) { fd_ = std::move(fd); }
  // Just after the last line end read: how far the points go.
  std::uint64_t lineEnd() const { return valid_ ? lineEnd_ : 0; }

  // A complete load of the whole file, as LoadPoints gives it (with its
  // failures: IoError, the completed groups left in `points`).
  void load(std::vector<TMyPoint>& points, const std::function<void(double)>& progress = {});

  // Brings `points` (as the last load or update left them) up to the file
  // as it is now. A file that shrank, is another file (device and inode),
  // was rewritten just before the offset, or whose group size changed gets
  // a complete load of its lines, with `progress`; an unchanged file costs
  // one stat. Throws IoError and then leaves `points` as they were; a file
  // whose failure is known is not read again until it changes.
  Change update(std::vector<TMyPoint>& points, const std::function<void(double)>& progress = {});

  // Records per point of what was read last.
  std::uint32_t group() const { return reader_.group(); }
  // A file longer than this whose grouping changed as it grew is read again
  // on a thread of its own: meanwhile update() leaves the points as they are
  // (Change::None) and regrouping() is true, then the regrouped points come
  // as Reloaded. Tests lower it.
  void setRegroupInCallBytes(std::uint64_t bytes) { regroupInCallBytes_ = bytes; }
  bool regrouping() const { return regroup_.has_value(); }
  void finishRegrouping() const {
    if (regroup_) regroup_->wait();
  }
  // Bytes read by the last load or update; benchmarks and tests count them.
  std::uint64_t bytesRead() const { return bytesRead_; }

 private:
  using Stamp = FileStamp;

  Change follow(int fd, const Stamp& now, std::vector<TMyPoint>& points,
               const std::function<void(double)>& progress);
  bool sameFileGrown(int fd, const Stamp& now);
  void dropRegrouping();
  // reader.read, with a field that is no number named by file and line.
  void read(PointReader& reader, int fd, std::uint64_t limit, std::vector<TMyPoint>& points,
            const std::function<void(std::uint64_t)>& reached);
  void reloadLines(int fd, const Stamp& now, std::uint64_t lineEnd, std::vector<TMyPoint>& points,
                   const std::function<void(double)>& progress);
  // Takes the reader's state as the good one for the file as in `now`.
  void keep(int fd, const Stamp& now, std::uint64_t lineEnd);
  std::uint64_t lastLineEnd(int fd, std::uint64_t from, std::uint64_t size);
  // `reached` that also counts the bytes read from `start` on.
  std::function<void(std::uint64_t)> counted(std::uint64_t start, const std::function<void(std::uint64_t)>& reached);

  // The descriptor to read through: the one given, or the name opened now.
  int descriptor(posix::UniqueFd& own);

  QString path_;
  std::function<int()> fd_;
  bool valid_ = false;  // reader_ goes with the points of the file as in seen_
  PointReader reader_;
  Stamp seen_;
  std::uint64_t lineEnd_ = 0;  // just after the last line end read
  std::array<char, 20> before_{};  // the bytes before the reader's offset
  std::size_t beforeSize_ = 0;
  bool failed_ = false;  // the file as in failedAt_ failed with failure_
  Stamp failedAt_;
  QString failure_;
  std::uint64_t bytesRead_ = 0;
  // A regrouping read on a thread of its own, through a copy of the descriptor.
  struct Regrouped {
    PointReader reader;
    std::vector<TMyPoint> points;
    std::uint64_t lineEnd = 0;
    QString failure;  // the read failed: said as a load's failure is
  };
  std::uint64_t regroupInCallBytes_ = 4 * 1024 * 1024;
  std::optional<std::future<Regrouped>> regroup_;
};

}  // namespace chart
