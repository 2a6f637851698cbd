/*
 * Lays out the printed pasteurization record: a chart page with wrapped text lines in its top
 * margin, then detail pages that end in signature lines. The constructor measures text on the
 * canvas, wraps the lines from detailLines and splits them into pages; draw later paints one page
 * by its index, with 0 for the chart. Splitting and painting share the same line heights and the
 * same top position, so a change to one must be made in the other. The record is held by pointer
 * and read again while drawing, so it has to outlive the pages object.
 */
#include "chart/recordpages.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>
#include <optional>

#include "chart/legend.h"
#include "records/itemtexts.h"

namespace chart {

namespace {

using records::orNotGiven;
using records::Stamp;

// The chart page: font scale 3, title 200 dots from the top.
constexpr int kChartScale = 3;
// This is a minimum: drawChartPage moves the chart lower when the margin lines above it need more
// room.
constexpr int kChartTop = 200;
// Detail pages and the chart page's margin lines: scale 2 (letters 16 x 40
// dots, about 3.4 mm high at 300 dpi).
constexpr int kTextScale = 2;
constexpr int kMarginTop = 30;
constexpr int kPageTop = 100;
// Dots kept free at the foot of a detail page; the constructor starts a new page before a line
// would reach into them.
constexpr int kPageBottom = 100;
constexpr int kSignatureLength = 1400;

QString when(const Stamp& s) { return s.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }
// Header of the earliest run that has one, since records from before the run log began form a run
// without a header. Null when no run has one; callers then pass an empty text to orNotGiven.
const records::RunHeader* firstHeader(const records::HoldReport& h) {
  for (const records::RunSection& r : h.runs)
    if (r.header) return &*r.header;
  return nullptr;
}

// Heights of the detail lines in the canvas's units.
struct Metrics {
  int headingH = 0, textH = 0, charW = 0;
  // Leaves the Label style selected on the canvas. wrap measures with whatever style is current,
  // so it relies on this constructor having run just before it.
  explicit Metrics(ChartCanvas& c) {
    c.selectStyle(ChartStyle::Title, kTextScale);
    headingH = c.textHeight(QStringLiteral("X"));
    c.selectStyle(ChartStyle::Label, kTextScale);
    textH = c.textHeight(QStringLiteral("X"));
    // At least 1, because wrap divides by it.
    charW = std::max(1, c.textWidth(QStringLiteral("x")));
  }
  int height(RecordPages::Line::Kind k) const {
    switch (k) {
      case RecordPages::Line::Heading: return headingH + headingH / 2;
      case RecordPages::Line::Blank: return textH / 2;
      case RecordPages::Line::Signature: return textH * 3;
      case RecordPages::Line::Text: break;
    }
    return textH + textH / 5;
  }
};

// Breaks a text line into lines no wider than `width`, at blanks where it
// can; continuation lines are indented two cells more.
std::vector<RecordPages::Line> wrap(ChartCanvas& c, const Metrics& m, const RecordPages::Line& line, int W) {
  // Headings, blanks and signatures pass through whole, however wide; the constructor counts on
  // that to find the closing lines.
  if (line.kind != RecordPages::Line::Text) return {line};
  std::vector<RecordPages::Line> out;
  QString rest = line.text;
  int indent = line.indent;
  for (;;) {
    // Never narrower than ten cells, so a deep indent still leaves room for some text.
    const int width = std::max(m.charW * 10, W - indent * m.charW);
    if (c.textWidth(rest) <= width) {
      out.push_back({line.kind, rest, indent});
      return out;
    }
    // The longest head that fits (found by halving: a note may be 64 KiB),
    // ended at a blank when there is one.
    qsizetype lo = 1, hi = std::min<qsizetype>(rest.size(), 4 * qsizetype(width / m.charW) + 4);
    // The head kept is at least one character long, even if that one is too wide, so each turn of
    // the outer loop shortens the rest and the loop ends.
    while (lo < hi) {
      // Rounded up, because lo takes the value of mid: with lo 5 and hi 6, rounding down would
      // give 5 again and never finish.
      const qsizetype mid = (lo + hi + 1) / 2;
      if (c.textWidth(rest.left(mid)) <= width)
        lo = mid;
      else
        hi = mid - 1;
    }
    qsizetype n = lo;
    // The search starts at index n, the character just after the head, so a word that ends exactly
    // at the limit is not pushed to the next line. A blank at index 0 is ignored, as it would
    // leave an empty head.
    const qsizetype blank = rest.lastIndexOf(QLatin1Char(' '), n);
    if (blank > 0) n = blank;
    out.push_back({line.kind, rest.left(n), indent});
    rest = rest.mid(n).trimmed();
    if (rest.isEmpty()) return out;
    // Counted from the first line's indent, so later continuation lines do not creep further
    // right.
    indent = line.indent + 2;
  }
}

}  // namespace

namespace {

// The file ID as Verify found it, or what Verify said in its place.
QString verifiedId(const ChartRecord& record) {
  // A change during the reading comes before any result of Verify, which then no longer describes
  // the files.
  if (record.reading.changedWhileRead) return QStringLiteral("the files changed after they were read");
  return records::idText(record.verified());
}

// The ID is shown only when Verify found the files unchanged but for lines
// that do not count, and nothing changed since the reading.
bool idShown(const ChartRecord& record) {
  return !record.reading.changedWhileRead && records::idShown(record.verified());
}

QString withNameNote(const ChartRecord& record, const QString& line) {
  const QString note = records::writtenForNote(record.verified());
  return note.isEmpty() ? line : line + QLatin1Char(' ') + note;
}

// The key the run's own seals carry, as Verify found it.
QString signingKeyText(const ChartRecord& r, const records::RunSection& run) {
  // The run is matched to its keys by the log line of its header. Keys that really sealed the run
  // win over the key its header names; a named key without a seal is reported as such. The header
  // is dereferenced, so call this only for a run that has one.
  const std::vector<records::RunKey>& keys = r.verified().runKeys;
  const auto it = std::find_if(keys.begin(), keys.end(), [&](const records::RunKey& k) { return k.headerLine == run.headerLogLine; });
  if (it != keys.end() && !it->sealedBy.isEmpty()) return QStringLiteral("Signing key %1").arg(it->sealedBy.join(QStringLiteral(", ")));
  if (run.header->keyId.isEmpty()) return QStringLiteral("Recorded without a signing key");
  return QStringLiteral("No seal of the run covers it (its entry names signing key %1)").arg(run.header->keyId);
}

}  // namespace

QString fileIdLine(const ChartRecord& record) {
  if (!idShown(record))
    return withNameNote(record, QStringLiteral("File ID: none, %1 (Verify in the chart window tells more).").arg(verifiedId(record)));
  // All three values go into one arg call, which replaces the places in a single pass, so a
  // percent sign with a digit in the file name is not taken for a place.
  return withNameNote(record, QStringLiteral("File ID %1: check it with Verify in the chart window, or with calvor --verify %2 --id %3")
                                  .arg(verifiedId(record), record.dataName, record.verified().fileId));
}

QString windowIdLine(const ChartRecord& record) {
  if (!idShown(record))
    return withNameNote(record, QStringLiteral("File ID: none, %1. Verify tells more.").arg(verifiedId(record)));
  return withNameNote(record, QStringLiteral("File ID %1. To check it: Verify, or calvor --verify %2").arg(verifiedId(record), record.dataName));
}

QString htstNote() {
  return QStringLiteral(
      "HTST forward flow and cut-in/cut-out temperatures are not recorded here: the HTST hold happens in a "
      "holding tube this recorder cannot see.");
}

// Builds the unwrapped text of the detail pages: the summary first, then a section for each run,
// then the signatures. Product, hold and dips come from the report that judges, while the runs
// come from the full one, so entries that do not count still show up.
std::vector<RecordPages::Line> RecordPages::detailLines(const ChartRecord& r, temperature::Unit unit) {
  using L = Line;
  std::vector<L> out;
  // The product, its thermometer and the dips as the lines that count give them.
  const records::HoldReport& h = r.judging();
  const records::HoldReport& all = r.hold();
  auto text = [&](const QString& s, int indent = 0) { out.push_back({L::Text, s, indent}); };
  out.push_back({L::Heading, QStringLiteral("Pasteurization record of %1").arg(r.dataName), 0});
  const records::RunHeader* header = firstHeader(all);
  text(QStringLiteral("Plant: %1").arg(orNotGiven(header ? header->plant : QString())));
  text(QStringLiteral("Recorder ID: %1").arg(orNotGiven(header ? header->recorder : QString())));
  QString date = QStringLiteral("not known");
  // The first run with a known start gives the date; later runs do not change it.
  for (const records::RunSection& run : all.runs)
    if (run.started) {
      date = run.started->toDateTime().date().toString(QStringLiteral("yyyy-MM-dd"));
      break;
    }
  text(QStringLiteral("Date: %1").arg(date));
  for (const QString& line : records::batchHeaderLines(h, unit)) text(line);
  text(QStringLiteral("Hold: %1").arg(r.verdict(unit).statement));
  text(htstNote());
  if (r.linesCount() && all.batch && (!h.batch || all.batchLogLine != h.batchLogLine))
    text(QStringLiteral("Unusual occurrence: the batch details on log line %1 (%2) judge nothing: %3")
             .arg(all.batchLogLine)
             .arg(records::productText(*all.batch, unit))
             .arg(records::countingNote(r.verified(), all.batchLogLine).remove(QStringLiteral("not counted: "))));
  if (!h.otherProducts.isEmpty())
    text(QStringLiteral("Unusual occurrence: other products named in the log: %1").arg(h.otherProducts.join(", ")));
  for (const records::BatchAnomaly& a : all.anomalies)
    text(QStringLiteral("Unusual occurrence: batch details that judge nothing: %1").arg(a.text));
  // Each dip is described against the limit of the judging batch, so a report that lists dips must
  // also hold batch details.
  for (const records::Dip& d : h.dips)
    text(QStringLiteral("Unusual occurrence: %1").arg(records::dipText(d, h.batch->limit(), unit)));
  for (const QString& a : records::alarmOccurrences(r.events(), all, unit))
    text(QStringLiteral("Unusual occurrence: %1").arg(a));
  if (r.linesCount())
    if (const QString none = records::unvouchedText(r.verified()); !none.isEmpty())
      text(QStringLiteral("Not counted: %1 (no seal of the run that wrote them vouches for them)").arg(none));
  // For a log read only in part, its own summary replaces the general sentence that
  // finishChartRecord stored.
  if (!r.problem.isEmpty()) text(r.events().complete() ? r.problem : r.events().summary());
  text(markLegend());

  const int runs = int(all.runs.size());
  for (int i = 0; i < runs; ++i) {
    const records::RunSection& run = all.runs[std::size_t(i)];
    out.push_back({L::Heading, runs > 1 ? QStringLiteral("Run %1 of %2").arg(i + 1).arg(runs) : QStringLiteral("Run"), 0});
    if (run.header) {
      const records::RunHeader& hd = *run.header;
      text(QStringLiteral("Started %1 (log line %2) on %3 (program %4), port %5 (%6), sample time %7 s")
               .arg(run.started ? records::stampText(*run.started) : QStringLiteral("at a time not known"))
               .arg(run.headerLogLine)
               .arg(orNotGiven(hd.host),
                    orNotGiven(hd.program), orNotGiven(hd.port), orNotGiven(hd.device))
               .arg(hd.sampleTime));
      if (hd.controller) text(QStringLiteral("Controller: ") + records::controllerText(*hd.controller));
      if (hd.continues)
        text(QStringLiteral("Continues the file from its line %1, initial time %2")
                 .arg(hd.dataLines + 1)
                 .arg(QTime(0, 0).addSecs(hd.initialSeconds).toString(QStringLiteral("hh:mm:ss"))));
      if (!hd.replaces.isEmpty()) text(records::replacesText(hd));
      if (hd.setPoint)
        text(QStringLiteral("Last set point before the run: %1%2, %3")
                 .arg(orNotGiven(hd.setPoint->product), hd.setPoint->at ? QStringLiteral(" at ") + when(*hd.setPoint->at) : QString(),
                      orNotGiven(hd.setPoint->outcome)));
      text(signingKeyText(r, run));
    } else {
      text(QStringLiteral("Records from before the run log began"));
    }
    text(QStringLiteral("Records: %1").arg(records::lineRangeText(run.records)));
    // Ranges are matched to runs by index; a run beyond the end of the list gets a default range.
    const records::ReadingRange range =
        std::size_t(i) < r.reading.ranges.size() ? r.reading.ranges[std::size_t(i)] : records::ReadingRange{};
    text(QStringLiteral("Lowest and highest reading: %1").arg(records::readingRangeText(range, unit)));
    // The first case that holds is the one printed, and a run with a recorded stop and neither of
    // the first two cases adds no line here.
    if (run.endedWithoutStop)
      text(QStringLiteral("The program ended without a stop"));
    else if (!run.continuedIn.isEmpty())
      text(QStringLiteral("The run went on in the new data file %1").arg(run.continuedIn));
    else if (!run.stopped)
      text(QStringLiteral("No stop is recorded"));
    // The gaps of the run, and its events in the log's order.
    const QStringList breaks = records::runBreakLines(all, std::size_t(i), r.reading.records);
    if (!breaks.isEmpty()) text(QStringLiteral("Breaks in the record:"));
    for (const QString& b : breaks) text(b, 2);
    const QStringList events = records::runEventLines(run, r.events(), all, r.verified(), unit);
    text(events.isEmpty() ? QStringLiteral("No events") : QStringLiteral("Events:"));
    for (const QString& e : events) text(e, 2);
  }
  // These must stay the last three lines: the constructor keeps exactly three together at the end.
  out.push_back({L::Blank, {}, 0});
  out.push_back({L::Signature, QStringLiteral("Operator"), 0});
  out.push_back({L::Signature, QStringLiteral("Reviewed by / date"), 0});
  return out;
}

RecordPages::RecordPages(ChartCanvas& canvas, int W, int H, const ChartPage& chart, const ChartRecord* record)
    : W_(W), H_(H), chart_(chart), record_(record) {
  // Without a record there are no detail pages.
  if (!record_) return;
  const Metrics m(canvas);
  // drawDetailPage starts its lines at the same height.
  const int top = kPageTop + 2 * m.textH;  // below the page's head line
  const int bottom = H - kPageBottom;
  std::vector<Line> all;
  for (const Line& l : detailLines(*record_, chart_.unit))
    for (Line& w : wrap(canvas, m, l, W)) all.push_back(std::move(w));
  // The signatures (and the blank before them) stay together.
  const std::size_t keepFrom = all.size() >= 3 ? all.size() - 3 : 0;
  int keepHeight = 0;
  for (std::size_t i = keepFrom; i < all.size(); ++i) keepHeight += m.height(all[i].kind);
  int y = top;
  details_.emplace_back();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Line& l = all[i];
    // A heading keeps at least one line after it.
    const int need = i == keepFrom ? keepHeight : m.height(l.kind) + (l.kind == Line::Heading ? m.height(Line::Text) : 0);
    // No break is made on an empty page, which would only add another empty one, nor after the
    // closing group has begun. With a bottom of 3200, a heading of 60 at 3100 would fit alone, but
    // with the 48 of the next line it needs 3208 and moves to a new page.
    if (i <= keepFrom && y + need > bottom && !details_.back().empty()) {
      details_.emplace_back();
      y = top;
    }
    details_.back().push_back(l);
    y += m.height(l.kind);
  }
}

