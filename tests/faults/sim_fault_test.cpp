// The real program against calvor-sim through the faults of a dairy floor:
// damaged, split, surplus and missing replies, a device that vanishes, a
// data file that disappears, fills or turns read-only, and a kill. With a
// record interval of 0 every valid tick writes that tick's reading, so the
// file can be checked record by record against the simulator's log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>

#include "app/program.h"
#include "app/shell.h"
#include "base/clock.h"
#include "controller/codec.h"
#include "controller/portmap.h"
#include "controller/posixcomm.h"
#include "support/countingcomm.h"
#include "support/files.h"
#include "support/manualclock.h"
#include "support/records.h"
#include "support/scriptedoperator.h"
#include "support/simharness.h"
#include "support/simprogram.h"
#include "support/unprivileged.h"
#include "support/faultprocess.h"

using namespace controller;
using namespace faults;

namespace {



// The log's readings, one per tick (the reply to the last request is never
// read), once the simulator has logged that last request.
std::vector<float> readingsOfTicks(const SimProcess& sim, int ticks) {
  EXPECT_TRUE(sim.waitForLog(QStringLiteral(" poll %1 ").arg(ticks + 1), 5000));
  std::vector<float> r = SimExpectedReadings(sim.logLines(), false);
  EXPECT_EQ(int(r.size()), ticks) << "reads in the log against ticks of the program";
  r.resize(std::size_t(ticks));
  return r;
}

// What a data file holds, taken apart and checked for shape.
struct FileRecords {
  QByteArray bytes;
  std::vector<QByteArray> values;
  std::vector<int> seconds;
  bool whole = true;
  int malformed = 0;
};

FileRecords readRecords(const QString& path) {
  FileRecords r;
  r.bytes = readFile(path);
  const SplitFile split = splitRecords(r.bytes);
  r.whole = split.whole;
  for (const QByteArray& line : split.lines) {
    int sec = 0;
    QByteArray value;
    if (!parseRecord(line, &sec, &value)) {
      ++r.malformed;
      continue;
    }
    r.seconds.push_back(sec);
    r.values.push_back(value);
  }
  return r;
}

// Records of one run are in time order; only midnight may turn the clock back.
void expectTimeOrder(const FileRecords& f) {
  int turns = 0;
  for (std::size_t i = 1; i < f.seconds.size(); ++i) {
    if (f.seconds[i] >= f.seconds[i - 1]) continue;
    ++turns;
    EXPECT_TRUE(f.seconds[i - 1] > 86000 && f.seconds[i] < 400) << "record " << i << " goes back in time";
  }
  EXPECT_LE(turns, 1);
}

// Every value in the file must be one the simulator sent as a good reply,
// in the order sent.
int valuesOutsideGoodReplies(const FileRecords& f, const SimProcess& sim) {
  const std::vector<float> good = SimRepliedValues(sim.logLines());
  std::size_t g = 0;
  int outside = 0;
  for (const QByteArray& v : f.values) {
    std::size_t k = g;
    while (k < good.size() && ref::valueText(good[k]) != v) ++k;
    if (k == good.size()) {
      ++outside;
    } else {
      g = k + 1;
    }
  }
  return outside;
}

std::vector<QByteArray> texts(const std::vector<float>& values) {
  std::vector<QByteArray> t;
  for (float v : values) t.push_back(ref::valueText(v));
  return t;
}

std::vector<std::string> strings(const std::vector<QByteArray>& v) {
  std::vector<std::string> s;
  for (const QByteArray& b : v) s.push_back(b.toStdString());
  return s;
}

// ---------------------------------------------------------------------------
// The program in this process: its real windows, timer and serial layer.

class FaultRun : public SimProgramTest {
 protected:

  // `device` replaces the simulator's own path (a link to it). By hand
  // (handTicks), the sampling timer stays still: tick() drives it on the
  // hand-driven clock.
  void start(const QStringList& simArgs, const QString& device = {}, bool handTicks = false) {
    startSim(simArgs, device);
    ASSERT_TRUE(writeCalvorConfig(configPath(), 0, data));
    counting = std::make_unique<CountingComm>(*comm);
    if (handTicks)
      createProgram(*counting, op, handClock);
    else
      createProgram(*counting, op);
    // Connected after the window's own handler: sees each tick's result.
    QObject::connect(program->mainForm->SysTimer, &QTimer::timeout, program->mainForm.get(),
                     [this] { tickStates << program->mainForm->ComState->text(); });
    program->mainForm->show();
    ASSERT_TRUE(waitUntil([&] { return program->mainForm->activationCount() >= 1; }, 5000));
    ASSERT_EQ(program->mainForm->state().SampleTime, 0);
    program->mainForm->menuStartStop->trigger();
    ASSERT_TRUE(program->mainForm->state().Running);
    ASSERT_EQ(program->mainForm->ComState->text(), "Wait For Answer...");
    if (handTicks) program->mainForm->SysTimer->stop();
  }

