// A run whose serial device goes away and comes back, on the hand-driven
// clock: the port closed at once, the reopen attempts of the back-off, the
// panel and its notice, the run log's two events, and the records.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>

#include "acquisition/reconnect.h"
#include "acquisition/run.h"
#include "acquisition/sampling.h"
#include "controller/codec.h"
#include "controller/posixcomm.h"
#include "support/fakecomm.h"
#include "support/fakedatafiles.h"
#include "support/files.h"
#include "support/manualclock.h"
#include "support/recordingevents.h"
#include "support/recordingview.h"
#include "support/replies.h"
#include "support/scriptedoperator.h"

using namespace acquisition;
using namespace controller;

namespace {

constexpr qint64 kSecond = 1000;
constexpr qint64 kHour = 3600 * kSecond;
const QByteArray kPoll(reinterpret_cast<const char*>(PollRequest.data()), int(PollRequest.size()));

// Everything a run works on but its serial layer.
struct RunParts {
  ManualClock clock{localMsOf(QDate(2024, 3, 15), 10 * kHour)};
  ScriptedOperator op;
  RecordingView view;
  FakeDataFiles files;
  RecordingEvents events;
  MainState s;
  Station station(CommDriver& comm) { return {s, comm, clock, op, view, files, &events}; }

  // A run started from the menu: COM1, automatic names, records every 5 s.
  void startRun(Station& st, const QString& workDir) {
    s.PortName = QStringLiteral("COM1");
    s.WorkDir = workDir;
    s.AutoFileName = true;
    s.SampleTime = 5;
    StartCommunication(st);
  }
};

class Reconnect : public ::testing::Test, protected RunParts {
 protected:
  QTemporaryDir dir;
  FakeComm comm;
  Station st = station(comm);

  void SetUp() override {
    startRun(st, dir.path());
    ASSERT_TRUE(s.Running);
    comm.writes.clear();
  }
  // One tick, with a reply to the last poll when the port is open and `v`
  // is not 0; then a second passes.
  void tick(float v) {
    if (v != 0 && comm.isOpen) comm.arrive(replyBytes(v));
    SysTimerTimer(st);
    clock.advance(kSecond);
  }
  void unplug(int bits = kCommLostHangUp) {
    comm.lost = bits;
    comm.missing = true;
  }
  int openAttempts() const { return int(comm.opened.size()) - 1; }  // less the Start's
  QByteArray content() const { return files.files.value(s.DataFile); }
};

TEST_F(Reconnect, LostDeviceIsClosedAtOnceAndTheRunGoesOn) {
  for (int i = 0; i < 3; ++i) tick(70.0f + float(i));
  EXPECT_EQ(view.comState, "Running...");
  unplug();
  const int reads = comm.reads;
  tick(73.0f);
  EXPECT_EQ(comm.closeCount, 1);
  EXPECT_FALSE(comm.isOpen);
  EXPECT_LT(s.CommId, 0);
  EXPECT_TRUE(s.Link.gone);
  EXPECT_EQ(comm.writes.size(), 3u) << "no poll request after the port was closed";
  EXPECT_EQ(events.events, QStringList{"lost hang-up"});
  // What the panel shows for a missing answer, and why in its tooltip.
  EXPECT_EQ(view.comState, "Break");
  EXPECT_EQ(view.temperature, "");
  EXPECT_EQ(view.comStateNotice,
            "The serial device of COM1 (/dev/ttyUSB0) is gone since 10:00:03 (hang-up).\n"
            "Next try to reopen it at 10:00:04.");
  // The run is on: menus, timer, file and elapsed time.
  EXPECT_TRUE(s.Running);
  EXPECT_TRUE(view.runningMenus);
  EXPECT_TRUE(view.sysTimer);
  for (int i = 0; i < 5; ++i) tick(0);
  EXPECT_EQ(view.timeInterval, "00:00:08");
  EXPECT_EQ(comm.reads, reads + 1) << "a closed port is not read";
  EXPECT_EQ(comm.writes.size(), 3u);
  EXPECT_EQ(comm.closeCount, 1);
}

// Counted on the hand-driven clock: once a second for the first 10 seconds
// of the outage, then every 5 seconds.
TEST_F(Reconnect, ReopenAttemptsBackOffFromEverySecondToEveryFiveSeconds) {
  tick(70.0f);
  unplug();
  tick(0);  // the outage begins at second 1 of the run
  std::vector<int> at;
  for (int second = 2; second <= 62; ++second) {
    const int before = openAttempts();
    tick(0);
    if (openAttempts() > before) at.push_back(second - 1);  // seconds into the outage
  }
  EXPECT_EQ(at, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60}));
  for (const QString& port : comm.opened) EXPECT_EQ(port, "COM1");
  EXPECT_EQ(comm.settingsCount, 1) << "no settings applied to a port that did not open";
  EXPECT_EQ(events.events, QStringList{"lost hang-up"});
  EXPECT_TRUE(op.asked.empty()) << "an attempt asked the operator";
  EXPECT_TRUE(op.errors.isEmpty());
  // The notice names the next try of the slow steps.
  EXPECT_TRUE(view.comStateNotice.endsWith("Next try to reopen it at 10:01:06.")) << view.comStateNotice.toStdString();
}

