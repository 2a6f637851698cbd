#include "chart/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/ioerror.h"
#include "base/limits.h"
#include "base/posixfile.h"

namespace chart {

namespace {

constexpr std::size_t kRecordSize = 20;
// A longer real is no temperature; the cap keeps one field from holding
// an unbounded part of the file.
constexpr std::size_t kMaxRealText = 4096;

[[noreturn]] void throwInvalidNumber() { throw IoError(QStringLiteral("Invalid numeric format")); }

inline bool isDigit(char c) { return unsigned(c - '0') < 10u; }
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool endsNumber(char c) { return isSpace(c) || c == kCtrlZ; }

// Streams the file in blocks; only one block and a short carry are held.
class Reader {
 public:
  Reader(int fd, std::size_t blockSize, std::uint64_t expected, const std::function<void(double)>& progress)
      : fd_(fd),
        block_(std::max<std::size_t>(blockSize, 1)),
        buf_(block_ + kRecordSize),
        expected_(expected),
        progress_(progress) {}

  // True when no byte is left or the next one is the end-of-text mark.
  bool atEnd() {
    if (pos_ == end_ && !refill(1)) return true;
    return buf_[pos_] == kCtrlZ;
  }
  // The next byte; only after atEnd() returned false.
  char peek() const { return buf_[pos_]; }
  void advance() { ++pos_; }

  // Makes n contiguous bytes available if the file still has them.
  bool ensure(std::size_t n) { return end_ - pos_ >= n || refill(n); }
  const char* data() const { return buf_.data() + pos_; }
  std::size_t available() const { return end_ - pos_; }
  void skip(std::size_t n) { pos_ += n; }

 private:
  bool refill(std::size_t n) {
    // The carry (fewer than n <= kRecordSize bytes) moves to the front.
    const std::size_t carry = end_ - pos_;
    if (carry) std::memmove(buf_.data(), buf_.data() + pos_, carry);
    pos_ = 0;
    end_ = carry;
    // Read until read(2) says the file has ended, so a file that grows while
    // it is loaded is still read to its end.
    while (end_ < n && !ended_) {
      const ssize_t got = posix::retryEintr([&] { return ::read(fd_, buf_.data() + end_, block_); });
      if (got < 0) throwErrno(errno);
      if (got == 0) {
        ended_ = true;
        break;
      }
      end_ += std::size_t(got);
      done_ += std::uint64_t(got);
      if (progress_ && expected_ > 0) progress_(std::min(1.0, double(done_) / double(expected_)));
    }
    return end_ >= n;
  }

