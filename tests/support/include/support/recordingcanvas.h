/*
 * Turns drawing calls into data a test can inspect. Drawn shapes and texts go both into `calls` as
 * text and into a typed list. selectStyle() and pen() set state that later entries copy, so their
 * order relative to the drawing calls matters. Measuring calls leave no trace.
 */
#pragma once
// A canvas that records what is drawn, with fixed metrics: every character
// is as wide as the style's average width and as high as its cell.
#include <QString>
#include <QStringList>
#include <vector>

#include "chart/drawchart.h"

class RecordingCanvas : public chart::ChartCanvas {
 public:
  using ChartStyle = chart::ChartStyle;
  using PenStyle = chart::PenStyle;

  struct Text {
    // The style in force at the call; the scale S is kept only in `calls`.
    ChartStyle style;
    int x, y;
    QString text;
  };
  struct Line {
    PenStyle pen;
    int width;
    int x1, y1, x2, y2;
  };
  struct Rect {
    PenStyle pen;
    int width;
    int left, top, right, bottom;
  };
  struct Curve {
    PenStyle pen;
    int width;
    std::vector<QPoint> points;
  };
  std::vector<Text> texts;
  std::vector<Line> lines;
  std::vector<Rect> rects;
  std::vector<Curve> curves;
  struct Shade {
    int left, top, right, bottom;
  };
  std::vector<Shade> shades;
  std::vector<Shade> clips;  // an unclip is all zeros

  // Clips and style or pen changes don't count, so `calls` may hold entries while this is true.
  bool empty() const { return texts.empty() && lines.empty() && rects.empty() && curves.empty() && shades.empty(); }
  // Exact match, first drawn wins, null when none. The pointer goes into `texts`, so a later
  // text() may invalidate it.
  const Text* findText(const QString& s) const {
    for (const Text& t : texts)
      if (t.text == s) return &t;
    return nullptr;
  }

  // Every call in order, as text: two drawings are the same picture when
  // these are equal.
  QStringList calls;

  void selectStyle(ChartStyle style, int S) override {
    calls << QStringLiteral("style %1 %2").arg(int(style)).arg(S);
    style_ = style;
    // S scales both metrics: Title at S = 2 gives characters 20 wide and cells 48 high.
    charW_ = (style == ChartStyle::Title ? 10 : style == ChartStyle::Key ? 6 : 8) * S;
    cellH_ = (style == ChartStyle::Title ? 24 : style == ChartStyle::Key ? 14 : 20) * S;
  }
  // Counts UTF-16 units: "75.0" at width 8 measures 32.
  int textWidth(const QString& s) override { return int(s.size()) * charW_; }
  int textHeight(const QString&) override { return cellH_; }
  void text(int x, int y, const QString& s) override {
    // The string is filled in last, so a "%1" inside it stays as it is.
    calls << QStringLiteral("text %1 %2 %3").arg(x).arg(y).arg(s);
    texts.push_back({style_, x, y, s});
  }
  void pen(PenStyle style, int width) override {
    calls << QStringLiteral("pen %1 %2").arg(int(style)).arg(width);
    pen_ = style;
    penWidth_ = width;
  }
  void line(int x1, int y1, int x2, int y2) override {
    calls << QStringLiteral("line %1 %2 %3 %4").arg(x1).arg(y1).arg(x2).arg(y2);
    lines.push_back({pen_, penWidth_, x1, y1, x2, y2});
  }
  void rectangle(int l, int t, int r, int b) override {
    calls << QStringLiteral("rect %1 %2 %3 %4").arg(l).arg(t).arg(r).arg(b);
    rects.push_back({pen_, penWidth_, l, t, r, b});
  }
  // No points still adds a curve, so empty() turns false.
  void polyline(const std::vector<QPoint>& p) override {
    QString c = QStringLiteral("polyline");
    for (const QPoint& q : p) c += QStringLiteral(" %1,%2").arg(q.x()).arg(q.y());
    calls << c;
    curves.push_back({pen_, penWidth_, p});
  }
  void shade(int l, int t, int r, int b) override {
    calls << QStringLiteral("shade %1 %2 %3 %4").arg(l).arg(t).arg(r).arg(b);
    shades.push_back({l, t, r, b});
  }
  void clip(int l, int t, int r, int b) override {
    calls << QStringLiteral("clip %1 %2 %3 %4").arg(l).arg(t).arg(r).arg(b);
    clips.push_back({l, t, r, b});
  }
  void unclip() override {
    calls << QStringLiteral("unclip");
    // Only `calls` tells this from a clip to 0, 0, 0, 0.
    clips.push_back({0, 0, 0, 0});
  }

 private:
  ChartStyle style_ = ChartStyle::Label;
  // Used until the first selectStyle(); equal to its fallback sizes at S = 1.
  int charW_ = 8, cellH_ = 20;
  PenStyle pen_ = PenStyle::Solid;
  int penWidth_ = 1;
};