// A tick a little early still makes the attempt that is due, so the first
// ten attempts do not slip to every other tick.
TEST_F(Reconnect, EarlyTicksKeepTheOneSecondSteps) {
  tick(70.0f);
  unplug();
  tick(0);
  clock.advance(-3);  // the ticks now come 3 ms before each whole second
  for (int i = 0; i < 10; ++i) tick(0);
  EXPECT_EQ(openAttempts(), 10);
}

TEST_F(Reconnect, ReopenAppliesTheLineSettingsAndPollsAtOnce) {
  tick(70.0f);
  unplug();
  tick(0);
  tick(0);
  tick(0);
  comm.missing = false;
  comm.device = QStringLiteral("/dev/ttyUSB1");  // re-enumerated
  comm.writes.clear();
  tick(0);
  EXPECT_TRUE(comm.isOpen);
  EXPECT_FALSE(s.Link.gone);
  EXPECT_GE(s.CommId, 0);
  EXPECT_EQ(comm.settingsCount, 2);
  EXPECT_EQ(comm.lastSettings.BaudRate, 4800);
  EXPECT_EQ(comm.lastSettings.Parity, 2);
  ASSERT_EQ(comm.writes.size(), 1u) << "the reopening tick sends its poll request";
  EXPECT_EQ(comm.writes[0], kPoll);
  EXPECT_EQ(events.events, (QStringList{"lost hang-up", "back /dev/ttyUSB1"}));
  EXPECT_EQ(view.comStateNotice, "");
  EXPECT_EQ(view.comState, "Break");
  tick(75.0f);
  EXPECT_EQ(view.comState, "Running...");
  EXPECT_EQ(view.temperature, "7%0");
}

// The readings-less seconds never enter an average; an interval without a
// reading writes nothing; the first record after the outage is right.
TEST_F(Reconnect, NoReadingIsInventedForTheOutage) {
  for (float v : {70.0f, 71.0f, 72.0f, 73.0f, 74.0f, 75.0f}) tick(v);  // seconds 0..5
  unplug();
  for (int i = 0; i < 10; ++i) tick(0);  // seconds 6..15: lost at 6, tries 7..15
  comm.missing = false;
  tick(0);  // second 16: reopened, polled
  for (float v : {80.0f, 81.0f, 82.0f, 83.0f}) tick(v);  // seconds 17..20
  tick(84.0f);
  EXPECT_EQ(content(), QByteArray("10 00 00      70.0\r\n"
                                  "10 00 05      73.0\r\n"
                                  "10 00 20      81.5\r\n"));
  EXPECT_EQ(view.timeInterval, "00:00:21");
}

