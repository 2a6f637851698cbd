// The chart window: loading and its captions, printing, activation, and the
// painter canvas it draws with.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeySequence>
#include <QTest>
#include <QScreen>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolTip>
#include <QMenuBar>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>

#include "base/ioerror.h"
#include "base/operator.h"
#include "chart/drawchart.h"
#include "chart/loader.h"
#include "chart/paintercanvas.h"
#include "base/placement.h"
#include "chartwindow/view.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/records.h"
#include "support/scriptedoperator.h"
#include "support/tools.h"

using namespace chart;

namespace {

void setModified(const QString& path, const QDateTime& when) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

class GraphicTest : public ::testing::Test {
 protected:
  QString file(const char* name, const QByteArray& content) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    writeFile(path, content);
    return path;
  }
  // Prints the shown file with the window's own Print into the PDF file `pdf`.
  void printTo(const QString& pdf) {
    g.printer().setOutputFormat(QPrinter::PdfFormat);
    g.printer().setOutputFileName(pdf);
    g.menuPrintClick();
  }
  // The text of what Print makes of the shown file, as pdftotext reads it
  // with `options`; none without poppler-utils.
  std::optional<QString> printedText(const QStringList& options = {}) {
    const QString pdf = dir.filePath(QStringLiteral("chart.pdf"));
    printTo(pdf);
    EXPECT_GT(QFileInfo(pdf).size(), 0) << "Print wrote nothing";
    return pdfText(pdf, options);
  }
  // Loads a file and prints it to a PDF file in a folder that does not exist.
  void printToUnwritableFile() {
    g.OpenFile(file("run.dat", recordLines(10)));
    printTo(dir.filePath(QStringLiteral("no/such/folder/chart.pdf")));
  }

  QTemporaryDir dir;
  ScriptedOperator op;
  TGraphic g{op};
};

TEST_F(GraphicTest, StartsAsDesigned) {
  EXPECT_EQ(g.windowTitle(), "Graphic");
  QStringList bar;
  for (QAction* a : g.menuBar()->actions())
    if (a->isVisible()) bar << a->text();
  EXPECT_EQ(bar, (QStringList{"&Print", "Printer &Setup ...", "&Refresh", "&Close"}));
  EXPECT_TRUE(g.Points.empty());
  EXPECT_TRUE(g.ChartTitle.isEmpty());
  g.show();
  QApplication::processEvents();
  // At 67, 261 where that lies on the screen (the test's screen is 800
  // pixels wide: moved only as far as needed).
  const QRect specified(QPoint(67, 261), QSize(740, 360));
  EXPECT_EQ(g.frameGeometry().topLeft(), placeWithin(specified, g.screen()->availableGeometry()));
  EXPECT_TRUE(g.screen()->availableGeometry().contains(g.frameGeometry()));
  EXPECT_EQ(g.frameGeometry().size(), QSize(740, 360));
  // Ctrl+P prints; Esc closes the window, as Close does.
  EXPECT_EQ(g.menuPrint->shortcut(), QKeySequence(QKeySequence::Print));
  QApplication::setActiveWindow(&g);
  QTest::keyClick(&g, Qt::Key_Escape);
  EXPECT_FALSE(g.isVisible());
  g.show();
  g.menuCloseClick();
  EXPECT_FALSE(g.isVisible());
}

TEST_F(GraphicTest, LoadSetsCaptionsFromTheFile) {
  const QString path = file("970101a.dat", record(10, 0, 0, 70.0) + record(10, 0, 5, 72.0));
  setModified(path, QDateTime(QDate(1997, 3, 15), QTime(14, 5, 9)));
  g.OpenFile(path);
  EXPECT_EQ(g.FileName, path);
  EXPECT_EQ(g.Points.size(), 2u);
  EXPECT_EQ(g.windowTitle(), "Graphics - " + path);
  // The date of the last change, not the one in the name; the test runs
  // without regional settings.
  EXPECT_EQ(g.ChartTitle, "Pasteurization process on 3/15/97");
  EXPECT_EQ(g.XAxisLabel, "Time");
  EXPECT_EQ(g.YAxisLabel, QString::fromUtf8("Temperature, \xC2\xB0" "C"));
  EXPECT_FALSE(g.loading());
}

