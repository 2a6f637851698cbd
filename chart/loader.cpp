#include "chart/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/ioerror.h"
#include "base/limits.h"
#include "base/posixfile.h"
#include "records/datalines.h"

namespace chart {

namespace {

constexpr std::size_t kRecordSize = 20;


using records::endsNumber;
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Streams bytes [start, limit) of the file in blocks; only one block and a
// short carry are held. Bytes past the limit, or past the end of the file,
// do not exist for it.
class Reader {
 public:
  // `size` is what the file holds now; the buffer is sized to it (a page at
  // least, for a file that grows meanwhile), so following a file that grows
  // by a record does not take and clear a whole block for it.
  Reader(int fd, std::uint64_t start, std::uint64_t limit, std::uint64_t size, std::size_t blockSize,
         const std::function<void(std::uint64_t)>& reached)
      : fd_(fd),
        block_(std::max<std::size_t>(
            std::min<std::uint64_t>({blockSize, limit > start ? limit - start : 1,
                                     std::max<std::uint64_t>(size > start ? size - start : 0, 4096)}),
            1)),
        buf_(block_ + kRecordSize),
        bufStart_(start),
        readAt_(start),
        limit_(std::max(limit, start)),
        reached_(reached) {}

  // True when no byte is left or the next one is the end-of-text mark.
  bool atEnd() {
    if (pos_ == end_ && !refill(1)) return true;
    return buf_[pos_] == kCtrlZ;
  }
  // True when reading stopped at the end-of-text mark; only after atEnd().
  bool atEndOfText() const { return pos_ < end_ && buf_[pos_] == kCtrlZ; }
  // The next byte; only after atEnd() returned false.
  char peek() const { return buf_[pos_]; }
  void advance() { ++pos_; }
  // The file offset of the next byte.
  std::uint64_t position() const { return bufStart_ + pos_; }

  // Makes n contiguous bytes available if the file still has them.
  bool ensure(std::size_t n) { return end_ - pos_ >= n || refill(n); }
  const char* data() const { return buf_.data() + pos_; }
  void skip(std::size_t n) { pos_ += n; }

 private:
  bool refill(std::size_t n) {
    // The carry (fewer than n <= kRecordSize bytes) moves to the front.
    const std::size_t carry = end_ - pos_;
    if (carry) std::memmove(buf_.data(), buf_.data() + pos_, carry);
    bufStart_ += pos_;
    pos_ = 0;
    end_ = carry;
    // Read until the file says it has ended, so a file that grows while it
    // is loaded is still read to its end.
    while (end_ < n && !ended_) {
      const std::size_t want = std::size_t(std::min<std::uint64_t>(block_, limit_ - readAt_));
      const ssize_t got =
          want == 0 ? 0 : posix::retryEintr([&] { return ::pread(fd_, buf_.data() + end_, want, off_t(readAt_)); });
      if (got < 0) throwErrno(errno);
      if (got == 0) {
        ended_ = true;
        break;
      }
      end_ += std::size_t(got);
      readAt_ += std::uint64_t(got);
      if (reached_) reached_(readAt_);
    }
    return end_ >= n;
  }

