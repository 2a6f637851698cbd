#pragma once
// A fixture for runs of the program's real windows, serial layer and timers
// against calvor-sim on a pseudo-terminal, each in its own folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "app/program.h"
#include "app/shell.h"
#include "base/clock.h"
#include "controller/portmap.h"
#include "controller/posixcomm.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/simharness.h"

class SimProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    data = dir.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data));
  }
  void TearDown() override {
    program.reset();
    comm.reset();
    sim.stop();
  }

  // Starts the simulator and a serial layer whose COM1 is `device`, or the
  // simulator's own pseudo-terminal; lock files go to the test's folder.
  void startSim(const QStringList& simArgs, const QString& device = {}) {
    ASSERT_TRUE(sim.start(simArgs, dir.path())) << sim.errorString().toStdString();
    ports.set(QStringLiteral("COM1"), device.isEmpty() ? sim.devicePath() : device);
    comm = std::make_unique<controller::PosixComm>(ports, QStringList{dir.path()});
  }
  // The same, with COM1 taken from the calvor.ports file the simulator
  // writes (--ports-file among simArgs): read again at every open, as the
  // program reads it.
  void startSimWithPortsFile(const QStringList& simArgs, const QString& portsFile) {
    ASSERT_TRUE(sim.start(simArgs, dir.path())) << sim.errorString().toStdString();
    ports = controller::PortMap::load(portsFile);
    comm = std::make_unique<controller::PosixComm>(ports, QStringList{dir.path()});
  }
  QString configPath() const { return dir.filePath(QStringLiteral("calvor.cfg")); }
  // The program on `port` (the serial layer, or a wrapper around it), on
  // the system clock or on `at`.
  void createProgram(CommDriver& port, Operator& op) { createProgram(port, op, clock); }
  void createProgram(CommDriver& port, Operator& op, const Clock& at) {
    program = CreateProgram({at, port, configPath(), ports, QStringList{dir.path()}, &op});
  }
  // The program on the simulator started with calvor.cfg recording into
  // `data`, shown, and Start chosen with a record every tick.
  void createAndStart(Operator& op) {
    ASSERT_TRUE(writeCalvorConfig(configPath(), 5, data));
    createProgram(*comm, op);
    program->mainForm->show();
    runFor(50);
    program->mainForm->state().SampleTime = 0;
    program->mainForm->menuStartStop->trigger();
    ASSERT_TRUE(program->mainForm->state().Running);
  }

  QTemporaryDir dir;
  QString data;
  SystemClock clock;
  SimProcess sim;
  controller::PortMap ports;
  std::unique_ptr<controller::PosixComm> comm;
  std::unique_ptr<Program> program;
};
