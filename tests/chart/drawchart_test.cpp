// The chart layout on a canvas with fixed metrics: a character is 8 units
// wide (10 in the title) and 20 high (24 in the title).
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <utility>

#include "chart/drawchart.h"
#include "support/recordingcanvas.h"

using namespace chart;

namespace {

const QString kTitle = QStringLiteral("Pasteurization process on 3/15/97");  // 33 chars: 330 wide
const QString kX = QStringLiteral("Time");
const QString kY = QStringLiteral("Temperature, \u00B0C");  // 15 chars: 120 long

TMyPoint at(int h, int m, int s, double v) { return TMyPoint(std::uint8_t(h), std::uint8_t(m), std::uint8_t(s), v); }

std::vector<int> verticalXs(const RecordingCanvas& c) {
  std::vector<int> xs;
  for (const auto& l : c.lines)
    if (l.x1 == l.x2) xs.push_back(l.x1);
  return xs;
}

// The layout of a 740 x 360 window, step by step.
TEST(DrawChart, LaysOutTheWindowChart) {
  RecordingCanvas c;
  DrawChart(c, 740, 360, kTitle, kX, kY, {at(10, 5, 0, 50.0), at(10, 20, 0, 75.0)}, 1, 0);

  const auto* title = c.findText(kTitle);
  ASSERT_TRUE(title);
  EXPECT_EQ(title->style, ChartStyle::Title);
  EXPECT_EQ(std::pair(title->x, title->y), std::pair(205, 12));
  const auto* y = c.findText(kY);
  ASSERT_TRUE(y);
  EXPECT_EQ(y->style, ChartStyle::VerticalCaption);
  EXPECT_EQ(std::pair(y->x, y->y), std::pair(10, 250));  // centred: (60 + 320 + 120) / 2
  const auto* x = c.findText(kX);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->style, ChartStyle::Label);
  EXPECT_EQ(std::pair(x->x, x->y), std::pair(354, 330));  // between Left 40 and Right 700

  ASSERT_EQ(c.rects.size(), 1u);
  const auto& frame = c.rects[0];
  EXPECT_EQ(frame.pen, PenStyle::Solid);
  EXPECT_EQ(frame.width, 3);
  EXPECT_EQ((std::array{frame.left, frame.top, frame.right, frame.bottom}), (std::array{72, 60, 700, 290}));

  std::vector<int> ys;
  for (const auto& l : c.lines) {
    EXPECT_EQ(l.pen, PenStyle::Dashed);
    EXPECT_EQ(l.width, 1);
    if (l.y1 == l.y2) {
      EXPECT_EQ(std::pair(l.x1, l.x2), std::pair(72, 700));
      ys.push_back(l.y1);
    } else {
      EXPECT_EQ(std::pair(l.y1, l.y2), std::pair(60, 290));
    }
  }
  EXPECT_EQ(ys, (std::vector<int>{83, 106, 129, 152, 175, 198, 221, 244, 267}));

  const auto* hundred = c.findText(QStringLiteral("100"));
  const auto* zero = c.findText(QStringLiteral("0"));
  ASSERT_TRUE(hundred && zero);
  EXPECT_EQ(std::pair(hundred->x, hundred->y), std::pair(40, 50));
  EXPECT_EQ(std::pair(zero->x, zero->y), std::pair(56, 280));

  ASSERT_EQ(c.curves.size(), 1u);
  EXPECT_EQ(c.curves[0].width, 2);
  EXPECT_EQ(c.curves[0].pen, PenStyle::Solid);
  // 10:05 and 10:20 are 1/6 and 2/3 of the 10:00-10:30 axis of 628 units.
  EXPECT_EQ(c.curves[0].points, (std::vector<QPoint>{{177, 175}, {491, 118}}));
}

// Curve positions round halves to even: x = 72 + 626/4 = 228.5 and
// y = 262 - 0.75 * 202 = 110.5.
TEST(DrawChart, CurveRoundsHalvesToEven) {
  RecordingCanvas c;
  DrawChart(c, 738, 332, kTitle, kX, kY, {at(10, 0, 0, 0.0), at(10, 7, 30, 75.0), at(10, 20, 0, 0.0)}, 1, 0);
  ASSERT_EQ(c.rects.size(), 1u);
  ASSERT_EQ((std::array{c.rects[0].left, c.rects[0].top, c.rects[0].right, c.rects[0].bottom}),
            (std::array{72, 60, 698, 262}));
  ASSERT_EQ(c.curves.size(), 1u);
  ASSERT_EQ(c.curves[0].points.size(), 3u);
  EXPECT_EQ(c.curves[0].points[1], QPoint(228, 110));
}

