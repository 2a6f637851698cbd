// The chart window following a large data file that another program appends
// to ten lines a second, on whatever platform QT_QPA_PLATFORM names (xcb
// under Xvfb is the real one). The program's real windows, serial layer and
// timer run against calvor-sim. Prints, over SECONDS each:
//   follow  the process's CPU share of one core while only the chart follows
//           (no run), with the chart's repaints;
//   run     the same during a run, with the largest gap between two ticks of
//           the sampling timer (due every 1000 ms) and the ticks counted.
// Usage: chart_follow_probe CALVOR-SIM FOLDER DATAFILE SECONDS, with the
// program's calvor.cfg in FOLDER (bench/chart_follow.sh writes it).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/program.h"
#include "app/shell.h"
#include "base/clock.h"
#include "chartwindow/view.h"
#include "controller/portmap.h"
#include "controller/posixcomm.h"
#include "support/eventwait.h"
#include "support/processclock.h"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "chart_follow_probe: %s\n", what);
  return 1;
}

// The time of day (seconds) of the file's last record, or -1.
long lastRecordTime(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  char tail[256] = {};
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  const long n = std::min<long>(size, sizeof tail - 1);
  std::fseek(f, size - n, SEEK_SET);
  const size_t got = std::fread(tail, 1, size_t(n), f);
  std::fclose(f);
  tail[got] = 0;
  // The last complete line: back over the final line end, then to the one before.
  long end = long(got);
  while (end > 0 && (tail[end - 1] == '\n' || tail[end - 1] == '\r')) --end;
  long start = end;
  while (start > 0 && tail[start - 1] != '\n') --start;
  int h = 0, m = 0, s = 0;
  if (std::sscanf(tail + start, "%d %d %d", &h, &m, &s) != 3) return -1;
  return h * 3600L + m * 60 + s;
}

// A child process that appends one record every 100 ms, its time going on
// one second a record from the file's last, until it is killed.
pid_t startAppender(const char* path) {
  long t = lastRecordTime(path);
  if (t < 0) t = 0;
  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (;;) {
    t = (t + 1) % 86400;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%02ld %02ld %02ld%10.1f\r\n", t / 3600, t / 60 % 60, t % 60,
                                70.0 + double(t % 50) / 10);
    if (std::FILE* f = std::fopen(path, "ab")) {
      std::fwrite(line, 1, size_t(n), f);
      std::fclose(f);
    }
    usleep(100000);
  }
}

// Counts the paint events of one widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++count;
    return false;
  }
};

struct Figures {
  double cpu = 0, wall = 0;
  int paints = 0;
  int ticks = 0;
  qint64 maxGap = 0;
};

Figures measure(TMainForm& main, int ms, PaintCounter& paints) {
  Figures f;
  qint64 last = -1;
  const QMetaObject::Connection c = QObject::connect(main.SysTimer, &QTimer::timeout, &main, [&] {
    const qint64 now = monotonicMs();
    if (last >= 0) f.maxGap = std::max(f.maxGap, now - last);
    last = now;
    ++f.ticks;
  });
  const int paints0 = paints.count;
  const double cpu0 = cpuSeconds();
  const qint64 t0 = monotonicMs();
  runFor(ms);
  f.cpu = cpuSeconds() - cpu0;
  f.wall = double(monotonicMs() - t0) / 1000;
  f.paints = paints.count - paints0;
  QObject::disconnect(c);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: chart_follow_probe CALVOR-SIM FOLDER DATAFILE SECONDS");
  // Forked before Qt starts any thread.
  const pid_t appender = startAppender(argv[3]);
  if (appender < 0) return fail("cannot start the appender");
  QApplication app(argc, argv);
  const QString sim = QString::fromLocal8Bit(argv[1]);
  const QDir dir(QString::fromLocal8Bit(argv[2]));
  const QString dataFile = QString::fromLocal8Bit(argv[3]);
  const int ms = int(QString::fromLocal8Bit(argv[4]).toDouble() * 1000);
  const QString configPath = dir.filePath(QStringLiteral("calvor.cfg"));
  const QString portsFile = dir.filePath(QStringLiteral("calvor.ports"));

  QProcess simulator;
  simulator.start(sim, {QStringLiteral("--link"), dir.filePath(QStringLiteral("ttyStable")), QStringLiteral("--ports-file"),
                        portsFile});
  if (!simulator.waitForReadyRead(10000)) return fail("calvor-sim did not start");

  SystemClock clock;
  const controller::PortMap ports = controller::PortMap::load(portsFile);
  const QStringList locks{dir.path()};
  controller::PosixComm serial(ports, locks);
  auto program = CreateProgram({clock, serial, configPath, ports, locks, nullptr, dir.filePath(QStringLiteral("keys")),
                                dir.filePath(QStringLiteral("state"))});
  program->mainForm->show();
  if (!waitUntil([&] { return program->mainForm->activationCount() >= 1; }, 5000)) return fail("no window");

  const qint64 load0 = monotonicMs();
  program->graphic->OpenFile(dataFile);
  const qint64 loaded = monotonicMs() - load0;
  program->graphic->show();
  PaintCounter paints(program->graphic->chartArea());
  if (!waitUntil([&] { return paints.count > 0; }, 10000)) return fail("the chart was never painted");
  std::printf("platform %s: %zu points of %s loaded in %lld ms\n", qPrintable(QApplication::platformName()),
              program->graphic->Points.size(), qPrintable(QFileInfo(dataFile).fileName()), loaded);
  runFor(1500);  // the window settles

  const Figures idle = measure(*program->mainForm, ms, paints);
  std::printf("follow  %5.1f s: CPU %6.2f %% of one core, %3d chart repaints\n", idle.wall,
              100 * idle.cpu / idle.wall, idle.paints);

  program->mainForm->menuStartStop->trigger();
  if (!program->mainForm->state().Running) return fail("the run did not start");
  runFor(1500);
  const Figures run = measure(*program->mainForm, ms, paints);
  std::printf("run     %5.1f s: CPU %6.2f %% of one core, %3d chart repaints, %3d ticks, largest gap between "
              "ticks %lld ms (due every 1000 ms)\n",
              run.wall, 100 * run.cpu / run.wall, run.paints, run.ticks, run.maxGap);

  program->mainForm->menuStartStop->trigger();
  kill(appender, SIGTERM);
  waitpid(appender, nullptr, 0);
  program.reset();
  simulator.terminate();
  simulator.waitForFinished(5000);
  return 0;
}
