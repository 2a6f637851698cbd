// The chart window follows the shown file's run log as it follows the file:
// a log that appears later, batch entries and link events appended to it,
// its failures said once per episode while the data file is still followed,
// and no work while hidden.
#include <gtest/gtest.h>

#include <QEvent>
#include <QFile>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>

#include "chart/recordmarks.h"
#include "chartwindow/view.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/recording.h"
#include "support/scriptedoperator.h"

namespace {

bool appendFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(bytes) == bytes.size();
}

// The letters of the marks the record puts on the time axis, in log order.
QString markLetters(const chart::ChartRecord* r) {
  QString s;
  if (r)
    for (std::size_t i : r->marked) s += *chart::markLetter(r->events().entries[i].payload);
  return s;
}

class LiveLogWindow : public ::testing::Test {
 protected:
  // Writes what the recording added since the last call to the two files.
  void flush() {
    ASSERT_TRUE(appendFile(data, rec.data.mid(readFile(data).size())));
    ASSERT_TRUE(appendFile(log, rec.log.mid(logAt)));
    logAt = rec.log.size();
  }

  QTemporaryDir dir;
  QString data = dir.filePath(QStringLiteral("run.dat"));
  QString log = data + QStringLiteral(".log");
  Recording rec;
  qsizetype logAt = 0;  // of rec.log, written to the file
  ScriptedOperator op;
  TGraphic g{op};
};

TEST_F(LiveLogWindow, MarksAppearWithoutRefreshAndFailuresAreSaidOncePerEpisode) {
  rec.begin(10);
  for (int i = 0; i < 5; ++i) rec.record(64.0f);
  ASSERT_TRUE(writeFile(data, rec.data));
  g.OpenFile(data);
  g.show();
  EXPECT_EQ(g.record(), nullptr);
  EXPECT_EQ(g.watchedFiles(), QStringList{data});

  // The log appears: the once-a-second check finds it and watches it.
  ASSERT_TRUE(writeFile(log, rec.log));
  logAt = rec.log.size();
  ASSERT_TRUE(waitUntil([&] { return g.record() != nullptr; }));
  EXPECT_EQ(markLetters(g.record()), QStringLiteral("S"));
  ASSERT_TRUE(waitUntil([&] { return g.watchedFiles().size() == 2; }));
  EXPECT_TRUE(g.watchedFiles().contains(log));

  records::BatchEntry b;
  b.id = QStringLiteral("B1");
  b.product = QStringLiteral("vat milk");
  b.holdTemperature = 63.0;
  b.holdSeconds = 30;
  rec.event(b);
  for (int i = 0; i < 4; ++i) rec.record(65.0f);
  flush();
  ASSERT_TRUE(waitUntil([&] { return markLetters(g.record()) == QStringLiteral("SD"); })) << markLetters(g.record()).toStdString();
  ASSERT_TRUE(waitUntil([&] { return g.record()->hold().met; })) << g.record()->hold().statement.toStdString();
  EXPECT_EQ(g.record()->reading.records, 9);
  rec.event(records::LinkLost{QStringLiteral("no answer for 3 s")});
  flush();
  ASSERT_TRUE(waitUntil([&] { return markLetters(g.record()) == QStringLiteral("SDL"); }));
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();

  // The log moved away: the window reads on through the descriptor it
  // opened, the marks stay, the data file is still followed.
  ASSERT_TRUE(QFile::rename(log, dir.filePath(QStringLiteral("aside"))));
  rec.record(66.0f);
  ASSERT_TRUE(appendFile(data, rec.data.mid(readFile(data).size())));
  g.followFile();
  g.followFile();
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();
  EXPECT_EQ(markLetters(g.record()), QStringLiteral("SDL"));
  EXPECT_EQ(g.Points.size(), 10u);
  ASSERT_TRUE(QFile::rename(dir.filePath(QStringLiteral("aside")), log));
  rec.event(records::LinkBack{});
  flush();
  g.followFile();
  EXPECT_EQ(markLetters(g.record()), QStringLiteral("SDLR"));
  EXPECT_EQ(g.record()->reading.records, 10);
  // Removed, and another file under its name: that one is read.
  ASSERT_TRUE(QFile::remove(log));
  g.followFile();
  ASSERT_TRUE(writeFile(log, rec.log));
  g.followFile();
  EXPECT_EQ(markLetters(g.record()), QStringLiteral("SDLR"));
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();

  // Lines the log must skip: said once; what was read stays and grows.
  ASSERT_TRUE(appendFile(log, "junk that is no entry\n"));
  g.followFile();
  ASSERT_TRUE(appendFile(log, "more junk\n"));
  rec.stop();
  flush();
  g.followFile();
  ASSERT_EQ(op.errors.size(), 1);
  EXPECT_TRUE(op.errors[0].contains(QStringLiteral("only in part"))) << op.errors[0].toStdString();
  EXPECT_EQ(markLetters(g.record()), QStringLiteral("SDLRE"));
  EXPECT_TRUE(g.recordLine()->text().contains(QStringLiteral("only in part")));

  // Hidden, the window does no work; shown again, it catches up.
  g.hide();
  EXPECT_TRUE(g.watchedFiles().isEmpty());
  rec.startRun(10, true);
  flush();
  g.followFile();
  EXPECT_EQ(markLetters(g.record()), QStringLiteral("SDLRE"));
  g.show();
  ASSERT_TRUE(waitUntil([&] { return markLetters(g.record()) == QStringLiteral("SDLRES"); }));
  EXPECT_EQ(op.errors.size(), 1);
}