// A dark desktop palette (light text on dark windows) does not reach the
// chart: its title and captions stay black on white, as on paper.
TEST_F(GraphicTest, TheChartDrawsBlackOnWhiteWhateverThePalette) {
  QPalette dark = g.palette();
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    dark.setColor(role, QColor(0xEE, 0xEE, 0xEE));
  dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
  g.setPalette(dark);
  g.chartArea()->setPalette(dark);
  g.OpenFile(file("run.dat", recordLines(300)));
  g.resize(740, 360);
  const QImage picture = g.chartArea()->grab().toImage();
  // The title's band, above the frame: dark letters on white.
  const int band = picture.height() / 8;
  int black = 0;
  for (int y = 0; y < band; ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (picture.pixelColor(x, y).lightness() < 60) ++black;
  EXPECT_GT(black, 50) << "the title is not drawn dark";
}

TEST_F(GraphicTest, FailedLoadKeepsCaptions) {
  const QString good = file("good.dat", record(10, 0, 0, 70.0));
  g.OpenFile(good);
  const QString caption = g.windowTitle(), title = g.ChartTitle;

  const QString missing = dir.filePath(QStringLiteral("missing.dat"));
  try {
    g.OpenFile(missing);
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.message(), "File not found");
  }
  EXPECT_EQ(g.FileName, missing);  // Refresh reads the name given last
  EXPECT_TRUE(g.Points.empty());
  EXPECT_EQ(g.windowTitle(), caption);
  EXPECT_EQ(g.ChartTitle, title);

  const QString bad = file("bad.dat", record(10, 0, 0, 70.0) + "10 00 xx 71.0\r\n");
  EXPECT_THROW(g.OpenFile(bad), IoError);
  EXPECT_EQ(g.Points.size(), 1u);
  EXPECT_EQ(g.windowTitle(), caption);
  EXPECT_FALSE(g.loading());

  // A longer name than a caption can hold is refused, not cut.
  EXPECT_THROW(g.OpenFile(dir.filePath(QString(300, QLatin1Char('a')))), IoError);
  EXPECT_EQ(g.FileName, bad);
}

TEST_F(GraphicTest, RefreshRereadsTheFileAndReportsFailure) {
  const QString path = file("run.dat", recordLines(10));
  g.OpenFile(path);
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(recordLines(5, 12 * 3600));
  }
  g.menuRefreshClick();
  EXPECT_EQ(g.Points.size(), 15u);
  EXPECT_TRUE(op.errors.isEmpty());

  ASSERT_TRUE(QFile::remove(path));
  g.menuRefreshClick();
  EXPECT_EQ(op.errors, QStringList{"File not found"});
  EXPECT_EQ(g.windowTitle(), "Graphics - " + path);
}

// While a long file loads, events go on; a second load is refused.
TEST_F(GraphicTest, SecondLoadRefusedWhileLoading) {
  const QString path = file("long.dat", recordLines(150000));  // three blocks
  g.FileName = path;
  g.setProgressDelayMs(0);
  bool sawLoading = false;
  QString refused;
  QTimer::singleShot(0, &g, [&] {
    sawLoading = g.loading();
    try {
      g.OpenFile(path);
    } catch (const IoError& e) {
      refused = e.message();
    }
    g.menuRefreshClick();  // ignored, not reported
  });
  g.LoadFile();
  EXPECT_TRUE(sawLoading);
  EXPECT_FALSE(refused.isEmpty());
  EXPECT_TRUE(op.errors.isEmpty());
  EXPECT_FALSE(g.loading());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(g.Points.size(), 9375u);  // 150000 records in groups of 16
}

