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
#include "base/clock.h"
#include "controller/portmap.h"
#include "controller/posixcomm.h"
#include "support/scriptedoperator.h"
#include "support/simharness.h"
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
    MainForm->show();
    runFor(50);
    ASSERT_TRUE(op.asked.empty()) << op.asked.front().text.toStdString();
    // 0 is "not set" in the file; in the record it makes every valid tick
    // write a record of exactly its own reading, which the test can predict.
    if (sampleTime == 0) MainForm->state().SampleTime = 0;
  }

  QString dataFile() const {
    const QStringList files = QDir(data).entryList({QStringLiteral("*.dat")}, QDir::Files);
    return files.isEmpty() ? QString() : QDir(data).filePath(files.first());
  }

  ScriptedOperator op;
};

TEST_F(EndToEnd, RunFromTheMenuRecordsEveryReadingTheSimulatorSent) {
  start({QStringLiteral("--seed"), QStringLiteral("7")}, 0);
  MainForm->menuStartStop->trigger();
  EXPECT_EQ(MainForm->menuStartStop->text(), "&Stop");
  EXPECT_EQ(MainForm->ComState->text(), "Wait For Answer...");
  runFor(4500);
  EXPECT_EQ(MainForm->ComState->text(), "Running...");
  MainForm->menuStartStop->trigger();
  EXPECT_EQ(MainForm->ComState->text(), "Stopped");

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

TEST_F(EndToEnd, RunStoppedBeforeItsFirstRecordLeavesAnEmptyNewFile) {
  start({QStringLiteral("--silent-rate"), QStringLiteral("1")}, 5);
  MainForm->menuStartStop->trigger();
  runFor(1500);
  EXPECT_EQ(MainForm->ComState->text(), "Wait For Answer...");
  MainForm->menuStartStop->trigger();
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
  MainForm->menuStartStop->trigger();
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].text, "Unable To Open COM1 !\r\nChange Comm?");
  EXPECT_EQ(MainForm->menuStartStop->text(), "&Start");
  EXPECT_TRUE(dataFile().isEmpty());
  other.CloseComm(held);
}

}  // namespace
