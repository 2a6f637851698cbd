// The chart window with a run log: the file ID line, Save as PDF (pages,
// paper size and letter size checked with poppler-utils) and Verify.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "chart/recordmarks.h"
#include "chartwindow/view.h"
#include "records/keys.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/recording.h"
#include "support/scriptedoperator.h"
#include "support/tools.h"

namespace {

bool havepoppler() { return !tool("pdfinfo").isEmpty() && !tool("pdftotext").isEmpty(); }

// Gives -1 when the output has no such line, which no expected page count can match.
int pagesOf(const QString& pdf) {
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(run(tool("pdfinfo"), {pdf}));
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The height in points of the first word `word` on page 1.
double wordHeight(const QString& pdf, const QString& word) {
  // With -bbox pdftotext writes each word with its box, here for page 1 only and to standard
  // output. The pattern captures yMin and yMax, so a box from 40.0 to 57.0 gives 17.
  const QString html = run(tool("pdftotext"), {"-bbox", "-f", "1", "-l", "1", pdf, "-"});
  const QRegularExpression re(QStringLiteral("<word xMin=\"[\\d.]+\" yMin=\"([\\d.]+)\" xMax=\"[\\d.]+\" "
                                             "yMax=\"([\\d.]+)\">%1</word>")
                                  .arg(QRegularExpression::escape(word)));
  const QRegularExpressionMatch m = re.match(html);
  // A word that is not found gives -1, which fails a lower limit instead of passing unnoticed.
  return m.hasMatch() ? m.captured(2).toDouble() - m.captured(1).toDouble() : -1;
}

// Hidden actions stay in the menu bar's list, so they are left out here. The texts keep their &
// marks.
QStringList visibleMenu(const TGraphic& g) {
  QStringList bar;
  for (QAction* a : g.menuBar()->actions())
    if (a->isVisible()) bar << a->text();
  return bar;
}

class RecordWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Heating, a hold of 63.0 °C for 5 min with a link loss in it, cooling.
    heatHoldCool(rec);
    data = dir.filePath(QStringLiteral("261222a.dat"));
    writeFile(data, rec.data);
    writeFile(records::logNameFor(data), rec.log);
    oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    // This installation trusts the recording's key, so Verify vouches for its ID.
    const QString folder = records::defaultKeyFolder();
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/trusted-keys"), records::publicKeyLine(rec.key()->publicKey(), "recorder") + "\n",
              0644);
  }
  void TearDown() override {
    if (oldConfig.isNull())
      qunsetenv("XDG_CONFIG_HOME");
    else
      qputenv("XDG_CONFIG_HOME", oldConfig);
  }

  QTemporaryDir dir;
  Recording rec;
  QString data;
  QByteArray oldConfig;
  // Must stay before the window, which is built with a reference to it; in this order it also
  // outlives the window.
  ScriptedOperator op;
  TGraphic g{op};
};

TEST_F(RecordWindow, ShowsTheFileIdAndSavesThePrintedPagesAsPdf) {
  g.OpenFile(data);
  ASSERT_TRUE(g.record());
  const QString id = g.record()->verified().fileId;
  ASSERT_FALSE(id.isEmpty());
  EXPECT_TRUE(g.recordLine()->text().contains(id));
  EXPECT_TRUE(g.recordLine()->text().contains(QStringLiteral("Verify")));
  EXPECT_TRUE(g.menuSavePdf->isVisible());
  EXPECT_TRUE(g.menuVerify->isVisible());

  const QString pdf = dir.filePath(QStringLiteral("saved.pdf"));
  op.pdfFiles = {pdf};
  g.FormActivate();
  g.menuSavePdfClick();
  EXPECT_EQ(op.pdfSuggestions, QStringList{dir.filePath(QStringLiteral("261222a.pdf"))});
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join('|').toStdString();
  ASSERT_GT(QFileInfo(pdf).size(), 0);

  // Printing gives the same pages.
  const QString printed = dir.filePath(QStringLiteral("printed.pdf"));
  g.printer().setOutputFormat(QPrinter::PdfFormat);
  g.printer().setOutputFileName(printed);
  g.menuPrintClick();
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join('|').toStdString();

  // The pages and the window, kept with the build for review.
  const QString artefacts = QStringLiteral(CHART_ARTEFACT_DIR);
  QDir().mkpath(artefacts);
  QFile::remove(artefacts + QStringLiteral("/record_pages.pdf"));
  QFile::copy(pdf, artefacts + QStringLiteral("/record_pages.pdf"));
  g.show();
  QApplication::processEvents();
  EXPECT_TRUE(g.grab().toImage().save(artefacts + QStringLiteral("/record_window.png")));
  EXPECT_TRUE(g.recordLine()->isVisible());

  if (!havepoppler()) GTEST_SKIP() << "poppler-utils not installed: pages not checked";
  for (const QString& file : {pdf, printed}) {
    SCOPED_TRACE(file.toStdString());
    EXPECT_EQ(pagesOf(file), 2);
    EXPECT_TRUE(run(tool("pdfinfo"), {file}).contains(QStringLiteral("842 x 595")));  // A4 landscape
    const QString text = run(tool("pdftotext"), {file, "-"});
    EXPECT_TRUE(text.contains(QStringLiteral("page 2 of 2"))) << text.toStdString();
    EXPECT_TRUE(text.contains(id));
    EXPECT_TRUE(text.contains(QStringLiteral("Reviewed by / date")));
    // The title's letters are 72 dots of 300 dpi (17 pt), not a quarter of that.
    EXPECT_GT(wordHeight(file, QStringLiteral("Pasteurization")), 12.0);
  }
}

