// Prints the probe status of argv[1], with the lock folder argv[2] if given.
#include <cstdio>

#include "controller/posixcomm.h"

using namespace controller;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const QString device = QString::fromLocal8Bit(argv[1]);
  const PortStatus st = argc > 2 ? ProbePort(device, {QString::fromLocal8Bit(argv[2])}) : ProbePort(device);
  std::puts(PortStatusText(st).toUtf8().constData());
  return 0;
}
