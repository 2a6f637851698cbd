// Calvor: supervises one pasteurization controller over a serial line.
#include <QApplication>

#include "clock.h"
#include "config.h"
#include "portmap.h"
#include "posixcomm.h"
#include "program.h"
#include "shell.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString configPath = ConfigPathFor(QCoreApplication::applicationDirPath());
  SystemClock clock;
  PosixComm comm(PortMap::load(PortsFilePathFor(configPath)));
  auto program = CreateProgram(clock, comm, configPath);
  MainForm->show();
  app.exec();
  return 0;
}