// An index of 0 or below draws the chart page; one past the last page draws nothing.
void RecordPages::draw(ChartCanvas& canvas, int page) const {
  if (page <= 0)
    drawChartPage(canvas);
  else if (page < count())
    drawDetailPage(canvas, page);
}

QString zoomedNote(const ChartRange& range, const ChartRange& whole, temperature::Unit unit, const QDate& firstDay) {
  return QStringLiteral("Zoomed range: %1 of the whole file from %2 to %3 (Print charts the whole file)")
      .arg(rangeText(range, unit, firstDay), ChartTimeText(whole.start), ChartTimeText(whole.end));
}

// The margin lines are wrapped and measured before the chart is drawn, since their height decides
// where it starts, and painted after it.
void RecordPages::drawChartPage(ChartCanvas& canvas) const {
  static const std::vector<TMyPoint> kNone;
  const std::vector<TMyPoint>& points = chart_.points ? *chart_.points : kNone;
  // With neither a record nor a zoomed range there is nothing to say in the margin, so the chart
  // is drawn alone at its fixed top.
  if (!record_ && !chart_.range) {
    DrawChart(canvas, W_, H_, chart_.title, chart_.xLabel, chart_.yLabel, points, kChartScale, kChartTop, nullptr,
              nullptr, chart_.unit);
    return;
  }
  // The margin's lines, wrapped to the page; the chart goes below them.
  const Metrics m(canvas);
  std::vector<Line> margin;
  std::vector<Line> lines = record_ ? marginLines(*record_, count(), chart_.unit) : std::vector<Line>{};
  std::optional<ChartOverlay> overlay;
  if (record_) overlay = recordOverlay(*record_, points, kChartScale, chart_.unit);
  if (chart_.range)
    lines.push_back({Line::Text,
                     zoomedNote(*chart_.range, WholeRange(points, overlay ? overlay->days : std::vector<long long>{}),
                                chart_.unit, chart_.firstDay),
                     0});
  for (const Line& l : lines)
    for (Line& w : wrap(canvas, m, l, W_)) margin.push_back(std::move(w));
  // With text lines of 48, three lines end at 174 and the chart stays at 200; five end at 270 and
  // push it down to there.
  int y = kMarginTop;
  for (const Line& l : margin) y += m.height(l.kind);
  std::vector<QPoint> curve;
  ChartFrame frame;
  DrawChart(canvas, W_, H_, chart_.title, chart_.xLabel, chart_.yLabel, points, kChartScale, std::max(kChartTop, y),
            overlay ? &*overlay : nullptr, &curve, chart_.unit, chart_.range, &frame);
  // Comes after DrawChart, which is handed the frame and the curve points to fill. The overlay's
  // count of merged marks is also set only when its marks are drawn.
  if (overlay) drawLegend(canvas, frame, legendItems(*record_, *overlay), kChartScale, curve);
  // Selected again because the overlay's drawing switches the canvas to the larger chart scale.
  canvas.selectStyle(ChartStyle::Label, kTextScale);
  y = kMarginTop;
  for (const Line& l : margin) {
    canvas.text(l.indent * m.charW, y, l.text);
    y += m.height(l.kind);
  }
}

