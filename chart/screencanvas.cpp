#include "chart/screencanvas.h"

#include <QPaintDevice>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "chart/columnpolyline.h"

namespace chart {

namespace {

// A curve this short is stroked in one go.
constexpr std::size_t kWhole = 256;
// Columns stroked together: the painter's cost for a stroke grows with the
// square of the lines that cross one row, and a band of the densest curve
// holds a few dozen.
constexpr int kBand = 16;

}  // namespace

void ScreenCanvas::polyline(const std::vector<QPoint>& points) {
  const std::vector<QPoint> fewer = ColumnPolyline(points);
  if (fewer.size() <= kWhole) {
    PainterCanvas::polyline(fewer);
    return;
  }
  // A pixel's colour depends only on the lines and turns within reach of the
  // pen, so each band of columns is stroked alone, clipped to the band, from
  // the stretches of the curve that come near it.
  QPainter& p = painter();
  // A turn's point lies at most the miter limit in pen widths from its
  // corner, the sides of a line half a width from it.
  const qreal width = std::max<qreal>(1, p.pen().widthF());
  const int reach = int(std::ceil((p.pen().miterLimit() + 1) * width)) + 1;
  const auto [minX, maxX] = std::minmax_element(fewer.begin(), fewer.end(),
                                                [](const QPoint& a, const QPoint& b) { return a.x() < b.x(); });
  // Bands off the device draw nothing; a curve far outside the frame (an odd
  // time axis) must not make millions of them. The device's width in its own
  // pixels is at least its width in the painter's units.
  const int first = std::max(minX->x() - reach, -kBand);
  const int last = std::min(maxX->x() + reach, p.device() ? p.device()->width() + kBand : maxX->x());
  std::vector<QPoint> stretch;
  for (int x0 = first; x0 <= last; x0 += kBand) {
    const int lo = x0 - reach, hi = x0 + kBand + reach;
    p.save();
    p.setClipRect(QRect(x0, -(1 << 24), kBand, 1 << 25), Qt::IntersectClip);
    stretch.clear();
    for (std::size_t i = 0; i + 1 < fewer.size(); ++i) {
      const int a = fewer[i].x(), b = fewer[i + 1].x();
      const bool near = std::max(a, b) >= lo && std::min(a, b) <= hi;
      if (near) {
        if (stretch.empty()) stretch.push_back(fewer[i]);
        stretch.push_back(fewer[i + 1]);
      } else if (!stretch.empty()) {
        PainterCanvas::polyline(stretch);
        stretch.clear();
      }
    }
    if (!stretch.empty()) PainterCanvas::polyline(stretch);
    p.restore();
  }
}

}  // namespace chart
