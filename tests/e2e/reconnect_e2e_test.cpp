// An adapter unplugged in the middle of a run, with the real windows, the
// real serial layer and one-second timer, and calvor-sim playing the
// adapter: its pseudo-terminal vanishes (the program sees a hang-up) and a
// new one appears behind the same stable link a few seconds later, as a
// /dev/serial/by-id/ link follows a re-enumerated USB adapter. With a record
// interval of 0 every valid tick writes that tick's reading, so the file is
// checked record by record against the simulator's log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include "app/program.h"
#include "app/shell.h"
#include "support/countingcomm.h"
#include "support/files.h"
#include "support/recordingevents.h"
#include "support/records.h"
#include "support/scriptedoperator.h"
#include "support/simharness.h"
#include "support/simprogram.h"

namespace {

const QString kHint = QStringLiteral("Double Click To Start/Stop Communication");

// Descriptors of this process open on any of the devices.
int openDescriptors(const QStringList& devices) {
  int n = 0;
  const QDir fds(QStringLiteral("/proc/self/fd"));
  for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::Dirs)) {
    const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
    if (devices.contains(target)) ++n;
  }
  return n;
}

std::vector<QByteArray> recordValues(const QString& path) {
  std::vector<QByteArray> values;
  for (const QByteArray& line : splitRecords(readFile(path)).lines) {
    QByteArray v;
    if (parseRecord(line, nullptr, &v)) values.push_back(v);
  }
  return values;
}

std::vector<std::string> strings(const std::vector<QByteArray>& v) {
  std::vector<std::string> s;
  for (const QByteArray& b : v) s.push_back(b.toStdString());
  return s;
}

// The good readings the program's reads made of the log, as record values.
std::vector<std::string> expectedValues(const SimProcess& sim) {
  std::vector<std::string> out;
  for (float r : SimExpectedReadings(sim.logLines(), false))
    if (r != 0) out.push_back(ref::valueText(r).toStdString());
  return out;
}

QString logDetail(const SimProcess& sim, const QString& kind) {
  for (const SimEvent& e : ParseSimLog(sim.logLines()))
    if (e.kind == kind) return e.detail;
  return {};
}

// Waits for a line of the simulator's log while the program's timers run
// (its polls are what the simulator answers).
bool logShows(const SimProcess& sim, const QString& text, int timeoutMs) {
  return waitUntil(
      [&] {
        for (const QString& l : sim.logLines())
          if (l.contains(text)) return true;
        return false;
      },
      timeoutMs);
}

int seconds(const QString& clock) {
  const QStringList f = clock.split(u':');
  return f.size() == 3 ? f[0].toInt() * 3600 + f[1].toInt() * 60 + f[2].toInt() : -1;
}

class Unplug : public SimProgramTest {
 protected:
  // The program's COM1 is the simulator's stable link, named in a
  // calvor.ports file that the simulator writes, as an operator names a
  // by-id link.
  void start(QStringList simArgs) {
    link = dir.filePath(QStringLiteral("ttyStable"));
    portsFile = dir.filePath(QStringLiteral("calvor.ports"));
    simArgs << QStringLiteral("--link") << link << QStringLiteral("--ports-file") << portsFile;
    startSimWithPortsFile(simArgs, portsFile);
    ASSERT_EQ(ports.deviceFor(QStringLiteral("COM1")), link);
    ASSERT_TRUE(writeCalvorConfig(configPath(), 0, data));
    counting = std::make_unique<CountingComm>(*comm);
    createProgram(*counting, op);
    program->mainForm->addRunEvents(events);
    // Connected after the window's own handler: sees each tick's result.
    QObject::connect(program->mainForm->SysTimer, &QTimer::timeout, program->mainForm.get(), [this] {
      states << program->mainForm->ComState->text();
      tips << program->mainForm->ComState->toolTip();
    });
    program->mainForm->show();
    ASSERT_TRUE(waitUntil([&] { return program->mainForm->activationCount() >= 1; }, 5000));
    ASSERT_EQ(program->mainForm->state().SampleTime, 0);
    program->mainForm->menuStartStop->trigger();
    ASSERT_TRUE(program->mainForm->state().Running);
    dataFile = program->mainForm->state().DataFile;
  }

