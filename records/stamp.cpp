// ISO 8601 times with the UTC offset, converted by calendar arithmetic so
// that writing and reading never depend on the machine's time zone.
#include <QTimeZone>
#include <charconv>

#include "records/runlog.h"

namespace records {

namespace {

constexpr qint64 kDayMs = 86400000;

// Rounds down where C++ division rounds toward zero: -1 ms divided by a day gives -1, so a moment
// before 1970 falls on the day before and leaves a remainder that is not negative.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month formula free of leap years.
  y -= m <= 2;
  const qint64 era = floorDiv(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March as 0: 29 February has month index 11, so (153 * 11 + 2) /
  // 5 + 29 - 1 = 365.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<qint64>(doe) - 719468;
}

void civilFromDays(qint64 z, qint64& y, unsigned& m, unsigned& d) {
  z += 719468;
  const qint64 era = floorDiv(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day number before dividing, so that the last day of a leap year
  // does not spill into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<qint64>(yoe) + era * 400 + (m <= 2);
}

unsigned daysInMonth(qint64 y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// The width counts digits without the sign and is a minimum: -5 at width 4 becomes "-0005", and
// longer numbers are written in full.
void put(QByteArray& out, qint64 v, int width) {
  char buf[24];
  const auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v);
  if (v < 0) out += '-';
  for (auto n = p - buf; n < width; ++n) out += '0';
  out.append(buf, p - buf);
}

// Reads exactly n digits at s[i].
bool digits(std::string_view s, size_t i, size_t n, int& v) {
  if (i + n > s.size()) return false;
  v = 0;
  for (size_t k = i; k < i + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    v = v * 10 + (s[k] - '0');
  }
  return true;
}

}  // namespace

Stamp Stamp::fromDateTime(const QDateTime& t) {
  return Stamp{t.toMSecsSinceEpoch(), t.offsetFromUtc() / 60};
}

Stamp Stamp::now() { return fromDateTime(QDateTime::currentDateTime()); }

QDateTime Stamp::toDateTime() const {
  return QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone(offsetMinutes * 60));
}

QByteArray Stamp::text() const {
  // Shifting to local time first lets plain day arithmetic give the local date: utcMs 0 with
  // offset 330 becomes 1970-01-01T05:30:00.000+05:30.
  const qint64 local = utcMs + static_cast<qint64>(offsetMinutes) * 60000;
  const qint64 days = floorDiv(local, kDayMs);
  const qint64 ms = local - days * kDayMs;
  qint64 y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  QByteArray out;
  out.reserve(29);
  put(out, y, 4);
  out += '-';
  put(out, m, 2);
  out += '-';
  put(out, d, 2);
  out += 'T';
  put(out, ms / 3600000, 2);
  out += ':';
  put(out, ms / 60000 % 60, 2);
  out += ':';
  put(out, ms / 1000 % 60, 2);
  out += '.';
  put(out, ms % 1000, 3);
  // The sign is written apart from the amount, so -90 gives "-01:30" and -30 does not lose its
  // minus to a zero hour.
  const int off = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  out += offsetMinutes < 0 ? '-' : '+';
  put(out, off / 60, 2);
  out += ':';
  put(out, off % 60, 2);
  return out;
}

std::optional<Stamp> Stamp::parse(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length test stands before the separator tests, which index the text without a bound of
  // their own.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  // The month is checked before daysInMonth() uses it as a table index.
  if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > daysInMonth(y, mo) || h > 23 ||
      mi > 59 || se > 59)
    return std::nullopt;
  size_t i = 19;
  int ms = 0;
  if (i < s.size() && s[i] == '.') {
    const size_t b = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    const size_t n = i - b;
    if (n == 0 || n > 9) return std::nullopt;
    // Milliseconds come from the first three digits, padded or cut without rounding: ".5" gives
    // 500 and ".1239" gives 123.
    for (size_t k = 0; k < 3; ++k) ms = ms * 10 + (k < n ? s[b + k] - '0' : 0);
  }
  int offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else {
    int oh, om;
    if (i >= s.size() || (s[i] != '+' && s[i] != '-') || !digits(s, i + 1, 2, oh) ||
        i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 18 || om > 59)
      return std::nullopt;
    offset = (s[i] == '-' ? -1 : 1) * (oh * 60 + om);
    i += 6;
  }
  // Anything left after the offset makes the whole text invalid.
  if (i != s.size()) return std::nullopt;
  const qint64 local = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kDayMs +
                       ((h * 60 + mi) * 60 + se) * 1000LL + ms;
  return Stamp{local - offset * 60000LL, offset};
}

}  // namespace records
