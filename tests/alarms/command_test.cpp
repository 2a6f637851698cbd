// The alarm command, run for real: what it is given, one at a time per
// alarm with the waiting events collapsed, a hang killed at the limit while
// the event loop goes on, a command that cannot start said once and not
// tried again, a failing one noted each time and reported once, and neither
// a descriptor nor a process left behind.
#include "alarms/command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <cstdio>
#include <QFile>
#include <QFileInfo>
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
  // An executable file in the test's folder.
  QString program(const char* name, const QByteArray& content) {
    const QString path = dir.filePath(QLatin1String(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
  QString script(const char* name, const QByteArray& body) { return program(name, "#!/bin/sh\n" + body); }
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
  // Declared last because it refers to the members above: it is built after them and destroyed
  // before them. The second function supplies the recorder name and the data file that the script
  // sees in its environment.
  alarms::AlarmCommand cmd{{clock, op, [this](const records::AlarmCommandRan& r) { noted.push_back(r); },
                            [] { return std::pair(QStringLiteral("VAT-2"), QStringLiteral("/data/261222a.dat")); }}};
};

TEST_F(AlarmCommandTest, GetsItsArgumentsAndTheEventInItsEnvironment) {
  const QString out = dir.filePath(QStringLiteral("calls"));
  // The script writes each argument followed by a bar, then the event's variables on the same
  // line, so one call makes one line in the file. Its two lines of ordinary output check that only
  // the first is noted.
  cmd.setCommand(script("light", "printf '%s|' \"$@\" >> \"$OUT\"\n"
                                 "echo \"$CALVOR_ALARM $CALVOR_ALARM_STATE $CALVOR_ALARM_VALUE $CALVOR_ALARM_LIMIT "
                                 "$CALVOR_ALARM_BY $CALVOR_RECORDER $CALVOR_DATA_FILE $CALVOR_ALARM_TIME\" >> \"$OUT\"\n"
                                 "echo switched on\necho second line\n") +
                 QStringLiteral(" --vat \"2 west\" \"$HOME\" ;rm"));
  // Set in the test's own environment, which the child process inherits.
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
  // The acknowledgement has no value, so two blanks stand between the state and the limit. In the
  // raise above it is the empty name that leaves the double blank.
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
  // The sleep keeps the first command running while the next events come in; without it the
  // waiting could not be observed.
  cmd.setCommand(script("slow", "echo \"$CALVOR_ALARM $CALVOR_ALARM_STATE\" >> \"$OUT\"\nsleep 0.3\n"));
  event(AlarmChange::Raised);                                   // runs
  event(AlarmChange::Cleared);                                  // waits
  event(AlarmChange::Raised);                                   // waits after the clear
  event(AlarmChange::Acknowledged, AlarmKind::HoldLost, {});   // replaces that raise
  event(AlarmChange::Raised, AlarmKind::LinkLost, 12);          // another alarm: runs at once
  EXPECT_EQ(cmd.running(), 2);
  // The clear and the acknowledgement wait; the second raise has been replaced by the
  // acknowledgement.
  EXPECT_EQ(cmd.waiting(), 2);
  ASSERT_TRUE(settle());
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QList<QByteArray> hold;
  // The link-lost command runs alongside, so its line may land anywhere; only the order within
  // hold-lost is fixed.
  for (const QByteArray& l : f.readAll().split('\n'))
    if (l.startsWith("hold-lost")) hold << l;
  EXPECT_EQ(hold, (QList<QByteArray>{"hold-lost raised", "hold-lost cleared", "hold-lost acknowledged"}));
  // Five events less the one replaced.
  EXPECT_EQ(noted.size(), 4u);
}

TEST_F(AlarmCommandTest, AHangIsKilledAtTheLimitWhileTheLoopGoesOn) {
  cmd.setTimeLimit(400);
  // With exec the sleep takes the shell's place, so the kill hits the sleep itself. As a child of
  // the shell it would outlive the kill and hold the output open.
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
  // What the command wrote before it was killed is still kept.
  EXPECT_EQ(noted[0].output, QStringLiteral("waiting"));
  // A 20 ms timer could tick about twenty times in 400 ms; asking for five leaves room for a slow
  // machine.
  EXPECT_GE(ticks, 5) << "the event loop went on while the command hung";
  EXPECT_EQ(op.errors.size(), 1);
}

// Each cause of a command that cannot start: found before a start, noted
// and reported once however many alarms come, and tried again once the
// program's file is mended, without a change of the setting.
TEST_F(AlarmCommandTest, ACommandThatCannotStartIsSaidOnceAndTriedAgainWhenMended) {
  const QString folder = dir.filePath(QStringLiteral("a-folder"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const struct {
    const char* name;
    std::function<QString()> make;       // the setting
    const char* why;                     // in the outcome after "not started: "
    std::function<void(const QString&)> mend;
  } cases[] = {
      {"missing", [&] { return dir.filePath(QStringLiteral("no-such-program")); }, "does not exist",
       [&](const QString& path) { script(QFileInfo(path).fileName().toLatin1().constData(), "exit 0\n"); }},
      {"not executable",
       [&] {
         const QString path = script("plain", "exit 0\n");
         QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
         return path;
       },
       "is not executable",
       [](const QString& path) { QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }},
      {"a folder", [&] { return folder; }, "is a folder", {}},
      {"not on PATH", [] { return QStringLiteral("calvor-no-such-alarm-program"); }, "is not found on PATH", {}},
      {"refused by exec", [&] { return program("badshell", "#!/no/such/interpreter\n"); }, "cannot be run", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    noted.clear();
    op.errors.clear();
    const QString command = c.make();
    cmd.setCommand(command);
    for (AlarmKind k : {AlarmKind::HoldLost, AlarmKind::LinkLost, AlarmKind::HoldLost}) event(AlarmChange::Raised, k);
    ASSERT_TRUE(settle());
    ASSERT_EQ(noted.size(), 1u) << "the log says so once";
    EXPECT_TRUE(noted[0].outcome.startsWith(u"not started: ")) << noted[0].outcome.toStdString();
    EXPECT_TRUE(noted[0].outcome.contains(QLatin1String(c.why))) << noted[0].outcome.toStdString();
    EXPECT_FALSE(noted[0].exitCode);
    ASSERT_EQ(op.errors.size(), 1);
    EXPECT_TRUE(op.errors[0].contains(QLatin1String(c.why))) << op.errors[0].toStdString();
    EXPECT_TRUE(op.errors[0].contains(u"not tried again")) << op.errors[0].toStdString();
    if (!c.mend) continue;
    c.mend(command);
    event(AlarmChange::Cleared);
    ASSERT_TRUE(waitUntil([&] { return noted.size() == 2u; }, 20000));
    EXPECT_EQ(noted[1].outcome, QStringLiteral("exit status 0"));
    EXPECT_EQ(op.errors.size(), 1);
  }
  // The same setting again is no change; another one is tried at once.
  cmd.setCommand(dir.filePath(QStringLiteral("no-such-program-either")));
  event(AlarmChange::Raised);
  event(AlarmChange::Raised);
  EXPECT_EQ(op.errors.size(), 2);
}

TEST_F(AlarmCommandTest, AFailingCommandIsNotedEachTimeAndReportedOnce) {
  cmd.setCommand(script("fails", "echo relay board not found >&2\nexit 3\n"));
  event(AlarmChange::Cleared);
  event(AlarmChange::Cleared, AlarmKind::LinkLost, {});
  ASSERT_TRUE(settle());
  ASSERT_EQ(noted.size(), 2u);
  EXPECT_EQ(noted[0].exitCode, 3);
  EXPECT_EQ(noted[0].output, QStringLiteral("relay board not found"));
  EXPECT_EQ(noted[1].exitCode, 3);
  ASSERT_EQ(op.errors.size(), 1);
  EXPECT_EQ(op.errors[0], QStringLiteral("The alarm command %1 failed: exit status 3. Further failures are only noted in the log")
                              .arg(cmd.command()));

  // No command: nothing runs.
  cmd.setCommand(QString());
  event(AlarmChange::Raised);
  EXPECT_EQ(cmd.running(), 0);
}

// Descriptors this process holds, and processes anywhere whose command
// line holds `marker`, and this process's children not collected.
int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()); }

int processesWith(const QByteArray& marker) {
  int n = 0;
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (pid.toInt() > 0 && f.open(QIODevice::ReadOnly) && f.readAll().replace('\0', ' ').contains(marker)) ++n;
  }
  return n;
}

int uncollectedChildren() {
  int n = 0;
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid.toInt() <= 0 || !f.open(QIODevice::ReadOnly)) continue;
    const QByteArray stat = f.readAll();
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const QList<QByteArray> after = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (after.size() > 1 && after[1].toLongLong() == ::getpid()) ++n;
  }
  return n;
}