TEST_F(RecordWindow, AFileWithoutALogSavesTheSinglePageAndFailuresAreReported) {
  // Shown first with its log, then refreshed without: the window is as it
  // always was, its whole client area the chart's.
  g.show();
  QApplication::processEvents();
  const QSize whole = g.chartArea()->size();
  g.OpenFile(data);
  QApplication::processEvents();
  EXPECT_LT(g.chartArea()->height(), whole.height());
  QFile::remove(records::logNameFor(data));
  g.menuRefreshClick();
  QApplication::processEvents();
  EXPECT_FALSE(g.record());
  EXPECT_FALSE(g.recordLine()->isVisibleTo(&g));
  EXPECT_EQ(g.chartArea()->size(), whole);
  const QString pdf = dir.filePath(QStringLiteral("single.pdf"));
  op.pdfFiles = {dir.filePath(QStringLiteral("no/such/folder/x.pdf")), pdf, QString()};
  g.menuSavePdfClick();
  ASSERT_EQ(op.errors.size(), 1);
  EXPECT_EQ(op.errors[0], QStringLiteral("Saving failed: the file %1 cannot be written: No such file or directory")
                             .arg(dir.filePath(QStringLiteral("no/such/folder/x.pdf"))));
  g.menuSavePdfClick();
  g.menuSavePdfClick();  // cancelled: nothing written, nothing said
  EXPECT_EQ(op.errors.size(), 1);
  if (!havepoppler()) GTEST_SKIP() << "poppler-utils not installed: pages not checked";
  EXPECT_EQ(pagesOf(pdf), 1);
}

// Opened by a name relative to the program's folder (calvor data/x.dat),
// the file's own folder is proposed, once.
TEST_F(RecordWindow, SaveAsPdfProposesTheFilesFolderForARelativeName) {
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("data")));
  ASSERT_TRUE(QFile::copy(data, dir.filePath(QStringLiteral("data/270104a.dat"))));
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  g.OpenFile(QStringLiteral("data/270104a.dat"));
  op.pdfFiles = {QString()};
  g.menuSavePdfClick();
  QDir::setCurrent(before);
  EXPECT_EQ(op.pdfSuggestions, QStringList{QDir(dir.path()).absoluteFilePath(QStringLiteral("data/270104a.pdf"))});
}

TEST_F(RecordWindow, VerifyReportsTheOutcomeSentence) {
  // This installation trusts the recording's key.
  const QString folder = records::defaultKeyFolder();
  ASSERT_TRUE(QDir().mkpath(folder));
  writeFile(folder + QStringLiteral("/trusted-keys"), records::publicKeyLine(rec.key()->publicKey(), "recorder") + "\n",
            0644);
  g.OpenFile(data);
  g.menuVerifyClick();
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].kind, BoxKind::Information);
  EXPECT_TRUE(op.asked[0].text.startsWith(QStringLiteral("Unchanged since recorded"))) << op.asked[0].text.toStdString();
  EXPECT_TRUE(op.asked[0].text.contains(g.record()->verified().fileId));

  // A temperature changed in an editor.
  QByteArray edited = rec.data;
  edited[edited.indexOf('.') - 1] = '9';
  writeFile(data, edited);
  g.menuVerifyClick();
  ASSERT_EQ(op.asked.size(), 2u);
  EXPECT_EQ(op.asked[1].kind, BoxKind::Warning);
  EXPECT_TRUE(op.asked[1].text.startsWith(QStringLiteral("Changed"))) << op.asked[1].text.toStdString();
  EXPECT_TRUE(op.errors.isEmpty());
}