TEST_F(Reconnect, LossBeforeTheFirstAnswerKeepsWaitingForIt) {
  tick(0);
  tick(0);
  EXPECT_EQ(view.comState, "Wait For Answer...");
  unplug(kCommLostIoError);
  tick(0);
  EXPECT_EQ(events.events, QStringList{"lost I/O error"});
  EXPECT_EQ(view.comState, "Wait For Answer...");
  tick(0);
  comm.missing = false;
  tick(0);
  EXPECT_EQ(view.timeInterval, "00:00:04");
  EXPECT_EQ(view.comState, "Wait For Answer...");
  tick(75.0f);
  EXPECT_EQ(view.comState, "Running...");
  EXPECT_EQ(view.timeInterval, "00:00:00");  // the first answer starts the time
  EXPECT_EQ(content(), QByteArray("10 00 05      75.0\r\n"));
}

// The run reopens its own port, not the one the configuration names since
// (a configuration file edited meanwhile is read at each activation).
TEST_F(Reconnect, TheRunReopensThePortItStartedOn) {
  tick(70.0f);
  unplug();
  tick(0);
  s.PortName = QStringLiteral("COM3");
  comm.missing = false;
  tick(0);
  EXPECT_EQ(comm.opened.last(), "COM1");
  EXPECT_TRUE(comm.isOpen);
}

TEST_F(Reconnect, DeviceTakenMeanwhileIsNotTakenAndTriedLater) {
  tick(70.0f);
  unplug();
  tick(0);
  comm.missing = false;
  comm.busy << QStringLiteral("COM1");  // another program holds it now
  for (int i = 0; i < 12; ++i) tick(0);
  EXPECT_FALSE(comm.isOpen);
  EXPECT_EQ(openAttempts(), 10);
  EXPECT_TRUE(op.asked.empty());
  comm.busy.clear();
  for (int i = 0; i < 5 && !comm.isOpen; ++i) tick(0);
  EXPECT_TRUE(comm.isOpen);
  EXPECT_EQ(openAttempts(), 11);
}

TEST_F(Reconnect, StopDuringAnOutageLeavesNothingOpenOrTicking) {
  tick(70.0f);
  unplug();
  tick(0);
  tick(0);
  StopCommunication(st);
  EXPECT_EQ(comm.closeCount, 1) << "the closed port is not closed twice";
  EXPECT_FALSE(comm.isOpen);
  EXPECT_FALSE(view.sysTimer);
  EXPECT_FALSE(s.Link.gone);
  EXPECT_EQ(view.comStateNotice, "");
  EXPECT_EQ(view.comState, "Stopped");
  EXPECT_FALSE(view.runningMenus);

  // The next run starts afresh on the device that is back.
  comm.missing = false;
  s.AutoFileName = false;
  op.saveFiles.push_back(dir.filePath(QStringLiteral("second.dat")));
  const int attempts = openAttempts();
  StartCommunication(st);
  EXPECT_TRUE(comm.isOpen);
  EXPECT_EQ(openAttempts(), attempts + 1);
  EXPECT_FALSE(s.Link.gone);
  tick(71.0f);
  EXPECT_EQ(view.comState, "Running...");
}

// Exit during an outage asks to stop first, as in any run; No keeps the run
// and its attempts, Yes stops it with nothing left open or ticking.
TEST_F(Reconnect, ExitDuringAnOutageStopsTheRunFirst) {
  tick(70.0f);
  unplug();
  tick(0);
  op.answers = {Button::No, Button::Yes};
  EXPECT_FALSE(FormCloseQuery(st));
  EXPECT_TRUE(s.Link.gone);
  const int attempts = openAttempts();
  tick(0);
  EXPECT_EQ(openAttempts(), attempts + 1);
  EXPECT_TRUE(FormCloseQuery(st));
  EXPECT_EQ(comm.closeCount, 1);
  EXPECT_FALSE(comm.isOpen);
  EXPECT_FALSE(view.sysTimer);
  EXPECT_FALSE(s.Running);
  EXPECT_FALSE(s.Link.gone);
}