  void stop() {
    program->mainForm->menuStartStop->trigger();
    EXPECT_EQ(program->mainForm->ComState->text(), "Stopped");
    EXPECT_EQ(program->mainForm->ComState->toolTip(), kHint);
    EXPECT_FALSE(program->mainForm->SysTimer->isActive());
    for (QTimer* t : program->mainForm->findChildren<QTimer*>()) EXPECT_FALSE(t->isActive()) << t->objectName().toStdString();
  }

  // Nothing of the run holds a device or a lock after it.
  void expectNothingLeft() {
    const QStringList devices{logDetail(sim, QStringLiteral("start")), logDetail(sim, QStringLiteral("unplug"))};
    EXPECT_EQ(openDescriptors(devices), 0);
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("LCK..*")}, QDir::Files | QDir::System).isEmpty());
  }

  // The states the panel showed at its ticks, each run of equal ones once.
  QStringList stateChanges() const {
    QStringList out;
    for (const QString& s : states)
      if (out.isEmpty() || out.last() != s) out << s;
    return out;
  }

  QString link, portsFile, dataFile;
  ScriptedOperator op;
  RecordingEvents events;
  std::unique_ptr<CountingComm> counting;
  QStringList states, tips;
};

TEST_F(Unplug, AFewSecondsMidRunLoseNoRecordAndInventNone) {
  start({QStringLiteral("--seed"), QStringLiteral("21"), QStringLiteral("--unplug-after"), QStringLiteral("4"),
         QStringLiteral("--replug-after"), QStringLiteral("3")});
  ASSERT_TRUE(logShows(sim, QStringLiteral(" unplug "), 15000));
  ASSERT_TRUE(waitUntil([&] { return program->mainForm->state().Link.gone; }, 5000));
  EXPECT_EQ(program->mainForm->ComState->text(), "Break");
  const QString tip = program->mainForm->ComState->toolTip();
  EXPECT_TRUE(tip.startsWith(QStringLiteral("The serial device of COM1 (%1 (").arg(link))) << tip.toStdString();
  EXPECT_TRUE(tip.contains(QStringLiteral(") is gone since "))) << tip.toStdString();
  EXPECT_TRUE(tip.contains(QStringLiteral("(hang-up).\nNext try to reopen it at "))) << tip.toStdString();
  EXPECT_TRUE(tip.endsWith(kHint));
  // The old device is closed at once: no descriptor, no lock file of ours.
  EXPECT_EQ(openDescriptors({logDetail(sim, QStringLiteral("start"))}), 0);
  EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("LCK..*")}, QDir::Files | QDir::System).isEmpty());

  ASSERT_TRUE(logShows(sim, QStringLiteral(" replug "), 10000));
  ASSERT_TRUE(waitUntil([&] { return program->mainForm->ComState->text() == "Running..."; }, 8000));
  EXPECT_EQ(program->mainForm->ComState->toolTip(), kHint);
  runFor(2500);
  const QString elapsed = program->mainForm->TimeInterval->text();
  stop();

  EXPECT_EQ(stateChanges(), (QStringList{"Running...", "Break", "Running..."}));
  EXPECT_EQ(events.events, (QStringList{QStringLiteral("lost hang-up"),
                                        QStringLiteral("back %1 (%2)").arg(link, logDetail(sim, "unplug"))}));
  // The log writer heard the same: the same link events, and a companion for
  // every record the listener saw appended, which are the data file's lines.
  QStringList logged;
  qsizetype companions = 0;
  for (const QByteArray& line : readFile(dataFile + QStringLiteral(".log")).split('\n')) {
    const QByteArray kind = line.split(' ').value(1);
    if (kind == "link-lost") logged << QStringLiteral("lost ") + QString::fromUtf8(line.split('"').value(1));
    if (kind == "link-back") logged << QStringLiteral("back");
    if (kind == "record") ++companions;
  }
  EXPECT_EQ(logged, (QStringList{"lost hang-up", "back"}));
  EXPECT_EQ(events.appended, splitRecords(readFile(dataFile)).lines);
  EXPECT_EQ(companions, events.appended.size());
  // One data file, the elapsed time counted through the outage.
  EXPECT_EQ(QDir(data).entryList({QStringLiteral("*.dat")}).size(), 1);
  // About 3 s answered before the unplug, 3 s gone, 1 s to the first reading
  // back and 2.5 s after it: without the outage's seconds it would be near 6.
  EXPECT_GE(seconds(elapsed), 8) << elapsed.toStdString();
  const std::vector<std::string> want = expectedValues(sim);
  EXPECT_GE(want.size(), 6u);
  EXPECT_EQ(strings(recordValues(dataFile)), want);
  EXPECT_TRUE(splitRecords(readFile(dataFile)).whole);
  // No question about the port (a record interval of 0 draws the
  // configuration notice at each activation, and nothing else may come).
  for (const auto& a : op.asked)
    EXPECT_TRUE(a.text.startsWith(QStringLiteral("Error Reading Configuration File"))) << a.text.toStdString();
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();
  expectNothingLeft();
}