std::vector<RecordPages::Line> RecordPages::marginLines(const ChartRecord& r, int pages, temperature::Unit unit) {
  const records::HoldReport& h = r.judging();
  QStringList head{QStringLiteral("Page 1 of %1").arg(pages)};
  // The title's date is the file's last change; the log's first record says when it was recorded.
  if (r.firstRecordAt)
    head << QStringLiteral("recorded on %1").arg(r.firstRecordAt->toDateTime().date().toString(QStringLiteral("yyyy-MM-dd")));
  const records::RunHeader* header = firstHeader(r.hold());
  head << QStringLiteral("plant: %1").arg(orNotGiven(header ? header->plant : QString()));
  head << QStringLiteral("recorder ID: %1").arg(orNotGiven(header ? header->recorder : QString()));
  std::vector<Line> lines{{Line::Text, head.join(QStringLiteral(", ")), 0},
                          {Line::Text, QStringLiteral("Product: %1").arg(records::judgingProductText(h, unit)), 0}};
  // What decided the verdict where a correction or a later entry did, and what stands against it.
  QStringList decided = records::conflictTexts(h, unit);
  // What decided the verdict goes before the conflicts that stand against it.
  if (const QString j = records::judgingText(h, unit); !j.isEmpty()) decided.prepend(j);
  if (!decided.isEmpty()) {
    QString t = decided.join(QStringLiteral("; "));
    // The joined pieces may start in lower case, so the first letter is raised to make a sentence.
    lines.push_back({Line::Text, t.left(1).toUpper() + t.mid(1), 0});
  }
  lines.push_back({Line::Text, fileIdLine(r), 0});
  lines.push_back({Line::Text, htstNote(), 0});
  return lines;
}

