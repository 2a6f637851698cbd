#include "acquisition/texts.h"

#include <charconv>
#include <cmath>
#include <string>

#include "base/mainstate.h"
#include "base/mainview.h"
#include "base/temperature.h"

namespace acquisition {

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
  const std::string t = temperature::tenths(double(v));
  const std::size_t pad = t.size() < 10 ? 10 - t.size() : 0;
  return QString::fromLatin1((std::string(pad, ' ') + t).c_str());
}

QString TemperatureCaption(double t, temperature::Unit unit) {
  // An infinite or NaN reading has no digits to show; the cycle never keeps one.
  if (t == 0 || !std::isfinite(t)) return {};
  std::string s = temperature::tenthsIn(t, unit);
  s.erase(s.size() - 2, 1);
  char& units = s[s.size() - 2];
  units = DotDigits[units - '0'];
  // The panel treats '&' as an accelerator mark; a doubled one draws one '&'.
  if (units == '&') s.insert(s.size() - 2, 1, '&');
  return QString::fromLatin1(s.c_str());
}

void ShowTemperature(MainState& s, MainView& view, temperature::Unit unit) {
  view.setTemperature(TemperatureCaption(s.CurrentTemperature, unit));
}

}  // namespace acquisition