TEST_F(Unplug, WhileWaitingForTheFirstAnswer) {
  start({QStringLiteral("--seed"), QStringLiteral("22"), QStringLiteral("--silent-from"), QStringLiteral("1"),
         QStringLiteral("--silent-count"), QStringLiteral("3"), QStringLiteral("--unplug-after"), QStringLiteral("2"),
         QStringLiteral("--replug-after"), QStringLiteral("2")});
  ASSERT_TRUE(waitUntil([&] { return program->mainForm->state().Link.gone; }, 10000));
  EXPECT_EQ(program->mainForm->ComState->text(), "Wait For Answer...");
  EXPECT_TRUE(program->mainForm->ComState->toolTip().contains(QStringLiteral(" is gone since ")));
  ASSERT_TRUE(waitUntil([&] { return program->mainForm->ComState->text() == "Running..."; }, 10000));
  // The first answer of the run starts its time, as at any start.
  EXPECT_LE(seconds(program->mainForm->TimeInterval->text()), 1);
  runFor(1500);
  stop();
  EXPECT_EQ(stateChanges(), (QStringList{"Wait For Answer...", "Running..."}));
  EXPECT_EQ(events.events.size(), 2);
  EXPECT_EQ(strings(recordValues(dataFile)), expectedValues(sim));
  EXPECT_GE(recordValues(dataFile).size(), 2u);
  expectNothingLeft();
}

// Another program took the new device while ours was gone: it is left to
// that program (its flock is respected) and taken up once it is free.
TEST_F(Unplug, DeviceTakenByAnotherProgramMeanwhileIsResumedOnceFree) {
  start({QStringLiteral("--seed"), QStringLiteral("24"), QStringLiteral("--unplug-after"), QStringLiteral("3"),
         QStringLiteral("--replug-after"), QStringLiteral("2")});
  ASSERT_TRUE(logShows(sim, QStringLiteral(" unplug "), 10000));
  const QString fresh = logDetail(sim, QStringLiteral("unplug"));
  ASSERT_FALSE(fresh.isEmpty());
  QProcess holder;
  // -o: the lock stays with flock itself, not with the command it runs.
  holder.start(QStringLiteral("flock"), {QStringLiteral("-x"), QStringLiteral("-o"), fresh, QStringLiteral("-c"),
                                         QStringLiteral("echo locked; exec sleep 60")});
  if (!holder.waitForStarted(5000)) GTEST_SKIP() << "flock(1) is not available";
  ASSERT_TRUE(holder.waitForReadyRead(5000));
  ASSERT_EQ(holder.readAll().trimmed(), "locked");

  ASSERT_TRUE(logShows(sim, QStringLiteral(" replug "), 10000));
  const int attempts = int(counting->openAttempts.size());
  ASSERT_TRUE(waitUntil([&] { return int(counting->openAttempts.size()) - attempts >= 2; }, 30000))
      << "the held device was not tried again";
  EXPECT_EQ(counting->opens, 1) << "the device was taken from the program holding it";
  EXPECT_EQ(program->mainForm->ComState->text(), "Break");
  EXPECT_EQ(holder.state(), QProcess::Running);

  holder.kill();
  holder.waitForFinished(5000);
  ASSERT_TRUE(waitUntil([&] { return program->mainForm->ComState->text() == "Running..."; }, 8000));
  EXPECT_EQ(counting->opens, 2);
  runFor(1500);
  stop();
  EXPECT_EQ(stateChanges(), (QStringList{"Running...", "Break", "Running..."}));
  EXPECT_EQ(strings(recordValues(dataFile)), expectedValues(sim));
  expectNothingLeft();
}

}  // namespace
