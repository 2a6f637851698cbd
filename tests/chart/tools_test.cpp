// The chart window's tools after the specified commands: zoom and pan with
// the mouse and the keys (Home gives back the specified drawing, call for
// call), the legend, Print the zoomed range, Export CSV against the records
// and the log, and calvor --pdf against Save as PDF, page by page.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "chart/csvexport.h"
#include "chart/drawchart.h"
#include "chartwindow/view.h"
#include "records/keys.h"
#include "records/runlog.h"
#include "support/files.h"
#include "support/recording.h"
#include "support/recordingcanvas.h"
#include "support/records.h"
#include "support/scriptedoperator.h"
#include "support/tools.h"

namespace {

bool havePoppler() { return !tool("pdfinfo").isEmpty() && !tool("pdftotext").isEmpty(); }

// The plain chart of the window's points, as specified: what the window
// draws unzoomed.
QStringList specifiedDrawing(const TGraphic& g) {
  RecordingCanvas c;
  chart::DrawChart(c, g.chartArea()->width(), g.chartArea()->height(), g.ChartTitle, g.XAxisLabel, g.YAxisLabel,
                   g.Points, 1, 0);
  return c.calls;
}

QStringList windowDrawing(TGraphic& g) {
  RecordingCanvas c;
  g.drawOn(c);
  return c.calls;
}

// A rectangle dragged between shares of the frame as last painted (0 left
// and bottom, 1 right and top).
void dragShares(TGraphic& g, double x1, double y1, double x2, double y2) {
  QApplication::processEvents();
  const chart::ChartFrame f = g.paintedFrame();
  auto at = [&](double x, double y) {
    return QPoint(int(std::lround(f.left + x * (f.right - f.left))), int(std::lround(f.bottom - y * (f.bottom - f.top))));
  };
  g.rectangleDragged(at(x1, y1), at(x2, y2));
}

void wheel(QWidget* w, QPoint at, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
  }
  void TearDown() override {
    if (oldConfig.isNull())
      qunsetenv("XDG_CONFIG_HOME");
    else
      qputenv("XDG_CONFIG_HOME", oldConfig);
  }
  // A recorded batch with its log: heating, a hold of 63.0 °C with a link
  // loss in it, cooling; the product's name would be a formula in a
  // spreadsheet. This installation trusts the recording's key.
  QString recordedFile() {
    heatHoldCool(rec, "=HYPERLINK(\"http://x\";\"milk\")");
    const QString data = dir.filePath(QStringLiteral("261222a.dat"));
    writeFile(data, rec.data);
    writeFile(records::logNameFor(data), rec.log);
    const QString folder = records::defaultKeyFolder();
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/trusted-keys"), records::publicKeyLine(rec.key()->publicKey(), "recorder") + "\n",
              0644);
    return data;
  }
  void show() {
    g.show();
    g.resize(740, 400);
    QApplication::processEvents();
  }
  // What Export CSV wrote, as rows of fields (RFC 4180).
  QList<QStringList> exported(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(f.readAll());
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
      const QChar c = text[i];
      if (quoted) {
        if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += c, ++i;
        else if (c == '"') quoted = false;
        else field += c;
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        row << field, field.clear();
      } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        row << field, field.clear();
        rows << row, row.clear();
        ++i;
      } else {
        field += c;
      }
    }
    EXPECT_TRUE(field.isEmpty() && row.isEmpty()) << "the file ends in CR LF";
    return rows;
  }

  QTemporaryDir dir;
  QByteArray oldConfig;
  Recording rec;
  ScriptedOperator op;
  TGraphic g{op};
};

