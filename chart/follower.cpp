/*
 * Turns a file that may still be growing into chart points while rereading as little of it as it
 * can. load() reads to the end of the file; update() compares stamps first and hands a changed
 * file to follow(), which appends the new lines, reloads within the call, or starts a regrouping
 * on another thread and collects it in a later call. A reading that succeeds is sealed by keep(),
 * which sets seen_, lineEnd_ and before_ to match reader_; the next update relies on these
 * agreeing.
 */
#include "chart/follower.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/ioerror.h"
#include "base/posixfile.h"

namespace chart {

namespace {

constexpr std::size_t kScanBlock = 4096;

// May return fewer than n bytes, so callers look at the count. pread leaves the descriptor's own
// position alone, which matters when the descriptor is the caller's.
ssize_t readAt(int fd, char* buf, std::size_t n, std::uint64_t at) {
  const ssize_t got = posix::retryEintr([&] { return ::pread(fd, buf, n, off_t(at)); });
  if (got < 0) throwErrno(errno);
  return got;
}

}  // namespace

Follower::Follower(const QString& path) : path_(path) {}

void Follower::read(PointReader& reader, int fd, std::uint64_t limit, std::vector<TMyPoint>& points,
                    const std::function<void(std::uint64_t)>& reached) {
  try {
    reader.read(fd, limit, points, {}, reached);
  } catch (const FieldError& e) {
    throw IoError(describeFieldError(path_, fd, e));
  }
}

// Just after the last CR or LF in [from, size), or `from` when there is none.
// Read backwards, so a file that ends in a line end costs one short read.
std::uint64_t Follower::lastLineEnd(int fd, std::uint64_t from, std::uint64_t size) {
  std::array<char, kScanBlock> buf;
  std::uint64_t end = size;
  while (end > from) {
    // With 10000 bytes and `from` 0 the blocks start at 5904, 1808 and 0; the last is cut to 1808
    // bytes so that nothing before `from` is looked at.
    const std::size_t n = std::size_t(std::min<std::uint64_t>(kScanBlock, end - from));
    const std::uint64_t start = end - n;
    const ssize_t got = readAt(fd, buf.data(), n, start);
    bytesRead_ += std::uint64_t(got);
    for (ssize_t i = got - 1; i >= 0; --i)
      if (buf[std::size_t(i)] == '\n' || buf[std::size_t(i)] == '\r') return start + std::uint64_t(i) + 1;
    end = start;
  }
  return from;
}

std::function<void(std::uint64_t)> Follower::counted(std::uint64_t start,
                                                     const std::function<void(std::uint64_t)>& reached) {
  // `at` is an absolute offset, so the step since the previous report is added: from 100, reports
  // of 150 and 400 add 50 and 250. The lambda holds `this` and must not outlive the Follower.
  return [this, last = start, reached](std::uint64_t at) mutable {
    bytesRead_ += at - last;
    last = at;
    if (reached) reached(at);
  };
}

// `own` must live as long as the returned number is used, since it closes the file opened here.
// With fd_ set it stays empty, and the caller's descriptor is left open.
int Follower::descriptor(posix::UniqueFd& own) {
  if (fd_) {
    // A descriptor that could not be opened comes as minus its errno.
    const int fd = fd_();
    if (fd < 0) throwErrno(-fd);
    return fd;
  }
  own = openDataFile(path_);
  return own.get();
}

void Follower::dropRegrouping() {
  if (!regroup_) return;
  regroup_->wait();
  regroup_.reset();
}

void Follower::load(std::vector<TMyPoint>& points, const std::function<void(double)>& progress) {
  dropRegrouping();
  points.clear();
  valid_ = false;
  failed_ = false;
  bytesRead_ = 0;
  posix::UniqueFd own;
  const int fd = descriptor(own);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throwErrno(errno);
  const Stamp now = stampOf(st);
  std::uint64_t lineEnd = 0;
  // Tells whether reader_ already belongs to this load. If lastLineEnd() throws, it is still the
  // previous reader, and keeping it would pair old state with the cleared points.
  bool reading = false;
  try {
    lineEnd = lastLineEnd(fd, 0, now.size);
    reader_ = PointReader(GroupSize(now.size));
    reading = true;
    read(reader_, fd, PointReader::kToEnd, points, counted(0, ProgressShares(now.size, progress)));
    keep(fd, now, lineEnd);
  } catch (const IoError& e) {
    // The groups read before a bad line stay good: a later update goes on
    // from there instead of reading the whole file again.
    if (reading) {
      try {
        keep(fd, now, lineEnd);
      } catch (const IoError&) {
        valid_ = false;
      }
    }
    failed_ = true;
    failedAt_ = now;
    failure_ = e.message();
    throw;
  }
}

Follower::Change Follower::update(std::vector<TMyPoint>& points, const std::function<void(double)>& progress) {
  bytesRead_ = 0;
  struct stat st {};
  if (fd_) {
    const int held = fd_();
    if (held < 0 || ::fstat(held, &st) != 0) throwErrno(held < 0 ? -held : errno);
  } else if (::stat(QFile::encodeName(path_).constData(), &st) != 0) {
    throwErrno(errno);
  }
  Stamp now = stampOf(st);
  if (failed_ && now == failedAt_) throw IoError(failure_);
  if (valid_ && !failed_ && now == seen_) return Change::None;
  try {
    posix::UniqueFd own;
    const int fd = descriptor(own);
    // The name may lead to another file since the first stat, or the file may have grown, so the
    // stamp is taken again from the descriptor that is read.
    if (::fstat(fd, &st) != 0) throwErrno(errno);
    now = stampOf(st);
    const Change change = follow(fd, now, points, progress);
    failed_ = false;
    return change;
  } catch (const IoError& e) {
    failed_ = true;
    failedAt_ = now;
    failure_ = e.message();
    throw;
  }
}

Follower::Change Follower::follow(int fd, const Stamp& now, std::vector<TMyPoint>& points,
                                  const std::function<void(double)>& progress) {
  if (!sameFileGrown(fd, now)) {
    dropRegrouping();
    reloadLines(fd, now, lastLineEnd(fd, 0, now.size), points, progress);
    return Change::Reloaded;
  }
  if (regroup_) {
    // A regrouping under way: taken in once done, then followed on from there.
    if (regroup_->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return Change::None;
    Regrouped r = regroup_->get();
    regroup_.reset();
    if (!r.failure.isEmpty()) throw IoError(r.failure);
    // keep() takes the offset from reader_, so the new reader goes in first; if keep() throws, the
    // old one returns to match the points, which are not swapped yet.
    const PointReader old = reader_;
    reader_ = r.reader;
    try {
      keep(fd, now, r.lineEnd);
    } catch (const IoError&) {
      reader_ = old;
      throw;
    }
    points.swap(r.points);
    // What was appended meanwhile.
    if (now.size > r.lineEnd) follow(fd, now, points, {});
    return Change::Reloaded;
  }
  // Scanning starts at the last known line end. If the new bytes hold none, lineEnd_ itself comes
  // back.
  const std::uint64_t lineEnd = lastLineEnd(fd, lineEnd_, now.size);
  if (GroupSize(lineEnd) != reader_.group()) {
    if (lineEnd > regroupInCallBytes_) {
      // The whole file again, but off the GUI thread: the curve stays meanwhile.
      const int copy = ::dup(fd);
      if (copy < 0) throwErrno(errno);
      regroup_ = std::async(std::launch::async, [fd = posix::UniqueFd(copy), lineEnd, path = path_] {
        Regrouped r{PointReader(GroupSize(lineEnd)), {}, lineEnd, {}};
        try {
          r.reader.read(fd.get(), lineEnd, r.points);
        } catch (const FieldError& e) {
          r.failure = describeFieldError(path, fd.get(), e);
        } catch (const IoError& e) {
          r.failure = e.message();
        }
        return r;
      });
      // seen_ keeps the earlier stamp, so a later update gets past its unchanged-file check and
      // collects the result even if the file has stopped growing.
      return Change::None;
    }
    reloadLines(fd, now, lineEnd, points, progress);
    return Change::Reloaded;
  }
  // On a failure the points and the reader go back to the last good update.
  const PointReader good = reader_;
  // Points past completePoints() can still change as records arrive, so just these are copied.
  // With 200 complete of 201, one point is saved, and a failure cuts back to 200 and puts it back.
  const std::vector<TMyPoint> open(points.begin() + std::ptrdiff_t(std::min(good.completePoints(), points.size())),
                                   points.end());
  try {
    read(reader_, fd, lineEnd, points, counted(reader_.offset(), {}));
    keep(fd, now, lineEnd);
  } catch (const IoError&) {
    reader_ = good;
    points.erase(points.begin() + std::ptrdiff_t(std::min(good.completePoints(), points.size())), points.end());
    points.insert(points.end(), open.begin(), open.end());
    throw;
  }
  return Change::Appended;
}

bool Follower::sameFileGrown(int fd, const Stamp& now) {
  if (!valid_ || now.device != seen_.device || now.inode != seen_.inode || now.size < seen_.size) return false;
  std::array<char, 20> bytes;
  const std::uint64_t offset = reader_.offset();
  // Relies on before_ having been taken at this same reader offset: at offset 1000 it compares
  // bytes 980 to 999. At offset 0 there is nothing to compare and the check passes.
  if (readAt(fd, bytes.data(), beforeSize_, offset - beforeSize_) != ssize_t(beforeSize_)) return false;
  bytesRead_ += beforeSize_;
  return std::memcmp(bytes.data(), before_.data(), beforeSize_) == 0;
}

void Follower::reloadLines(int fd, const Stamp& now, std::uint64_t lineEnd, std::vector<TMyPoint>& points,
                           const std::function<void(double)>& progress) {
  // Reads into a fresh reader and list and swaps the points last, so a failure leaves the caller's
  // points as they were.
  PointReader fresh(GroupSize(lineEnd));
  std::vector<TMyPoint> loaded;
  read(fresh, fd, lineEnd, loaded, counted(0, ProgressShares(lineEnd, progress)));
  const PointReader old = reader_;
  reader_ = fresh;
  try {
    keep(fd, now, lineEnd);
  } catch (const IoError&) {
    reader_ = old;
    throw;
  }
  points.swap(loaded);
}

void Follower::keep(int fd, const Stamp& now, std::uint64_t lineEnd) {
  const std::uint64_t offset = reader_.offset();
  const std::size_t n = std::size_t(std::min<std::uint64_t>(before_.size(), offset));
  std::array<char, 20> bytes{};
  // Read before any member is changed, so a throw leaves the previous state whole. At offset 12 it
  // expects 12 bytes; fewer means the file no longer reaches the reader's offset.
  if (readAt(fd, bytes.data(), n, offset - n) != ssize_t(n)) throwErrno(EIO);
  before_ = bytes;
  beforeSize_ = n;
  lineEnd_ = lineEnd;
  seen_ = now;
  valid_ = true;
}

}  // namespace chart
