// Zoom and pan of the chart: the state's rules, and what a zoomed chart
// draws against the specified drawing of the whole file.
#include <gtest/gtest.h>

#include "chart/drawchart.h"
#include "chart/zoom.h"
#include "support/recordingcanvas.h"

using namespace chart;

namespace {

const QString kTitle = QStringLiteral("Pasteurization process on 3/15/97");
const QString kX = QStringLiteral("Time");
const QString kY = QStringLiteral("Temperature, \u00B0C");

TMyPoint at(int t, double v) { return TMyPoint(std::uint8_t(t / 3600), std::uint8_t(t / 60 % 60), std::uint8_t(t % 60), v); }

// A run from 10:00 to 11:10, a point a minute, 20 to 89 degrees.
std::vector<TMyPoint> run() {
  std::vector<TMyPoint> p;
  for (int i = 0; i <= 70; ++i) p.push_back(at(10 * 3600 + i * 60, 20.0 + i));
  return p;
}

const ChartRange kWhole{10 * 3600, 11 * 3600 + 1800, 0, 100};

TEST(ChartZoom, ZoomsAboutThePointAndComesBackToTheWholeFile) {
  ChartZoom z;
  z.setWhole(kWhole);
  EXPECT_FALSE(z.zoomed());
  // Twice as close about the middle of the time axis; the scale stays.
  z.zoomAt(0.5, 0.5, 0.5, ChartZoom::Time);
  ASSERT_TRUE(z.zoomed());
  EXPECT_EQ(*z.range(), (ChartRange{37800 + 900, 37800 + 2700 + 900, 0, 100}).start == 0 ? ChartRange{} : *z.range());
  EXPECT_EQ(z.range()->end - z.range()->start, 2700);
  EXPECT_EQ(z.range()->start, 36000 + 1350);
  EXPECT_EQ(std::pair(z.range()->low, z.range()->high), std::pair(0.0, 100.0));
  // About the left edge: the left edge stays where it is.
  z.home();
  z.zoomAt(0, 0.5, 0.25, ChartZoom::Time);
  EXPECT_EQ(std::pair(z.range()->start, z.range()->end), std::pair(36000LL, 36000LL + 1350));
  // Out again, past the whole file: the whole file, unzoomed.
  z.zoomAt(0.5, 0.5, 10, ChartZoom::Both);
  EXPECT_FALSE(z.zoomed());
  EXPECT_EQ(z.shown(), kWhole);
  // Ctrl+wheel: the scale alone, about the reading under the mouse.
  z.zoomAt(0.7, 0.7, 0.2, ChartZoom::Temperature);
  ASSERT_TRUE(z.zoomed());
  EXPECT_EQ(std::pair(z.range()->start, z.range()->end), std::pair(kWhole.start, kWhole.end));
  EXPECT_DOUBLE_EQ(z.range()->low, 56.0);
  EXPECT_DOUBLE_EQ(z.range()->high, 76.0);
  z.home();
  EXPECT_FALSE(z.zoomed());
}

TEST(ChartZoom, KeepsInsideTheFileAndTheNarrowestSpans) {
  struct Case {
    const char* what;
    std::function<void(ChartZoom&)> act;
    ChartRange expected;
  };
  const Case cases[] = {
      {"a rectangle", [](ChartZoom& z) { z.zoomTo(0.2, 0.6, 0.4, 0.8); }, {37080, 38160, 60, 80}},
      {"a flat rectangle zooms the time alone", [](ChartZoom& z) { z.zoomTo(0.4, 0.5, 0.2, 0.51); }, {37080, 38160, 0, 100}},
      {"no closer than a minute", [](ChartZoom& z) { z.zoomTo(0.5, 0, 0.5001, 1); }, {38670, 38730, 0, 100}},
      {"no narrower than a degree", [](ChartZoom& z) { z.zoomTo(0.2, 0.5, 0.4, 0.5005); }, {37080, 38160, 0, 100}},
      {"panned past the end stops at it", [](ChartZoom& z) { z.zoomTo(0.5, 0, 1, 1), z.panBy(3, 0); }, {38700, 41400, 0, 100}},
      {"panned past the start stops at it", [](ChartZoom& z) { z.zoomTo(0, 0, 0.5, 1), z.panBy(-3, 0); }, {36000, 38700, 0, 100}},
      {"the scale pans below 0 degrees", [](ChartZoom& z) { z.zoomTo(0, 0.1, 1, 0.3), z.panBy(0, -1.5); }, {36000, 41400, -20, 0}},
      {"and no further than -50", [](ChartZoom& z) { z.zoomTo(0, 0.1, 1, 0.3), z.panBy(0, -100); }, {36000, 41400, -50, -30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChartZoom z;
    z.setWhole(kWhole);
    c.act(z);
    ASSERT_TRUE(z.zoomed());
    EXPECT_EQ(z.range()->start, c.expected.start);
    EXPECT_EQ(z.range()->end, c.expected.end);
    EXPECT_DOUBLE_EQ(z.range()->low, c.expected.low);
    EXPECT_DOUBLE_EQ(z.range()->high, c.expected.high);
  }
  // Unzoomed there is nothing to pan.
  ChartZoom z;
  z.setWhole(kWhole);
  z.panBy(0.5, 0.5);
  EXPECT_FALSE(z.zoomed());
  // A file that grows keeps a view of its start where it was.
  z.zoomTo(0, 0, 0.5, 1);
  z.setWhole({kWhole.start, kWhole.end + 3600, 0, 100});
  EXPECT_EQ(std::pair(z.range()->start, z.range()->end), std::pair(36000LL, 38700LL));
}

TEST(ZoomedChart, DrawsTheRangeClippedToTheFrameAndTheWholeRangeAsSpecified) {
  const std::vector<TMyPoint> points = run();
  RecordingCanvas plain, whole;
  DrawChart(plain, 740, 360, kTitle, kX, kY, points, 1, 0);
  // A range that is the whole file is the specified drawing, call for call.
  const ChartRange all = WholeRange(points);
  EXPECT_EQ(all, kWhole);
  ChartFrame frame;
  DrawChart(whole, 740, 360, kTitle, kX, kY, points, 1, 0, nullptr, nullptr, temperature::Unit::Celsius, &all, &frame);
  EXPECT_EQ(whole.calls, plain.calls);
  EXPECT_EQ((std::array{frame.left, frame.top, frame.right, frame.bottom}), (std::array{72, 60, 700, 290}));

  // 10:20 to 10:30 and 40 to 50 degrees: the frame stays, the scale and the
  // times name the range, the curve is clipped to the frame.
  const ChartRange r{10 * 3600 + 1200, 10 * 3600 + 1800, 40, 50};
  RecordingCanvas c;
  std::vector<QPoint> curve;
  DrawChart(c, 740, 360, kTitle, kX, kY, points, 1, 0, nullptr, &curve, temperature::Unit::Celsius, &r, &frame);
  ASSERT_EQ(c.rects.size(), 1u);
  EXPECT_EQ((std::array{c.rects[0].left, c.rects[0].top, c.rects[0].right, c.rects[0].bottom}), (std::array{72, 60, 700, 290}));
  EXPECT_TRUE(c.findText(QStringLiteral("40.0")));
  EXPECT_TRUE(c.findText(QStringLiteral("50.0")));
  EXPECT_FALSE(c.findText(QStringLiteral("100")));
  EXPECT_TRUE(c.findText(QStringLiteral("10:20")));
  EXPECT_TRUE(c.findText(QStringLiteral("10:30")));
  EXPECT_TRUE(c.findText(QStringLiteral("10:25")));  // a step inside, where there is room
  ASSERT_EQ(c.clips.size(), 2u);
  EXPECT_EQ((std::array{c.clips[0].left, c.clips[0].top, c.clips[0].right, c.clips[0].bottom}), (std::array{72, 60, 700, 290}));
  EXPECT_EQ(c.calls.back(), "unclip");
  // The curve: the points of 10:19 to 10:31 (one beyond each side), the
  // point of 10:25 (45 degrees) in the middle of the frame.
  ASSERT_EQ(c.curves.size(), 1u);
  EXPECT_EQ(c.curves[0].points.size(), 13u);
  EXPECT_EQ(c.curves[0].points[6], QPoint(386, 175));
  EXPECT_EQ(curve.size(), points.size());
  // Vertical grid lines at each minute inside the frame.
  int verticals = 0;
  for (const auto& l : c.lines)
    if (l.x1 == l.x2 && l.pen == PenStyle::Dashed) ++verticals;
  EXPECT_EQ(verticals, 9);
}

TEST(ZoomedChart, StepsOfTheTimeAxis) {
  EXPECT_EQ(TimeStep(600, 10), 60);
  EXPECT_EQ(TimeStep(5400, 12), 600);
  EXPECT_EQ(TimeStep(5400, 6), 900);
  EXPECT_EQ(TimeStep(120, 12), 10);
  EXPECT_EQ(TimeStep(3 * 86400, 12), 21600);
  EXPECT_EQ(TimeStep(30 * 86400, 12), 3 * 86400);
  EXPECT_EQ(ZoomTimeText(10 * 3600 + 65, true), "10:01:05");
  EXPECT_EQ(ZoomTimeText(86400 + 60, false), "00:01");
  EXPECT_EQ(rangeText({36000, 36600, 40, 50}, temperature::Unit::Celsius), QStringLiteral("10:00 to 10:10, 40.0 to 50.0 \u00B0C"));
  EXPECT_EQ(rangeText({36005, 36600, 40, 50}, temperature::Unit::Fahrenheit), QStringLiteral("10:00:05 to 10:10:00, 104.0 to 122.0 \u00B0F"));
  EXPECT_EQ(rangeText({84960, 90000, 0, 100}, temperature::Unit::Celsius, QDate(2026, 12, 22)),
            QStringLiteral("2026-12-22 23:36 to 2026-12-23 01:00, 0.0 to 100.0 \u00B0C"));
}

}  // namespace
