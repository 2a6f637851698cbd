// The run's protocol at Start: calvor.controller's PROTOCOL=ORIGINAL is the
// controller's own protocol, byte for byte as without the file, and a file
// that cannot be used refuses the run before any port is opened.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "acquisition/run.h"
#include "acquisition/sampling.h"
#include "controller/codec.h"
#include "controller/protocols.h"
#include "support/fakecomm.h"
#include "acquisition/datafile.h"
#include "support/files.h"
#include "support/manualclock.h"
#include "support/recordingview.h"
#include "support/replies.h"
#include "support/scriptedoperator.h"

namespace {

struct RunProtocol : ::testing::Test {
  void SetUp() override {
    s.ConfigPath = dir.filePath(QStringLiteral("calvor.cfg"));
    s.PortName = QStringLiteral("COM1");
    s.WorkDir = dir.path();
    s.AutoFileName = true;
    s.SampleTime = 1;
  }
  QString controllerFile() const { return dir.filePath(QStringLiteral("calvor.controller")); }
  // What Start and three ticks with replies send and set.
  struct Seen {
    std::vector<QByteArray> writes;
    LineSettings line;
    int settings = 0;
  };
  // Makes one whole run and returns what the fake port has gathered. Each reply arrives before its
  // tick, so the tick finds it waiting, and the clock moves a second only afterwards. The fake's
  // lists and counters go on across calls: clear them before a second run.
  Seen run() {
    acquisition::StartCommunication(st);
    for (int i = 0; i < 3; ++i) {
      comm.arrive(replyBytes(70.0f + float(i)));
      acquisition::SysTimerTimer(st);
      clock.advance(1000);
    }
    acquisition::StopCommunication(st);
    return {comm.writes, comm.lastSettings, comm.settingsCount};
  }

  QTemporaryDir dir;
  ManualClock clock{localMsOf(QDate(2026, 12, 22), 9 * 3600000LL)};
  FakeComm comm;
  ScriptedOperator op;
  RecordingView view;
  acquisition::DataFileWriter files;
  MainState s;
  // Must stay the last member: members are initialised in the order they are declared, and this
  // one is built from those above it.
  Station st{s, comm, clock, op, view, files};
};

TEST_F(RunProtocol, ProtocolOriginalIsTheControllersOwnByteForByte) {
  const Seen without = run();
  // One poll request from Start and one from each of the three ticks.
  ASSERT_EQ(without.writes.size(), 4u);
  for (const QByteArray& w : without.writes)
    EXPECT_EQ(w, QByteArray(reinterpret_cast<const char*>(controller::PollRequest.data()), 4));
  ASSERT_TRUE(writeFile(controllerFile(), "# this vat's own controller\r\nPROTOCOL=ORIGINAL\r\n"));
  // Without these resets the second run would add to the first: eight writes instead of four, and
  // two settings instead of one.
  comm.writes.clear();
  comm.settingsCount = 0;
  const Seen with = run();
  EXPECT_EQ(with.writes, without.writes);
  EXPECT_EQ(with.settings, 1);
  EXPECT_EQ(with.line.BaudRate, 4800);
  EXPECT_EQ(with.line.Parity, 2);
  EXPECT_EQ(s.Protocol, nullptr);
  EXPECT_TRUE(op.errors.isEmpty());
}

TEST_F(RunProtocol, AFileThatCannotBeUsedRefusesTheRunBeforeThePortOpens) {
  // The text in `said` is only a part of the message, looked for after the common beginning that
  // names the file.
  struct Case {
    const char* what;
    QByteArray text;  // empty: a folder in the file's place
    const char* said;
  } cases[] = {
      {"a bad value", "PROTOCOL=MODBUS-RTU\nSLAVE=300\n", "line 2, SLAVE: \"300\" is not a whole number from 1 to 247"},
      {"an unknown line", "PROTOCOL=MODBUS-RTU\nSLAVE 3\n", "line 2, \"SLAVE 3\" is no setting"},
      {"no protocol", "SLAVE=3\n", "PROTOCOL= is missing"},
      {"an unreadable file", {}, "cannot be read"},
  };
  for (const Case& c : cases) {
    // The previous case may have left a file or a folder under this name. Each call removes just
    // one of the two kinds, so both are needed.
    QFile::remove(controllerFile());
    QDir(controllerFile()).removeRecursively();
    if (c.text.isEmpty()) ASSERT_TRUE(QDir().mkpath(controllerFile()));
    else ASSERT_TRUE(writeFile(controllerFile(), c.text));
    // Emptied for each case so that exactly one message can be expected, while openCount keeps
    // running: 0 after the last case means that no case opened the port.
    op.errors.clear();
    acquisition::StartCommunication(st);
    EXPECT_FALSE(s.Running) << c.what;
    EXPECT_EQ(comm.openCount, 0) << c.what;
    ASSERT_EQ(op.errors.size(), 1) << c.what;
    EXPECT_TRUE(op.errors[0].startsWith(QStringLiteral("The run cannot start: ") + controllerFile())) << c.what;
    EXPECT_TRUE(op.errors[0].contains(QLatin1String(c.said))) << op.errors[0].toStdString();
  }
}

}  // namespace
