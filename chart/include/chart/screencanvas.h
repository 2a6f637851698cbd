#pragma once
// The chart window's canvas: the painter canvas with the curve stroked
// through ColumnPolyline's points, in short pieces, which the screen shows
// pixel for pixel as the full polyline. Paper and the recorded calls keep
// every point in one polyline.
#include <QPainter>
#include <vector>

#include "chart/paintercanvas.h"

namespace chart {

class ScreenCanvas : public PainterCanvas {
 public:
  using PainterCanvas::PainterCanvas;
  void polyline(const std::vector<QPoint>& points) override;
};

}  // namespace chart