struct LayoutCase {
  const char* name;
  std::vector<TMyPoint> points;
  int W, H;
  QString title;
  std::array<int, 4> frame;  // left, top, right, bottom
  std::vector<int> verticals;
  int verticalCount;
  QString startText, endText;
  QPoint startAt, endAt;
  size_t curvePoints;  // 0: no curve drawn
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

const QString kWide = QString(80, QLatin1Char('W'));   // 800 wide on a 740 area
const QString kExact = QString(74, QLatin1Char('W'));  // 740: at least as wide

std::vector<LayoutCase> layoutCases() {
  const std::array<int, 4> std{72, 60, 700, 290};
  return {
      {"QuarterPastWithinHalfHours", {at(10, 5, 0, 50), at(10, 20, 0, 60)}, 740, 360, kTitle, std, {386}, 1,
       "10:00", "10:30", {52, 300}, {680, 300}, 2},
      {"LastPointOnHalfHourGetsNext", {at(10, 0, 0, 50), at(10, 30, 0, 60)}, 740, 360, kTitle, std,
       {229, 386, 543}, 3, "10:00", "11:00", {52, 300}, {680, 300}, 2},
      {"MidnightEndLabelledZero", {at(23, 10, 0, 50), at(23, 40, 0, 60)}, 740, 360, kTitle, std,
       {229, 386, 543}, 3, "23:00", "00:00", {52, 300}, {680, 300}, 2},
      {"SinglePointNoCurve", {at(0, 0, 0, 0)}, 740, 360, kTitle, std, {386}, 1, "00:00", "00:30", {52, 300},
       {680, 300}, 0},
      {"TitleWiderThanArea", {at(10, 5, 0, 50), at(10, 20, 0, 60)}, 740, 360, kWide, {72, 60, 800, 290},
       {436}, 1, "10:00", "10:30", {52, 300}, {780, 300}, 2},
      {"TitleAsWideAsArea", {at(10, 5, 0, 50), at(10, 20, 0, 60)}, 740, 360, kExact, {72, 60, 740, 290}, {406},
       1, "10:00", "10:30", {52, 300}, {720, 300}, 2},
      // Bottom - Top = 50 is not more than the caption's 120: Bottom becomes
      // 60 + 120, then 30 less for the labels.
      {"AreaTooLowForCaption", {at(10, 5, 0, 50), at(10, 20, 0, 60)}, 740, 150, kTitle, {72, 60, 700, 150},
       {386}, 1, "10:00", "10:30", {52, 160}, {680, 160}, 2},
      // 23:50 to 00:20 is one axis from 23:30 to 00:30.
      {"RunPastMidnight", {at(23, 50, 0, 50), at(0, 5, 0, 60), at(0, 20, 0, 70)}, 740, 360, kTitle, std,
       {229, 386, 543}, 3, "23:30", "00:30", {52, 300}, {680, 300}, 3},
      // Two wraps: the axis runs 20:00 on day one to 04:30 on day three.
      {"RunOverDays", {at(20, 0, 0, 50), at(4, 0, 0, 50), at(20, 0, 0, 50), at(4, 0, 0, 50)}, 740, 360, kTitle,
       std, {}, 129, "20:00", "04:30", {52, 300}, {680, 300}, 4},
      // A run 14:00-15:00 continued the next morning 09:00-10:00: back by more
      // than 2 hours is the next day, so the axis runs 14:00 to 10:30.
      {"ContinuedNextMorning", {at(14, 0, 0, 50), at(15, 0, 0, 50), at(9, 0, 0, 50), at(10, 0, 0, 50)}, 740, 360,
       kTitle, std, {}, 81, "14:00", "10:30", {52, 300}, {680, 300}, 4},
      // Back by exactly 2 hours stays on the day: the axis spans both times.
      {"BackTwoHoursSameDay", {at(14, 0, 0, 50), at(12, 0, 0, 50)}, 740, 360, kTitle, std, {}, 9, "12:00", "14:30",
       {52, 300}, {680, 300}, 2},
      // The end of daylight saving time sets the clock back an hour.
      {"ClockSetBackAnHour", {at(1, 30, 0, 50), at(2, 0, 0, 50), at(1, 10, 0, 50), at(1, 40, 0, 50)}, 740, 360,
       kTitle, std, {176, 281, 386, 490, 595}, 5, "01:00", "02:30", {52, 300}, {680, 300}, 4},
  };
}

class DrawChartLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DrawChartLayout, PlacesFrameGridAndTimes) {
  const LayoutCase& c = GetParam();
  RecordingCanvas rc;
  DrawChart(rc, c.W, c.H, c.title, kX, kY, c.points, 1, 0);
  ASSERT_EQ(rc.rects.size(), 1u);
  const auto& r = rc.rects[0];
  EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}), c.frame);
  const std::vector<int> xs = verticalXs(rc);
  EXPECT_EQ(int(xs.size()), c.verticalCount);
  if (!c.verticals.empty()) {
    EXPECT_EQ(xs, c.verticals);
  }
  for (int x : xs) {
    EXPECT_GT(x, r.left);
    EXPECT_LT(x, r.right);
  }
  const auto* start = rc.findText(c.startText);
  const auto* end = rc.findText(c.endText);
  ASSERT_TRUE(start) << c.startText.toStdString();
  ASSERT_TRUE(end) << c.endText.toStdString();
  EXPECT_EQ(QPoint(start->x, start->y), c.startAt);
  EXPECT_EQ(QPoint(end->x, end->y), c.endAt);
  if (c.curvePoints == 0) {
    EXPECT_TRUE(rc.curves.empty());
  } else {
    ASSERT_EQ(rc.curves.size(), 1u);
    EXPECT_EQ(rc.curves[0].points.size(), c.curvePoints);
    // Whatever the times, the curve runs inside the frame's time span.
    for (const QPoint& p : rc.curves[0].points) {
      EXPECT_GE(p.x(), r.left);
      EXPECT_LE(p.x(), r.right);
    }
  }
  // Each title starts at the left edge when it does not fit.
  const auto* title = rc.findText(c.title);
  ASSERT_TRUE(title);
  if (c.title.size() * 10 >= c.W) {
    EXPECT_EQ(title->x, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Chart, DrawChartLayout, ::testing::ValuesIn(layoutCases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(DrawChart, CurveFollowsTimeAcrossMidnight) {
  RecordingCanvas c;
  DrawChart(c, 740, 360, kTitle, kX, kY, {at(23, 50, 0, 50), at(0, 5, 0, 60), at(0, 20, 0, 70)}, 1, 0);
  ASSERT_EQ(c.curves.size(), 1u);
  const auto& p = c.curves[0].points;
  // 20, 35 and 50 minutes into the 23:30-00:30 axis of 628 units.
  EXPECT_EQ(p[0].x(), 281);
  EXPECT_EQ(p[1].x(), 438);
  EXPECT_EQ(p[2].x(), 595);
}

TEST(PointTimeline, AddsADayForEveryStepBackOfMoreThanTwoHours) {
  const std::vector<TMyPoint> points{at(23, 0, 0, 1), at(1, 0, 0, 1),  at(0, 30, 0, 1),
                                     at(2, 30, 0, 1), at(0, 29, 59, 1), at(6, 0, 0, 1)};
  // 23:00 -> 01:00 is back 22 hours; 01:00 -> 00:30 back half an hour;
  // 02:30 -> 00:29:59 back 2 hours and a second.
  EXPECT_EQ(PointTimeline(points), (std::vector<long long>{82800, 90000, 88200, 95400, 174599, 194400}));
  // Known days are taken as they are, also a gap of several days.
  EXPECT_EQ(PointTimeline(points, {700, 701, 701, 701, 704, 704}),
            (std::vector<long long>{82800, 90000, 88200, 95400, 347399, 367200}));
}

// Hostile times (alternating 00:00 and 13:00 make 5000 days) or a frame of
// no width: one paint draws at most one time line per device column, and
// exactly the columns that the quarter-hour lines of the axis fall on.
TEST(DrawChart, TimeGridDrawsEachColumnOnce) {
  std::vector<TMyPoint> hostile;
  for (int i = 0; i < 10000; ++i) hostile.push_back(at(i % 2 ? 13 : 0, 0, 0, 50));
  const long long hostileQ = (4999LL * 86400 + 13 * 3600 + 1800) / 900;
  const std::vector<TMyPoint> twoDays{at(20, 0, 0, 50), at(4, 0, 0, 50), at(20, 0, 0, 50), at(4, 0, 0, 50)};
  const struct {
    const char* name;
    const std::vector<TMyPoint>& points;
    int W;
    long long Q;
  } cases[] = {
      {"hostile window", hostile, 740, hostileQ},
      {"two days narrow", twoDays, 200, 130},
      {"hostile, frame reversed", hostile, 60, hostileQ},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCanvas rc;
    DrawChart(rc, c.W, 360, kTitle, kX, kY, c.points, 1, 0);
    ASSERT_EQ(rc.rects.size(), 1u);
    const int left = rc.rects[0].left, w = rc.rects[0].right - left;
    std::set<int> columns;
    for (long long i = 1; i <= c.Q - 1; ++i) columns.insert(int(left + (w * i) / c.Q));
    const std::vector<int> xs = verticalXs(rc);
    EXPECT_EQ(std::set<int>(xs.begin(), xs.end()), columns);
    EXPECT_EQ(xs.size(), columns.size());
    EXPECT_LE(xs.size(), size_t(std::abs(w)) + 1);
    EXPECT_EQ(rc.lines.size(), xs.size() + 9);
  }
}

TEST(DrawChart, TemperaturesOutsideScaleDrawnOutsideFrame) {
  RecordingCanvas c;
  DrawChart(c, 740, 360, kTitle, kX, kY, {at(10, 0, 0, 105.0), at(10, 10, 0, -5.0), at(10, 20, 0, 1e300)}, 1, 0);
  ASSERT_EQ(c.curves.size(), 1u);
  const auto& p = c.curves[0].points;
  EXPECT_EQ(p[0].y(), 48);   // 290 - 241.5, to even: above the top at 60
  EXPECT_EQ(p[1].y(), 302);  // 290 + 11.5, to even: below the bottom at 290
  EXPECT_LT(p[2].y(), -1000000);  // absurd values stay drawable, far off
}

TEST(DrawChart, PrinterScaleAndOffset) {
  RecordingCanvas c;
  DrawChart(c, 6600, 4800, kTitle, kX, kY, {at(10, 5, 0, 50.0), at(10, 20, 0, 75.0)}, 3, 200);
  const auto* title = c.findText(kTitle);
  ASSERT_TRUE(title);
  EXPECT_EQ(std::pair(title->x, title->y), std::pair((6600 - 990) / 2, 200 + 36));
  ASSERT_EQ(c.rects.size(), 1u);
  // Top = 200 + 5*72/2; Left = 2*60 + 72 + 24; Right = 6600 - 120; Bottom = 4800 - 120 - 90.
  EXPECT_EQ((std::array{c.rects[0].left, c.rects[0].top, c.rects[0].right, c.rects[0].bottom}),
            (std::array{216, 380, 6480, 4590}));
}

// In °F the scale keeps its geometry and grid (each 10 °C line an 18 °F
// line); only its end labels and the caption change. The labels end one
// "0" width left of the frame as before: "32" is one character wider than "0".
TEST(DrawChart, FahrenheitChangesOnlyTheScaleLabels) {
  const std::vector<TMyPoint> points{at(10, 5, 0, 50.0), at(10, 20, 0, 75.0)};
  const QString captionF = temperature::captionText(temperature::Unit::Fahrenheit);
  ASSERT_EQ(temperature::captionText(temperature::Unit::Celsius), kY);
  for (const auto& [S, D, W, H] : {std::array{1, 0, 740, 360}, std::array{3, 200, 6600, 4800}}) {
    RecordingCanvas c, f;
    std::vector<QPoint> curveC, curveF;
    DrawChart(c, W, H, kTitle, kX, kY, points, S, D, nullptr, &curveC, temperature::Unit::Celsius);
    DrawChart(f, W, H, kTitle, kX, captionF, points, S, D, nullptr, &curveF, temperature::Unit::Fahrenheit);
    ASSERT_EQ(f.rects.size(), 1u);
    EXPECT_EQ((std::array{f.rects[0].left, f.rects[0].top, f.rects[0].right, f.rects[0].bottom}),
              (std::array{c.rects[0].left, c.rects[0].top, c.rects[0].right, c.rects[0].bottom}));
    ASSERT_EQ(f.lines.size(), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_EQ((std::array{f.lines[i].x1, f.lines[i].y1, f.lines[i].x2, f.lines[i].y2, f.lines[i].width}),
                (std::array{c.lines[i].x1, c.lines[i].y1, c.lines[i].x2, c.lines[i].y2, c.lines[i].width}));
    ASSERT_EQ(f.curves.size(), 1u);
    EXPECT_EQ(f.curves[0].points, c.curves[0].points);
    EXPECT_EQ(curveF, curveC);

    ASSERT_EQ(f.texts.size(), c.texts.size());
    std::vector<std::pair<QString, QString>> changed;
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_EQ(f.texts[i].style, c.texts[i].style);
      if (f.texts[i].text == c.texts[i].text) {
        EXPECT_EQ(std::pair(f.texts[i].x, f.texts[i].y), std::pair(c.texts[i].x, c.texts[i].y)) << c.texts[i].text.toStdString();
        continue;
      }
      changed.emplace_back(c.texts[i].text, f.texts[i].text);
      // The same height, centred on the same edge; ends at the same place.
      EXPECT_EQ(f.texts[i].y, c.texts[i].y);
      if (c.texts[i].text != kY) {
        EXPECT_EQ(f.texts[i].x + 8 * S * int(f.texts[i].text.size()), c.texts[i].x + 8 * S * int(c.texts[i].text.size()));
      }
    }
    EXPECT_EQ(changed, (std::vector<std::pair<QString, QString>>{{kY, captionF}, {"100", "212"}, {"0", "32"}}));
  }
}

TEST(DrawChart, EmptyListDrawsNothing) {
  RecordingCanvas c;
  DrawChart(c, 740, 360, kTitle, kX, kY, {}, 1, 0);
  EXPECT_TRUE(c.empty());
}

}  // namespace
