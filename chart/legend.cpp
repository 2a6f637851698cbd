/*
 * Builds the key to a chart's marks and draws it inside the chart frame. legendItems looks at a
 * record and its overlay and gives rows just for what they contain; drawLegend then measures those
 * rows, picks a corner and paints a sample and a text for each. The two share no state: the item
 * list is all that passes between them, and its order is the order of the rows.
 */
#include "chart/legend.h"

#include <algorithm>
#include <array>

namespace chart {

// An unknown letter gives a null string. The letters here match the ones legendItems goes through,
// so a new mark needs adding in both places.
QString markMeaning(QChar letter) {
  switch (letter.unicode()) {
    case 'S': return QStringLiteral("run started");
    case 'E': return QStringLiteral("run ended");
    case 'L': return QStringLiteral("link lost");
    case 'R': return QStringLiteral("link back");
    case 'W': return QStringLiteral("write failure or recovery");
    case 'D': return QStringLiteral("batch details");
    case 'A': return QStringLiteral("alarm, or the hold met");
    case 'T': return QStringLiteral("thermometer read (a cross at its reading)");
    case '*': return QStringLiteral("other event");
    default: return {};
  }
}

std::vector<LegendItem> legendItems(const ChartRecord& r, const ChartOverlay& o) {
  std::vector<LegendItem> items;
  // Collects letters with repeats; the loop below only asks whether a letter occurs, so ten link
  // losses still give one row.
  QString letters;
  for (std::size_t i : r.marked) {
    const records::Entry& e = r.events().entries[i];
    if (const std::optional<QChar> l = markLetter(e.payload)) letters += *l;
    // A batch entry can carry a thermometer reading besides its own letter, so it can add a second
    // row.
    if (const auto* b = std::get_if<records::BatchEntry>(&e.payload); b && b->thermometer && b->thermometerAt)
      letters += QLatin1Char('T');
  }
  for (QChar l : QStringLiteral("SELRWDAT*"))
    if (letters.contains(l)) items.push_back({LegendItem::Letter, QString(l), markMeaning(l)});
  if (o.mergedMarks && *o.mergedMarks > 0)
    items.push_back({LegendItem::Letter, QStringLiteral("+n"), QStringLiteral("n more marks at that place")});
  const records::HoldReport& h = r.judging();
  if (r.linesCount() && h.hold) items.push_back({LegendItem::Band, {}, QStringLiteral("the hold")});
  if (h.judged) items.push_back({LegendItem::Limit, {}, QStringLiteral("holding temperature")});
  if (!r.pointRanges.empty()) items.push_back({LegendItem::Whisker, {}, QStringLiteral("lowest to highest reading")});
  if (!o.cutAfter.empty()) items.push_back({LegendItem::Gap, {}, QStringLiteral("a gap in the records")});
  return items;
}

// Returns the box as left, top, right, bottom, or four zeros when there is nothing to draw. The
// style is selected before measuring, since the box is sized from text metrics.
std::array<int, 4> drawLegend(ChartCanvas& c, const ChartFrame& f, const std::vector<LegendItem>& items, int S,
                              const std::vector<QPoint>& curve) {
  if (items.empty()) return {0, 0, 0, 0};
  c.selectStyle(ChartStyle::Key, S);
  const int h = c.textHeight(QStringLiteral("X"));
  const int pad = 3 * S;
  const int sampleW = c.textWidth(QStringLiteral("+nn"));
  int textW = 0;
  for (const LegendItem& i : items) textW = std::max(textW, c.textWidth(i.text));
  const int w = pad + sampleW + pad + textW + pad;
  // With S = 3, a text height of 30 and 4 items: 9 + 120 + 9 = 138.
  const int height = pad + h * int(items.size()) + pad;
  const int margin = 4 * S;
  const int left = std::min(f.left, f.right), right = std::max(f.left, f.right);
  // The corners, in the order taken when the curve leaves them equally free.
  const std::array<QPoint, 4> corners{QPoint(left + margin, f.top + margin),
                                      QPoint(right - margin - w, f.top + margin),
                                      QPoint(left + margin, f.bottom - margin - height),
                                      QPoint(right - margin - w, f.bottom - margin - height)};
  std::size_t best = 0;
  long long fewest = -1;
  for (std::size_t k = 0; k < corners.size(); ++k) {
    const QPoint at = corners[k];
    const long long n = std::count_if(curve.begin(), curve.end(), [&](const QPoint& p) {
      return p.x() >= at.x() && p.x() <= at.x() + w && p.y() >= at.y() && p.y() <= at.y() + height;
    });
    // Strictly fewer, so a tie keeps the earlier corner: counts of 5, 0, 0, 3 choose the top
    // right, and an empty curve the top left.
    if (fewest < 0 || n < fewest) {
      fewest = n;
      best = k;
    }
  }
  const int x = corners[best].x(), y = corners[best].y();
  c.pen(PenStyle::Solid, 1);
  c.rectangle(x, y, x + w, y + height);
  int row = y + pad;
  for (const LegendItem& i : items) {
    const int sx = x + pad, mid = row + h / 2;
    switch (i.sample) {
      case LegendItem::Letter:
        c.text(sx + (sampleW - c.textWidth(i.key)) / 2, row, i.key);
        break;
      case LegendItem::Band:
        c.shade(sx, row + h / 5, sx + sampleW, row + h - h / 5);
        break;
      case LegendItem::Limit:
        c.pen(PenStyle::Solid, 1);
        c.line(sx, mid, sx + sampleW, mid);
        break;
      case LegendItem::Whisker:
        c.pen(PenStyle::Solid, 1);
        c.line(sx + sampleW / 2, row + h / 6, sx + sampleW / 2, row + h - h / 6);
        break;
      case LegendItem::Gap:
        // Two strokes with the middle third left open: a sample 30 wide is drawn from 0 to 10 and
        // from 20 to 30. The width of 2 stays on the canvas, which is why the other line samples
        // set theirs again.
        c.pen(PenStyle::Solid, 2);
        c.line(sx, mid, sx + sampleW / 3, mid);
        c.line(sx + 2 * sampleW / 3, mid, sx + sampleW, mid);
        break;
    }
    c.text(sx + sampleW + pad, row, i.text);
    row += h;
  }
  return {x, y, x + w, y + height};
}

}  // namespace chart