TEST_F(GraphicTest, NothingToPrintWithoutPoints) {
  g.menuPrintClick();
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].kind, BoxKind::Information);
  EXPECT_EQ(op.asked[0].text, "There is nothing to print.");
  EXPECT_EQ(op.asked[0].buttons, Buttons(Button::Ok));
}

TEST_F(GraphicTest, PrintFailureGoesToErrorReport) {
  printToUnwritableFile();
  ASSERT_EQ(op.errors.size(), 1);
  EXPECT_TRUE(op.errors[0].startsWith("Printing failed")) << op.errors[0].toStdString();
}

// A print that cannot start (no printer and no output file) or fails (an
// output file that cannot be written) leaves a printer that takes new
// settings and prints; a failed one keeps the operator's choices.
TEST_F(GraphicTest, PrintingWorksAgainAfterAFailedPrint) {
  g.OpenFile(file("run.dat", recordLines(10)));
  const QString unwritable = dir.filePath(QStringLiteral("no/such/folder/chart.pdf"));
  const struct {
    const char* name;
    QString output;
    QString message;
  } cases[] = {
      {"no printer, no file", QString(),
       "Cannot print: there is no printer and no output file. Choose a printer or \"Print to File\" in Printer Setup"},
      {"unwritable file", unwritable, "Printing failed: the file " + unwritable + " cannot be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    op.errors.clear();
    g.FormActivate();
    g.printer().setOutputFormat(QPrinter::PdfFormat);
    g.printer().setOutputFileName(c.output);
    g.printer().setPageSize(QPageSize(QPageSize::Letter));
    g.menuPrintClick();
    EXPECT_EQ(op.errors, QStringList{c.message});

    QPrinter& after = g.printer();
    EXPECT_NE(after.printerState(), QPrinter::Active);
    EXPECT_EQ(after.outputFileName(), c.output);
    EXPECT_EQ(after.pageLayout().pageSize().id(), QPageSize::Letter);
    EXPECT_EQ(after.pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_EQ(after.resolution(), 300);

    // As Printer Setup would: print to a file that can be written.
    const QString pdf = dir.filePath(QStringLiteral("after-%1.pdf").arg(c.output.isEmpty()));
    after.setOutputFileName(pdf);
    ASSERT_EQ(g.printer().outputFileName(), pdf);
    g.menuPrintClick();
    EXPECT_EQ(op.errors.size(), 1);
    EXPECT_GT(QFileInfo(pdf).size(), 0);
  }
}

// Printer Setup chooses printer, paper and orientation: its accept button
// does not say it prints, and "Print to File" is taken after a failed print.
TEST_F(GraphicTest, PrinterSetupIsASetupDialog) {
  printToUnwritableFile();
  ASSERT_EQ(op.errors.size(), 1);

  const QString pdf = dir.filePath(QStringLiteral("setup.pdf"));
  QStringList acceptTexts;
  QString title;
  QTimer::singleShot(0, &g, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dialog);
    whenShown(dialog, [&, dialog] {
      title = dialog->windowTitle();
      if (auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers")))
        printers->setCurrentIndex(printers->count() - 1);  // Print to File (PDF)
      if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("filename"))) name->setText(pdf);
      for (auto* box : dialog->findChildren<QDialogButtonBox*>())
        for (QAbstractButton* b : box->buttons())
          if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) acceptTexts << b->text();
      dialog->accept();
    });
  });
  g.menuPrinterSetupClick();
  EXPECT_EQ(title, "Printer Setup");
  EXPECT_EQ(acceptTexts, QStringList{"OK"});
  EXPECT_EQ(g.printer().outputFileName(), pdf);
  g.menuPrintClick();
  EXPECT_EQ(op.errors.size(), 1);
  EXPECT_GT(QFileInfo(pdf).size(), 0);
}