TEST_F(ToolsTest, WheelRectangleAndDragZoomAndPanAndHomeGivesBackTheSpecifiedDrawing) {
  const QString path = dir.filePath(QStringLiteral("batch.dat"));
  writeFile(path, pasteurizationRun());
  g.OpenFile(path);
  show();
  QWidget* area = g.chartArea();
  const QStringList specified = specifiedDrawing(g);
  ASSERT_EQ(windowDrawing(g), specified);
  EXPECT_FALSE(g.statusBar()->isVisible());
  const chart::ChartRange whole = g.zoom().shown();
  EXPECT_EQ(std::pair(whole.start, whole.end), std::pair(9LL * 3600 + 1800, 11LL * 3600));

  // The wheel over the middle of the frame: the time axis closes in about it.
  const chart::ChartFrame f = g.paintedFrame();
  const QPoint middle((f.left + f.right) / 2, (f.top + f.bottom) / 2);
  wheel(area, middle, 120);
  ASSERT_TRUE(g.zoom().zoomed());
  chart::ChartRange r = *g.zoom().range();
  EXPECT_LT(r.end - r.start, whole.end - whole.start);
  EXPECT_NEAR(double(r.start + r.end) / 2, double(whole.start + whole.end) / 2, 60);
  EXPECT_EQ(std::pair(r.low, r.high), std::pair(0.0, 100.0));
  EXPECT_TRUE(g.statusBar()->isVisible());
  EXPECT_TRUE(g.zoomLine()->isVisible());
  EXPECT_TRUE(g.zoomLine()->text().startsWith(QStringLiteral("Zoomed: "))) << g.zoomLine()->text().toStdString();
  EXPECT_NE(windowDrawing(g), specified);

  // Ctrl+wheel: the temperature scale.
  wheel(area, middle, 240, Qt::ControlModifier);
  EXPECT_GT(g.zoom().range()->low, 0);
  EXPECT_LT(g.zoom().range()->high, 100);
  EXPECT_EQ(g.zoom().range()->start, r.start);

  // A rectangle dragged with the left button: its times and temperatures.
  g.menuWholeFile->trigger();
  QApplication::processEvents();
  const chart::ChartFrame f2 = g.paintedFrame();
  const int w = f2.right - f2.left, h = f2.bottom - f2.top;
  const QPoint from(f2.left + w / 4, f2.top + h / 4), to(f2.left + w / 2, f2.top + h / 2);
  QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(area, to);
  QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, to);
  ASSERT_TRUE(g.zoom().zoomed());
  r = *g.zoom().range();
  EXPECT_NEAR(double(r.start), double(whole.start) + 0.25 * double(whole.end - whole.start), 60);
  EXPECT_NEAR(double(r.end), double(whole.start) + 0.5 * double(whole.end - whole.start), 60);
  EXPECT_NEAR(r.low, 50, 1);
  EXPECT_NEAR(r.high, 75, 1);

  // A drag with the right button to the right shows earlier times.
  QApplication::processEvents();
  const chart::ChartFrame f3 = g.paintedFrame();
  const QPoint grab((f3.left + f3.right) / 2, (f3.top + f3.bottom) / 2);
  QTest::mousePress(area, Qt::RightButton, Qt::NoModifier, grab);
  QTest::mouseMove(area, grab + QPoint((f3.right - f3.left) / 10, 0));
  QTest::mouseRelease(area, Qt::RightButton, Qt::NoModifier, grab + QPoint((f3.right - f3.left) / 10, 0));
  EXPECT_NEAR(double(g.zoom().range()->start), double(r.start) - 0.1 * double(r.end - r.start), 5);
  EXPECT_EQ(g.zoom().range()->end - g.zoom().range()->start, r.end - r.start);
  // The arrows pan too; a click is no rectangle.
  QApplication::setActiveWindow(&g);
  const long long before = g.zoom().range()->start;
  QTest::keyClick(&g, Qt::Key_Right);
  EXPECT_GT(g.zoom().range()->start, before);
  QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, grab);
  EXPECT_TRUE(g.zoom().zoomed());

  // Home: the whole file, drawn exactly as specified, the status strip gone.
  QTest::keyClick(&g, Qt::Key_Home);
  EXPECT_FALSE(g.zoom().zoomed());
  QApplication::processEvents();
  EXPECT_FALSE(g.statusBar()->isVisible());
  EXPECT_EQ(windowDrawing(g), specified);
  // And the same as a window that was never zoomed.
  TGraphic other(op);
  other.OpenFile(path);
  other.show();
  other.resize(g.size());
  QApplication::processEvents();
  EXPECT_EQ(windowDrawing(other), windowDrawing(g));
  EXPECT_EQ(other.chartArea()->grab().toImage(), area->grab().toImage());
}

