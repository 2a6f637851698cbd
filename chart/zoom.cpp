/*
 * Tracks which part of a chart is shown, as a range of time and temperature, and words such a
 * range for display. Zooming and panning take fractions of the shown range, build a candidate from
 * them and hand it to settle, which applies the limits and then stores or clears range_. An empty
 * range_ means the whole file is shown, so setWhole has nothing to refit in that case.
 */
#include "chart/zoom.h"

#include <algorithm>
#include <cmath>

namespace chart {

namespace {

// A span of `length` moved to lie inside [lo, hi], as far as it fits.
template <typename T>
void keepInside(T& a, T& b, T lo, T hi) {
  if (b - a >= hi - lo) {
    a = lo;
    b = hi;
    return;
  }
  if (a < lo) {
    // b moves first because the shift is taken from the old a: -20 to 30 within 0 to 100 becomes 0
    // to 50.
    b += lo - a;
    a = lo;
  }
  if (b > hi) {
    a -= b - hi;
    b = hi;
  }
}

}  // namespace

void ChartZoom::setWhole(const ChartRange& whole) {
  whole_ = whole;
  if (range_) settle(*range_);
}

void ChartZoom::show(const ChartRange& r) { settle(r); }

// Takes a copy, since setWhole passes *range_ itself and the last step overwrites or clears it.
void ChartZoom::settle(ChartRange r) {
  // A file's time axis is at least the half hour DrawChart gives one point.
  if (r.end - r.start < kMinSeconds) {
    const long long mid = r.start + (r.end - r.start) / 2;
    r.start = mid - kMinSeconds / 2;
    r.end = r.start + kMinSeconds;
  }
  keepInside(r.start, r.end, whole_.start, whole_.end);
  // The negated test also catches a NaN span, which then gets 50 as its middle.
  if (!(r.high - r.low >= kMinDegrees)) {
    const double mid = std::isfinite(r.low + r.high) ? (r.low + r.high) / 2 : 50;
    r.low = mid - kMinDegrees / 2;
    r.high = mid + kMinDegrees / 2;
  }
  // No wider than the specified scale: zoomed out, its 0 to 100 °C again.
  if (r.high - r.low > whole_.high - whole_.low) {
    const double mid = (r.low + r.high) / 2;
    const double half = (whole_.high - whole_.low) / 2;
    r.low = mid - half;
    r.high = mid + half;
    // Time is already fitted here, so a span this long is the whole axis. Taking whole_ exactly
    // lets the comparison below clear range_.
    if (r.end - r.start >= whole_.end - whole_.start) r = whole_;
  }
  keepInside(r.low, r.high, kLowest, kHighest);
  // Degrees to the tenth: what the labels show is what is drawn.
  r.low = std::round(r.low * 10) / 10;
  r.high = std::round(r.high * 10) / 10;
  if (r.start == whole_.start && r.end == whole_.end && r.low == whole_.low && r.high == whole_.high)
    range_.reset();
  else
    range_ = r;
}

void ChartZoom::zoomAt(double fx, double fy, double factor, Axes axes) {
  if (!(factor > 0) || !std::isfinite(factor)) return;
  ChartRange r = shown();
  fx = std::clamp(fx, 0.0, 1.0);
  fy = std::clamp(fy, 0.0, 1.0);
  if (axes & Time) {
    const double span = double(r.end - r.start);
    const double at = double(r.start) + fx * span;
    // The minimum is applied here too, because settle widens about the middle and would shift the
    // point being zoomed at.
    const double wider = std::max(span * factor, double(kMinSeconds));
    // The time at fx keeps its place: 36000 to 43200 with fx 0.25 and factor 2 holds 37800 and
    // gives 34200 to 48600.
    r.start = std::llround(at - fx * wider);
    r.end = std::llround(at + (1 - fx) * wider);
  }
  if (axes & Temperature) {
    const double span = r.high - r.low;
    const double at = r.low + fy * span;
    const double wider = std::max(span * factor, kMinDegrees);
    r.low = at - fy * wider;
    r.high = at + (1 - fy) * wider;
  }
  settle(r);
}

void ChartZoom::zoomTo(double fx1, double fy1, double fx2, double fy2) {
  const ChartRange s = shown();
  const double span = double(s.end - s.start);
  const auto [x1, x2] = std::minmax(std::clamp(fx1, 0.0, 1.0), std::clamp(fx2, 0.0, 1.0));
  const auto [y1, y2] = std::minmax(std::clamp(fy1, 0.0, 1.0), std::clamp(fy2, 0.0, 1.0));
  ChartRange r = s;
  r.start = std::llround(double(s.start) + x1 * span);
  r.end = std::llround(double(s.start) + x2 * span);
  // A rectangle under a twentieth of the frame's height is a time range.
  if (y2 - y1 >= 0.05) {
    r.low = s.low + y1 * (s.high - s.low);
    r.high = s.low + y2 * (s.high - s.low);
  }
  settle(r);
}

void ChartZoom::panBy(double dfx, double dfy) {
  if (!range_ || !std::isfinite(dfx) || !std::isfinite(dfy)) return;
  ChartRange r = *range_;
  // Rounded once for both ends, so panning never changes the time span.
  const long long dt = std::llround(dfx * double(r.end - r.start));
  r.start += dt;
  r.end += dt;
  const double dd = dfy * (r.high - r.low);
  r.low += dd;
  r.high += dd;
  settle(r);
}

QString rangeText(const ChartRange& r, temperature::Unit unit, const QDate& dayZero) {
  const bool seconds = r.start % 60 != 0 || r.end % 60 != 0;
  const bool days = r.start < 0 || r.end > 86400;
  auto at = [&](long long t) {
    // Rounds down for negative times as well: -1 falls on day -1, where plain division would give
    // day 0.
    const long long day = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    const QString clock = ZoomTimeText(t, seconds);
    if (!days) return clock;
    if (dayZero.isValid()) return dayZero.addDays(day).toString(QStringLiteral("yyyy-MM-dd ")) + clock;
    return day == 0 ? clock : QStringLiteral("%1 (day %2)").arg(clock).arg(day + 1);
  };
  return QStringLiteral("%1 to %2, %3 to %4")
      .arg(at(r.start), at(r.end), temperature::valueText(r.low, unit), temperature::degreesText(r.high, unit));
}

}  // namespace chart
