// Calvor: supervises one pasteurization controller over a serial line.
#include <QApplication>
#include <cstdio>

#include "app/cli.h"
#include "app/program.h"
#include "app/shell.h"
#include "base/clock.h"
#include "base/operator.h"
#include "config/config.h"
#include "controller/portmap.h"
#include "controller/posixcomm.h"

int main(int argc, char** argv) {
  // The command-line modes end here, before anything touches a display.
  if (const std::optional<int> status = cli::runCommandLine(argc, argv)) return *status;
  QApplication app(argc, argv);
  // What Qt left of the arguments may name a data file for the chart window.
  const std::variant<QString, cli::UsageError> file = cli::windowFile(app.arguments().mid(1));
  if (const auto* e = std::get_if<cli::UsageError>(&file)) {
    std::fputs(cli::usageErrorText(*e).toLocal8Bit().constData(), stderr);
    return cli::kUsageError;
  }
  const QString configPath = config::ConfigPathFor(QCoreApplication::applicationDirPath());
  SystemClock clock;
  const controller::PortMap ports = controller::PortMap::load(config::PortsFilePathFor(configPath));
  const QStringList lockDirs = controller::PosixComm::defaultLockDirs();
  controller::PosixComm comm(ports, lockDirs);
  auto program = CreateProgram({clock, comm, configPath, ports, lockDirs});
  program->mainForm->show();
  if (!std::get<QString>(file).isEmpty()) program->mainForm->showChart(std::get<QString>(file));
  // An unreadable port map leaves the default devices; say so.
  if (!ports.error().isEmpty()) program->op->reportError(ports.error());
  app.exec();
  return 0;
}