TEST_F(ToolsTest, LegendIsShownOrHiddenAndPrintTheZoomedRangeSaysSo) {
  g.OpenFile(recordedFile());
  show();
  auto texts = [&] {
    RecordingCanvas c;
    g.drawOn(c);
    QStringList out;
    for (const auto& t : c.texts) out << t.text;
    return out;
  };
  ASSERT_TRUE(g.menuLegend->isChecked());
  QStringList shown = texts();
  for (const char* item : {"run started", "link lost", "link back", "batch details", "the hold", "holding temperature",
                           "lowest to highest reading"})
    EXPECT_TRUE(shown.contains(QString::fromLatin1(item))) << item << " in " << shown.join('|').toStdString();
  g.menuLegend->trigger();
  EXPECT_FALSE(texts().contains(QStringLiteral("link lost")));
  g.menuLegend->trigger();

  // Print charts the whole file; Print the zoomed range what is shown, and says so.
  EXPECT_FALSE(g.menuPrintZoomed->isEnabled());
  dragShares(g, 0.25, 0.2, 0.75, 0.9);
  ASSERT_TRUE(g.menuPrintZoomed->isEnabled());
  const QString whole = dir.filePath(QStringLiteral("whole.pdf")), zoomed = dir.filePath(QStringLiteral("zoomed.pdf"));
  g.FormActivate();
  g.printer().setOutputFormat(QPrinter::PdfFormat);
  g.printer().setOutputFileName(whole);
  g.menuPrintClick();
  g.printer().setOutputFileName(zoomed);
  g.menuPrintZoomed->trigger();
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join('|').toStdString();
  // The pages, kept with the build for review.
  const QString artefacts = QStringLiteral(CHART_ARTEFACT_DIR);
  QDir().mkpath(artefacts);
  QFile::remove(artefacts + QStringLiteral("/zoomed_pages.pdf"));
  QFile::copy(zoomed, artefacts + QStringLiteral("/zoomed_pages.pdf"));
  if (!havePoppler()) GTEST_SKIP() << "poppler-utils not installed: pages not checked";
  const QString wholeText = run(tool("pdftotext"), {"-f", "1", "-l", "1", whole, "-"});
  const QString zoomedText = run(tool("pdftotext"), {"-f", "1", "-l", "1", zoomed, "-"});
  EXPECT_FALSE(wholeText.contains(QStringLiteral("Zoomed range")));
  EXPECT_TRUE(zoomedText.contains(QStringLiteral("Zoomed range: "))) << zoomedText.toStdString();
  EXPECT_TRUE(zoomedText.contains(QStringLiteral("Print charts the whole file")));
  for (const QString& t : {wholeText, zoomedText}) EXPECT_TRUE(t.contains(QStringLiteral("link lost")));  // the legend
}