// Needs a record and a page index from 1 up, since the detail pages are stored from index 0. The
// printed number is one higher than the index because the chart is page 1.
void RecordPages::drawDetailPage(ChartCanvas& canvas, int page) const {
  const Metrics m(canvas);
  canvas.selectStyle(ChartStyle::Label, kTextScale);
  const QString left = QStringLiteral("Pasteurization record of %1").arg(record_->dataName);
  const QString right = QStringLiteral("File ID %1, page %2 of %3")
                            .arg(idShown(*record_) ? record_->verified().fileId
                                                   : QStringLiteral("none (%1)").arg(verifiedId(*record_)))
                            .arg(page + 1)
                            .arg(count());
  canvas.text(0, kPageTop, left);
  canvas.text(W_ - canvas.textWidth(right), kPageTop, right);
  canvas.pen(PenStyle::Solid, 2);
  // With textH 40 the rule lies at 150, between the head line at 100 and the first text line at
  // 180.
  const int rule = kPageTop + m.textH + m.textH / 4;
  canvas.line(0, rule, W_, rule);

  int y = kPageTop + 2 * m.textH;
  for (const Line& l : details_[std::size_t(page - 1)]) {
    switch (l.kind) {
      case Line::Heading:
        canvas.selectStyle(ChartStyle::Title, kTextScale);
        // A third of the heading's height is left above it and the rest of the gap below, which
        // sets it apart from the section before.
        canvas.text(0, y + m.headingH / 3, l.text);
        break;
      case Line::Text:
        canvas.selectStyle(ChartStyle::Label, kTextScale);
        canvas.text(l.indent * m.charW, y, l.text);
        break;
      case Line::Signature: {
        canvas.selectStyle(ChartStyle::Label, kTextScale);
        // The label stands on the signing line, with one text height free above it and one below,
        // which fills the three that Metrics::height reserves.
        const int lineY = y + 2 * m.textH;
        canvas.text(0, lineY - m.textH, l.text);
        const int from = canvas.textWidth(l.text) + 2 * m.charW;
        canvas.pen(PenStyle::Solid, 2);
        // Cut at the page width on narrow pages.
        canvas.line(from, lineY, std::min(W_, from + kSignatureLength), lineY);
        break;
      }
      case Line::Blank:
        break;
    }
    y += m.height(l.kind);
  }
}

}  // namespace chart
