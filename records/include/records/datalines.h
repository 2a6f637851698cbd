#pragma once
// The data file as the records library sees it: lines, the record each
// holds, and the one number grammar of the format.
//
// A line is the bytes up to and including an LF (the record's CR LF stays
// part of its line, and a line may be longer than 20 bytes). A last line
// without LF is a cut line: it still counts and is numbered, so a record
// the log accounts for is found even when its end was damaged.
//
//   LineIndex idx = indexLines(bytes);         // line k: idx.line(bytes, k)
//   std::vector<DataRecord> r = readDataRecords(bytes);
//   DataLine d = readDataLine(idx.line(bytes, k));  // a record, blank, or not a record
//
// Numbers. The chart reads the file as a stream of numbers across line ends,
// the record reads it line by line; both take every number from this
// grammar, so the curve and the record never read one text two ways. A
// number is the text up to the next blank, tab, CR, LF or end-of-text mark.
// A whole number is [sign] digits; a temperature is [sign] digits [. digits]
// [e|E [sign] digits] with at least one digit before the exponent and at
// most kMaxNumberText bytes: no "inf", "nan", hexadecimal, decimal comma or
// unit glued to it.
//
// A record line holds four numbers, separated by blanks or tabs: hour 0-23,
// minute and second 0-59 and a temperature; whatever follows the fourth
// after a blank is ignored. The chart's stream keeps only the low 8 bits of
// a time field and has no ranges (its points carry what the file says).
#include <QByteArray>
#include <QByteArrayView>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/limits.h"

namespace records {

struct LineIndex {
  std::vector<qint64> starts;  // offset of each line; one more entry: the end
  bool lastCut = false;        // the last line has no LF
  qint64 count() const { return starts.empty() ? 0 : static_cast<qint64>(starts.size()) - 1; }
  // Line k (1-based), its LF included.
  QByteArrayView line(const QByteArray& bytes, qint64 k) const {
    return QByteArrayView(bytes).sliced(starts[k - 1], starts[k] - starts[k - 1]);
  }
};
LineIndex indexLines(QByteArrayView bytes);

// A temperature text longer than this is no temperature; the cap also keeps
// the chart's stream from holding an unbounded part of the file in one field.
inline constexpr std::size_t kMaxNumberText = 4096;

// The bytes that end a number.
inline bool endsNumber(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == kCtrlZ; }

inline bool isDigit(char c) { return static_cast<unsigned>(c - '0') < 10u; }

// A whole number, taken one byte at a time so that a stream can feed it
// without holding its text.
class WholeNumber {
 public:
  // False when c cannot continue the number.
  bool take(char c) {
    const unsigned d = static_cast<unsigned>(c - '0');
    if (d < 10u) {
      low_ = low_ * 10u + d;  // wraps: only the low 8 bits are read from it
      magnitude_ = magnitude_ < kLarge ? magnitude_ * 10 + d : magnitude_;
      digits_ = true;
      return true;
    }
    if ((c == '+' || c == '-') && !digits_ && !signed_) {
      negative_ = c == '-';
      signed_ = true;
      return true;
    }
    return false;
  }
  // At least one digit was taken.
  bool complete() const { return digits_; }
  // The value's low 8 bits, as a byte field keeps them (-1 is 255).
  std::uint8_t low8() const { return static_cast<std::uint8_t>(negative_ ? 0u - low_ : low_); }
  bool within(int lo, int hi) const {
    const long long v = negative_ ? -magnitude_ : magnitude_;
    return v >= lo && v <= hi;
  }
  int value() const { return static_cast<int>(negative_ ? -magnitude_ : magnitude_); }  // only within a range

 private:
  static constexpr long long kLarge = 1'000'000'000;  // beyond it the value only needs to stay large
  unsigned low_ = 0;
  long long magnitude_ = 0;
  bool negative_ = false, signed_ = false, digits_ = false;
};

namespace detail {
// [sign] digits [. digits] [e [sign] digits], at least one mantissa digit:
// from_chars alone would also take "inf" and "nan".
inline bool isDecimalReal(const char* s, std::size_t n) {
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

}  // namespace detail

// A temperature from its whole text (n bytes, no blank in it); nothing when
// the text is not one by the grammar above or is out of a double's range.
// Inline, as the chart's stream reads one for every record that is not in
// the writer's form.
inline std::optional<double> readTemperature(const char* s, std::size_t n) {
  if (n > kMaxNumberText || !detail::isDecimalReal(s, n)) return std::nullopt;
  if (*s == '+') ++s, --n;  // from_chars takes no '+'
  double value = 0;
  const auto [ptr, ec] = std::from_chars(s, s + n, value, std::chars_format::general);
  if (ec != std::errc() || ptr != s + n) return std::nullopt;
  return value;
}

struct RecordNumbers {
  int hour = 0, minute = 0, second = 0;
  double temperature = 0;
};

// A record exactly as the data file writer makes it, in the 20 bytes at p:
// "hh mm ss", the value with one decimal right-aligned in ten columns (at
// least one blank in front), CR LF. False for anything else, which the
// general grammar reads. The value n/10.0 is the correctly rounded value of
// the decimal text, as readTemperature gives it, so either way reads the
// same numbers; the hours are not range-checked here.
inline bool readWriterRecord(const char* p, RecordNumbers& out) {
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
  const auto two = [p](int at) { return int(p[at] - '0') * 10 + int(p[at + 1] - '0'); };
  out.hour = two(0);
  out.minute = two(3);
  out.second = two(6);
  out.temperature = negative ? -value : value;
  return true;
}

// What one line of a data file is: the one definition of "not a record".
enum class LineKind {
  Record,      // four numbers as above
  Blank,       // nothing but blanks, tabs and its line end
  NotARecord,  // anything else
};
struct DataLine {
  LineKind kind = LineKind::NotARecord;
  bool cut = false;           // no LF: the writer may have stopped inside it
  RecordNumbers numbers;      // kind == Record
  const char* why = nullptr;  // kind == NotARecord: "the hour is not 0 to 23"
};
// `line` as LineIndex::line gives it, its LF included when it has one.
DataLine readDataLine(QByteArrayView line);

struct DataRecord {
  qint64 line = 0;
  bool parsed = false;  // kind == LineKind::Record
  LineKind kind = LineKind::NotARecord;
  int hour = 0, minute = 0, second = 0;
  double temperature = 0;
};
// Line k of a data file, its LF included when it has one.
DataRecord dataRecordOf(QByteArrayView line, qint64 k);
std::vector<DataRecord> readDataRecords(const QByteArray& bytes);
// The records of `bytes` as the lines after those in `out`: reading a file
// in pieces that end in an LF gives what readDataRecords gives of the whole.
void appendDataRecords(QByteArrayView bytes, std::vector<DataRecord>& out);

}  // namespace records