TEST_F(AlarmCommandTest, AHundredFailedStartsAndTwentyHangsLeaveNoDescriptorAndNoProcess) {
  // Anything the loop or the first start opens for good is open before counting.
  cmd.setTimeLimit(300);
  cmd.setCommand(script("warm", "exit 0\n"));
  event(AlarmChange::Raised);
  ASSERT_TRUE(waitUntil([&] { return cmd.groups() == 0; }, 20000));
  const int before = openDescriptors();

  // A hundred settings that cannot start, of every kind, each with alarms
  // coming on it.
  const QString notExecutable = script("plain", "exit 0\n");
  QFile::setPermissions(notExecutable, QFile::ReadOwner | QFile::WriteOwner);
  const QString badInterpreter = program("badshell", "#!/no/such/interpreter\n");
  noted.clear();
  for (int i = 0; i < 100; ++i) {
    const QString args = QStringLiteral(" --try %1").arg(i);  // each a setting of its own
    const QString program = i % 4 == 0 ? dir.filePath(QStringLiteral("missing"))
                            : i % 4 == 1 ? notExecutable
                            : i % 4 == 2 ? QStringLiteral("calvor-no-such-alarm-program")
                                         : badInterpreter;
    cmd.setCommand(program + args);
    event(AlarmChange::Raised);
    event(AlarmChange::Raised, AlarmKind::LinkLost, 12);
  }
  ASSERT_TRUE(settle());
  EXPECT_EQ(noted.size(), 100u);
  const int afterFailures = openDescriptors();
  EXPECT_EQ(afterFailures, before) << "100 failed starts";
  EXPECT_EQ(uncollectedChildren(), 0);

  // Twenty that hang with a child of their own, or end and leave one: the
  // group goes at the limit.
  const QByteArray marker = "1000." + QByteArray::number(::getpid());
  cmd.setCommand(script("hangs", "sleep " + marker + " &\n[ \"$CALVOR_ALARM\" = hold-lost ] && exit 0\nsleep " +
                                     marker + "\n"));
  noted.clear();
  for (int round = 0; round < 5; ++round) {
    for (AlarmKind k : {AlarmKind::HoldLost, AlarmKind::LinkLost, AlarmKind::NotRecording, AlarmKind::HoldMet})
      event(round % 2 ? AlarmChange::Cleared : AlarmChange::Raised, k);
    ASSERT_TRUE(waitUntil([&] { return cmd.running() == 0; }, 20000));
  }
  ASSERT_TRUE(waitUntil([&] { return cmd.groups() == 0; }, 20000));
  ASSERT_EQ(noted.size(), 20u);
  int killed = 0;
  for (const auto& n : noted) killed += n.outcome == QStringLiteral("killed after 0.3 s");
  EXPECT_EQ(killed, 15) << "the hold-lost runs end by themselves, leaving their child";
  const int left = processesWith(marker);
  EXPECT_EQ(left, 0) << "children of the commands left running";
  EXPECT_EQ(uncollectedChildren(), 0);
  EXPECT_EQ(openDescriptors(), before) << "20 hanging commands";
  std::printf("[ descriptors: %d before, %d after 100 failed starts, %d after 20 hanging commands; processes left: %d ]\n",
              before, afterFailures, openDescriptors(), left);
}

// The program ends while a command hangs: its whole group goes with it.
TEST_F(AlarmCommandTest, NothingOutlivesTheProgram) {
  const QByteArray marker = "1001." + QByteArray::number(::getpid());
  {
    alarms::AlarmCommand own{{clock, op, {}, {}}};
    own.setCommand(script("hangs", "sleep " + marker + " &\nsleep " + marker + "\n"));
    own.alarmChanged({AlarmChange::Raised, AlarmKind::HoldLost, {}, {}, {}, {}, {}, {}}, {});
    ASSERT_TRUE(waitUntil([&] { return processesWith(marker) == 2; }, 20000));
  }
  EXPECT_EQ(processesWith(marker), 0);
  EXPECT_EQ(uncollectedChildren(), 0);
}

}  // namespace