TEST_F(GraphicTest, PrintsOneLandscapePageOfTheChart) {
  const QString path = file("run.dat", pasteurizationRun());
  setModified(path, QDateTime(QDate(1997, 3, 15), QTime(14, 5, 9)));
  g.OpenFile(path);
  g.printer().setOutputFormat(QPrinter::PdfFormat);
  g.printer().setPageOrientation(QPageLayout::Portrait);  // as chosen in Printer Setup
  g.FormActivate();
  EXPECT_EQ(g.printer().pageLayout().orientation(), QPageLayout::Landscape);
  const std::optional<QString> printed = printedText({QStringLiteral("-layout")});
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join('|').toStdString();

  if (!printed || tool("pdfinfo").isEmpty() || tool("pdftoppm").isEmpty())
    GTEST_SKIP() << "poppler-utils (pdfinfo, pdftotext, pdftoppm) not installed: page content not checked";
  const QString pdf = dir.filePath(QStringLiteral("chart.pdf"));
  const QString info = run(tool("pdfinfo"), {pdf});
  EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.toStdString();
  EXPECT_TRUE(info.contains("842 x 595")) << info.toStdString();  // A4 landscape
  EXPECT_TRUE(info.contains("Title:           Graphics - " + path)) << info.toStdString();
  const QString& text = *printed;
  for (const QString& s : {QStringLiteral("Pasteurization process on 3/15/97"), QStringLiteral("Time"),
                           QStringLiteral("100"), QStringLiteral("09:30"), QStringLiteral("11:00"),
                           QString::fromUtf8("Temperature, \xC2\xB0" "C")})
    EXPECT_TRUE(text.contains(s)) << s.toStdString() << " missing in:\n" << text.toStdString();

  // At 50 dpi the frame's top and bottom are dark rows across most of the
  // page, and the title lies 200 dots (of 300 dpi) down: below the top 11%.
  ASSERT_EQ(QProcess::execute(tool("pdftoppm"),
                              {"-r", "50", "-gray", "-singlefile", "-png", pdf, dir.filePath(QStringLiteral("page"))}),
            0);
  const QImage page(dir.filePath(QStringLiteral("page.png")));
  ASSERT_FALSE(page.isNull());
  EXPECT_GT(page.width(), page.height());
  std::vector<int> frameRows;
  int firstInk = -1;
  for (int y = 0; y < page.height(); ++y) {
    int dark = 0;
    for (int x = 0; x < page.width(); ++x) dark += qGray(page.pixel(x, y)) < 128;
    if (dark > 0 && firstInk < 0) firstInk = y;
    if (dark > page.width() * 0.7) frameRows.push_back(y);
  }
  ASSERT_GE(frameRows.size(), 2u);
  EXPECT_GT(frameRows.back() - frameRows.front(), page.height() / 2);
  EXPECT_GT(firstInk, page.height() * 200 / 2480);
}

bool appendTo(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(bytes) == bytes.size();
}

std::vector<TMyPoint> completeLoad(const QString& path) {
  std::vector<TMyPoint> points;
  LoadPoints(path, points);
  return points;
}

bool samePoints(const std::vector<TMyPoint>& a, const std::vector<TMyPoint>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const TMyPoint& p, const TMyPoint& q) {
           return p.time() == q.time() && p.Degrees == q.Degrees;
         });
}

// A shown window follows its file: records written later appear without
// Refresh, through the file watcher or the check once a second.
TEST_F(GraphicTest, ShownWindowFollowsTheGrowingFile) {
  const QString path = file("run.dat", QByteArray());
  g.OpenFile(path);
  g.show();
  EXPECT_TRUE(g.followTimer()->isActive());
  EXPECT_EQ(g.watchedFiles(), QStringList{path});
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(appendTo(path, recordLines(10 * n).right(200)));
    ASSERT_TRUE(waitUntil([&] { return g.Points.size() == std::size_t(10 * n); })) << g.Points.size();
    EXPECT_TRUE(samePoints(g.Points, completeLoad(path)));
  }
  EXPECT_TRUE(op.errors.isEmpty());
  // The last record is painted: the read-out at the right end shows it.
  g.chartArea()->grab();
  EXPECT_EQ(g.readoutAt(QPoint(g.chartArea()->width() - 1, 100)), chart::PointReadout(g.Points.back(), temperature::Unit::Celsius));

  // Hidden, the window does no work; shown again, it catches up at once.
  g.hide();
  EXPECT_FALSE(g.followTimer()->isActive());
  EXPECT_TRUE(g.watchedFiles().isEmpty());
  ASSERT_TRUE(appendTo(path, recordLines(5, 12 * 3600)));
  g.followFile();
  EXPECT_EQ(g.Points.size(), 30u);
  g.show();
  ASSERT_TRUE(waitUntil([&] { return g.Points.size() == 35u; }));
}

