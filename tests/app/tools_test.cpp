// The main window's added commands: the Recent menu over the recent files'
// list, and Help > Operator's guide with the desktop's viewer.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QUrl>

#include "app/guide.h"
#include "app/program.h"
#include "app/shell.h"
#include "chartwindow/view.h"
#include "config/recentfiles.h"
#include "support/fakecomm.h"
#include "support/files.h"
#include "support/manualclock.h"
#include "support/records.h"
#include "support/scriptedoperator.h"

namespace {

TEST(RecentFiles, KeepsTheLastFiveNewestFirstAndTellsWhatIsGone) {
  QTemporaryDir dir;
  config::RecentFiles recent(config::RecentFiles::pathIn(dir.filePath(QStringLiteral("state"))));
  EXPECT_TRUE(recent.entries().empty());
  QStringList files;
  for (int i = 0; i < 7; ++i) {
    files << dir.filePath(QStringLiteral("f%1.dat").arg(i));
    writeFile(files.back(), recordLines(1));
    ASSERT_TRUE(recent.add(files.back()));
  }
  ASSERT_TRUE(recent.add(files[4]));  // shown again: first, not twice
  std::vector<config::RecentFiles::Entry> e = recent.entries();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].path, files[4]);
  EXPECT_EQ(e[1].path, files[6]);
  EXPECT_EQ(e[4].path, files[2]);
  QFile::remove(files[6]);
  e = recent.entries();
  EXPECT_TRUE(e[1].gone);
  EXPECT_FALSE(e[0].gone);
  // A relative name is kept absolute; lines that are no absolute path are passed over.
  writeFile(config::RecentFiles::pathIn(dir.filePath(QStringLiteral("state"))),
            "relative.dat\n\n" + QFile::encodeName(files[3]) + "\n" + QByteArray(300, 'x').prepend('/') + "\n");
  e = recent.entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].path, files[3]);
  // A list that cannot be written says why and changes nothing else.
  config::RecentFiles blocked(dir.filePath(QStringLiteral("f0.dat/recent-files")));
  QString why;
  EXPECT_FALSE(blocked.add(files[0], &why));
  EXPECT_FALSE(why.isEmpty());
}

TEST(Guide, OpensTheBuiltGuideOrSaysWhyNot) {
  // The build made the HTML beside the program.
  const QString programDir = QFileInfo(qEnvironmentVariable("CALVOR_BIN")).absolutePath();
  const QString built = guide::findGuide(programDir);
  ASSERT_TRUE(built.endsWith(QStringLiteral("/doc/operator-guide.html")) || built.endsWith(QStringLiteral(".md")))
      << built.toStdString();
  QUrl opened;
  EXPECT_EQ(guide::openGuide(programDir, [&](const QUrl& u) { return opened = u, true; }), QString());
  EXPECT_EQ(opened, QUrl::fromLocalFile(built));
  // No viewer on the desktop: where the file is, to open it by hand.
  const QString none = guide::openGuide(programDir, [](const QUrl&) { return false; });
  EXPECT_TRUE(none.contains(QStringLiteral("cannot be shown"))) << none.toStdString();
  EXPECT_TRUE(none.contains(built));
  // Installed: ../share/doc/calvor from the program's folder.
  QTemporaryDir root;
  QDir().mkpath(root.filePath(QStringLiteral("bin")));
  EXPECT_TRUE(guide::findGuide(root.filePath(QStringLiteral("bin"))).isEmpty());
  EXPECT_TRUE(guide::openGuide(root.filePath(QStringLiteral("bin")), [](const QUrl&) { return true; })
                  .contains(QStringLiteral("not installed")));
  QDir().mkpath(root.filePath(QStringLiteral("share/doc/calvor")));
  writeFile(root.filePath(QStringLiteral("share/doc/calvor/operator-guide.html")), "<html></html>");
  EXPECT_EQ(guide::findGuide(root.filePath(QStringLiteral("bin"))),
            QFileInfo(root.filePath(QStringLiteral("share/doc/calvor/operator-guide.html"))).canonicalFilePath());
}

TEST(MainWindowTools, RecentMenuListsTheShownFilesAndTheGuideIsUnderHelp) {
  QTemporaryDir dir;
  const QString config = dir.filePath(QStringLiteral("calvor.cfg"));
  writeFile(config, QStringLiteral("COM=COM1\r\nSAMPLE_TIME=5\r\nWORK_DIR=%1\r\nAUTO_FILE=YES\r\n").arg(dir.path()).toUtf8());
  ManualClock clock{0};
  FakeComm comm;
  ScriptedOperator op;
  ProgramSetup setup{clock, comm, config, {}, {}, &op};
  setup.stateFolder = dir.filePath(QStringLiteral("state"));
  auto program = CreateProgram(setup);
  TMainForm& main = *program->mainForm;
  EXPECT_EQ(main.menuHelp->actions(), (QList<QAction*>{main.menuAbout, main.menuGuide}));
  EXPECT_EQ(main.menuGuide->shortcut(), QKeySequence(QKeySequence::HelpContents));
  QUrl opened;
  main.setUrlOpener([&](const QUrl& u) { return opened = u, true; });

  const QString a = dir.filePath(QStringLiteral("a.dat")), b = dir.filePath(QStringLiteral("b.dat"));
  writeFile(a, recordLines(3));
  writeFile(b, recordLines(3));
  main.showChart(a);
  main.showChart(b);
  main.showChart(dir.filePath(QStringLiteral("none.dat")));  // not shown: not listed
  auto items = [&] {
    emit main.menuRecent->aboutToShow();
    QStringList out;
    for (QAction* x : main.menuRecent->actions()) out << (x->isEnabled() ? "" : "-") + x->text();
    return out;
  };
  EXPECT_EQ(items(), (QStringList{"&1 " + b, "&2 " + a}));
  QFile::remove(a);
  EXPECT_EQ(items(), (QStringList{"&1 " + b, "-&2 " + a + " (gone)"}));
  // Choosing an entry shows it in the chart window.
  writeFile(a, recordLines(4));
  items();
  main.menuRecent->actions().at(1)->trigger();
  EXPECT_EQ(program->graphic->FileName, a);
  EXPECT_EQ(program->graphic->Points.size(), 4u);
  EXPECT_EQ(items().first(), "&1 " + a);

  // F1 in the chart window asks the main window for the guide.
  emit program->graphic->guideRequested();
  if (guide::findGuide(QCoreApplication::applicationDirPath()).isEmpty()) {
    ASSERT_FALSE(op.asked.empty());
    EXPECT_TRUE(op.asked.back().text.contains(QStringLiteral("not installed")));
  } else {
    EXPECT_FALSE(opened.isEmpty());
  }
}

}  // namespace