TEST(ReopenDelay, OneSecondForTenSecondsThenFive) {
  EXPECT_EQ(ReopenDelay(0), 1000);
  EXPECT_EQ(ReopenDelay(9999), 1000);
  EXPECT_EQ(ReopenDelay(10000), 5000);
  EXPECT_EQ(ReopenDelay(3600000), 5000);
}

}  // namespace

// A run whose calvor.ports changes during an outage, on the real serial
// layer with two pseudo-terminals: only a valid line for the run's port
// moves it; a file removed, garbled or made a folder leaves it on the
// device it last resolved (never on the default /dev/ttyS0), said once.
TEST(ReconnectPortsFile, OnlyAValidLineMovesTheRun) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Pty {
    int master = -1;
    QString slave;
    ~Pty() {
      if (master >= 0) ::close(master);
    }
  } a, b;
  for (Pty* p : {&a, &b}) {
    p->master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(p->master, 0);
    ASSERT_EQ(grantpt(p->master), 0);
    ASSERT_EQ(unlockpt(p->master), 0);
    p->slave = QString::fromLocal8Bit(ptsname(p->master));
  }
  const QString ports = dir.filePath("calvor.ports");
  const QString lockDir = dir.filePath("lock");
  ASSERT_TRUE(QDir().mkpath(lockDir));
  ASSERT_TRUE(writeFile(ports, ("COM1=" + a.slave + "\r\n").toLocal8Bit()));

  PosixComm comm(PortMap::load(ports), {lockDir});
  RunParts run;
  Station st = run.station(comm);
  MainState& s = run.s;
  run.startRun(st, dir.path());
  ASSERT_TRUE(s.Running);
  ASSERT_EQ(comm.DeviceName(s.CommId), a.slave);

  const auto removed = [&] {
    QFile::remove(ports);
    QDir().rmdir(ports);
  };
  const auto write = [&](const QByteArray& bytes) {
    removed();
    EXPECT_TRUE(writeFile(ports, bytes));
  };
  const QString stays = QStringLiteral("calvor.ports cannot be read: the run stays on ");
  const struct {
    const char* state;
    std::function<void()> make;
    QString device;  // where the reopen goes
    QStringList said;  // the operator's messages so far
  } rows[] = {
      {"removed", removed, a.slave, {stays + a.slave}},
      {"garbage", [&] { write("COM1 " + b.slave.toLocal8Bit() + "\r\n\x01\xff\r\nCOM2=/dev/ttyUSB7\r\n"); }, a.slave,
       {stays + a.slave}},
      {"a folder", [&] {
         removed();
         EXPECT_TRUE(QDir().mkdir(ports));
       }, a.slave, {stays + a.slave}},
      {"rewritten to a new path", [&] { write(("COM1=" + b.slave + "\n").toLocal8Bit()); }, b.slave,
       {stays + a.slave}},
      {"removed again", removed, b.slave, {stays + a.slave, stays + b.slave}},
      {"restored", [&] { write(("COM1=" + a.slave + "\r\n").toLocal8Bit()); }, a.slave,
       {stays + a.slave, stays + b.slave}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state);
    LoseLink(st, kCommLostHangUp);
    ASSERT_LT(s.CommId, 0);
    row.make();
    run.clock.advance(kSecond);
    ASSERT_TRUE(ReopenIfDue(st));
    EXPECT_EQ(comm.DeviceName(s.CommId), row.device);
    EXPECT_EQ(run.events.events.last(), "back " + row.device) << "link-back names the device it opened";
    EXPECT_EQ(run.op.errors, row.said);
  }
  StopCommunication(st);
  EXPECT_TRUE(QDir(lockDir).isEmpty());
}
