// The program killed with SIGKILL during a run and started again at once,
// over and over, on one simulator: every start opens the port and ends in a
// running run. The killed program is collected only after the next one has
// started, as a slow parent would: its lock file names a process that has
// ended but still exists.
#include <gtest/gtest.h>

#include <QDir>
#include <QThread>
#include <cstdio>
#include <memory>

#include "support/faultprocess.h"
#include "support/files.h"

using namespace faults;

namespace {

class KillAndRestart : public FaultProcess {
 protected:
  int freedCount() const {
    int n = 0;
    for (const QString& l : sim.logLines()) n += l.contains(QStringLiteral(" freed "));
    return n;
  }
};

TEST_F(KillAndRestart, FiftyCyclesEachEndInARunningRun) {
  constexpr int kCycles = 50;
  // Through its link: a simulator that is not root makes a new pty when a
  // killed program's mark keeps it out, and the link follows.
  const QString device = dir.filePath(QStringLiteral("controller"));
  ASSERT_TRUE(sim.start({QStringLiteral("--seed"), QStringLiteral("21"), QStringLiteral("--link"), device}, dir.path()))
      << sim.errorString().toStdString();
  home = dir.filePath(QStringLiteral("home"));
  const QString locks = dir.filePath(QStringLiteral("locks"));
  const QString cfg = dir.filePath(QStringLiteral("calvor.cfg"));
  ASSERT_TRUE(QDir().mkpath(home));
  ASSERT_TRUE(QDir().mkpath(locks));

  int running = 0, notStarted = 0;
  QStringList refused;
  std::unique_ptr<Driver> killed;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    // A working directory a cycle: a day has only so many automatic names.
    const QString work = dir.filePath(QStringLiteral("data/%1").arg(cycle));
    ASSERT_TRUE(QDir().mkpath(work));
    ASSERT_TRUE(writeCalvorConfig(cfg, 1, work));
    auto d = std::make_unique<Driver>();
    d->start({cfg, device, locks}, false, home);
    const auto started = d->until(QStringLiteral("started "), 15000);
    if (!started) {
      ++notStarted;
      refused << QStringLiteral("cycle %1: %2").arg(cycle).arg(d->lines.join(QStringLiteral(" / ")));
      // The lock files then, and the state of the process each names.
      for (const QString& f : QDir(locks).entryList(QDir::Files)) {
        const QByteArray pid = readFile(locks + u'/' + f).trimmed();
        refused << QStringLiteral("  %1 names %2: %3").arg(f, QString::fromLatin1(pid),
                                                            QString::fromLatin1(readFile("/proc/" + pid + "/stat").left(60)));
      }
    } else {
      // Running: the controller's answers come in.
      while (auto tick = d->until(QStringLiteral("tick "), 10000)) {
        if (tick->endsWith(QStringLiteral("Running..."))) {
          ++running;
          break;
        }
      }
    }
    // The one killed before is collected only now, after this start.
    if (killed) {
      ASSERT_TRUE(killed->process().waitForFinished(10000));
    }
    // Killed in its run; the next start comes once its descriptors are
    // closed (the simulator says so), while it is not collected yet.
    const int freed = freedCount();
    d->process().kill();
    if (started) {
      const QDeadlineTimer deadline(10000);
      while (freedCount() == freed && !deadline.hasExpired()) QThread::msleep(5);
      ASSERT_GT(freedCount(), freed) << "the killed program's side of the terminal stayed open";
    }
    killed = std::move(d);
  }
  EXPECT_EQ(running, kCycles) << refused.join(u'\n').toStdString();
  std::printf("[ %d kill-and-restart cycles: %d running runs, %d starts refused ]\n", kCycles, running, notStarted);
}

}  // namespace
