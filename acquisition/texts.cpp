#include "acquisition/texts.h"

#include <charconv>
#include <cmath>
#include <string>

#include "base/mainstate.h"
#include "base/mainview.h"

namespace acquisition {

namespace {

// The value to one decimal, halves away from zero, without leading blanks.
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
  // The sign stays on a value that rounds to zero: -0.04 is "-0.0".
  std::string out = negative ? "-" : "";
  out += kept.substr(0, kept.size() - 1);
  out += '.';
  out += kept.back();
  return out;
}

}  // namespace

QString ClockText(qint64 ms) {
  const qint64 s = ms > 0 ? ms / 1000 : 0;
  const qint64 h = s / 3600;
  const int m = int(s % 3600 / 60);
  const int sec = int(s % 60);
  char buf[32];
  std::string hours(buf, std::to_chars(buf, buf + sizeof buf, h).ptr);
  if (hours.size() < 2) hours.insert(hours.begin(), '0');
  const char tail[] = {':', char('0' + m / 10), char('0' + m % 10), ':', char('0' + sec / 10), char('0' + sec % 10)};
  return QString::fromLatin1((hours + std::string(tail, sizeof tail)).c_str());
}

QString ValueText(float v) {
  const std::string t = tenths(double(v));
  const std::size_t pad = t.size() < 10 ? 10 - t.size() : 0;
  return QString::fromLatin1((std::string(pad, ' ') + t).c_str());
}

QString TemperatureCaption(double t) {
  // An infinite or NaN reading has no digits to show; the cycle never keeps one.
  if (t == 0 || !std::isfinite(t)) return {};
  std::string s = tenths(t);
  s.erase(s.size() - 2, 1);
  char& units = s[s.size() - 2];
  units = DotDigits[units - '0'];
  // The panel treats '&' as an accelerator mark; a doubled one draws one '&'.
  if (units == '&') s.insert(s.size() - 2, 1, '&');
  return QString::fromLatin1(s.c_str());
}

void ShowTemperature(MainState& s, MainView& view) { view.setTemperature(TemperatureCaption(s.CurrentTemperature)); }

}  // namespace acquisition
