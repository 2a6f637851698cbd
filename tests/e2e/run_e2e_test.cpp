// Runs started from the menu against calvor-sim: the data file must hold
// exactly the records that the simulator's readings imply.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "acquisition/texts.h"
#include "app/program.h"
#include "app/shell.h"
#include "chart/loader.h"
#include "chartwindow/view.h"
#include "base/clock.h"
#include "controller/portmap.h"
#include "controller/posixcomm.h"
#include "support/scriptedoperator.h"
#include "support/simharness.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/simprogram.h"

using namespace acquisition;
using namespace controller;

namespace {

class EndToEnd : public SimProgramTest {
 protected:
  void start(const QStringList& simArgs, int sampleTime) {
    startSim(simArgs);
    ASSERT_TRUE(writeCalvorConfig(configPath(), sampleTime == 0 ? 5 : sampleTime, data));
    createProgram(*comm, op);
    program->mainForm->show();
    runFor(50);
    ASSERT_TRUE(op.asked.empty()) << op.asked.front().text.toStdString();
    // 0 is "not set" in the file; in the record it makes every valid tick
    // write a record of exactly its own reading, which the test can predict.
    if (sampleTime == 0) program->mainForm->state().SampleTime = 0;
  }

  QString dataFile() const {
    const QStringList files = QDir(data).entryList({QStringLiteral("*.dat")}, QDir::Files);
    return files.isEmpty() ? QString() : QDir(data).filePath(files.first());
  }

  ScriptedOperator op;
};

TEST_F(EndToEnd, RunFromTheMenuRecordsEveryReadingTheSimulatorSent) {
  start({QStringLiteral("--seed"), QStringLiteral("7")}, 0);
  program->mainForm->menuStartStop->trigger();
  EXPECT_EQ(program->mainForm->menuStartStop->text(), "&Stop");
  EXPECT_EQ(program->mainForm->ComState->text(), "Wait For Answer...");
  runFor(4500);
  EXPECT_EQ(program->mainForm->ComState->text(), "Running...");
  program->mainForm->menuStartStop->trigger();
  EXPECT_EQ(program->mainForm->ComState->text(), "Stopped");

  const QString name = dataFile();
  ASSERT_FALSE(name.isEmpty());
  EXPECT_EQ(QFileInfo(name).fileName(),
            QDate::currentDate().toString(QStringLiteral("yyMMdd")) + QStringLiteral("a.dat"));
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = f.readAll().split('\n');
  const std::vector<float> sent = SimRepliedValues(sim.logLines());
  // With SampleTime 0 every tick with a valid reply writes one record of
  // that reading; the reply to the last poll is never read.
  const int records = int(lines.size()) - 1;
  ASSERT_GE(records, 3);
  ASSERT_GE(int(sent.size()), records);
  for (int i = 0; i < records; ++i) {
    ASSERT_EQ(lines[i].size(), 19) << i;  // 18 characters and the CR
    EXPECT_EQ(QString::fromLatin1(lines[i].mid(8, 10)), ValueText(sent[i])) << i;
    EXPECT_EQ(lines[i][2], ' ');
    EXPECT_EQ(lines[i][5], ' ');
  }
}

// The chart window opened during a run starts on the run's file and gains
// its records as they are written, without Refresh.
TEST_F(EndToEnd, ChartOpenedDuringARunFollowsItsFile) {
  start({QStringLiteral("--seed"), QStringLiteral("11")}, 0);
  program->mainForm->menuStartStop->trigger();
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(dataFile()).size() >= 40; }, 10000));
  const QString name = dataFile();
  op.openFiles = {name};
  program->mainForm->submenuGraphic->trigger();
  ASSERT_EQ(op.openSelected.size(), 1);
  EXPECT_EQ(QFileInfo(op.openSelected[0]).canonicalFilePath(), QFileInfo(name).canonicalFilePath());
  ASSERT_TRUE(program->graphic->isVisible());
  const std::size_t first = program->graphic->Points.size();
  ASSERT_GE(first, 2u);
  ASSERT_TRUE(waitUntil([&] { return program->graphic->Points.size() >= first + 3; }, 15000)) << program->graphic->Points.size();
  program->mainForm->menuStartStop->trigger();
  // After the stop the picture settles on exactly what a load of the file gives.
  const auto settled = [&] {
    std::vector<TMyPoint> loaded;
    chart::LoadPoints(name, loaded);
    return loaded.size() == program->graphic->Points.size() &&
           std::equal(loaded.begin(), loaded.end(), program->graphic->Points.begin(), [](const TMyPoint& a, const TMyPoint& b) {
             return a.time() == b.time() && a.Degrees == b.Degrees;
           });
  };
  EXPECT_TRUE(waitUntil(settled, 10000));
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join('|').toStdString();

  // Without a run the dialog starts with no file selected.
  program->mainForm->submenuGraphic->trigger();
  ASSERT_EQ(op.openSelected.size(), 2);
  EXPECT_TRUE(op.openSelected[1].isEmpty());
}

TEST_F(EndToEnd, RunStoppedBeforeItsFirstRecordLeavesAnEmptyNewFile) {
  start({QStringLiteral("--silent-rate"), QStringLiteral("1")}, 5);
  program->mainForm->menuStartStop->trigger();
  runFor(1500);
  EXPECT_EQ(program->mainForm->ComState->text(), "Wait For Answer...");
  program->mainForm->menuStartStop->trigger();
  const QString name = dataFile();
  ASSERT_FALSE(name.isEmpty());
  EXPECT_EQ(QFileInfo(name).size(), 0);
}

TEST_F(EndToEnd, PortHeldByAnotherOpenBringsTheQuestion) {
  start({}, 5);
  PosixComm other(comm->portMap(), comm->lockDirs());
  const std::int16_t held = other.OpenComm(QStringLiteral("COM1"), 512, 512);
  ASSERT_GE(held, 0);
  op.answers = {Button::No};
  program->mainForm->menuStartStop->trigger();
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].text, "Unable To Open COM1 !\r\nChange Comm?");
  EXPECT_EQ(program->mainForm->menuStartStop->text(), "&Start");
  EXPECT_TRUE(dataFile().isEmpty());
  other.CloseComm(held);
}

}  // namespace