  // One second of sampling by hand, once everything the simulator sent for
  // the request before has reached the port, as it has a second later at
  // the real timer's pace. The simulator answers requests in order, so an
  // empty frame written after the request is logged once that answer went
  // out; what went out is the port's queue plus what the program read.
  void tick() {
    const std::int16_t id = program->mainForm->state().CommId;
    ASSERT_EQ(comm->WriteComm(id, EmptyFrame.data(), int(EmptyFrame.size())), int(EmptyFrame.size()));
    ++marks;
    ASSERT_TRUE(waitUntil([&] {
      int frames = 0;
      qint64 sent = 0;
      for (const SimEvent& e : ParseSimLog(sim.logLines())) {
        frames += e.kind == u"empty-frame";
        sent += e.sent.size();
      }
      return frames >= marks && comm->inQueue(id) == sent - counting->bytesRead;
    })) << "the simulator's answer did not arrive";
    ASSERT_FALSE(program->mainForm->SysTimer->isActive());
    program->mainForm->SysTimerTimer();
    tickStates << program->mainForm->ComState->text();
    handClock.advance(1000);
  }

  void stop() {
    program->mainForm->menuStartStop->trigger();
    EXPECT_EQ(program->mainForm->ComState->text(), "Stopped");
    EXPECT_EQ(program->mainForm->menuStartStop->text(), "&Start");
  }

