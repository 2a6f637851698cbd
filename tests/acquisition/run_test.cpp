/*
 * Drives the start, stop and closing of a run against a fake port, a hand-set clock and a scripted
 * operator, with real data files in a temporary folder. The fixture joins these in one Station;
 * the tests start a run, feed it replies tick by tick, and then look at the port's counters, the
 * view and the files on disk. Start opens the port before it settles the data file, so a run that
 * fails over its file must close the port again. The operator's answers have to be queued before
 * the call that asks for them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "acquisition/datafile.h"
#include "acquisition/run.h"
#include "acquisition/sampling.h"
#include "base/ioerror.h"
#include "controller/codec.h"
#include "support/fakecomm.h"
#include "support/manualclock.h"
#include "support/recordingview.h"
#include "support/replies.h"
#include "support/scriptedoperator.h"

using namespace acquisition;
using namespace controller;

namespace {

constexpr qint64 kHour = 3600000;
const QDate kDay(1997, 3, 15);

// The 62 names are 26 with a single letter, then z followed by a digit (10), then z followed by a
// letter (26). Hence index 26 is z0, index 36 is za and index 61 is zz.
TEST(AutoDataFileNames, NamesOfOneDay) {
  const QStringList root = AutoDataFileNames(QStringLiteral("/"), kDay);
  ASSERT_EQ(root.size(), 62);
  EXPECT_EQ(root[0], QStringLiteral("/970315a.dat"));  // no doubled separator
  // An empty folder gives the same names as the root.
  EXPECT_EQ(AutoDataFileNames(QString(), kDay)[0], QStringLiteral("/970315a.dat"));
  EXPECT_EQ(AutoDataFileNames(QStringLiteral("/data"), kDay)[1], QStringLiteral("/data/970315b.dat"));
  EXPECT_EQ(AutoDataFileNames(QStringLiteral("/data/"), QDate(2005, 11, 2))[25], QStringLiteral("/data/051102z.dat"));
  EXPECT_EQ(root[26], QStringLiteral("/970315z0.dat"));
  EXPECT_EQ(root[36], QStringLiteral("/970315za.dat"));
  EXPECT_EQ(root[61], QStringLiteral("/970315zz.dat"));
  // Each later name sorts after the one before, and all are 8.3 names.
  for (int i = 1; i < root.size(); ++i) {
    // Compared as bytes: the dot sorts before the digits and these before the letters, so z.dat
    // comes before z0.dat and z9.dat before za.dat.
    EXPECT_LT(root[i - 1].toLatin1(), root[i].toLatin1()) << i;
    // Six digits of date and at most two characters after them.
    EXPECT_LE(QFileInfo(root[i]).completeBaseName().size(), 8);
  }
}

// Every test gets a fresh folder and a clock at 09:00 of kDay, so the first automatic name is
// 970315a.dat. The Station comes last because it is built from the members above it.
class StartStop : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  ManualClock clock{localMsOf(kDay, 9 * kHour)};
  FakeComm comm;
  ScriptedOperator op;
  RecordingView view;
  MainState s;
  DataFileWriter files;
  Station st{s, comm, clock, op, view, files};

  void SetUp() override {
    s.PortName = QStringLiteral("COM1");
    s.WorkDir = dir.path();
    s.AutoFileName = true;
    s.SampleTime = 5;
  }
  QString file(const char* name) { return dir.filePath(QLatin1String(name)); }
  // Empties a file that is already there. It returns nothing because ASSERT_TRUE can only be used
  // in a void function.
  void touch(const QString& path, const QByteArray& bytes = {}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
  }
  // Gives the message of the IoError that Start threw, or an empty string when it threw none;
  // other exceptions pass through and fail the test.
  QString startError() {
    try {
      StartCommunication(st);
    } catch (const IoError& e) {
      return e.message();
    }
    return {};
  }
  // For a test with a single Start: the port was opened once, closed once, and no poll request
  // went out in between.
  void expectStoppedWithPortClosed() {
    EXPECT_FALSE(s.Running);
    EXPECT_FALSE(view.sysTimer);
    EXPECT_FALSE(view.runningMenus);
    EXPECT_EQ(comm.openCount, 1);
    EXPECT_EQ(comm.closeCount, 1);
    EXPECT_TRUE(comm.writes.empty());
  }
  // The second passes after the tick, so the first call after a Start samples at the very moment
  // of the Start.
  void tickWith(float v) {
    comm.arrive(replyBytes(v));
    SysTimerTimer(st);
    clock.advance(1000);
  }
};

TEST_F(StartStop, StartSetsUpTheRun) {
  // Off the whole second, so that a rounded start time would show below.
  clock.set(localMsOf(kDay, 9 * kHour + 1234));
  s.Connected = true;  // left over from an earlier run
  view.setTimeInterval(QStringLiteral("12:00:00"));
  StartCommunication(st);
  EXPECT_EQ(s.DataFile, file("970315a.dat"));
  EXPECT_EQ(read(s.DataFile), QByteArray());
  EXPECT_TRUE(s.Running);
  EXPECT_FALSE(s.Connected);
  EXPECT_TRUE(view.runningMenus);
  EXPECT_TRUE(view.sysTimer);
  ASSERT_EQ(comm.writes.size(), 1u);
  EXPECT_EQ(comm.writes[0], QByteArray(reinterpret_cast<const char*>(PollRequest.data()), 4));
  EXPECT_EQ(view.comState, QStringLiteral("Wait For Answer..."));
  EXPECT_EQ(view.timeInterval, QStringLiteral("00:00:00"));
  // The start is kept on the steady clock, not as local time.
  EXPECT_EQ(s.StartTime, clock.steadyMs());
  EXPECT_EQ(s.InitialTime, 0);
  EXPECT_TRUE(op.asked.empty());
}

TEST_F(StartStop, AutomaticNameTakesTheNextFreeLetter) {
  touch(file("970315a.dat"), "x");
  touch(file("970315b.dat"), "y");
  StartCommunication(st);
  EXPECT_EQ(s.DataFile, file("970315c.dat"));
  // The contents show that the names already taken were passed over, not emptied.
  EXPECT_EQ(read(file("970315a.dat")), QByteArray("x"));
  EXPECT_EQ(read(file("970315c.dat")), QByteArray());
}

TEST_F(StartStop, AutomaticNameGoesOnPastZ) {
  for (char c = 'a'; c <= 'z'; ++c) touch(dir.filePath(QStringLiteral("970315%1.dat").arg(QLatin1Char(c))));
  StartCommunication(st);
  EXPECT_EQ(s.DataFile, file("970315z0.dat"));
}

TEST_F(StartStop, NoFreeAutomaticNameLeavesTheProgramStopped) {
  for (const QString& name : AutoDataFileNames(dir.path(), kDay)) touch(name);
  EXPECT_EQ(startError(), QStringLiteral("No free data file name is left for today in ") + dir.path());
  expectStoppedWithPortClosed();
}

TEST_F(StartStop, FileThatCannotBeCreatedLeavesTheProgramStopped) {
  // This folder is never made, so creating the file in it fails.
  s.WorkDir = dir.filePath(QStringLiteral("missing"));
  EXPECT_EQ(startError(), QStringLiteral("The data file %1 cannot be made in the working directory %2: File not found "
                                         "(the folder is not there: check the working directory in Options)")
                              .arg(AutoDataFileNames(s.WorkDir, kDay).front(), s.WorkDir));
  expectStoppedWithPortClosed();
}

TEST_F(StartStop, OverlongPathIsRefusedNotCut) {
  // One folder name of 250 characters still fits the 255 bytes usual on Linux, so mkpath works and
  // only the path as a whole is too long.
  s.WorkDir = dir.path() + QLatin1Char('/') + QString(250, QLatin1Char('d'));
  ASSERT_TRUE(QDir().mkpath(s.WorkDir));
  EXPECT_TRUE(startError().startsWith(QStringLiteral("File name too long: ")));
  expectStoppedWithPortClosed();
}

TEST_F(StartStop, GivingUpOnThePortChangesNothing) {
  comm.busy << QStringLiteral("COM1");
  view.setComState(QStringLiteral("Break"));
  // Answers the question Start asks about the busy port. Nothing was opened, so nothing may be
  // closed, and the old status text stays.
  op.answers = {Button::No};
  StartCommunication(st);
  EXPECT_FALSE(s.Running);
  EXPECT_EQ(view.comState, QStringLiteral("Break"));
  EXPECT_FALSE(view.runningMenus);
  EXPECT_EQ(comm.closeCount, 0);
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(StartStop, StartWhileASetPointAnswerIsAwaitedDoesNothing) {
  s.SetPointBusy = true;
  // Any recognisable handle will do: Start must leave it alone while the set point exchange is
  // under way.
  s.CommId = 7;
  StartCommunication(st);
  EXPECT_EQ(comm.opened.size(), 0);
  EXPECT_EQ(s.CommId, 7);
  EXPECT_FALSE(s.Running);
  EXPECT_TRUE(op.asked.empty());
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

class ManualDataFile : public StartStop {
 protected:
  void SetUp() override {
    // The base comes first, since it turns automatic names on.
    StartStop::SetUp();
    s.AutoFileName = false;
  }
};

TEST_F(ManualDataFile, CancelledSaveDialogLeavesTheProgramStopped) {
  // No file is queued, which the scripted operator takes as a cancelled dialog.
  StartCommunication(st);
  EXPECT_EQ(op.saveDirs, QStringList{dir.path()});
  expectStoppedWithPortClosed();
}

TEST_F(ManualDataFile, ExistingFileAnsweredNoOpensTheDialogAgain) {
  const QString old = file("old.dat");
  touch(old, "08 00 00      70.0\r\n");
  // Left from an earlier run; choosing a new file must bring it back to 0.
  s.InitialTime = 99;
  // The first pick exists and is refused with No, so the dialog opens again and takes the second,
  // which needs no question.
  op.saveFiles = {old, file("new.dat")};
  op.answers = {Button::No};
  StartCommunication(st);
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].kind, BoxKind::Warning);
  EXPECT_EQ(op.asked[0].text, QStringLiteral("File ") + old + QStringLiteral(" already exists.\r\nAppend?"));
  EXPECT_EQ(op.asked[0].buttons, Buttons(Button::Yes | Button::No | Button::Cancel));
  EXPECT_EQ(op.saveDirs.size(), 2);
  EXPECT_EQ(s.DataFile, file("new.dat"));
  EXPECT_EQ(s.InitialTime, 0);
  EXPECT_EQ(read(file("new.dat")), QByteArray());
}

TEST_F(ManualDataFile, EndingTheAppendQuestionOtherwiseChoosesNoFile) {
  const QString old = file("old.dat");
  touch(old, "x");
  struct {
    Button answer;
    bool timeOk;
  } cases[] = {{Button::Cancel, true}, {Button::Yes, false}};
  // Both cases share one fixture, so closes are counted from a fresh baseline. The second case
  // agrees to append but cancels the initial time.
  for (const auto& c : cases) {
    op.saveFiles = {old};
    op.answers = {c.answer};
    op.initialTimes = {{c.timeOk, 1, 0, 0}};
    const int closes = comm.closeCount;
    StartCommunication(st);
    EXPECT_FALSE(s.Running);
    EXPECT_EQ(comm.closeCount, closes + 1);
  }
  EXPECT_EQ(read(old), QByteArray("x"));
}

TEST_F(ManualDataFile, ContinuedFileCountsOnFromTheInitialTime) {
  const QString old = file("old.dat");
  const QByteArray before = "08 00 00      70.0\r\n";
  touch(old, before);
  op.saveFiles = {old};
  op.answers = {Button::Yes};
  op.initialTimes = {{true, 1, 30, 0}};
  StartCommunication(st);
  // 1 h 30 min is 5400 s, or 5400000 ms.
  EXPECT_EQ(s.InitialTime, 5400000);  // 0.0625 days
  EXPECT_EQ(read(old), before);       // unchanged until the first record
  tickWith(75.0f);
  // The elapsed time goes on from the initial time, whereas the record below carries the time of
  // day.
  EXPECT_EQ(view.timeInterval, QStringLiteral("01:30:00"));
  EXPECT_EQ(read(old), before + "09 00 00      75.0\r\n");
  StopCommunication(st);
  // The only reading is already in the file, so Stop adds no line.
  EXPECT_EQ(read(old), before + "09 00 00      75.0\r\n");

  // The next run, on a new file, starts from nothing.
  op.saveFiles = {file("next.dat")};
  StartCommunication(st);
  EXPECT_EQ(s.InitialTime, 0);
  tickWith(76.0f);
  EXPECT_EQ(view.timeInterval, QStringLiteral("00:00:00"));
}

TEST_F(StartStop, StopEndsTheRun) {
  StartCommunication(st);
  tickWith(75.0f);
  StopCommunication(st);
  EXPECT_FALSE(s.Running);
  EXPECT_FALSE(view.runningMenus);
  EXPECT_FALSE(view.sysTimer);
  EXPECT_EQ(comm.closeCount, 1);
  EXPECT_EQ(view.comState, QStringLiteral("Stopped"));
  EXPECT_EQ(view.timeInterval, QString());
  EXPECT_EQ(view.temperature, QString());

  // Put into the running state by hand, without a port.
  s.Running = true;
  s.CommId = -1;  // no port to close
  StopCommunication(st);
  EXPECT_EQ(comm.closeCount, 1);
}

TEST_F(StartStop, StartStopMenuToggles) {
  menuStartStopClick(st);
  EXPECT_TRUE(s.Running);
  menuStartStopClick(st);
  EXPECT_FALSE(s.Running);
  // The menu acts without a question, unlike the double click.
  EXPECT_TRUE(op.asked.empty());
}

TEST_F(StartStop, DoubleClickAsksFirst) {
  const struct {
    bool running;
    Button answer;
    bool runningAfter;
    const char* question;
  } cases[] = {
      {false, Button::Cancel, false, "Start Communication!"},
      {false, Button::Ok, true, "Start Communication!"},
      {true, Button::No, true, "Are You Sure Want to Stop?"},
      {true, Button::Cancel, true, "Are You Sure Want to Stop?"},
      {true, Button::Yes, false, "Are You Sure Want to Stop?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    // Brings the run to the state the row needs. The menu is used because it asks nothing and so
    // takes no answer from the queue.
    if (s.Running != c.running) menuStartStopClick(st);
    op.asked.clear();
    op.answers = {c.answer};
    ComStateDblClick(st);
    ASSERT_EQ(op.asked.size(), 1u);
    EXPECT_EQ(op.asked[0].kind, BoxKind::Confirmation);
    EXPECT_EQ(op.asked[0].text, QLatin1String(c.question));
    // Starting offers Ok and Cancel; stopping offers Yes, No and Cancel.
    EXPECT_EQ(op.asked[0].buttons, c.running ? Buttons(Button::Yes | Button::No | Button::Cancel) : Buttons(Button::Ok | Button::Cancel));
    EXPECT_EQ(s.Running, c.runningAfter);
  }
}

TEST_F(StartStop, CloseQueryWhileRunning) {
  const QString question = QStringLiteral("You Must Stop The Communication\r\nBefore Quit This Application!\r\nStop?");
  for (Button answer : {Button::No, Button::Cancel}) {
    // Starts only in the first round: a refused close leaves the run going for the second.
    if (!s.Running) StartCommunication(st);
    op.asked.clear();
    op.answers = {answer};
    EXPECT_FALSE(FormCloseQuery(st));
    EXPECT_TRUE(s.Running);
    ASSERT_EQ(op.asked.size(), 1u);
    EXPECT_EQ(op.asked[0].kind, BoxKind::Warning);
    EXPECT_EQ(op.asked[0].text, question);
  }
  op.answers = {Button::Yes};
  EXPECT_TRUE(FormCloseQuery(st));
  EXPECT_FALSE(s.Running);
  // One close in all, so the two refusals did not touch the port.
  EXPECT_EQ(comm.closeCount, 1);
}

TEST_F(StartStop, CloseQueryWhileStoppedAsksNothing) {
  EXPECT_TRUE(FormCloseQuery(st));
  EXPECT_TRUE(op.asked.empty());
}

}  // namespace