  int fd_;
  std::size_t block_;
  std::vector<char> buf_;
  std::uint64_t bufStart_;  // file offset of buf_[0]
  std::uint64_t readAt_;
  std::uint64_t limit_;
  std::size_t pos_ = 0, end_ = 0;
  bool ended_ = false;
  const std::function<void(std::uint64_t)>& reached_;
};

void skipSpace(Reader& r) {
  while (!r.atEnd() && isSpace(r.peek())) r.advance();
}

// A whole number; only its low 8 bits are kept, as a byte field keeps them.
std::uint8_t readInteger(Reader& r, RecordField field) {
  skipSpace(r);
  if (r.atEnd()) return 0;
  const std::uint64_t start = r.position();
  records::WholeNumber n;
  while (!r.atEnd() && !endsNumber(r.peek())) {
    if (!n.take(r.peek())) throw FieldError(field, start);
    r.advance();
  }
  if (!n.complete()) throw FieldError(field, start);
  return n.low8();
}

double readReal(Reader& r) {
  skipSpace(r);
  if (r.atEnd()) return 0.0;
  const std::uint64_t start = r.position();
  char text[records::kMaxNumberText];
  std::size_t n = 0;
  while (!r.atEnd() && !endsNumber(r.peek())) {
    if (n == records::kMaxNumberText) throw FieldError(RecordField::Temperature, start);
    text[n++] = r.peek();
    r.advance();
  }
  const std::optional<double> value = records::readTemperature(text, n);
  if (!value) throw FieldError(RecordField::Temperature, start);
  return *value;
}

// The rest of the line, its line end (CR LF, CR or LF) included; false
// when the end came first.
bool skipLine(Reader& r) {
  while (!r.atEnd()) {
    const char c = r.peek();
    r.advance();
    if (c == '\n') return true;
    if (c == '\r') {
      if (!r.atEnd() && r.peek() == '\n') r.advance();
      return true;
    }
  }
  return false;
}

// True when the record ended at a line end; otherwise the end of the file
// came first, and bytes appended later could still change it.
bool readRecordGeneral(Reader& r, PointReader::Record& rec) {
  rec.hour = readInteger(r, RecordField::Hour);
  rec.minute = readInteger(r, RecordField::Minute);
  rec.second = readInteger(r, RecordField::Second);
  rec.degrees = readReal(r);
  return skipLine(r);
}

// A run of records as the writer makes them skips the general reader.
inline bool parseFastRecord(const char* p, PointReader::Record& rec) {
  records::RecordNumbers n;
  if (!records::readWriterRecord(p, n)) return false;
  rec.hour = std::uint8_t(n.hour);
  rec.minute = std::uint8_t(n.minute);
  rec.second = std::uint8_t(n.second);
  rec.degrees = n.temperature;
  return true;
}

}  // namespace

std::function<void(std::uint64_t)> ProgressShares(std::uint64_t size, const std::function<void(double)>& progress) {
  if (!progress || size == 0) return {};
  return [size, progress](std::uint64_t reached) { progress(std::min(1.0, double(reached) / double(size))); };
}

posix::UniqueFd openDataFile(const QString& path) {
  // Only a plain file is a data file: a FIFO, socket or device could block
  // a read for ever, and everything runs on the one user-interface thread.
  posix::UniqueFd fd = posix::openChecked(QFile::encodeName(path), O_RDONLY, posix::FileKind::Regular);
  if (fd) return fd;
  // A socket or an absent device cannot even be opened; it is no data file either.
  throwErrno(errno == ENXIO || errno == ENODEV ? EACCES : errno);
}

QString describeFieldError(const QString& path, int fd, const FieldError& e) {
  // The line is counted only now, so reading good files costs nothing for it.
  qint64 line = 1;
  std::vector<char> buf(1 << 16);
  for (std::uint64_t at = 0; at < e.offset();) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(buf.size(), e.offset() - at));
    const ssize_t got = posix::retryEintr([&] { return ::pread(fd, buf.data(), want, off_t(at)); });
    if (got <= 0) break;
    line += std::count(buf.begin(), buf.begin() + got, '\n');
    at += std::uint64_t(got);
  }
  char found[17];
  const ssize_t got = posix::retryEintr([&] { return ::pread(fd, found, sizeof found, off_t(e.offset())); });
  QString shown;
  for (ssize_t i = 0; i < std::max<ssize_t>(got, 0); ++i) {
    const unsigned char c = static_cast<unsigned char>(found[i]);
    if (i == 16) shown += QStringLiteral("...");
    if (i == 16 || endsNumber(char(c))) break;
    shown += c >= 0x20 && c < 0x7f ? QString(QLatin1Char(char(c))) : QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
  }
  static const char* const names[] = {"hour", "minute", "second", "temperature"};
  const bool whole = e.field() != RecordField::Temperature;
  return QStringLiteral("Invalid numeric format in %1, line %2: the %3 should be %4, not \"%5\" (a record is hours, "
                        "minutes, seconds and a temperature)")
      .arg(path)
      .arg(line)
      .arg(QLatin1String(names[int(e.field())]),
           whole ? QStringLiteral("a whole number") : QStringLiteral("a number such as 63.5"), shown);
}