  ScriptedOperator op;
  std::unique_ptr<CountingComm> counting;
  QStringList tickStates;
  ManualClock handClock{localMsOf(QDate(2026, 12, 22), 10 * 3600000LL)};
  int marks = 0;  // empty frames written
};

TEST_F(FaultRun, DamagedSplitSurplusAndSilentRepliesLoseNoRecord) {
  start({QStringLiteral("--seed"), QStringLiteral("2024"), QStringLiteral("--bad-checksum-rate"),
         QStringLiteral("0.08"), QStringLiteral("--split-rate"), QStringLiteral("0.06"),
         QStringLiteral("--surplus-rate"), QStringLiteral("0.06"), QStringLiteral("--silent-rate"),
         QStringLiteral("0.05"), QStringLiteral("--zero-rate"), QStringLiteral("0.02"), QStringLiteral("--nan-rate"),
         QStringLiteral("0.02"), QStringLiteral("--silent-from"), QStringLiteral("40"),
         QStringLiteral("--silent-count"), QStringLiteral("6")},
        {}, true);
  for (int k = 0; k < 100 && !HasFatalFailure(); ++k) tick();
  stop();

  const int ticks = int(tickStates.size());
  ASSERT_GE(ticks, 90);
  const std::vector<float> readings = readingsOfTicks(sim, ticks);

  // The panel follows the link at every tick.
  bool connected = false;
  for (int k = 0; k < ticks; ++k) {
    connected = connected || readings[std::size_t(k)] != 0;
    const char* want = readings[std::size_t(k)] != 0 ? "Running..." : connected ? "Break" : "Wait For Answer...";
    EXPECT_EQ(tickStates[k], want) << "tick " << k + 1;
  }
  // A silent stretch shows "Break" and the link comes back as "Running...".
  const qsizetype running = tickStates.indexOf(QStringLiteral("Running..."));
  const qsizetype broken = tickStates.indexOf(QStringLiteral("Break"), running);
  ASSERT_GE(running, 0);
  ASSERT_GT(broken, running);
  EXPECT_GT(tickStates.indexOf(QStringLiteral("Running..."), broken), broken);

  std::vector<float> clean;
  for (float r : readings)
    if (r != 0) clean.push_back(r);
  const FileRecords f = readRecords(program->mainForm->state().DataFile);
  EXPECT_TRUE(f.whole);
  EXPECT_EQ(f.malformed, 0);
  const int outside = valuesOutsideGoodReplies(f, sim);
  EXPECT_EQ(outside, 0) << "records hold values the simulator never sent as a good reply";
  EXPECT_EQ(strings(f.values), strings(texts(clean)));
  expectTimeOrder(f);
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();

  int lost = 0;
  for (std::size_t i = 0; i < clean.size(); ++i)
    lost += i >= f.values.size() || f.values[i] != ref::valueText(clean[i]);
  std::map<QString, int> kinds;
  for (const SimEvent& e : ParseSimLog(sim.logLines()))
    if (e.poll >= 0) ++kinds[e.kind];
  QStringList mix;
  for (const auto& [kind, n] : kinds) mix << QStringLiteral("%1 %2").arg(kind).arg(n);
  std::printf("[ damaged replies ] %d ticks (%s), %zu clean reads, %zu records checked, %d lost, %d not sent\n", ticks,
              qPrintable(mix.join(QStringLiteral(", "))), clean.size(), f.values.size(), lost, outside);
}

TEST_F(FaultRun, VanishedDeviceLeavesTheProgramIdleResponsiveAndStoppable) {
  // The port is reached through a link, as a re-plugged adapter is.
  const QString link = dir.filePath(QStringLiteral("ttyController"));
  start({QStringLiteral("--seed"), QStringLiteral("3"), QStringLiteral("--hangup-after"), QStringLiteral("5"),
         QStringLiteral("--link"), link},
        link);
  ASSERT_TRUE(waitUntil([&] { return !sim.running(); }, 15000)) << "the simulator did not hang up";
  ASSERT_TRUE(waitUntil([&] { return program->mainForm->ComState->text() == "Break"; }, 5000));

  // Nothing spins while the device is gone: its descriptor was closed at
  // once, so it is neither read nor written; the reopen is one cheap open a
  // tick at most; the event loop sleeps between ticks instead of being woken
  // over and over. Counted, not timed, so a busy machine cannot fail it.
  const int ticksBefore = int(tickStates.size());
  const int readsBefore = counting->reads;
  const int writesBefore = int(counting->writes.size());
  const int attemptsBefore = int(counting->openAttempts.size());
  const WakeCounter wakes;
  ASSERT_TRUE(runForTicks(program->mainForm->SysTimer, 3)) << "sampling stopped";
  const int ticks = int(tickStates.size()) - ticksBefore;
  const int attempts = int(counting->openAttempts.size()) - attemptsBefore;
  std::printf("[ vanished device ] %d ticks, %d reads, %d open attempts, the event loop slept %d times\n", ticks,
              counting->reads - readsBefore, attempts, wakes.sleeps());
  EXPECT_EQ(counting->reads, readsBefore);
  EXPECT_EQ(int(counting->writes.size()), writesBefore);
  EXPECT_GE(attempts, 1) << "the device was not tried again";
  EXPECT_LE(attempts, ticks);
  EXPECT_EQ(counting->opens, 1) << "only the Start's open succeeded";
  EXPECT_LT(wakes.sleeps(), 100 * (ticks + 1)) << "the event loop was woken " << wakes.sleeps() << " times";
  EXPECT_EQ(program->mainForm->ComState->text(), "Break");
  EXPECT_TRUE(program->mainForm->ComState->toolTip().contains(QStringLiteral(" is gone since ")));
  EXPECT_TRUE(program->mainForm->state().Running);
  EXPECT_EQ(program->mainForm->menuStartStop->text(), "&Stop");
  EXPECT_FALSE(program->mainForm->menuOptions->isEnabled());

  stop();
  // Stop ends the outage: no attempt after it.
  const int afterStop = int(counting->openAttempts.size());
  runFor(1500);
  EXPECT_EQ(int(counting->openAttempts.size()), afterStop);
  // The five answered requests made five records.
  const QString first = program->mainForm->state().DataFile;
  const FileRecords f = readRecords(first);
  EXPECT_TRUE(f.whole);
  EXPECT_EQ(strings(f.values), strings(texts(SimRepliedValues(sim.logLines()))));

  // The controller comes back under the same name: a new run takes it up,
  // so nothing of the dead port (its lock, its descriptor) is left holding it.
  const QString again = dir.filePath(QStringLiteral("again"));
  ASSERT_TRUE(QDir().mkpath(again));
  SimProcess back;
  ASSERT_TRUE(back.start({QStringLiteral("--seed"), QStringLiteral("4"), QStringLiteral("--link"), link}, again))
      << back.errorString().toStdString();
  program->mainForm->menuStartStop->trigger();
  ASSERT_TRUE(program->mainForm->state().Running) << (op.asked.empty() ? "" : op.asked.back().text.toStdString());
  EXPECT_TRUE(waitUntil([&] { return program->mainForm->ComState->text() == "Running..."; }, 5000));
  stop();
  back.stop();
  EXPECT_NE(program->mainForm->state().DataFile, first);
  EXPECT_GE(readRecords(program->mainForm->state().DataFile).values.size(), 1u);
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();
}


struct AppendFault {
  const char* name;
  std::function<void(const QString& file)> apply;
  std::function<void(const QString& file)> restore;
  const char* message;  // the report's text; none where the run moves on
  bool needsModes;      // only works on a process that file modes bind
};

void PrintTo(const AppendFault& f, std::ostream* os) { *os << f.name; }

class FaultAppend : public FaultProcess, public ::testing::WithParamInterface<AppendFault> {};

bool nameTaken(const QString& p) {
  struct stat st {};
  return ::lstat(encoded(p).constData(), &st) == 0;
}

const AppendFault kAppendFaults[] = {
    // The run goes on in a new file; the lost one brought back stays as it was.
    {"removed", [](const QString& f) { ASSERT_EQ(::rename(encoded(f), encoded(f + ".away")), 0); },
     [](const QString& f) {
       // Opening for an append must never have made a new, empty file.
       EXPECT_FALSE(nameTaken(f)) << "a file was created under the removed name";
       ASSERT_EQ(::rename(encoded(f + ".away"), encoded(f)), 0);
     },
     nullptr, false},
    {"disk_full",
     [](const QString& f) {
       ASSERT_EQ(::rename(encoded(f), encoded(f + ".away")), 0);
       ASSERT_EQ(::symlink("/dev/full", encoded(f)), 0);
     },
     [](const QString& f) {
       ASSERT_EQ(::unlink(encoded(f)), 0);
       ASSERT_EQ(::rename(encoded(f + ".away"), encoded(f)), 0);
     },
     "Disk full", false},
    {"read_only", [](const QString& f) { ASSERT_EQ(::chmod(encoded(f), 0444), 0); },
     [](const QString& f) { ASSERT_EQ(::chmod(encoded(f), 0644), 0); }, "File access denied", true},
};

TEST_P(FaultAppend, ReportedOnceResumedWithTheWaitingReadingsAndNothingRewritten) {
  const AppendFault fault = GetParam();
  const bool moves = !fault.message;
  const bool root = ::geteuid() == 0;
  const bool haveSetpriv = !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
  if (fault.needsModes && root && !haveSetpriv)
    GTEST_SKIP() << "running as root without setpriv: a read-only file cannot fail for root";
  start({QStringLiteral("--seed"), QStringLiteral("5"), QStringLiteral("--bad-checksum-rate"), QStringLiteral("0.2")},
        root && haveSetpriv);

  // A few records first.
  std::optional<Driver::Tick> t;
  while ((t = driver.nextTick()) && (t->n < 4 || t->size < 40)) {
  }
  ASSERT_TRUE(t) << driver.lines.join(u'\n').toStdString();
  const int faultAfter = t->n;
  const QByteArray before = readFile(dataFile);
  ASSERT_EQ(before.size(), t->size);
  fault.apply(dataFile);

  // Four ticks of outage, with the report's box open all the while.
  const int restoreAfter = faultAfter + 4;
  while ((t = driver.nextTick()) && t->n < restoreAfter) {
  }
  ASSERT_TRUE(t);
  fault.restore(dataFile);
  // The next valid reading writes; the box is closed only after that.
  const QDeadlineTimer resumeDeadline(15000);
  const qint64 resumed = t->size;
  while ((t = driver.nextTick()) && t->size <= (moves ? resumed : before.size()) && !resumeDeadline.hasExpired()) {
  }
  ASSERT_TRUE(t);
  EXPECT_GT(t->size, moves ? resumed : before.size()) << "recording did not resume";
  driver.send("close-box");
  ASSERT_TRUE(driver.until(QStringLiteral("box-closed")));
  driver.nextTick();
  driver.nextTick();
  stopDriver();

  // A file gone from its folder: the run went on under the next automatic name.
  QString movedTo;
  if (moves) {
    QStringList others = QDir(data).entryList({QStringLiteral("*.dat")}, QDir::Files, QDir::Name);
    others.removeAll(QFileInfo(dataFile).fileName());
    ASSERT_EQ(others.size(), 1) << others.join(u'|').toStdString();
    movedTo = QDir(data).filePath(others[0]);
  }
  const QString message =
      moves ? QStringLiteral("The data file %1 is gone (File not found); the run goes on in the new data file %2, with a "
                             "log of its own")
                  .arg(dataFile, movedTo)
            : QLatin1String(fault.message);
  const QStringList boxes = driver.linesStartingWith(QStringLiteral("box "));
  ASSERT_EQ(boxes.size(), 1) << boxes.join(u'|').toStdString();
  EXPECT_EQ(boxes[0], QStringLiteral("box 1 %1.").arg(message));
  const QStringList errors = driver.linesStartingWith(QStringLiteral("error "));
  if (moves) {
    EXPECT_EQ(errors.size(), 1) << "said once";
  }
  EXPECT_GE(errors.size(), 1);
  for (const QString& e : errors) EXPECT_EQ(e, QStringLiteral("error ") + message);

  // The cycle's rules with the outage: a failed append keeps the interval
  // open, so the first record after it averages every waiting reading.
  const int ticks = lastTick();
  const std::vector<float> readings = readingsOfTicks(sim, ticks);
  std::vector<float> want;
  std::vector<float> waiting;
  int firstAfter = -1, averaged = 0;
  bool connected = false;
  for (int k = 1; k <= ticks; ++k) {
    const float r = readings[std::size_t(k - 1)];
    connected = connected || r != 0;
    if (!connected) continue;
    waiting.push_back(r);
    float sum = 0;
    int used = 0;
    for (float w : waiting)
      if (w != 0) sum = sum + w, ++used;
    const float average = used ? sum / float(used) : 0.0f;
    if (average == 0) {
      waiting.clear();
      continue;
    }
    if (!moves && k > faultAfter && k <= restoreAfter) continue;  // the append fails
    if (k > (moves ? faultAfter : restoreAfter) && firstAfter < 0) firstAfter = int(want.size()), averaged = used;
    want.push_back(average);
    waiting.clear();
  }

  FileRecords f = readRecords(dataFile);
  EXPECT_TRUE(f.bytes.startsWith(before)) << "a record written before the fault changed";
  if (moves) {
    EXPECT_EQ(f.bytes, before) << "the lost file brought back was written to";
    // Both files together hold the run's records, each log its own run.
    const FileRecords next = readRecords(movedTo);
    EXPECT_TRUE(next.whole);
    f.values.insert(f.values.end(), next.values.begin(), next.values.end());
    f.seconds.insert(f.seconds.end(), next.seconds.begin(), next.seconds.end());
    f.malformed += next.malformed;
    expectMovedRun(home, dataFile, movedTo);
  }
  EXPECT_TRUE(f.whole);
  EXPECT_EQ(f.malformed, 0);
  EXPECT_EQ(strings(f.values), strings(texts(want)));
  expectTimeOrder(f);
  ASSERT_GE(firstAfter, 0);
  std::printf(
      "[ append fault %s ] %d ticks, outage after tick %d to %d, %zu records checked, first after the "
      "outage averages %d readings: %s\n",
      fault.name, ticks, faultAfter, restoreAfter, f.values.size(), averaged,
      ref::valueText(want[std::size_t(firstAfter)]).constData());
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultAppend, ::testing::ValuesIn(kAppendFaults),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(FaultProcess, KilledMidRunLeavesOnlyWholeRecordsAndEveryReportedOne) {
  // Killed as the next record's append is due (support/killinglayer.h).
  killAt = QStringLiteral("data:1:kill");
  start({QStringLiteral("--seed"), QStringLiteral("9")}, false);
  std::optional<Driver::Tick> t;
  while ((t = driver.nextTick()) && t->n < 4) {
  }
  ASSERT_TRUE(t);
  ASSERT_TRUE(killedAfter("arm")) << "the moment never came\n" << driver.lines.join(u'\n').toStdString();
  const qint64 reported = lastTickSize();

  const FileRecords f = readRecords(dataFile);
  EXPECT_TRUE(f.whole) << f.bytes.size() << " bytes";
  EXPECT_EQ(f.malformed, 0);
  EXPECT_GE(f.bytes.size(), reported) << "a record reported as written is missing";
  EXPECT_EQ(valuesOutsideGoodReplies(f, sim), 0);
  expectTimeOrder(f);
  // Every clean read up to the kill is there, in order.
  const std::vector<float> readings = SimExpectedReadings(sim.logLines(), false);
  std::vector<float> clean;
  for (float r : readings)
    if (r != 0) clean.push_back(r);
  clean.resize(std::min(clean.size(), f.values.size()));
  EXPECT_EQ(strings(f.values), strings(texts(clean)));
  std::printf("[ killed ] %zu whole records after SIGKILL, %lld bytes reported before it\n", f.values.size(),
              (long long)reported);
}

}  // namespace
