// The alarm command, run for real: what it is given, one at a time per
// alarm with the waiting events collapsed, a hang killed at the limit while
// the event loop goes on, and a missing or failing command noted and
// reported once.
#include "alarms/command.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "support/eventwait.h"
#include "support/manualclock.h"
#include "support/qtprint.h"
#include "support/scriptedoperator.h"

namespace {

using records::AlarmChange;
using records::AlarmKind;

class AlarmCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  // An executable script in the test's folder.
  QString script(const char* name, const QByteArray& body) {
    const QString path = dir.filePath(QLatin1String(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
  void event(AlarmChange c, AlarmKind k = AlarmKind::HoldLost, std::optional<double> value = 62.5) {
    alarms::AlarmStatus s;
    s.kind = k;
    s.value = value;
    s.limit = 63.0;
    s.worst = value;
    cmd.alarmChanged({c, k, value, 63.0, c == AlarmChange::Acknowledged ? QStringLiteral("JB") : QString(), {}, {}, {}}, s);
  }
  bool settle() {
    return waitUntil([&] { return cmd.running() == 0 && cmd.waiting() == 0; }, 20000);
  }

  QTemporaryDir dir;
  ManualClock clock{localMsOf(QDate(2026, 12, 22), 10 * 3600000LL)};
  ScriptedOperator op;
  std::vector<records::AlarmCommandRan> noted;
  alarms::AlarmCommand cmd{{clock, op, [this](const records::AlarmCommandRan& r) { noted.push_back(r); },
                            [] { return std::pair(QStringLiteral("VAT-2"), QStringLiteral("/data/261222a.dat")); }}};
};

TEST_F(AlarmCommandTest, GetsItsArgumentsAndTheEventInItsEnvironment) {
  const QString out = dir.filePath(QStringLiteral("calls"));
  cmd.setCommand(script("light", "printf '%s|' \"$@\" >> \"$OUT\"\n"
                                 "echo \"$CALVOR_ALARM $CALVOR_ALARM_STATE $CALVOR_ALARM_VALUE $CALVOR_ALARM_LIMIT "
                                 "$CALVOR_ALARM_BY $CALVOR_RECORDER $CALVOR_DATA_FILE $CALVOR_ALARM_TIME\" >> \"$OUT\"\n"
                                 "echo switched on\necho second line\n") +
                 QStringLiteral(" --vat \"2 west\" \"$HOME\" ;rm"));
  qputenv("OUT", out.toLocal8Bit());
  event(AlarmChange::Raised);
  ASSERT_TRUE(settle());
  event(AlarmChange::Acknowledged, AlarmKind::HoldLost, std::nullopt);
  ASSERT_TRUE(settle());
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = f.readAll().split('\n');
  ASSERT_GE(lines.size(), 2);
  // No shell: double quotes group, nothing is expanded, a ';' is an argument.
  EXPECT_TRUE(lines[0].startsWith("--vat|2 west|$HOME|;rm|hold-lost raised 62.5 63.0 "
                                  " VAT-2 /data/261222a.dat 2026-12-22T10:00:00.000"))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("--vat|2 west|$HOME|;rm|hold-lost acknowledged  63.0 JB VAT-2")) << lines[1].toStdString();
  ASSERT_EQ(noted.size(), 2u);
  EXPECT_EQ(noted[0].exitCode, 0);
  EXPECT_EQ(noted[0].outcome, QStringLiteral("exit status 0"));
  EXPECT_EQ(noted[0].output, QStringLiteral("switched on"));
  EXPECT_EQ(noted[1].change, AlarmChange::Acknowledged);
  EXPECT_TRUE(op.errors.isEmpty());
}

TEST_F(AlarmCommandTest, OneAtATimePerAlarmCollapsedToTheLatestAndNoClearDropped) {
  const QString out = dir.filePath(QStringLiteral("order"));
  qputenv("OUT", out.toLocal8Bit());
  cmd.setCommand(script("slow", "echo \"$CALVOR_ALARM $CALVOR_ALARM_STATE\" >> \"$OUT\"\nsleep 0.3\n"));
  event(AlarmChange::Raised);                                   // runs
  event(AlarmChange::Cleared);                                  // waits
  event(AlarmChange::Raised);                                   // waits after the clear
  event(AlarmChange::Acknowledged, AlarmKind::HoldLost, {});   // replaces that raise
  event(AlarmChange::Raised, AlarmKind::LinkLost, 12);          // another alarm: runs at once
  EXPECT_EQ(cmd.running(), 2);
  EXPECT_EQ(cmd.waiting(), 2);
  ASSERT_TRUE(settle());
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QList<QByteArray> hold;
  for (const QByteArray& l : f.readAll().split('\n'))
    if (l.startsWith("hold-lost")) hold << l;
  EXPECT_EQ(hold, (QList<QByteArray>{"hold-lost raised", "hold-lost cleared", "hold-lost acknowledged"}));
  EXPECT_EQ(noted.size(), 4u);
}

TEST_F(AlarmCommandTest, AHangIsKilledAtTheLimitWhileTheLoopGoesOn) {
  cmd.setTimeLimit(400);
  cmd.setCommand(script("hang", "echo waiting\nexec sleep 60\n"));
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(20);
  event(AlarmChange::Raised);
  ASSERT_TRUE(settle());
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_FALSE(noted[0].exitCode);
  EXPECT_EQ(noted[0].outcome, QStringLiteral("killed after 0.4 s"));
  EXPECT_EQ(noted[0].output, QStringLiteral("waiting"));
  EXPECT_GE(ticks, 5) << "the event loop went on while the command hung";
  EXPECT_EQ(op.errors.size(), 1);
}

TEST_F(AlarmCommandTest, MissingOrFailingIsNotedEachTimeAndReportedOnce) {
  cmd.setCommand(dir.filePath(QStringLiteral("no-such-program")));
  event(AlarmChange::Raised);
  event(AlarmChange::Raised, AlarmKind::LinkLost, 11);
  ASSERT_TRUE(settle());
  ASSERT_EQ(noted.size(), 2u);
  EXPECT_TRUE(noted[0].outcome.startsWith(u"not started")) << noted[0].outcome.toStdString();
  EXPECT_EQ(op.errors.size(), 1);

  cmd.setCommand(script("fails", "echo relay board not found >&2\nexit 3\n"));
  event(AlarmChange::Cleared);
  event(AlarmChange::Cleared, AlarmKind::LinkLost, {});
  ASSERT_TRUE(settle());
  ASSERT_EQ(noted.size(), 4u);
  EXPECT_EQ(noted[2].exitCode, 3);
  EXPECT_EQ(noted[2].output, QStringLiteral("relay board not found"));
  EXPECT_EQ(op.errors.size(), 2) << "once more for the new command";
  EXPECT_TRUE(op.errors[1].contains(u"exit status 3")) << op.errors[1].toStdString();

  // No command: nothing runs.
  cmd.setCommand(QString());
  event(AlarmChange::Raised);
  EXPECT_EQ(cmd.running(), 0);
}

}  // namespace