// Truncation, replacement under the same name, removal and a bad line while
// shown: the picture follows what can be read, a failure keeps the last
// picture and is reported once until an update succeeds.
TEST_F(GraphicTest, FollowingThroughChangesAndFailures) {
  const QString path = file("run.dat", recordLines(40));
  g.OpenFile(path);
  g.show();
  QApplication::processEvents();

  ASSERT_TRUE(writeFile(path, recordLines(5, 12 * 3600)));  // truncated
  g.followFile();
  EXPECT_TRUE(samePoints(g.Points, completeLoad(path)));
  EXPECT_EQ(g.Points.size(), 5u);

  const QString other = file("other.dat", recordLines(7, 13 * 3600));
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QFile::rename(other, path));  // replaced by another file of the name
  g.followFile();
  EXPECT_EQ(g.Points.size(), 7u);
  EXPECT_TRUE(samePoints(g.Points, completeLoad(path)));
  // The check once a second watches the new file.
  ASSERT_TRUE(waitUntil([&] { return g.watchedFiles() == QStringList{path}; }));

  const std::vector<TMyPoint> shown = g.Points;
  ASSERT_TRUE(QFile::remove(path));
  g.followFile();
  g.followFile();
  EXPECT_EQ(op.errors, QStringList{"File not found"});
  EXPECT_TRUE(samePoints(g.Points, shown));
  ASSERT_TRUE(writeFile(path, recordLines(9, 14 * 3600)));
  g.followFile();
  EXPECT_EQ(g.Points.size(), 9u);
  EXPECT_EQ(op.errors.size(), 1);

  ASSERT_TRUE(appendTo(path, "14 00 xx 70.0\r\n"));
  g.followFile();
  ASSERT_TRUE(appendTo(path, recordLines(2)));
  g.followFile();
  EXPECT_EQ(op.errors, (QStringList{"File not found", "Invalid numeric format in " + path +
                                                         ", line 10: the second should be a whole number, not \"xx\" "
                                                         "(a record is hours, minutes, seconds and a temperature)"}));
  EXPECT_EQ(g.Points.size(), 9u);
  ASSERT_TRUE(writeFile(path, recordLines(12)));  // rewritten: following resumes
  g.followFile();
  EXPECT_EQ(g.Points.size(), 12u);
  EXPECT_EQ(op.errors.size(), 2);
  EXPECT_FALSE(g.loading());
}

// An update that falls due while a load runs is skipped without a word.
TEST_F(GraphicTest, UpdateDuringALoadIsSkipped) {
  const QString path = file("long.dat", recordLines(150000));
  g.OpenFile(file("short.dat", recordLines(3)));
  g.show();
  QApplication::processEvents();
  g.FileName = path;
  g.setProgressDelayMs(0);
  std::size_t during = 0;
  QTimer::singleShot(0, &g, [&] {
    g.followFile();
    during = g.Points.size();
  });
  g.LoadFile();
  EXPECT_EQ(during, 3u);
  EXPECT_TRUE(op.errors.isEmpty());
  EXPECT_EQ(g.Points.size(), 9375u);
}