// Files past the in-call size (here every file) are verified off the GUI
// thread: the click returns at once with the window saying what it does, a
// second click meanwhile starts nothing, and the same sentences come once
// the reading is in.
TEST_F(RecordWindow, VerifyOfLongFilesSaysTheOutcomeOnceItIsIn) {
  g.setReadInCallBytes(0);
  g.OpenFile(data);
  g.show();
  ASSERT_TRUE(waitUntil([&] { return g.record() != nullptr; }));
  g.menuVerifyClick();
  g.menuVerifyClick();
  EXPECT_TRUE(op.asked.empty()) << "said before the reading is in";
  EXPECT_EQ(g.statusBar()->currentMessage(), QStringLiteral("Verifying 261222a.dat and its log ..."));
  ASSERT_TRUE(waitUntil([&] { return !op.asked.empty(); }));
  runFor(100);
  ASSERT_EQ(op.asked.size(), 1u) << "one click meanwhile, one outcome";
  EXPECT_EQ(op.asked[0].kind, BoxKind::Information);
  EXPECT_TRUE(op.asked[0].text.startsWith(QStringLiteral("Unchanged since recorded"))) << op.asked[0].text.toStdString();
  EXPECT_TRUE(g.statusBar()->currentMessage().isEmpty());
  EXPECT_TRUE(g.recordLine()->isVisible());

  QByteArray edited = rec.data;
  edited[edited.indexOf('.') - 1] = '9';
  writeFile(data, edited);
  g.menuVerifyClick();
  ASSERT_TRUE(waitUntil([&] { return op.asked.size() == 2; }));
  EXPECT_EQ(op.asked[1].kind, BoxKind::Warning);
  EXPECT_TRUE(op.asked[1].text.startsWith(QStringLiteral("Changed"))) << op.asked[1].text.toStdString();
}

TEST_F(RecordWindow, BatchIsOfferedOnlyWithALogAndItsEntryShowsAtOnce) {
  g.OpenFile(data);
  EXPECT_EQ(visibleMenu(g), (QStringList{"&Print", "Save as P&DF...", "Printer &Setup ...", "&Refresh", "&Verify",
                                         "&Batch...", "&Close", "&View", "E&xport CSV..."}));
  // The program answers the request by appending the entry, as here.
  QStringList requested;
  QObject::connect(&g, &TGraphic::batchRequested, &g, [&](const QString& file) {
    requested << file;
    records::BatchEntry b;
    b.id = QStringLiteral("B2");
    b.corrects = QStringLiteral("B1");
    b.product = QStringLiteral("vat milk");
    b.holdTemperature = 63.0;
    b.holdSeconds = 300;
    rec.event(b);
    writeFile(records::logNameFor(data), rec.log);
  });
  const std::size_t marks = g.record()->marked.size();
  g.menuBatch->trigger();
  EXPECT_EQ(requested, QStringList{data});
  ASSERT_TRUE(g.record());
  EXPECT_EQ(g.record()->marked.size(), marks + 1);
  // The batch entry, and the seal it was written with, which made it count.
  const auto& entries = g.record()->events().entries;
  ASSERT_FALSE(entries.empty());
  EXPECT_TRUE(std::holds_alternative<records::BatchEntry>(entries.back().payload));
  EXPECT_TRUE(records::countingNote(g.record()->verified(), entries.back().line).isEmpty());

  // Without a log the window keeps its menus, and Batch does nothing.
  QFile::remove(records::logNameFor(data));
  g.menuRefreshClick();
  EXPECT_EQ(visibleMenu(g), (QStringList{"&Print", "Save as P&DF...", "Printer &Setup ...", "&Refresh", "&Verify",
                                         "&Close", "&View", "E&xport CSV..."}));
  g.menuBatchClick();
  EXPECT_EQ(requested.size(), 1);
}

}  // namespace
