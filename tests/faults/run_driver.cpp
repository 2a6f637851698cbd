// The program as app/main.cpp builds it, started from the menu after its
// first activation, for fault tests that need it in a process of its own (to
// kill it, or to run it as another user). It reports on standard output, one
// flushed line each:
//   started PATH            the run's data file
//   not-started TEXT        Start asked something and no run began
//   error TEXT              a failure handed to the general error report
//   box N TEXT              the report's N-th box opened; it stays open
//   box-update N TEXT       ... and says TEXT now (a message added or counted)
//   box-closed              ... until "close-box" arrives on standard input
//   tick N SIZE STATE       after each SysTimer tick: the data file's size
//                           (-1 when the name holds no file) and ComState
//   stopped STATE           after "stop" on standard input; then it quits
//   title TEXT              the main window's title, first of all
//   saved | not-saved TEXT  after "batch" on standard input: batch details
//                           of a product at 15.0 °C for 3 s entered in the run
//   met                     once the status line says the hold is met
//
// CALVOR_TEST_KILL_AT=MOMENT:N (support/killinglayer.h) cuts the power and
// kills the driver at that moment of the run's writes, MOMENT:N:kill kills
// it alone; counted from "arm" or "batch" on standard input.
//
// Usage: faults_run_driver CONFIG DEVICE LOCKDIR
//        faults_run_driver --station NAME LOCKDIR
// The second form is calvor --station NAME: the station's own calvor.cfg,
// calvor.ports and run-marker folder, as main() finds them.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

#include "app/errorreport.h"
#include "app/program.h"
#include "app/shell.h"
#include "base/clock.h"
#include "config/config.h"
#include "controller/portmap.h"
#include "controller/posixcomm.h"
#include "app/alarmdesk.h"
#include "acquisition/runlogwriter.h"
#include "support/killinglayer.h"
#include "support/scriptedoperator.h"

using namespace controller;

namespace {

void say(const QString& line) {
  const QByteArray b = (line + u'\n').toUtf8();
  // One write per line, so a kill never leaves half a line behind.
  if (::write(STDOUT_FILENO, b.constData(), size_t(b.size())) < 0) std::perror("write");
}

// Answers like the scripted operator of the tests; failures go to a real
// general error report.
class DriverOperator : public ScriptedOperator {
 public:
  explicit DriverOperator(ErrorReporter& r) : reporter_(r) {}
  void reportError(const QString& message) override {
    say(QStringLiteral("error ") + message);
    reporter_.report(message);
  }

 private:
  ErrorReporter& reporter_;
};

qint64 fileSize(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s CONFIG DEVICE LOCKDIR | --station NAME LOCKDIR\n", argv[0]);
    return 2;
  }
  const bool asStation = QByteArray(argv[1]) == "--station";
  const QString station = asStation ? QString::fromLocal8Bit(argv[2]) : QString();
  const StationFolders folders = StationFoldersFor(station, QCoreApplication::applicationDirPath());
  const QString configPath = asStation ? folders.configPath : QString::fromLocal8Bit(argv[1]);
  PortMap map;
  if (asStation) map = PortMap::load(config::PortsFilePathFor(configPath));
  else map.set(QStringLiteral("COM1"), QString::fromLocal8Bit(argv[2]));
  const QStringList lockDirs{QString::fromLocal8Bit(argv[3])};
  PosixComm comm(map, lockDirs);
  SystemClock clock;

  ErrorReporter reporter;
  reporter.showBox = [&](const QString& text, bool opened) {
    QString shown = text;
    shown.replace(u'\n', u' ');
    say(QStringLiteral("%1 %2 %3").arg(opened ? "box" : "box-update").arg(reporter.shownCount()).arg(shown));
  };
  const auto closeBox = [&] {
    if (!reporter.showing()) return;
    reporter.boxClosed();
    say(QStringLiteral("box-closed"));
  };
  DriverOperator op(reporter);

  ProgramSetup setup{clock, comm, configPath, map, lockDirs, &op};
  std::unique_ptr<KillingLayer> killing;
  if (const QByteArray at = qgetenv("CALVOR_TEST_KILL_AT"); !at.isEmpty()) {
    int n = 0;
    const std::optional<KillingLayer::Moment> m = KillingLayer::momentOf(at, n);
    if (!m) {
      std::fprintf(stderr, "CALVOR_TEST_KILL_AT: no moment %s\n", at.constData());
      return 2;
    }
    killing = std::make_unique<KillingLayer>(*m, n, KillingLayer::cutsThePower(at));
    setup.files = killing.get();
  }
  if (asStation) {
    setup.station = station;
    setup.stateFolder = folders.stateFolder;
  }
  auto program = CreateProgram(setup);
  TMainForm& window = *program->mainForm;
  say(QStringLiteral("title ") + window.windowTitle());
  int ticks = 0;
  bool saidMet = false;
  QObject::connect(window.SysTimer, &QTimer::timeout, &window, [&] {
    // Connected after the window's own handler, so this sees the tick's result.
    const MainState& s = window.state();
    say(QStringLiteral("tick %1 %2 %3").arg(++ticks).arg(fileSize(s.DataFile)).arg(window.ComState->text()));
    if (!saidMet && program->alarms->liveHold().metAt()) {
      saidMet = true;
      say(QStringLiteral("met"));
    }
  });

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QByteArray pending;
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input.setEnabled(false);
      return;
    }
    pending.append(buf, n);
    for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
      const QByteArray cmd = pending.left(end).trimmed();
      pending.remove(0, end + 1);
      if (cmd == "close-box") {
        closeBox();
      } else if (cmd == "arm") {
        if (killing) killing->arm();
      } else if (cmd == "batch") {
        if (killing) killing->arm();
        records::BatchEntry b;
        b.product = QStringLiteral("Test milk");
        b.holdTemperature = 15.0;
        b.holdSeconds = 3;
        const QString error = program->runLog->addBatchTo(window.state().DataFile, b);
        say(error.isEmpty() ? QStringLiteral("saved") : QStringLiteral("not-saved ") + error);
        program->alarms->liveHold().refresh();
      } else if (cmd == "stop") {
        if (window.state().Running) window.menuStartStop->trigger();
        say(QStringLiteral("stopped ") + window.ComState->text());
        closeBox();
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
      }
    }
  });

  window.show();
  QTimer waitActivation;
  QObject::connect(&waitActivation, &QTimer::timeout, &app, [&] {
    if (window.activationCount() < 1) return;
    waitActivation.stop();
    window.menuStartStop->trigger();
    if (window.state().Running) {
      say(QStringLiteral("started ") + window.state().DataFile);
    } else {
      QStringList asked;
      for (const auto& a : op.asked) asked << a.text;
      say(QStringLiteral("not-started ") +
          asked.join(QStringLiteral(" | ")).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
    }
  });
  waitActivation.start(10);
  app.exec();
  return 0;
}