std::uint32_t GroupSize(std::uint64_t fileSize) {
  // Counted in 64 bits: a 32-bit count would wrap for files over 40 GB and
  // break the bound of 10000 points.
  const std::uint64_t lines = fileSize / kRecordSize;
  if (lines <= 10000) return 1;
  return std::uint32_t(lines / 10000 + 1);
}

PointReader::PointReader(std::uint32_t group) : group_(std::max<std::uint32_t>(group, 1)) {}

void PointReader::read(int fd, std::uint64_t limit, std::vector<TMyPoint>& points, const LoadTuning& tuning,
                       const std::function<void(std::uint64_t)>& reached) {
  // The point of the last group as far as it went is redone.
  if (points.size() > committed_.points) points.erase(points.begin() + std::ptrdiff_t(committed_.points), points.end());
  State w = committed_;
  State& c = committed_;
  if (!ended_) {
    struct stat st {};
    const std::uint64_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? std::uint64_t(st.st_size) : 0;
    Reader r(fd, c.offset, limit, size, tuning.blockSize, reached);
    for (;;) {
      // Here w is c: blanks and line ends change nothing, the offset may pass them.
      skipSpace(r);
      c.offset = r.position();
      if (w.started && r.atEnd()) break;
      // The first record is read even from an empty file: all four numbers
      // are then missing and read as 0, which gives the one point 00:00:00, 0.0.
      w.started = true;
      bool lineEnded = true;
      // Kept in locals, as this loop reads nearly every byte of the file.
      double sum = w.sum;
      std::uint32_t count = w.count;
      const auto add = [&](const Record& rec) {
        sum += rec.degrees;
        if (++count == group_) {
          points.emplace_back(rec.hour, rec.minute, rec.second, sum / double(count));
          sum = 0;
          count = 0;
        }
      };
      if (tuning.fastPath && r.ensure(kRecordSize) && parseFastRecord(r.data(), w.last)) {
        // A run of records as the writer makes them, each ending at its line end.
        do {
          r.skip(kRecordSize);
          add(w.last);
        } while (r.ensure(kRecordSize) && parseFastRecord(r.data(), w.last));
      } else {
        lineEnded = readRecordGeneral(r, w.last);
        add(w.last);
      }
      w.sum = sum;
      w.count = count;
      if (!lineEnded) {
        // Nothing after the end-of-text mark counts: the points are final.
        if (r.atEndOfText()) {
          ended_ = true;
          c = w;
          c.points = points.size();
        }
        break;
      }
      c = w;
      c.offset = r.position();
      c.points = points.size();
    }
  }
  if (w.count > 0) points.emplace_back(w.last.hour, w.last.minute, w.last.second, w.sum / double(w.count));
}

void LoadPointsTuned(const QString& path, std::vector<TMyPoint>& points, const LoadTuning& tuning,
                     const std::function<void(double)>& progress) {
  points.clear();
  const posix::UniqueFd fd = openDataFile(path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throwErrno(errno);
  const std::uint64_t size = st.st_size > 0 ? std::uint64_t(st.st_size) : 0;
  PointReader reader(GroupSize(size));
  reader.read(fd.get(), PointReader::kToEnd, points, tuning, ProgressShares(size, progress));
}

void LoadPoints(const QString& path, std::vector<TMyPoint>& points, const std::function<void(double)>& progress) {
  LoadPointsTuned(path, points, LoadTuning{}, progress);
}

void LoadPointsGeneral(const QString& path, std::vector<TMyPoint>& points, std::size_t blockSize) {
  LoadPointsTuned(path, points, LoadTuning{blockSize, false});
}

}  // namespace chart
