// The real program, its windows, serial layer and one-second timer against
// `calvor-sim --protocol modbus-rtu`: a run with sensor faults and an
// unplugged adapter gives a sealed file whose report and Verify pass.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>

#include "acquisition/runlogwriter.h"
#include "records/hold.h"
#include "records/itemtexts.h"
#include "records/runlog.h"
#include "support/calvorprocess.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/scriptedoperator.h"
#include "support/simharness.h"
#include "support/simprogram.h"

namespace {

class ModbusEndToEnd : public SimProgramTest {
 protected:
  QString dataFile() const {
    const QStringList files = QDir(data).entryList({QStringLiteral("*.dat")}, QDir::Files);
    return files.isEmpty() ? QString() : QDir(data).filePath(files.first());
  }
  ScriptedOperator op;
};

// Consecutive polls the simulator answered with its sentinel.
int sentinelEpisodes(const QStringList& simLog) {
  int episodes = 0, last = -2;
  for (const SimEvent& e : ParseSimLog(simLog)) {
    if (e.kind != u"sentinel") continue;
    if (e.poll != last + 1) ++episodes;
    last = e.poll;
  }
  return episodes;
}

TEST_F(ModbusEndToEnd, ARunWithSensorFaultsAndAnUnplugIsSealedReportedAndVerified) {
  const QString link = dir.filePath(QStringLiteral("ttyStable"));
  const QString portsFile = dir.filePath(QStringLiteral("calvor.ports"));
  ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("calvor.controller")),
                        "# vat 2: an INT16 in tenths at 4096, slave 5\r\nPROTOCOL=MODBUS-RTU\r\nSLAVE=5\r\n"
                        "REGISTER=4096\r\nTYPE=INT16\r\nSCALE=0.1\r\nSENSOR_FAULT=$8002\r\nRESPONSE_TIMEOUT_MS=300\r\n"));
  startSimWithPortsFile({QStringLiteral("--protocol"), QStringLiteral("modbus-rtu"), QStringLiteral("--slave"),
                         QStringLiteral("5"), QStringLiteral("--register"), QStringLiteral("4096"),
                         QStringLiteral("--scale"), QStringLiteral("0.1"), QStringLiteral("--seed"),
                         QStringLiteral("11"), QStringLiteral("--start"), QStringLiteral("60"),
                         QStringLiteral("--setpoint"), QStringLiteral("72"), QStringLiteral("--rate"),
                         QStringLiteral("3"), QStringLiteral("--sentinel-rate"), QStringLiteral("0.2"),
                         QStringLiteral("--unplug-after"), QStringLiteral("8"), QStringLiteral("--replug-after"),
                         QStringLiteral("2"), QStringLiteral("--link"), link, QStringLiteral("--ports-file"),
                         portsFile},
                        portsFile);
  if (HasFatalFailure()) return;
  createAndStart(op);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program->runLog->addBatch({{}, {}, QStringLiteral("Test product"), 50.0, 3, QStringLiteral("200 l"),
                                         QStringLiteral("Tester"), 60.0, {}, {}}));
  // Well past the replug: 8 polls, the outage, and polls after it.
  ASSERT_TRUE(waitUntil([&] { return sim.waitForLog(QStringLiteral("poll 16 "), 0); }, 60000));
  ASSERT_TRUE(waitUntil([&] { return program->mainForm->ComState->text() == QStringLiteral("Running..."); }, 5000));
  program->mainForm->menuStartStop->trigger();
  ASSERT_FALSE(program->mainForm->state().Running);
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();

  const QByteArray dataBytes = readFile(dataFile());
  const records::RunLog log = records::readRunLog(readFile(records::logNameFor(dataFile())));
  ASSERT_TRUE(log.complete()) << log.summary().toStdString();
  // Each record is one good reply's reading as the simulator meant it, in order.
  const std::vector<records::JoinedRecord> joined = records::joinRecords(records::readDataRecords(dataBytes), log);
  const std::vector<float> sent = SimRepliedValues(sim.logLines());
  ASSERT_GE(joined.size(), 8u);
  ASSERT_LE(joined.size(), sent.size());
  for (std::size_t i = 0; i < joined.size(); ++i) {
    ASSERT_TRUE(joined[i].log) << i;
    EXPECT_EQ(joined[i].log->min, sent[i]) << i;
  }

  int faultBegins = 0, lost = 0, back = 0;
  std::optional<records::ControllerLink> controller;
  std::optional<LinkCounters> counters;
  for (const records::Entry& e : log.entries) {
    if (const auto* h = std::get_if<records::RunHeader>(&e.payload)) controller = h->controller;
    if (const auto* s = std::get_if<records::RunStopped>(&e.payload)) counters = s->counters;
    if (const auto* f = std::get_if<records::SensorFault>(&e.payload)) faultBegins += f->begins;
    lost += std::holds_alternative<records::LinkLost>(e.payload);
    back += std::holds_alternative<records::LinkBack>(e.payload);
  }
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->slave, 5);
  EXPECT_EQ(controller->reg, 4096);
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->valid, qint64(joined.size()));
  EXPECT_GT(counters->sensorFaults, 0);
  EXPECT_EQ(faultBegins, sentinelEpisodes(sim.logLines()));
  EXPECT_EQ(lost, 1) << "the unplug; a sensor fault is no lost link";
  EXPECT_EQ(back, 1);

  const Ran verify = calvor({QStringLiteral("--verify"), dataFile()});
  EXPECT_EQ(verify.status, 0) << verify.out.toStdString() << verify.err.toStdString();
  const Ran report = calvor({QStringLiteral("--report"), dataFile()});
  EXPECT_EQ(report.status, 0) << report.out.toStdString() << report.err.toStdString();
  EXPECT_TRUE(report.out.contains(u"Controller: Modbus RTU, 9600 8E1, slave 5, function 3 (holding), register 4096"))
      << report.out.toStdString();
  EXPECT_TRUE(report.out.contains(u"run stopped; the link: ")) << report.out.toStdString();
  EXPECT_TRUE(report.out.contains(u"sensor fault (sentinel), raw value -32766 ($8002)")) << report.out.toStdString();
}

}  // namespace
