// Runs the program's real windows (offscreen), serial layer and timer
// against calvor-sim, which unplugs the adapter after three answers and
// plugs it back in behind the same link GONE seconds later. Prints the CPU
// share of one core over the outage (up to 30 s of it) and the time from
// the link's return to the first good reading.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <cstdio>

#include "app/program.h"
#include "app/shell.h"
#include "base/clock.h"
#include "controller/portmap.h"
#include "controller/posixcomm.h"
#include "support/countingcomm.h"
#include "support/eventwait.h"
#include "support/processclock.h"

namespace {

// The monotonic time of the simulator's first log line holding `text`, or -1.
qint64 logTime(const QString& log, const QString& text) {
  QFile f(log);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (QString::fromUtf8(line).contains(text)) return line.left(line.indexOf(' ')).toLongLong();
  return -1;
}

int fail(const char* what) {
  std::fprintf(stderr, "reconnect_probe: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 4) return fail("usage: reconnect_probe CALVOR-SIM FOLDER GONE-SECONDS");
  const QString sim = QString::fromLocal8Bit(argv[1]);
  const QDir dir(QString::fromLocal8Bit(argv[2]));
  const double gone = QString::fromLocal8Bit(argv[3]).toDouble();
  const QString configPath = dir.filePath(QStringLiteral("calvor.cfg"));
  const QString portsFile = dir.filePath(QStringLiteral("calvor.ports"));
  const QString log = dir.filePath(QStringLiteral("sim.log"));
  QFile cfg(configPath);
  if (!cfg.open(QIODevice::WriteOnly) ||
      cfg.write(QStringLiteral("COM=COM1\r\nSAMPLE_TIME=5\r\nWORK_DIR=%1\r\nAUTO_FILE=YES\r\n").arg(dir.path()).toUtf8()) < 0)
    return fail("cannot write calvor.cfg");
  cfg.close();

  QProcess simulator;
  simulator.start(sim, {QStringLiteral("--unplug-after"), QStringLiteral("3"), QStringLiteral("--replug-after"),
                        QString::number(gone), QStringLiteral("--link"), dir.filePath(QStringLiteral("ttyStable")),
                        QStringLiteral("--ports-file"), portsFile, QStringLiteral("--log"), log});
  if (!simulator.waitForReadyRead(10000)) return fail("calvor-sim did not start");

  SystemClock clock;
  const controller::PortMap ports = controller::PortMap::load(portsFile);
  const QStringList locks{dir.path()};
  controller::PosixComm serial(ports, locks);
  CountingComm comm(serial);
  auto program = CreateProgram({clock, comm, configPath, ports, locks});
  program->mainForm->show();
  if (!waitUntil([&] { return program->mainForm->activationCount() >= 1; }, 5000)) return fail("no window");
  program->mainForm->menuStartStop->trigger();
  if (!program->mainForm->state().Running) return fail("the run did not start");

  if (!waitUntil([&] { return program->mainForm->state().Link.gone; }, 20000)) return fail("the device was not lost");
  // The outage, measured from the tick that noticed it until shortly before
  // the device returns, with nothing of the probe's own waking the loop.
  const double window = std::min(30.0, gone - 1.5);
  const int attempts = int(comm.openAttempts.size());
  const double cpu0 = cpuSeconds();
  const qint64 t0 = monotonicMs();
  WakeCounter wakes;
  runFor(int(window * 1000));
  const double cpu = cpuSeconds() - cpu0;
  const double wall = double(monotonicMs() - t0) / 1000;
  std::printf("device gone %5.1f s: CPU %.3f %% of one core, %d open attempts, %d event-loop wake-ups\n", wall,
              100 * cpu / wall, int(comm.openAttempts.size()) - attempts, wakes.sleeps());

  // The first good reading: the first tick that shows Running... again.
  qint64 firstGood = -1;
  QObject::connect(program->mainForm->SysTimer, &QTimer::timeout, program->mainForm.get(), [&] {
    if (firstGood < 0 && program->mainForm->ComState->text() == QStringLiteral("Running...")) firstGood = monotonicMs();
  });
  if (!waitUntil([&] { return firstGood >= 0; }, int(gone * 1000) + 20000)) return fail("no reading after the return");
  const qint64 back = logTime(log, QStringLiteral(" replug "));
  if (back < 0) return fail("no replug in the simulator's log");
  std::printf("device gone %5.1f s in all: first good reading %.2f s after its return (back-off step %d s)\n", gone,
              double(firstGood - back) / 1000, gone < 10 ? 1 : 5);

  program->mainForm->menuStartStop->trigger();
  program.reset();
  simulator.terminate();
  simulator.waitForFinished(5000);
  return 0;
}
