// What a run log adds to the chart and the printed pages, through the
// recording canvas: gaps, marks, the holding temperature and the hold;
// the detail pages; hostile logs; and a file without a log unchanged.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <set>
#include <cmath>

#include "chart/drawchart.h"
#include "chart/recordmarks.h"
#include "chart/legend.h"
#include "chart/recordpages.h"
#include "records/datalines.h"
#include "support/recording.h"
#include "support/recordingcanvas.h"

using namespace chart;

namespace {

const QString kTitle = QStringLiteral("Pasteurization process on 12/22/26");
const QString kX = QStringLiteral("Time");
const QString kY = QStringLiteral("Temperature, \u00B0C");
const QString kPartial = QStringLiteral("The run log could be read only in part.");
// A landscape page of 300 dpi printer dots.
constexpr int kPageW = 3300, kPageH = 2350;

std::vector<TMyPoint> pointsOf(const QByteArray& data) {
  std::vector<TMyPoint> p;
  for (const records::DataRecord& r : records::readDataRecords(data))
    p.emplace_back(std::uint8_t(r.hour), std::uint8_t(r.minute), std::uint8_t(r.second), r.temperature);
  return p;
}

// Every call the canvas recorded, in a form the test can compare.
QStringList calls(const RecordingCanvas& c) {
  QStringList out;
  for (const auto& t : c.texts) out << QStringLiteral("text %1 %2 %3 %4").arg(int(t.style)).arg(t.x).arg(t.y).arg(t.text);
  for (const auto& l : c.lines)
    out << QStringLiteral("line %1 %2 %3 %4 %5 %6").arg(int(l.pen)).arg(l.width).arg(l.x1).arg(l.y1).arg(l.x2).arg(l.y2);
  for (const auto& r : c.rects)
    out << QStringLiteral("rect %1 %2 %3 %4 %5 %6").arg(int(r.pen)).arg(r.width).arg(r.left).arg(r.top).arg(r.right).arg(r.bottom);
  for (const auto& v : c.curves) {
    QString s = QStringLiteral("curve %1 %2").arg(int(v.pen)).arg(v.width);
    for (const QPoint& p : v.points) s += QStringLiteral(" %1,%2").arg(p.x()).arg(p.y());
    out << s;
  }
  for (const auto& s : c.shades) out << QStringLiteral("shade %1 %2 %3 %4").arg(s.left).arg(s.top).arg(s.right).arg(s.bottom);
  return out;
}

records::BatchEntry vatMilk(const records::Stamp& read) {
  records::BatchEntry b;
  b.id = QStringLiteral("B1");
  b.product = QStringLiteral("vat milk");
  b.holdTemperature = 63.0;
  b.holdSeconds = 60;
  b.quantity = QStringLiteral("1200 l");
  b.operatorName = QStringLiteral("Anna Berg");
  b.thermometer = 64.2;
  b.thermometerAt = read;
  return b;
}

// Eight records at 65 °C from 10:00:10, a link loss of 30 s, three more
// records, a stop; batch details with a thermometer reading at 10:00:35.
Recording linkLossRun() {
  Recording rec;
  rec.begin(10);
  rec.event(vatMilk(at("2026-12-22T10:00:35.000+01:00")));
  for (int i = 0; i < 8; ++i) rec.record(65.0f);
  rec.event(records::LinkLost{QStringLiteral("no answer for 3 s")});
  rec.tick(30);
  rec.event(records::LinkBack{});
  for (int i = 0; i < 3; ++i) rec.record(65.0f);
  rec.stop();
  return rec;
}

class RecordChart : public ::testing::Test {
 protected:
  Recording rec = linkLossRun();
  ChartRecord record = verified(makeChartRecord(QStringLiteral("261222a.dat"), rec.data, rec.log), rec);
  std::vector<TMyPoint> points = pointsOf(rec.data);

  // As the window shows a record: after Verify.
  static ChartRecord verified(const ChartRecord& r, const Recording& from,
                              const QString& dataName = QStringLiteral("261222a.dat"), bool beingWritten = false) {
    records::ReadingOptions o;
    o.ownKey = from.key()->publicKey();
    o.dataName = dataName;
    o.beingWritten = beingWritten;
    return makeChartRecord(r.dataName, from.data, from.log, o);
  }