// The mouse reads out the nearest point in a tooltip; the page printed
// carries no read-out.
TEST_F(GraphicTest, MouseReadsOutThePointButPrintDoesNot) {
  const QString path = file("run.dat", record(10, 0, 0, 70.0) + record(10, 20, 5, 72.25) + record(10, 40, 9, 75.0));
  g.OpenFile(path);
  EXPECT_TRUE(g.readoutAt(QPoint(10, 10)).isEmpty());  // nothing painted yet
  g.show();
  g.chartArea()->grab();
  EXPECT_EQ(g.readoutAt(QPoint(0, 0)), QString::fromUtf8("10:00:00   70.0 \xC2\xB0" "C"));
  EXPECT_EQ(g.readoutAt(QPoint(g.chartArea()->width(), 0)), QString::fromUtf8("10:40:09   75.0 \xC2\xB0" "C"));
  const QPoint middle(g.chartArea()->width() / 2, g.chartArea()->height() / 2);
  QMouseEvent move(QEvent::MouseMove, QPointF(middle), QPointF(g.chartArea()->mapToGlobal(middle)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(g.chartArea(), &move);
  EXPECT_EQ(QToolTip::text(), g.readoutAt(middle));
  EXPECT_TRUE(QToolTip::text().startsWith("10:20:05")) << QToolTip::text().toStdString();

  const std::optional<QString> text = printedText();
  if (!text) GTEST_SKIP() << "poppler-utils not installed: page text not checked";
  EXPECT_TRUE(text->contains("Pasteurization process")) << text->toStdString();
  EXPECT_FALSE(text->contains("10:20:05")) << text->toStdString();
}

// In °F the caption, the scale and the read-out change, on screen and on
// paper; the printed page is still the chart of the file's °C.
TEST_F(GraphicTest, FahrenheitCaptionScaleAndReadOut) {
  g.setTemperatureUnit(temperature::Unit::Fahrenheit);
  const QString path = file("run.dat", record(10, 0, 0, 70.0) + record(10, 40, 9, 75.0));
  g.OpenFile(path);
  EXPECT_EQ(g.YAxisLabel, QString::fromUtf8("Temperature, °F"));
  g.show();
  g.chartArea()->grab();
  EXPECT_EQ(g.readoutAt(QPoint(0, 0)), QString::fromUtf8("10:00:00   158.0 °F"));
  // Set back while the file is shown: the caption follows at once.
  g.setTemperatureUnit(temperature::Unit::Celsius);
  EXPECT_EQ(g.YAxisLabel, QString::fromUtf8("Temperature, °C"));
  EXPECT_EQ(g.readoutAt(QPoint(0, 0)), QString::fromUtf8("10:00:00   70.0 °C"));
  g.setTemperatureUnit(temperature::Unit::Fahrenheit);

  const std::optional<QString> text = printedText();
  if (!text) GTEST_SKIP() << "poppler-utils not installed: page text not checked";
  for (const char* s : {"212", "32", "Temperature, °F"})
    EXPECT_TRUE(text->contains(QString::fromUtf8(s))) << s << "\n" << text->toStdString();
  EXPECT_FALSE(text->contains(QStringLiteral("100"))) << text->toStdString();
}

// A picture of the window for a real run, kept with the build for review.
TEST_F(GraphicTest, WindowShowsTheChart) {
  g.OpenFile(file("run.dat", pasteurizationRun()));
  g.show();
  QApplication::processEvents();
  const QImage shot = g.grab().toImage();
  const QString out = QStringLiteral(CHART_ARTEFACT_DIR "/chart_window.png");
  QDir().mkpath(QFileInfo(out).path());
  EXPECT_TRUE(shot.save(out));
  const QImage area = g.chartArea()->grab().toImage();
  int dark = 0, white = 0;
  for (int y = 0; y < area.height(); ++y)
    for (int x = 0; x < area.width(); ++x) {
      const int v = qGray(area.pixel(x, y));
      dark += v < 100;
      white += v > 250;
    }
  EXPECT_GT(dark, 1000);
  EXPECT_GT(white, area.width() * area.height() / 2);
  // An empty list leaves the area white.
  g.Points.clear();
  const QImage blank = g.chartArea()->grab().toImage();
  for (int y = 0; y < blank.height(); y += 7)
    for (int x = 0; x < blank.width(); x += 7) ASSERT_EQ(blank.pixel(x, y), qRgb(255, 255, 255));
}

// Character cells as the styles ask, and text widths as the layout means
// them, in the same proportion on screen and on paper: the title's 33
// characters about 330 units (10 a character); the caption's capitals and
// degree sign make it 133 (its advances in Times New Roman, 6.68 em, where
// an average of 8 units is 19.9 units an em).
TEST(PainterCanvas, TextsHaveTheLayoutsCellsAndWidths) {
  QImage screen(10, 10, QImage::Format_RGB32);
  QImage paper(10, 10, QImage::Format_RGB32);
  paper.setDotsPerMeterX(11811);  // 300 dpi
  paper.setDotsPerMeterY(11811);
  const QString title = QStringLiteral("Pasteurization process on 3/15/97");  // 33 characters
  const QString caption = QStringLiteral("Temperature, \u00B0C");
  qreal titleW[2], captionW[2];
  for (const auto& [device, S] : {std::pair{&screen, 1}, std::pair{&paper, 3}}) {
    SCOPED_TRACE(S == 1 ? "screen" : "paper");
    for (const auto& [cell, width] : {std::pair{24 * S, 10 * S}, std::pair{20 * S, 8 * S}})
      EXPECT_EQ(QFontMetrics(PainterCanvas::chartFont(device, cell, width), device).height(), cell);
    const int k = S == 1 ? 0 : 1;
    titleW[k] = QFontMetricsF(PainterCanvas::chartFont(device, 24 * S, 10 * S), device).horizontalAdvance(title) / S;
    captionW[k] = QFontMetricsF(PainterCanvas::chartFont(device, 20 * S, 8 * S), device).horizontalAdvance(caption) / S;
    EXPECT_NEAR(titleW[k], 330.0, 330.0 * 0.06);
    EXPECT_NEAR(captionW[k], 133.0, 133.0 * 0.04);
  }
  EXPECT_NEAR(titleW[1] / titleW[0], 1.0, 0.03);
  EXPECT_NEAR(captionW[1] / captionW[0], 1.0, 0.03);
}

// Ink bounding box of everything not white.
QRect inkBox(const QImage& img) {
  QRect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 200) box |= QRect(x, y, 1, 1);
  return box;
}

// A text's cell starts at the given point; the turned caption runs upward
// from it with the tops of its letters to the left.
TEST(PainterCanvas, TextCellsStartAtThePoint) {
  for (const ChartStyle style : {ChartStyle::Label, ChartStyle::VerticalCaption}) {
    QImage img(400, 400, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    PainterCanvas c(p);
    c.selectStyle(style, 1);
    const QString s = QStringLiteral("Temperature");
    const int w = c.textWidth(s), h = c.textHeight(s);
    c.text(100, 200, s);
    p.end();
    const QRect ink = inkBox(img);
    const QRect cell = style == ChartStyle::Label ? QRect(100, 200, w, h) : QRect(100, 200 - w, h, w);
    SCOPED_TRACE(style == ChartStyle::Label ? "label" : "vertical");
    EXPECT_TRUE(cell.adjusted(-1, -1, 1, 1).contains(ink)) << ink.x() << "," << ink.y() << " " << ink.width()
                                                           << "x" << ink.height();
    // Letters fill most of the cell along the text.
    EXPECT_GT(style == ChartStyle::Label ? ink.width() : ink.height(), w * 8 / 10);
    if (style == ChartStyle::VerticalCaption) {
      // "T" is at the bottom: the lowest ink rows are the T's bar at the left.
      EXPECT_LT(ink.left(), 100 + h / 3);
    }
  }
}

}  // namespace