// A burst of appends to the file and its log, fifty reports within what the
// pacing's clock counts as one second, is followed at its first report and
// then once more when the second is over, with all that was appended: two
// repaints, not fifty.
TEST_F(LiveLogWindow, ABurstOfAppendsRepaintsOnceASecond) {
  qint64 now = 0;
  g.setFollowClock([&] { return now; });
  rec.begin(10);
  rec.record(64.0f);
  flush();
  g.OpenFile(data);
  g.show();
  ASSERT_TRUE(waitUntil([&] { return g.watchedFiles().size() == 2; }));
  ASSERT_NE(g.record(), nullptr);
  auto* watcher = g.findChild<QFileSystemWatcher*>();
  ASSERT_NE(watcher, nullptr);
  int reports = 0;
  QObject::connect(watcher, &QFileSystemWatcher::fileChanged, &g, [&] { ++reports; });
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      paints += e->type() == QEvent::Paint;
      return false;
    }
  } counter;
  runFor(50);  // the window's first paints
  g.chartArea()->installEventFilter(&counter);

  now = 5000;  // a quiet second since the window caught up when shown
  for (int i = 0; i < 25; ++i) {
    rec.record(65.0f);
    flush();
    ASSERT_TRUE(waitUntil([&] { return reports >= 2 * (i + 1); })) << "report " << reports;
  }
  runFor(20);
  EXPECT_EQ(counter.paints, 1);
  EXPECT_LT(g.Points.size(), 26u);  // the rest is held

  now = 6000;
  ASSERT_TRUE(waitUntil([&] { return g.Points.size() == 26u; }));
  ASSERT_TRUE(waitUntil([&] { return counter.paints == 2; }));
  EXPECT_EQ(g.record()->reading.records, 26);
  runFor(50);
  EXPECT_EQ(counter.paints, 2);
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(QStringLiteral("; ")).toStdString();
}

// The followed file gone, the run went on in a new one (its log says so in
// a continued-in entry): the window follows the new file and says so. A file
// whose run had gone on elsewhere before it was opened stays shown.
TEST_F(LiveLogWindow, ARunThatGoesOnInANewFileIsFollowedThere) {
  rec.begin(10);
  for (int i = 0; i < 3; ++i) rec.record(64.0f);
  flush();
  g.OpenFile(data);
  g.show();
  ASSERT_NE(g.record(), nullptr);
  const QString next = dir.filePath(QStringLiteral("run2.dat"));
  Recording other;
  other.fileName = QStringLiteral("run2.dat");
  other.begin(10);
  other.record(65.0f);
  ASSERT_TRUE(writeFile(next, other.data));
  ASSERT_TRUE(writeFile(next + QStringLiteral(".log"), other.log));
  rec.event(records::ContinuedIn{QStringLiteral("run2.dat"), QStringLiteral("File not found")});
  rec.log += rec.sealer->seal(rec.now);
  flush();
  ASSERT_TRUE(QFile::remove(data));
  g.followFile();
  EXPECT_EQ(g.FileName, next);
  EXPECT_EQ(g.Points.size(), 1u);
  EXPECT_TRUE(g.statusBar()->currentMessage().startsWith(QStringLiteral("The run went on in run2.dat")))
      << g.statusBar()->currentMessage().toStdString();
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();

  // Opened afterwards, the old file is shown as it is.
  ASSERT_TRUE(writeFile(data, rec.data));
  g.OpenFile(data);
  g.followFile();
  EXPECT_EQ(g.FileName, data);
}

}  // namespace
