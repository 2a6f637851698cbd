// Starts either the program's windows or a bare Qt main window with a menu
// bar, shows the main window, lets it paint once and exits, printing when
// the window was shown (the wall clock in nanoseconds), the processor time
// used until then and the peak resident memory. bench/startup.sh times runs of it.
#include <sys/resource.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/program.h"
#include "app/shell.h"
#include "base/clock.h"
#include "config/config.h"
#include "controller/portmap.h"
#include "controller/posixcomm.h"

using namespace config;
using namespace controller;

int main(int argc, char** argv) {
  const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
  QApplication app(argc, argv);
  std::unique_ptr<QMainWindow> window;
  std::unique_ptr<Program> program;
  SystemClock clock;
  const QString configPath = ConfigPathFor(QCoreApplication::applicationDirPath());
  const PortMap ports = PortMap::load(PortsFilePathFor(configPath));
  const QStringList lockDirs = PosixComm::defaultLockDirs();
  PosixComm comm(ports, lockDirs);
  if (bare) {
    window = std::make_unique<QMainWindow>();
    window->menuBar()->addAction(QStringLiteral("&Start"));
    window->resize(557, 429);
    window->show();
  } else {
    program = CreateProgram({clock, comm, configPath, ports, lockDirs});
    program->mainForm->show();
  }
  timespec shown{};
  rusage atShown{};
  QTimer::singleShot(0, &app, [&shown, &atShown] {
    clock_gettime(CLOCK_REALTIME, &shown);
    getrusage(RUSAGE_SELF, &atShown);
    QCoreApplication::quit();
  });
  app.exec();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("shown_ns %lld\n", static_cast<long long>(shown.tv_sec) * 1000000000LL + shown.tv_nsec);
  std::printf("maxrss_kb %ld\n", ru.ru_maxrss);
  // The processor time of all threads up to the shown window: what a loaded
  // machine's waiting does not stretch.
  const auto us = [](const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000LL + t.tv_usec; };
  std::printf("cpu_us %lld\n", us(atShown.ru_utime) + us(atShown.ru_stime));
  return 0;
}