  RecordingCanvas drawn(const ChartRecord& r) {
    RecordingCanvas c;
    const ChartOverlay o = recordOverlay(r, points, 1, temperature::Unit::Celsius);
    DrawChart(c, 740, 360, kTitle, kX, kY, points, 1, 0, &o);
    return c;
  }
  static QStringList pageTexts(const RecordingCanvas& c) {
    QStringList out;
    for (const auto& t : c.texts) out << t.text;
    return out;
  }
};

TEST(RecordChartPlain, AFileWithoutALogDrawsAndPrintsCallForCall) {
  const QByteArray data = recordLine(at("2026-12-22T10:00:00.000+01:00"), 20.0) +
                          recordLine(at("2026-12-22T10:40:00.000+01:00"), 70.0) +
                          recordLine(at("2026-12-22T11:10:00.000+01:00"), 40.0);
  const std::vector<TMyPoint> points = pointsOf(data);
  RecordingCanvas plain, empty, page;
  DrawChart(plain, kPageW, kPageH, kTitle, kX, kY, points, 3, 200);
  const ChartOverlay none;
  DrawChart(empty, kPageW, kPageH, kTitle, kX, kY, points, 3, 200, &none);
  EXPECT_EQ(calls(empty), calls(plain));

  const RecordPages pages(page, kPageW, kPageH, {kTitle, kX, kY, &points}, nullptr);
  EXPECT_EQ(pages.count(), 1);
  pages.draw(page, 0);
  EXPECT_EQ(calls(page), calls(plain));
  EXPECT_EQ(plain.curves.size(), 1u);
}

// The drawing calls of two pages that must differ only in some texts: the
// same lines, frames, curves and shades, the same texts in the same places
// but for the pairs returned (°C text, °F text), each at the same height.
std::vector<std::pair<QString, QString>> changedTexts(const RecordingCanvas& c, const RecordingCanvas& f) {
  auto geometry = [](const RecordingCanvas& r) {
    QStringList g = calls(r);
    g.erase(std::remove_if(g.begin(), g.end(), [](const QString& s) { return s.startsWith(u"text "); }), g.end());
    return g;
  };
  EXPECT_EQ(geometry(f), geometry(c));
  std::vector<std::pair<QString, QString>> changed;
  EXPECT_EQ(f.texts.size(), c.texts.size());
  for (std::size_t i = 0; i < std::min(c.texts.size(), f.texts.size()); ++i) {
    EXPECT_EQ(f.texts[i].y, c.texts[i].y) << c.texts[i].text.toStdString();
    if (f.texts[i].text == c.texts[i].text)
      EXPECT_EQ(f.texts[i].x, c.texts[i].x) << c.texts[i].text.toStdString();
    else
      changed.emplace_back(c.texts[i].text, f.texts[i].text);
  }
  return changed;
}

const QString kYF = temperature::captionText(temperature::Unit::Fahrenheit);

// A file without a log under °F: the one page as in °C, only the scale's
// caption and labels in °F.
TEST(RecordChartPlain, InFahrenheitOnlyTheLabelsChange) {
  const QByteArray data = recordLine(at("2026-12-22T10:00:00.000+01:00"), 20.0) +
                          recordLine(at("2026-12-22T10:40:00.000+01:00"), 70.0);
  const std::vector<TMyPoint> points = pointsOf(data);
  RecordingCanvas c, f;
  const RecordPages celsius(c, kPageW, kPageH, {kTitle, kX, kY, &points}, nullptr);
  const RecordPages fahrenheit(f, kPageW, kPageH, {kTitle, kX, kYF, &points, temperature::Unit::Fahrenheit}, nullptr);
  ASSERT_EQ(fahrenheit.count(), 1);
  celsius.draw(c, 0);
  fahrenheit.draw(f, 0);
  EXPECT_EQ(changedTexts(c, f), (std::vector<std::pair<QString, QString>>{{kY, kYF}, {"100", "212"}, {"0", "32"}}));
}

// With a log: the chart page keeps its geometry, marks, whiskers and
// shading, and the holding temperature's label and the margin's product turn
// to °F; the detail pages give each figure in °F with the °C in parentheses.
TEST_F(RecordChart, FahrenheitPagesKeepTheGeometryAndGiveBothUnits) {
  RecordingCanvas measureC, measureF;
  const RecordPages celsius(measureC, kPageW, kPageH, {kTitle, kX, kY, &points}, &record);
  const RecordPages fahrenheit(measureF, kPageW, kPageH, {kTitle, kX, kYF, &points, temperature::Unit::Fahrenheit},
                               &record);
  ASSERT_EQ(fahrenheit.count(), celsius.count());
  RecordingCanvas c, f;
  celsius.draw(c, 0);
  fahrenheit.draw(f, 0);
  EXPECT_EQ(changedTexts(c, f), (std::vector<std::pair<QString, QString>>{
                                    {kY, kYF}, {"100", "212"}, {"0", "32"},
                                    {QString::fromUtf8("63.0 °C"), QString::fromUtf8("145.4 °F")},
                                    // the margin's product, with the record's both units
                                    {QString::fromUtf8("Product: vat milk, holding temperature 63.0 °C, holding time 1 min (batch details B1)"),
                                     QString::fromUtf8("Product: vat milk, holding temperature 145.4 °F (63.0 °C), holding time 1 min (batch details B1)")}}));

  // The lines before they are wrapped to the page.
  QStringList lines;
  for (const RecordPages::Line& l : RecordPages::detailLines(record, temperature::Unit::Fahrenheit)) lines << l.text;
  const QString text = lines.join('\n');
  for (const char* s : {"Product: vat milk, holding temperature 145.4 °F (63.0 °C), holding time 1 min",
                        "Indicating thermometer: 147.6 °F (64.2 °C), read at 2026-12-22 10:00:35 UTC+01:00",
                        "Hold: held at or above 145.4 °F (63.0 °C) from ",
                        "Lowest and highest reading: 149.0 °F (65.0 °C) and 149.0 °F (65.0 °C) in the records, "
                        "148.1 °F (64.5 °C) and 149.9 °F (65.5 °C) by the log's minima and maxima"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s << " missing in:\n" << text.toStdString();
}

TEST_F(RecordChart, GapsMarksHoldingTemperatureAndHoldStretch) {
  ASSERT_TRUE(record.events().complete()) << record.events().summary().toStdString();
  ASSERT_TRUE(record.hold().met) << record.hold().statement.toStdString();
  const RecordingCanvas c = drawn(record);

  // The layout, scales and captions are those of the chart without a log.
  RecordingCanvas plain;
  DrawChart(plain, 740, 360, kTitle, kX, kY, points, 1, 0);
  const QStringList base = calls(plain), all = calls(c);
  for (const QString& call : base) {
    if (call.startsWith(QLatin1String("curve"))) continue;
    EXPECT_TRUE(all.contains(call)) << call.toStdString();
  }
  ASSERT_EQ(c.rects.size(), 1u);
  const auto& frame = c.rects[0];

  // No line across the link loss: two curves of 8 and 3 points.
  ASSERT_EQ(c.curves.size(), 2u);
  EXPECT_EQ(c.curves[0].points.size(), 8u);
  EXPECT_EQ(c.curves[1].points.size(), 3u);
  EXPECT_EQ(c.curves[0].points, std::vector<QPoint>(plain.curves[0].points.begin(), plain.curves[0].points.begin() + 8));

  // The hold: from the first tick of line 1 (before its point) to line 8.
  ASSERT_EQ(c.shades.size(), 1u);
  const auto& shade = c.shades[0];
  EXPECT_LT(shade.left, c.curves[0].points[0].x());
  EXPECT_GT(shade.left, c.curves[0].points[0].x() - 5);
  EXPECT_EQ(shade.right, c.curves[0].points[7].x());
  EXPECT_EQ(std::pair(shade.top, shade.bottom), std::pair(frame.top, frame.bottom));

  // The holding temperature across the frame, with its value.
  const int y63 = int(std::nearbyint(frame.bottom - 0.63 * (frame.bottom - frame.top)));
  const bool holdLine = std::any_of(c.lines.begin(), c.lines.end(), [&](const RecordingCanvas::Line& l) {
    return l.width == 1 && l.pen == PenStyle::Solid && l.y1 == y63 && l.y2 == y63 && l.x1 == frame.left &&
           l.x2 == frame.right;
  });
  EXPECT_TRUE(holdLine);
  EXPECT_TRUE(c.findText(QString::fromUtf8("63.0 \xC2\xB0" "C")));

  // Marks on the time axis: a tick up from the frame's bottom under each letter.
  for (const char* letter : {"S", "D", "T", "L", "R", "E"}) {
    const auto* t = c.findText(QString::fromLatin1(letter));
    ASSERT_TRUE(t) << letter;
    const int x = t->x + 4;  // the letter is centred on its tick
    const bool tick = std::any_of(c.lines.begin(), c.lines.end(), [&](const RecordingCanvas::Line& l) {
      return l.x1 == x && l.x2 == x && l.y1 == frame.bottom && l.y2 == frame.bottom - 6;
    });
    EXPECT_TRUE(tick) << letter;
  }
  // The thermometer read at 10:00:35 lies between the points of 10:00:30
  // and 10:00:40, and its reading is a cross at 64.2 °C.
  const int tx = c.findText(QStringLiteral("T"))->x + 4;
  EXPECT_GT(tx, c.curves[0].points[2].x());
  EXPECT_LT(tx, c.curves[0].points[3].x());
  const int y64 = int(std::nearbyint(frame.bottom - 0.642 * (frame.bottom - frame.top)));
  EXPECT_TRUE(std::any_of(c.lines.begin(), c.lines.end(), [&](const RecordingCanvas::Line& l) {
    return l.y1 == y64 && l.y2 == y64 && l.x1 == tx - 3 && l.x2 == tx + 3;
  }));
  EXPECT_FALSE(c.findText(kPartial));
}

// One tick of a record fell to 64.97 °C while the averages stayed at 71.1
// and 73.0 °C: the whisker of that point reaches below the 70 °C line, and
// the detail pages list it with its lowest reading.
TEST(RecordChartDip, AOneTickDipShowsInTheBandAndOnThePage) {
  Recording rec;
  rec.begin(5);
  rec.event(productEntry("B1", "test milk", 70.0, 20));
  for (float v : {71.1f, 71.1f, 71.1f}) rec.record(v);
  // The record of line 4: average 71.1 °C, one reading of 64.97 °C.
  rec.now.utcMs += 5000;
  const QByteArray line = recordLine(rec.now, 71.1);
  rec.data += line;
  records::RecordEntry dip;
  dip.firstTick = records::Stamp{rec.now.utcMs - 4000, rec.now.offsetMinutes};
  dip.sampleTime = 5;
  dip.valid = 5;
  dip.min = 64.97f;
  dip.max = 73.0f;
  rec.log += rec.sealer->record(line, dip, rec.now);
  for (float v : {73.0f, 73.0f, 73.0f}) rec.record(v);
  rec.stop();
  const ChartRecord r = makeChartRecord(QStringLiteral("261222a.dat"), rec.data, rec.log);
  ASSERT_EQ(r.hold().dips.size(), 1u);
  EXPECT_EQ(r.hold().dips[0].line, 4);

  const std::vector<TMyPoint> points = pointsOf(rec.data);
  RecordingCanvas c;
  const ChartOverlay o = recordOverlay(r, points, 1, temperature::Unit::Celsius);
  std::vector<QPoint> curve;
  DrawChart(c, 740, 360, kTitle, kX, kY, points, 1, 0, &o, &curve);
  ASSERT_EQ(curve.size(), 7u);
  const auto& frame = c.rects.at(0);
  const ChartFrame f{frame.left, frame.top, frame.right, frame.bottom, 0, 0};
  // A whisker at each point from its lowest to its highest reading; the
  // curve itself stays the averages.
  const auto whisker = [&](std::size_t i) {
    return std::find_if(c.lines.begin(), c.lines.end(), [&](const RecordingCanvas::Line& l) {
      return l.x1 == curve[i].x() && l.x2 == curve[i].x() && l.width == 1 && l.y1 != l.y2;
    });
  };
  const auto w = whisker(3);
  ASSERT_NE(w, c.lines.end());
  EXPECT_EQ(std::max(w->y1, w->y2), f.y(64.97f));
  EXPECT_EQ(std::min(w->y1, w->y2), f.y(73.0f));
  EXPECT_GT(std::max(w->y1, w->y2), f.y(70.0)) << "below the holding temperature's line";
  EXPECT_LT(curve[3].y(), f.y(70.0)) << "the average stays above it";
  EXPECT_NE(whisker(0), c.lines.end());

  bool listed = false;
  for (const RecordPages::Line& l : RecordPages::detailLines(r, temperature::Unit::Celsius))
    listed |= l.text == QStringLiteral("Unusual occurrence: a reading fell to 64.97 \u00B0C, below 70.0 \u00B0C, at 10:00:20 (data line 4)");
  EXPECT_TRUE(listed);
}

TEST_F(RecordChart, HostileLogsStillDrawTheDataFileAndSaySo) {
  const QByteArray log = rec.log;
  const qsizetype firstEnd = log.indexOf('\n') + 1;
  struct Case {
    const char* name;
    QByteArray log;
  };
  const std::vector<Case> cases = {
      {"cut last line", log.left(log.size() - 7)},
      {"cut line in the middle", log.left(firstEnd + 30) + "\n" + log.mid(firstEnd)},
      {"unknown entry", log + "2026-12-22T11:00:00.000+01:00 coffee-break cups=2 prev=00000000 check=00000000\n"},
      {"later version", QByteArray(log).replace("version=1.3", "version=7.0")},
      {"binary junk", log.left(firstEnd) + QByteArray("\x00\xff\xfe\x01junk\x80\n", 11) + log.mid(firstEnd)},
      {"only junk", QByteArray("\x7f" "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00", 16)},
  };
  RecordingCanvas plain;
  DrawChart(plain, 740, 360, kTitle, kX, kY, points, 1, 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const ChartRecord r = makeChartRecord(QStringLiteral("261222a.dat"), rec.data, k.log);
    EXPECT_TRUE(r.partial());
    const RecordingCanvas c = drawn(r);
    ASSERT_FALSE(c.curves.empty());
    std::size_t drawnPoints = 0;
    for (const auto& v : c.curves) drawnPoints += v.points.size();
    EXPECT_EQ(drawnPoints, points.size());
    EXPECT_TRUE(c.findText(kPartial));
    EXPECT_EQ(c.rects.size(), 1u);
    // The pages print too, and say which lines were skipped.
    RecordingCanvas measure;
    const RecordPages pages(measure, kPageW, kPageH, {kTitle, kX, kY, &points}, &r);
    EXPECT_GE(pages.count(), 2);
    QStringList text;
    for (int i = 0; i < pages.count(); ++i) {
      RecordingCanvas p;
      pages.draw(p, i);
      text << pageTexts(p);
    }
    EXPECT_TRUE(text.join('\n').contains(QStringLiteral("could be read only in part"))) << text.join('\n').toStdString();
  }
}

TEST_F(RecordChart, PrintedPagesCarryTheRecordAndTheFileId) {
  ASSERT_FALSE(record.verified().fileId.isEmpty());
  RecordingCanvas measure;
  const RecordPages pages(measure, kPageW, kPageH, {kTitle, kX, kY, &points}, &record);
  ASSERT_EQ(pages.count(), 2);

  RecordingCanvas first;
  pages.draw(first, 0);
  EXPECT_TRUE(first.findText(kTitle));
  // The hold's band, and its sample in the legend.
  EXPECT_EQ(first.shades.size(), 2u);
  EXPECT_TRUE(first.findText(QStringLiteral("the hold")));
  EXPECT_TRUE(first.findText(QStringLiteral("L")));
  EXPECT_TRUE(first.findText(fileIdLine(record)));
  EXPECT_TRUE(fileIdLine(record).contains(record.verified().fileId));
  EXPECT_TRUE(first.findText(htstNote()));
  for (const auto& t : first.texts) EXPECT_LT(t.y, kPageH);

  RecordingCanvas second;
  pages.draw(second, 1);
  const QString text = pageTexts(second).join('\n');
  for (const QString& s :
       {QStringLiteral("File ID %1, page 2 of 2").arg(record.verified().fileId), QStringLiteral("Plant: Hof Berg"),
        QStringLiteral("Recorder ID: R-1"), QStringLiteral("Date: 2026-12-22"), QStringLiteral("Product: vat milk"),
        QStringLiteral("Quantity: 1200 l"), QStringLiteral("Operator: Anna Berg"),
        QString::fromUtf8("Indicating thermometer: 64.2 \xC2\xB0" "C, read at 2026-12-22 10:00:35 UTC+01:00"),
        QStringLiteral("Hold: ") + record.hold().statement, QStringLiteral("link lost: no answer for 3 s"),
        QStringLiteral("Breaks in the record:"), QStringLiteral("Reviewed by / date"), htstNote().left(40)})
    EXPECT_TRUE(text.contains(s)) << s.toStdString() << " missing in:\n" << text.toStdString();
  EXPECT_TRUE(record.hold().statement.endsWith(QLatin1String(": met")));
  // Signature lines: a line after each of "Operator" and "Reviewed by / date".
  for (const QString& label : {QStringLiteral("Operator"), QStringLiteral("Reviewed by / date")}) {
    const auto* t = second.findText(label);
    ASSERT_TRUE(t) << label.toStdString();
    EXPECT_TRUE(std::any_of(second.lines.begin(), second.lines.end(), [&](const RecordingCanvas::Line& l) {
      return l.y1 == l.y2 && l.x1 > t->x + 16 * int(label.size()) && l.y1 > t->y && l.x2 - l.x1 >= 1000;
    }));
  }
}

// What the pages show where the ID goes is what Verify found: the ID, the
// ID with the lines a running file has not sealed yet, or the outcome.
TEST_F(RecordChart, TheIdShownIsWhatVerifyFound) {
  const QString id = record.verified().fileId;
  ASSERT_FALSE(id.isEmpty());
  EXPECT_TRUE(windowIdLine(record).startsWith(QStringLiteral("File ID %1. ").arg(id))) << windowIdLine(record).toStdString();

  // A run still writes the file (it holds the log): its newest lines wait for their seal.
  Recording running = rec;
  running.record(64.0f);
  const ChartRecord tail = verified(makeChartRecord(QStringLiteral("261222a.dat"), running.data, running.log), running,
                                    QStringLiteral("261222a.dat"), true);
  EXPECT_TRUE(fileIdLine(tail).startsWith(QStringLiteral("File ID %1, 2 lines not yet sealed: ").arg(id)))
      << fileIdLine(tail).toStdString();

  Recording edited = rec;
  edited.data[edited.data.indexOf('.') - 1] = '9';
  const ChartRecord changed = verified(makeChartRecord(QStringLiteral("261222a.dat"), edited.data, edited.log), edited);
  ASSERT_EQ(changed.verified().outcome, records::Outcome::Changed);
  const QString line = QStringLiteral("changed at data line %1").arg(changed.verified().changedLine);
  for (const QString& shown : {fileIdLine(changed), windowIdLine(changed)}) {
    EXPECT_TRUE(shown.contains(line)) << shown.toStdString();
    EXPECT_FALSE(shown.contains(id)) << shown.toStdString();
  }
  RecordingCanvas measure, page;
  const RecordPages pages(measure, kPageW, kPageH, {kTitle, kX, kY, &points}, &changed);
  pages.draw(page, 1);
  EXPECT_TRUE(pageTexts(page).contains(QStringLiteral("File ID none (%1), page 2 of 2").arg(line)))
      << pageTexts(page).join('\n').toStdString();

  // A log begun for another data file: a note beside the ID, not a change.
  const ChartRecord renamed = verified(makeChartRecord(QStringLiteral("261225a.dat"), rec.data, rec.log), rec,
                                       QStringLiteral("261225a.dat"));
  EXPECT_EQ(renamed.verified().outcome, records::Outcome::Unchanged);
  EXPECT_TRUE(fileIdLine(renamed).endsWith(QStringLiteral("The log was written for 261222a.dat."))) << fileIdLine(renamed).toStdString();
}

// Page 1's margin says what the page is of, wrapped to the page however
// long the file's name, and the chart stays below it.
TEST_F(RecordChart, PageOneNamesItsRecordInAMarginWrappedToThePage) {
  for (const QString& name : {QStringLiteral("261222a.dat"), QString(400, QLatin1Char('n')) + QStringLiteral(".dat")}) {
    SCOPED_TRACE(name.size());
    const ChartRecord r = verified(makeChartRecord(name, rec.data, rec.log), rec, name);
    RecordingCanvas measure;
    const RecordPages pages(measure, kPageW, kPageH, {kTitle, kX, kY, &points}, &r);
    RecordingCanvas first;
    pages.draw(first, 0);
    const QString all = pageTexts(first).join(QLatin1Char(' '));
    for (const QString& s : {QStringLiteral("Page 1 of %1, recorded on 2026-12-22, plant: Hof Berg, recorder ID: R-1")
                                 .arg(pages.count()),
                             QStringLiteral("Product: vat milk, holding temperature 63.0 \u00B0C"), r.verified().fileId})
      EXPECT_TRUE(all.contains(s)) << s.toStdString() << " missing in:\n" << all.toStdString();
    const auto* title = first.findText(kTitle);
    ASSERT_TRUE(title);
    for (const auto& t : first.texts) {
      EXPECT_LE(t.x + 16 * int(t.text.size()), kPageW) << t.text.toStdString();
      if (t.y < title->y && t.style == RecordingCanvas::ChartStyle::Label) {
        EXPECT_LE(t.y + 40, title->y);
      }
    }
  }
}

// A file continued by a second run, with enough events for several pages:
// one section per run, every page numbered of the same total, the
// signatures once at the end, nothing below the page.
TEST_F(RecordChart, ContinuedFileGetsOneSectionPerRunOverSeveralPages) {
  rec.open();
  rec.startRun(10, true);
  for (int i = 0; i < 60; ++i) {
    rec.tick(5);
    rec.event(records::LinkLost{QStringLiteral("no answer for 3 s, attempt %1").arg(i)});
    rec.event(records::LinkBack{});
  }
  for (int i = 0; i < 3; ++i) rec.record(66.0f);
  rec.stop();
  const ChartRecord r = verified(makeChartRecord(QStringLiteral("261222a.dat"), rec.data, rec.log), rec);
  ASSERT_EQ(r.hold().runs.size(), 2u);
  RecordingCanvas measure;
  const RecordPages pages(measure, kPageW, kPageH, {kTitle, kX, kY, &points}, &r);
  ASSERT_GE(pages.count(), 4);
  QStringList all;
  int signaturePages = 0;
  for (int i = 1; i < pages.count(); ++i) {
    RecordingCanvas p;
    pages.draw(p, i);
    const QStringList texts = pageTexts(p);
    EXPECT_TRUE(texts.contains(QStringLiteral("File ID %1, page %2 of %3").arg(r.verified().fileId).arg(i + 1).arg(pages.count())))
        << texts.join('\n').toStdString();
    signaturePages += texts.contains(QStringLiteral("Reviewed by / date"));
    for (const auto& t : p.texts) EXPECT_LE(t.y + 40, kPageH - 100) << t.text.toStdString();
    for (const auto& t : p.texts) EXPECT_LE(t.x + 16 * int(t.text.size()), kPageW) << t.text.toStdString();
    all << texts;
  }
  EXPECT_EQ(signaturePages, 1);
  const QString text = all.join('\n');
  EXPECT_TRUE(text.contains(QStringLiteral("Run 1 of 2")));
  EXPECT_TRUE(text.contains(QStringLiteral("Run 2 of 2")));
  EXPECT_TRUE(text.contains(QStringLiteral("Continues the file from its line 12")));
  EXPECT_TRUE(text.contains(QStringLiteral("attempt 59")));
}

// A file continued three days later at a later hour: without dates the
// second run would follow the first on its day; the log's dates put it
// three days on, on the curve and on the time axis alike.
TEST(RecordChartDays, TheLogsDatesPlaceAFileContinuedOnALaterDay) {
  Recording rec;
  rec.begin(10);
  for (int i = 0; i < 3; ++i) rec.record(65.0f);
  rec.stop();
  rec.now.utcMs += (3 * 86400 + 3600) * 1000LL;
  rec.open();
  rec.startRun(10, true);
  for (int i = 0; i < 3; ++i) rec.record(66.0f);
  rec.stop();
  const std::vector<TMyPoint> points = pointsOf(rec.data);
  const ChartRecord record = makeChartRecord(QStringLiteral("261222a.dat"), rec.data, rec.log);
  const ChartOverlay o = recordOverlay(record, points, 1, temperature::Unit::Celsius);
  ASSERT_EQ(o.days.size(), points.size());
  EXPECT_EQ(PointTimeline(points)[3] - PointTimeline(points)[2], 3600 + 10);
  EXPECT_EQ(PointTimeline(points, o.days)[3] - PointTimeline(points, o.days)[2], 3 * 86400 + 3600 + 10);

  // The time axis spans the three days: a grid line every quarter hour.
  RecordingCanvas plain, withLog;
  DrawChart(plain, 740, 360, kTitle, kX, kY, points, 1, 0);
  DrawChart(withLog, 740, 360, kTitle, kX, kY, points, 1, 0, &o);
  EXPECT_LT(plain.lines.size(), 30u);
  EXPECT_GT(withLog.lines.size(), 250u);

  // A log dated thousands of years apart (a clock gone wrong, a forged
  // log) still draws a bounded chart: no more grid lines than the frame
  // has pixel columns.
  Recording far;
  far.begin(10);
  far.record(65.0f);
  far.stop();
  far.now.utcMs += 5000LL * 365 * 86400 * 1000;
  far.open();
  far.startRun(10, true);
  far.record(66.0f);
  far.stop();
  const std::vector<TMyPoint> farPoints = pointsOf(far.data);
  const ChartRecord farRecord = makeChartRecord(QStringLiteral("261222a.dat"), far.data, far.log);
  const ChartOverlay farOverlay = recordOverlay(farRecord, farPoints, 1, temperature::Unit::Celsius);
  RecordingCanvas farCanvas;
  DrawChart(farCanvas, 740, 360, kTitle, kX, kY, farPoints, 1, 0, &farOverlay);
  EXPECT_LT(farCanvas.lines.size(), 800u);

  // Records appended since the log was read go on by the 2-hour rule.
  std::vector<TMyPoint> grown = points;
  grown.emplace_back(std::uint8_t(points.back().Hour), std::uint8_t(points.back().Minute), std::uint8_t(points.back().Second + 10), 67.0);
  const std::vector<long long> t = PointTimeline(grown, o.days);
  EXPECT_EQ(t.back() - t[t.size() - 2], 10);
}

// Across the autumn change the curve and its time of day go back an hour,
// as the records hold them; the band follows the log's stamps in two pieces,
// one for each clock, and the place is noted at the top of the frame.
TEST(RecordChartClock, TheBandIsSplitWhereTheClockWentBack) {
  Recording rec(testKey(1), at("2026-11-01T01:40:00.000-05:00"));
  rec.begin(10);
  rec.event(productEntry("B1", "vat milk", 63.0, 1800));
  // 02:00 CDT is 01:00 CST.
  recordAcrossAChange(rec, "2026-11-01T07:00:00.000Z", -360, "2026-11-01T07:31:50.000Z", 65.0f);
  rec.stop();
  const std::vector<TMyPoint> points = pointsOf(rec.data);
  records::ReadingOptions keys;
  keys.ownKey = rec.key()->publicKey();
  const ChartRecord record = makeChartRecord(QStringLiteral("261101a.dat"), rec.data, rec.log, keys);
  ASSERT_TRUE(record.judging().met) << record.judging().statement.toStdString();
  const ChartOverlay o = recordOverlay(record, points, 1, temperature::Unit::Celsius);
  RecordingCanvas c;
  std::vector<QPoint> curve;
  DrawChart(c, 740, 360, kTitle, kX, kY, points, 1, 0, &o, &curve);
  // The band: from the first tick (01:40:01 CDT) to the last record on that
  // clock (01:59:50), and from the first on the new one (01:00:00 CST) to
  // the end (01:31:50): where the points of those records are.
  const std::size_t first = 0, lastOld = 118, firstNew = 119, end = points.size() - 1;
  ASSERT_EQ(points[lastOld].time(), 1 * 3600 + 59 * 60 + 50);
  ASSERT_EQ(points[firstNew].time(), 1 * 3600);
  ASSERT_EQ(c.shades.size(), 2u);
  EXPECT_LT(c.shades[0].left, curve[first].x());
  EXPECT_EQ(c.shades[0].right, curve[lastOld].x());
  EXPECT_EQ(c.shades[1].left, curve[firstNew].x());
  EXPECT_EQ(c.shades[1].right, curve[end].x());
  const RecordingCanvas::Text* note = c.findText(QStringLiteral("clock back 1 h at 02:00"));
  ASSERT_TRUE(note);
  EXPECT_NEAR(note->x, curve[lastOld].x(), 4);
}

// A flaky link's many marks at one moment and a note of 50000 characters:
// letters stay in three rows above the ticks, every text on the page.
TEST_F(RecordChart, CrowdedMarksAndLongNotesStayOnThePage) {
  records::BatchEntry b = vatMilk(rec.now);
  b.id = QStringLiteral("B2");
  b.corrects = QStringLiteral("B1");
  b.notes = QString(50000, QLatin1Char('n'));
  for (int i = 0; i < 2000; ++i) b.notes[i * 25] = QLatin1Char(' ');
  rec.event(b);
  for (int i = 0; i < 300; ++i) rec.event(records::LinkLost{QStringLiteral("no answer")});
  const ChartRecord r = makeChartRecord(QStringLiteral("261222a.dat"), rec.data, rec.log);
  ASSERT_TRUE(r.events().complete()) << r.events().summary().toStdString();
  const RecordingCanvas c = drawn(r);
  const auto& frame = c.rects.at(0);
  int letters = 0;
  for (const auto& t : c.texts) {
    if (t.text != QLatin1String("L")) continue;
    ++letters;
    EXPECT_GE(t.y, frame.bottom - 6 - 3 * 20);
  }
  EXPECT_GE(letters, 1);

  RecordingCanvas measure;
  const RecordPages pages(measure, kPageW, kPageH, {kTitle, kX, kY, &points}, &r);
  bool correction = false;
  for (int i = 1; i < pages.count(); ++i) {
    RecordingCanvas p;
    pages.draw(p, i);
    for (const auto& t : p.texts) {
      EXPECT_LE(t.x + 16 * int(t.text.size()), kPageW);
      correction = correction || t.text.contains(QStringLiteral("batch details B2, correcting B1"));
    }
  }
  EXPECT_TRUE(correction);
}

TEST(RecordChartFiles, NoLogMeansNoRecordAndAnUnreadableLogIsNamed) {
  QTemporaryDir dir;
  const QString data = dir.filePath(QStringLiteral("261222a.dat"));
  QFile f(data);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(recordLine(at("2026-12-22T10:00:00.000+01:00"), 20.0));
  f.close();
  EXPECT_FALSE(readChartRecord(data).has_value());
  // A folder under the log's name is no log that can be read.
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("261222a.dat.log")));
  const std::optional<ChartRecord> r = readChartRecord(data);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->partial());
  EXPECT_TRUE(r->problem.contains(QStringLiteral("261222a.dat.log could not be read"))) << r->problem.toStdString();
}

}  // namespace

