#include "base/temperature.h"

#include "base/holdlimit.h"

#include <charconv>
#include <string>
#include <cmath>

namespace temperature {

// Forty decimals are exact enough: a double that is not itself a half tenth
// lies far more than 1e-40 away from one, so the 40-digit rounding cannot
// move it across the halfway point. Huge values stay exact integers.
std::string tenths(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 40);
  std::string s(buf, r.ptr);
  const bool negative = s[0] == '-';
  std::string digits = s.substr(negative ? 1 : 0);
  const std::size_t point = digits.find('.');
  const bool up = digits[point + 2] >= '5';
  std::string kept = digits.substr(0, point) + digits[point + 1];
  if (up) {
    int i = int(kept.size()) - 1;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i < 0)
      kept.insert(kept.begin(), '1');
    else
      ++kept[i];
  }
  std::string out = negative ? "-" : "";
  out += kept.substr(0, kept.size() - 1);
  out += '.';
  out += kept.back();
  return out;
}

namespace {

// °F from the double's exact value: celsius = m / 2^k with a 53-bit m, so
// 10 × (9/5 × celsius + 32) = (18m + 320 × 2^k) / 2^k is rounded in
// integers, halves away from zero, as tenths rounds °C.
std::string fahrenheitTenths(double celsius) {
  if (!std::isfinite(celsius)) return tenths(celsius);
  // From 2^50 on a double is a whole number, and so is 18 times it: no half
  // is left to decide, and plain arithmetic serves.
  if (std::fabs(celsius) >= 0x1p50) return tenths(celsius * 9 / 5 + 32);
  int e = 0;
  const double mantissa = std::frexp(celsius, &e);
  const auto m = static_cast<long long>(std::ldexp(mantissa, 53));
  const int k = 53 - e;  // at least 3 here
  long long q = 320;     // below 2^-11 °C the value rounds to 32.0 °F
  bool negative = false;
  if (k <= 64) {
    const __int128 n = __int128(18) * m + (__int128(320) << k);
    negative = n < 0;
    const __int128 a = negative ? -n : n;
    q = static_cast<long long>((a + (__int128(1) << (k - 1))) >> k);
  }
  std::string digits = std::to_string(q);
  if (digits.size() < 2) digits.insert(digits.begin(), '0');
  digits.insert(digits.end() - 1, '.');
  return negative ? '-' + digits : digits;
}

// Whole degrees without their ".0": "-50", "212".
QString wholeText(double celsius, Unit unit) {
  std::string s = tenthsIn(celsius, unit);
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return QString::fromLatin1(s.c_str());
}

}  // namespace

char unitLetter(Unit unit) { return unit == Unit::Fahrenheit ? 'F' : 'C'; }

std::optional<Unit> unitFromLetter(QStringView text) {
  if (text.compare(u"C", Qt::CaseInsensitive) == 0) return Unit::Celsius;
  if (text.compare(u"F", Qt::CaseInsensitive) == 0) return Unit::Fahrenheit;
  return std::nullopt;
}

std::string tenthsIn(double celsius, Unit unit) {
  return unit == Unit::Fahrenheit ? fahrenheitTenths(celsius) : tenths(celsius);
}

QString unitSign(Unit unit) { return unit == Unit::Fahrenheit ? QStringLiteral("\u00B0F") : QStringLiteral("\u00B0C"); }

QString valueText(double celsius, Unit unit) { return QString::fromLatin1(tenthsIn(celsius, unit).c_str()); }

QString degreesText(double celsius, Unit unit) {
  return valueText(celsius, unit) + QLatin1Char(' ') + unitSign(unit);
}

QString recordText(double celsius, Unit unit) {
  if (unit == Unit::Celsius) return degreesText(celsius, unit);
  return QStringLiteral("%1 (%2)").arg(degreesText(celsius, unit), degreesText(celsius, Unit::Celsius));
}

namespace {

QString withSign(const std::string& digits, Unit unit) {
  return QString::fromLatin1(digits.c_str()) + QLatin1Char(' ') + unitSign(unit);
}

// The kept hundredth of an older entry as the file keeps it: "63.0", "62.78".
std::string keptText(const HoldLimit& l) {
  return limitDigits(l, Unit::Celsius, exactDecimals(l, Unit::Celsius, 2));
}

}  // namespace