TEST_F(ToolsTest, CsvHoldsEveryRecordOnceWithTheLogsStampsAndReadings) {
  const QString data = recordedFile();
  g.setTemperatureUnit(temperature::Unit::Fahrenheit);
  g.OpenFile(data);
  show();
  const QString csv = dir.filePath(QStringLiteral("out.csv"));
  QStringList suggested;
  g.setCsvChooser([&](const QString& s) {
    suggested << s;
    return csv;
  });
  g.menuExportCsvClick();
  EXPECT_EQ(suggested, QStringList{dir.filePath(QStringLiteral("261222a.csv"))});
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join('|').toStdString();
  const QList<QStringList> rows = exported(csv);
  ASSERT_FALSE(rows.isEmpty());
  const QString c = QStringLiteral("\u00B0C"), f = QStringLiteral("\u00B0F");
  EXPECT_EQ(rows[0], (QStringList{"line", "time of day", "time", "first tick", "reading " + c, "reading " + f,
                                  "lowest " + c, "highest " + c, "lowest " + f, "highest " + f, "run", "batch", "product"}));
  // The log's record entries, one per data line.
  std::map<qint64, std::pair<records::Stamp, records::RecordEntry>> entries;
  for (const records::Entry& e : records::readRunLog(rec.log).entries)
    if (const auto* r = std::get_if<records::RecordEntry>(&e.payload)) entries.emplace(r->line, std::pair(e.time, *r));
  const records::LineIndex lines = records::indexLines(rec.data);
  ASSERT_EQ(rows.size() - 1, lines.count());
  for (qsizetype i = 1; i < rows.size(); ++i) {
    const QStringList& row = rows[i];
    SCOPED_TRACE(row.join(',').toStdString());
    ASSERT_EQ(row.size(), 13);
    const qint64 line = row[0].toLongLong();
    EXPECT_EQ(line, i);  // every record once, in order
    const records::DataRecord d = records::dataRecordOf(lines.line(rec.data, line), line);
    EXPECT_EQ(row[1], QStringLiteral("%1:%2:%3").arg(d.hour, 2, 10, QChar('0')).arg(d.minute, 2, 10, QChar('0')).arg(d.second, 2, 10, QChar('0')));
    const auto& [time, entry] = entries.at(line);
    EXPECT_EQ(records::Stamp::parse(row[2].toStdString()), time);
    EXPECT_EQ(records::Stamp::parse(row[3].toStdString()), entry.firstTick);
    EXPECT_DOUBLE_EQ(row[4].toDouble(), d.temperature);
    EXPECT_NEAR(row[5].toDouble(), d.temperature * 9 / 5 + 32, 0.05);
    EXPECT_EQ(row[6].toFloat(), entry.min);
    EXPECT_EQ(row[7].toFloat(), entry.max);
    EXPECT_EQ(row[10], "1");
    EXPECT_EQ(row[11], "B1");
    // A spreadsheet takes the product's name as text.
    EXPECT_EQ(row[12], QStringLiteral("'=HYPERLINK(\"http://x\";\"milk\")"));
  }

  // Zoomed, the operator may take the zoomed range alone.
  dragShares(g, 0.5, 0, 0.6, 1);
  op.answers = {Button::Yes};
  g.menuExportCsvClick();
  const QList<QStringList> part = exported(csv);
  ASSERT_GT(part.size(), 2);
  EXPECT_LT(part.size(), rows.size() / 2);
  EXPECT_GT(part[1][0].toLongLong(), 1);
  for (qsizetype i = 2; i < part.size(); ++i) EXPECT_EQ(part[i][0].toLongLong(), part[i - 1][0].toLongLong() + 1);
}

TEST_F(ToolsTest, CsvOfAFileWithoutALogSaysItsTimesAreTimesOfDay) {
  const QString path = dir.filePath(QStringLiteral("batch.dat"));
  writeFile(path, record(9, 40, 0, 15.0) + record(9, 40, 10, -1.5) + "\r\n" + record(9, 40, 20, 16.0));
  g.OpenFile(path);
  const QString csv = dir.filePath(QStringLiteral("out.csv"));
  g.setCsvChooser([&](const QString&) { return csv; });
  g.menuExportCsvClick();
  const QList<QStringList> rows = exported(csv);
  ASSERT_EQ(rows.size(), 5);
  EXPECT_EQ(rows[0], QStringList{"batch.dat has no run log: its times are the times of day as recorded, without date "
                                 "or offset"});
  EXPECT_EQ(rows[1].size(), 10);
  EXPECT_EQ(rows[2].mid(0, 2), (QStringList{"1", "09:40:00"}));
  EXPECT_EQ(rows[3].mid(0, 5), (QStringList{"2", "09:40:10", "", "", "-1.5"}));  // a number stays a number
  EXPECT_EQ(rows[4].mid(0, 2), (QStringList{"4", "09:40:20"}));                  // the blank line is no record
}

