#pragma once
// The chart canvas over a QPainter: the window's and the printer's.
#include <QFont>
#include <QPainter>
#include <map>

#include "chart/drawchart.h"

namespace chart {

class PainterCanvas : public ChartCanvas {
 public:
  // Measures with the metrics of the painter's own device, so that on paper
  // the texts are sized in printer dots.
  explicit PainterCanvas(QPainter& painter);

  void selectStyle(ChartStyle style, int S) override;
  int textWidth(const QString& s) override;
  int textHeight(const QString& s) override;
  void text(int x, int y, const QString& s) override;
  void pen(PenStyle style, int width) override;
  void line(int x1, int y1, int x2, int y2) override;
  void rectangle(int left, int top, int right, int bottom) override;
  void polyline(const std::vector<QPoint>& points) override;
  void shade(int left, int top, int right, int bottom) override;
  void clip(int left, int top, int right, int bottom) override;
  void unclip() override;

  // The font whose character cell is `cellHeight` high and whose average
  // character of English text is `averageWidth` wide on `device`.
  static QFont chartFont(QPaintDevice* device, int cellHeight, int averageWidth);

 protected:
  QPainter& painter() { return painter_; }

 private:
  QPainter& painter_;
  std::map<std::pair<int, int>, QFont> fonts_;
  bool vertical_ = false;
  qreal dashScale_ = 1;
};

}  // namespace chart
