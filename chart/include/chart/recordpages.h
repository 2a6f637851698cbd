#pragma once
// The printed pasteurization record, as pages drawn on the canvas.
//
// Page 1 is the chart page (title 200 dots down, font scale 3).
// For a data file with a run log it also carries the log's marks, and in
// its top margin, wrapped to the page (the chart moved down when it needs
// the room), "Page 1 of m", the date the log's first record was made (the
// title's date is the file's last change), plant, recorder ID, product, the
// file ID with how to check it and the note that the HTST hold is not
// recorded here. Detail pages follow, each headed with
// the file ID and "page n of m": plant, recorder ID, date with year,
// product, quantity, operator, indicating thermometer, the hold statement,
// one section per run with its events and gaps, and the lines for the
// "Operator" and "Reviewed by / date" signatures. A data file without a
// log gives that one page alone, drawn call for call as before.
//
//   RecordPages pages(canvas, W, H, {title, x, y, &points}, record);  // record may be null
//   for (int i = 0; i < pages.count(); ++i) { if (i) newPage(); pages.draw(canvas, i); }
#include <QDate>
#include <QString>
#include <vector>

#include "chart/drawchart.h"
#include "chart/mypoint.h"
#include "chart/recordmarks.h"
#include "chart/zoom.h"

namespace chart {

struct ChartPage {
  QString title, xLabel, yLabel;
  const std::vector<TMyPoint>* points = nullptr;
  // The scale's labels and every figure of the detail pages are in this unit.
  temperature::Unit unit = temperature::Unit::Celsius;
  // "Print the zoomed range": the chart page charts this range and says so
  // above the chart (zoomedNote()); null charts the whole file.
  const ChartRange* range = nullptr;
  QDate firstDay{};  // the axis's first day, for a range over several days
};

// "Zoomed range: 10:05:00 to 10:20:00, 60.0 to 80.0 °C of the whole file
// from 09:30 to 11:00": the line above a chart of a zoomed range.
QString zoomedNote(const ChartRange& range, const ChartRange& whole, temperature::Unit unit, const QDate& firstDay = {});

// The line saying how to check a file ID, for the window and the page.
QString fileIdLine(const ChartRecord& record);
// The same, short enough for the chart window's status line.
QString windowIdLine(const ChartRecord& record);
// The note on what this recorder cannot see.
QString htstNote();

class RecordPages {
 public:
  // Lays out the pages on a W x H page of `canvas` (its metrics decide
  // where the detail pages break). `record` (or null) must outlive this.
  RecordPages(ChartCanvas& canvas, int W, int H, const ChartPage& chart, const ChartRecord* record);

  int count() const { return 1 + int(details_.size()); }
  void draw(ChartCanvas& canvas, int page) const;  // page from 0

  // One line of a detail page before it is laid out.
  struct Line {
    enum Kind { Heading, Text, Blank, Signature } kind = Text;
    QString text;
    int indent = 0;  // in character cells
  };
  // The detail lines of a record, before they are wrapped and paged; in °F
  // each figure has its °C in parentheses.
  static std::vector<Line> detailLines(const ChartRecord& record, temperature::Unit unit);
  // The chart page's margin for a record of `pages` pages, before it is
  // wrapped: "Page 1 of m", the date with year of the log's first record,
  // plant, recorder ID, product, the file ID and the HTST note.
  static std::vector<Line> marginLines(const ChartRecord& record, int pages, temperature::Unit unit);

 private:
  void drawChartPage(ChartCanvas& canvas) const;
  void drawDetailPage(ChartCanvas& canvas, int page) const;

  int W_, H_;
  ChartPage chart_;
  const ChartRecord* record_;
  std::vector<std::vector<Line>> details_;  // wrapped lines of each detail page
};

}  // namespace chart