  int fd_;
  std::size_t block_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, end_ = 0;
  bool ended_ = false;
  std::uint64_t expected_;
  std::uint64_t done_ = 0;
  const std::function<void(double)>& progress_;
};

void skipSpace(Reader& r) {
  while (!r.atEnd() && isSpace(r.peek())) r.advance();
}

// A whole number; only its low 8 bits are kept, as a byte field keeps them.
std::uint8_t readInteger(Reader& r) {
  skipSpace(r);
  if (r.atEnd()) return 0;
  bool negative = false;
  if (r.peek() == '+' || r.peek() == '-') {
    negative = r.peek() == '-';
    r.advance();
  }
  unsigned value = 0;
  bool digits = false;
  while (!r.atEnd() && !endsNumber(r.peek())) {
    const char c = r.peek();
    if (!isDigit(c)) throwInvalidNumber();
    value = (value * 10u + unsigned(c - '0')) & 0xFFu;
    digits = true;
    r.advance();
  }
  if (!digits) throwInvalidNumber();
  return std::uint8_t(negative ? (0x100u - value) & 0xFFu : value);
}

// True for [sign] digits [. digits] [e [sign] digits], at least one mantissa
// digit: from_chars alone would also take "inf" and "nan".
bool isDecimalReal(const char* s, std::size_t n) {
  std::size_t i = 0;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa = 0;
  while (i < n && isDigit(s[i])) ++i, ++mantissa;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && isDigit(s[i])) ++i, ++mantissa;
  }
  if (mantissa == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < n && isDigit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == n;
}

// The one decimal conversion both readers rely on.
double convertReal(const char* s, std::size_t n) {
  if (!isDecimalReal(s, n)) throwInvalidNumber();
  if (*s == '+') ++s, --n;  // from_chars takes no '+'
  double value = 0;
  const auto [ptr, ec] = std::from_chars(s, s + n, value, std::chars_format::general);
  if (ec != std::errc() || ptr != s + n) throwInvalidNumber();
  return value;
}

double readReal(Reader& r) {
  skipSpace(r);
  if (r.atEnd()) return 0.0;
  char text[kMaxRealText];
  std::size_t n = 0;
  while (!r.atEnd() && !endsNumber(r.peek())) {
    if (n == kMaxRealText) throwInvalidNumber();
    text[n++] = r.peek();
    r.advance();
  }
  return convertReal(text, n);
}

// The rest of the line, its line end (CR LF, CR or LF) included.
void skipLine(Reader& r) {
  while (!r.atEnd()) {
    const char c = r.peek();
    r.advance();
    if (c == '\n') return;
    if (c == '\r') {
      if (!r.atEnd() && r.peek() == '\n') r.advance();
      return;
    }
  }
}

struct Record {
  std::uint8_t hour = 0, minute = 0, second = 0;
  double degrees = 0;
};

void readRecordGeneral(Reader& r, Record& rec) {
  rec.hour = readInteger(r);
  rec.minute = readInteger(r);
  rec.second = readInteger(r);
  rec.degrees = readReal(r);
  skipLine(r);
}

inline unsigned twoDigits(const char* p) { return unsigned(p[0] - '0') * 10u + unsigned(p[1] - '0'); }

// A record as the data file writer makes it: "hh mm ss", a value with one
// decimal right-aligned in ten columns (at least one blank in front), CR LF.
// Anything else is left to the general reader. The value n/10.0 is the
// correctly rounded value of the decimal text, as from_chars gives it.
inline bool parseFastRecord(const char* p, Record& rec) {
  if (!(isDigit(p[0]) && isDigit(p[1]) && p[2] == ' ' && isDigit(p[3]) && isDigit(p[4]) && p[5] == ' ' &&
        isDigit(p[6]) && isDigit(p[7]) && p[8] == ' ' && p[16] == '.' && isDigit(p[17]) && p[18] == '\r' &&
        p[19] == '\n' && isDigit(p[15])))
    return false;
  std::uint32_t tenths = std::uint32_t(p[17] - '0');
  std::uint32_t scale = 10;
  int i = 15;
  for (; i >= 9 && isDigit(p[i]); --i) {
    tenths += std::uint32_t(p[i] - '0') * scale;
    scale *= 10;
  }
  const bool negative = i >= 9 && p[i] == '-';
  if (negative) --i;
  for (; i >= 9; --i)
    if (p[i] != ' ') return false;
  const double value = double(tenths) / 10.0;
  rec.hour = std::uint8_t(twoDigits(p));
  rec.minute = std::uint8_t(twoDigits(p + 3));
  rec.second = std::uint8_t(twoDigits(p + 6));
  rec.degrees = negative ? -value : value;
  return true;
}

void loadFromFd(int fd, std::uint64_t size, std::vector<TMyPoint>& points, const LoadTuning& tuning,
                const std::function<void(double)>& progress) {
  const std::uint32_t group = GroupSize(size);
  Reader r(fd, tuning.blockSize, size, progress);
  Record rec;
  double sum = 0;
  std::uint32_t n = 0;
  // The first record is read even from an empty file: all four numbers are
  // then missing and read as 0, which gives the one point 00:00:00, 0.0.
  for (;;) {
    if (tuning.fastPath && r.ensure(kRecordSize) && parseFastRecord(r.data(), rec))
      r.skip(kRecordSize);
    else
      readRecordGeneral(r, rec);
    sum += rec.degrees;
    if (++n == group) {
      points.emplace_back(rec.hour, rec.minute, rec.second, sum / double(n));
      sum = 0;
      n = 0;
    }
    // The common case: the next record starts right here.
    if (r.available() > 0 && isDigit(*r.data())) continue;
    // Blanks and line ends at the end of the file make no further record.
    skipSpace(r);
    if (r.atEnd()) break;
  }
  if (n > 0) points.emplace_back(rec.hour, rec.minute, rec.second, sum / double(n));
}

}  // namespace

posix::UniqueFd openDataFile(const QString& path) {
  // Only a plain file is a data file: a FIFO, socket or device could block
  // a read for ever, and everything runs on the one user-interface thread.
  posix::UniqueFd fd = posix::openChecked(QFile::encodeName(path), O_RDONLY, posix::FileKind::Regular);
  if (fd) return fd;
  // A socket or an absent device cannot even be opened; it is no data file either.
  throwErrno(errno == ENXIO || errno == ENODEV ? EACCES : errno);
}

std::uint32_t GroupSize(std::uint64_t fileSize) {
  // Counted in 64 bits: a 32-bit count would wrap for files over 40 GB and
  // break the bound of 10000 points.
  const std::uint64_t lines = fileSize / kRecordSize;
  if (lines <= 10000) return 1;
  return std::uint32_t(lines / 10000 + 1);
}

void LoadPointsTuned(const QString& path, std::vector<TMyPoint>& points, const LoadTuning& tuning,
                     const std::function<void(double)>& progress) {
  points.clear();
  const posix::UniqueFd fd = openDataFile(path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throwErrno(errno);
  const std::uint64_t size = st.st_size > 0 ? std::uint64_t(st.st_size) : 0;
  loadFromFd(fd.get(), size, points, tuning, progress);
}

void LoadPoints(const QString& path, std::vector<TMyPoint>& points, const std::function<void(double)>& progress) {
  LoadPointsTuned(path, points, LoadTuning{}, progress);
}

void LoadPointsGeneral(const QString& path, std::vector<TMyPoint>& points, std::size_t blockSize) {
  LoadPointsTuned(path, points, LoadTuning{blockSize, false});
}

}  // namespace chart