QString limitText(const HoldLimit& l, Unit unit) {
  if (l.entered && l.entered->unit == Unit::Fahrenheit)
    return QStringLiteral("%1 (%2)").arg(withSign(decimalText(l.entered->value), Unit::Fahrenheit),
                                         withSign(limitDigits(l, Unit::Celsius, 3), Unit::Celsius));
  const QString celsius = withSign(l.entered ? decimalText(l.entered->value) : keptText(l), Unit::Celsius);
  if (unit == Unit::Celsius) return celsius;
  if (!l.entered)
    if (const std::optional<long long> tenths = fahrenheitAsEntered(l.kept))
      return QStringLiteral("%1 as entered, judged at %2")
          .arg(withSign(decimalText(Decimal{*tenths, -1}), Unit::Fahrenheit), celsius);
  return QStringLiteral("%1 (%2)").arg(withSign(limitDigits(l, unit, exactDecimals(l, unit, 3)), unit), celsius);
}

QString limitLabel(const HoldLimit& l, Unit unit) {
  if (l.entered && l.entered->unit == unit) return withSign(decimalText(l.entered->value), unit);
  if (!l.entered && unit == Unit::Fahrenheit)
    if (const std::optional<long long> tenths = fahrenheitAsEntered(l.kept))
      return withSign(decimalText(Decimal{*tenths, -1}), unit);
  return withSign(limitDigits(l, unit, exactDecimals(l, unit, 3)), unit);
}

QString readingText(const Decimal& celsius, Unit unit) {
  const QString c = withSign(decimalText(celsius), Unit::Celsius);
  if (unit == Unit::Celsius) return c;
  return QStringLiteral("%1 (%2)").arg(withSign(readingDigits(celsius, unit, 1), unit), c);
}

BelowTexts belowTexts(const Decimal& reading, const HoldLimit& l, Unit unit) {
  // The °C as the limit states it, then as many more decimals as it takes
  // to tell it from the reading as the log wrote it.
  const int celsiusFrom = exactDecimals(l, Unit::Celsius, 3);
  const int c = decimalsApart(reading, l, Unit::Celsius, celsiusFrom, true);
  const QString limitCelsius = withSign(limitDigits(l, Unit::Celsius, c), Unit::Celsius);
  const bool enteredF = l.entered && l.entered->unit == Unit::Fahrenheit;
  if (unit == Unit::Celsius && !enteredF) return {withSign(decimalText(reading), Unit::Celsius), limitCelsius};
  // The °F of both, rounded alike, to the decimal where they part.
  const int fahrenheitFrom = enteredF ? std::max(1, decimalsOf(l.entered->value)) : exactDecimals(l, Unit::Fahrenheit, 1);
  const int f = unit == Unit::Fahrenheit ? decimalsApart(reading, l, Unit::Fahrenheit, fahrenheitFrom, false) : fahrenheitFrom;
  const QString limit =
      QStringLiteral("%1 (%2)").arg(withSign(limitDigits(l, Unit::Fahrenheit, f), Unit::Fahrenheit), limitCelsius);
  const QString celsius = withSign(decimalText(reading), Unit::Celsius);
  if (unit == Unit::Celsius) return {celsius, limit};
  return {QStringLiteral("%1 (%2)").arg(withSign(readingDigits(reading, unit, f), unit), celsius), limit};
}

QString captionText(Unit unit) { return QStringLiteral("Temperature, ") + unitSign(unit); }

QString rangeText(int lowest, int highest, Unit unit) {
  return QStringLiteral("from %1 to %2 %3").arg(wholeText(lowest, unit), wholeText(highest, unit), unitSign(unit));
}

QString scaleText(int celsius, Unit unit) { return wholeText(celsius, unit); }

long long limitHundredths(long long tenths, Unit unit) {
  if (unit == Unit::Celsius) return tenths * 10;
  // (F - 32) × 500 / 9 with F = tenths / 10, rounded up.
  const long long n = (tenths - 320) * 50;
  return n >= 0 ? (n + 8) / 9 : -(-n / 9);
}

long long readingHundredths(long long tenths, Unit unit) {
  if (unit == Unit::Celsius) return tenths * 10;
  const long long n = (tenths - 320) * 50;
  return n >= 0 ? (n + 4) / 9 : -((-n + 4) / 9);
}

}  // namespace temperature