namespace {

// A flapping link: six losses and returns within a minute stack their
// letters three high, and the rest merge into the top letter with a count
// that the legend explains.
TEST(RecordMarks, CrowdedMarksStackThenMergeWithACount) {
  Recording rec;
  rec.begin(10);
  for (int i = 0; i < 4; ++i) rec.record(65.0f);
  for (int i = 0; i < 6; ++i) {
    rec.event(records::LinkLost{QStringLiteral("no answer for 3 s")});
    rec.tick(4);
    rec.event(records::LinkBack{});
    rec.tick(4);
  }
  for (int i = 0; i < 4; ++i) rec.record(65.0f);
  rec.stop();
  const ChartRecord r = makeChartRecord(QStringLiteral("261222a.dat"), rec.data, rec.log);
  const std::vector<TMyPoint> points = pointsOf(rec.data);
  RecordingCanvas c;
  const ChartOverlay o = recordOverlay(r, points, 1, temperature::Unit::Celsius);
  DrawChart(c, 740, 360, kTitle, kX, kY, points, 1, 0, &o);
  // Every mark has its tick; the letters over them stand in three rows.
  std::set<int> rows;
  int merged = 0, letters = 0;
  for (const auto& t : c.texts) {
    if (!t.text.startsWith('L') && !t.text.startsWith('R') && !t.text.startsWith('S') && !t.text.startsWith('E')) continue;
    if (t.text.size() > 1 && t.text[1] != '+') continue;
    ++letters;
    rows.insert(t.y);
    if (t.text.size() > 1) merged += t.text.mid(2).toInt();
  }
  EXPECT_LE(rows.size(), 3u);
  ASSERT_TRUE(o.mergedMarks);
  EXPECT_GT(*o.mergedMarks, 0);
  EXPECT_EQ(merged, *o.mergedMarks);
  EXPECT_EQ(letters + merged, int(r.marked.size()));  // each mark shown or counted once
  bool explained = false;
  for (const LegendItem& i : legendItems(r, o)) explained |= i.key == QStringLiteral("+n");
  EXPECT_TRUE(explained);
}

}  // namespace
