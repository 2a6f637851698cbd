#include "base/temperature.h"

#include <charconv>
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

QString unitSign() { return QStringLiteral("\u00B0C"); }

QString valueText(double celsius) { return QString::fromLatin1(tenths(celsius).c_str()); }

QString degreesText(double celsius) { return valueText(celsius) + QLatin1Char(' ') + unitSign(); }

QString rangeText(int lowest, int highest) {
  return QStringLiteral("from %1 to %2 %3").arg(lowest).arg(highest).arg(unitSign());
}

}  // namespace temperature
