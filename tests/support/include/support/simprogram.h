#pragma once
// A fixture for runs of the program's real windows, serial layer and timers
// against calvor-sim on a pseudo-terminal, each in its own folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "base/clock.h"
#include "support/eventwait.h"
#include "controller/portmap.h"
#include "controller/posixcomm.h"
#include "app/program.h"
#include "support/simharness.h"

class SimProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("CALVOR_SIM")) GTEST_SKIP() << "CALVOR_SIM is not set";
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
    PortMap map;
    map.set(QStringLiteral("COM1"), device.isEmpty() ? sim.devicePath() : device);
    comm = std::make_unique<PosixComm>(map, QStringList{dir.path()});
  }
  QString configPath() const { return dir.filePath(QStringLiteral("calvor.cfg")); }

  QTemporaryDir dir;
  QString data;
  SystemClock clock;
  SimProcess sim;
  std::unique_ptr<PosixComm> comm;
  std::unique_ptr<Program> program;
};