TEST(CsvField, QuotesAsRfc4180AndDisarmsFormulas) {
  const std::pair<QString, QByteArray> cases[] = {
      {"vat milk", "vat milk"},
      {"milk, whole", "\"milk, whole\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=1+1", "'=1+1"},
      {"+49 30", "'+49 30"},
      {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"=a,b", "\"'=a,b\""},
      {"", ""},
  };
  for (const auto& [text, field] : cases) EXPECT_EQ(chart::csvField(text), field) << text.toStdString();
  EXPECT_EQ(chart::csvField(QStringLiteral("-1.5"), true), "-1.5");
  EXPECT_EQ(chart::csvField(QStringLiteral("-1+5"), true), "'-1+5");
}

// calvor --pdf writes what Save as PDF writes, page for page, and exits as --report does.
TEST_F(ToolsTest, PdfFromTheCommandLineIsSaveAsPdf) {
  const QString data = recordedFile();
  g.OpenFile(data);
  const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
  op.pdfFiles = {saved};
  g.FormActivate();
  g.menuSavePdfClick();
  ASSERT_TRUE(op.errors.isEmpty()) << op.errors.join('|').toStdString();

  auto calvor = [&](const QStringList& args, QString* err = nullptr) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));  // no window, whatever the platform
    env.remove(QStringLiteral("DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("CALVOR_BIN"), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    if (err) *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
  };
  const QString written = dir.filePath(QStringLiteral("written.pdf"));
  EXPECT_EQ(calvor({"--pdf", data, written}), 0);  // the hold was met and the record proves it
  ASSERT_TRUE(QFileInfo(written).size() > 0);

  // A file without a log proves nothing; one that is not there cannot be read;
  // the PDF never takes the record's place.
  const QString plain = dir.filePath(QStringLiteral("plain.dat"));
  writeFile(plain, record(10, 0, 0, 70.0) + record(10, 0, 5, 72.0));
  EXPECT_EQ(calvor({"--pdf", plain, dir.filePath(QStringLiteral("plain.pdf"))}), 1);
  QString err;
  EXPECT_EQ(calvor({"--pdf", dir.filePath(QStringLiteral("none.dat")), dir.filePath(QStringLiteral("none.pdf"))}, &err), 2);
  EXPECT_TRUE(err.contains(QStringLiteral("could not be read"))) << err.toStdString();
  EXPECT_EQ(calvor({"--pdf", data, records::logNameFor(data)}, &err), 74);
  EXPECT_EQ(QFile(records::logNameFor(data)).size(), rec.log.size());
  EXPECT_EQ(calvor({"--pdf", data}), 64);

  if (!havePoppler()) GTEST_SKIP() << "poppler-utils not installed: pages not compared";
  auto pages = [](const QString& pdf) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(run(tool("pdfinfo"), {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  };
  ASSERT_EQ(pages(written), pages(saved));
  ASSERT_GE(pages(saved), 2);
  for (int i = 1; i <= pages(saved); ++i) {
    SCOPED_TRACE(i);
    const QString n = QString::number(i);
    const QString a = run(tool("pdftotext"), {"-layout", "-f", n, "-l", n, saved, "-"});
    EXPECT_FALSE(a.trimmed().isEmpty());
    EXPECT_EQ(run(tool("pdftotext"), {"-layout", "-f", n, "-l", n, written, "-"}), a);
  }
}

}  // namespace
