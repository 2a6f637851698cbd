// Calvor: supervises one pasteurization controller over a serial line.
#include <QApplication>

#include "base/clock.h"
#include "config/config.h"
#include "controller/portmap.h"
#include "controller/posixcomm.h"
#include "app/program.h"
#include "app/qtoperator.h"
#include "app/shell.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString configPath = ConfigPathFor(QCoreApplication::applicationDirPath());
  SystemClock clock;
  const PortMap ports = PortMap::load(PortsFilePathFor(configPath));
  PosixComm comm(ports);
  auto program = CreateProgram(clock, comm, configPath);
  MainForm->show();
  // An unreadable port map leaves the default devices; say so.
  if (!ports.error().isEmpty()) program->qtOperator->reportError(ports.error());
  app.exec();
  return 0;
}
