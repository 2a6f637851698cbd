// A run of the real program against calvor-sim with a controlled
// temperature profile: heat to 72 °C, hold with a one-poll dip below the
// product's 70.0 °C, an unplugged adapter that comes back, one tick without
// a reply, cool. The log's companions, events and hold are what the profile
// and the simulator's own log imply.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <algorithm>

#include "acquisition/runlogwriter.h"
#include "app/program.h"
#include "app/shell.h"
#include "chart/recordmarks.h"
#include "chartwindow/view.h"
#include "records/hold.h"
#include "records/keys.h"
#include "records/verify.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/scriptedoperator.h"
#include "support/simharness.h"
#include "controller/portmap.h"
#include "controller/posixcomm.h"
#include "support/simprogram.h"

namespace {

class RunLogEndToEnd : public SimProgramTest {
 protected:
  QString dataFile() const {
    const QStringList files = QDir(data).entryList({QStringLiteral("*.dat")}, QDir::Files);
    return files.isEmpty() ? QString() : QDir(data).filePath(files.first());
  }
  // Starts a run against the simulator with `simArgs` in which every valid
  // tick is a record of its own reading (sample time 0); COM1 comes from
  // `portsFile` when given.
  void startRun(const QStringList& simArgs, const QString& portsFile = {}) {
    if (portsFile.isEmpty())
      startSim(simArgs);
    else
      startSimWithPortsFile(simArgs, portsFile);
    createAndStart(op);
  }
  ScriptedOperator op;
};

TEST_F(RunLogEndToEnd, ProfileGivesTheCompanionsEventsAndHoldItImplies) {
  // Polls 1-4 heat from 64 °C, 5-24 hold 72 °C (poll 7 dips to 69 °C, poll
  // 11 unplugs the adapter, back 2 s later, poll 16 goes unanswered), then
  // the curve cools by 4 °C a poll.
  const QString link = dir.filePath(QStringLiteral("ttyStable"));
  const QString portsFile = dir.filePath(QStringLiteral("calvor.ports"));
  startRun({QStringLiteral("--start"), QStringLiteral("64"), QStringLiteral("--setpoint"), QStringLiteral("72"),
            QStringLiteral("--rate"), QStringLiteral("2"), QStringLiteral("--hold"), QStringLiteral("20"),
            QStringLiteral("--cool-rate"), QStringLiteral("4"), QStringLiteral("--noise"), QStringLiteral("0"),
            QStringLiteral("--dip-from"), QStringLiteral("7"), QStringLiteral("--dip"), QStringLiteral("3"),
            QStringLiteral("--unplug-after"), QStringLiteral("10"), QStringLiteral("--replug-after"),
            QStringLiteral("2"), QStringLiteral("--silent-from"), QStringLiteral("16"),
            QStringLiteral("--silent-count"), QStringLiteral("1"), QStringLiteral("--link"), link,
            QStringLiteral("--ports-file"), portsFile},
           portsFile);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program->runLog->addBatch({{}, {}, QStringLiteral("Test product"), 70.0, 5, QStringLiteral("200 l"),
                                         QStringLiteral("Tester"), 71.9, {}, {}}));
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto r = records::readDataRecords(readFile(dataFile()));
        return !r.empty() && r.back().temperature < 60;
      },
      60000));
  program->mainForm->menuStartStop->trigger();
  ASSERT_FALSE(program->mainForm->state().Running);
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();

  const QByteArray dataBytes = readFile(dataFile());
  const QByteArray logBytes = readFile(records::logNameFor(dataFile()));
  const records::RunLog log = records::readRunLog(logBytes);
  ASSERT_TRUE(log.complete()) << log.summary().toStdString();
  const std::vector<records::JoinedRecord> joined = records::joinRecords(records::readDataRecords(dataBytes), log);

  // Every record has its companion: one valid tick, its own reading exactly
  // as the simulator sent it, in the order sent.
  const std::vector<float> sent = SimRepliedValues(sim.logLines());
  ASSERT_GE(joined.size(), 15u);
  ASSERT_LE(joined.size(), sent.size());
  for (std::size_t i = 0; i < joined.size(); ++i) {
    SCOPED_TRACE(i + 1);
    ASSERT_TRUE(joined[i].log);
    EXPECT_EQ(joined[i].log->valid, 1);
    EXPECT_EQ(joined[i].log->invalid, 0);
    EXPECT_EQ(joined[i].log->min, sent[i]);
    EXPECT_EQ(joined[i].log->max, sent[i]);
    EXPECT_EQ(joined[i].log->sampleTime, 0);
  }
  EXPECT_EQ(joined[0].log->min, 64.0f);

  // The dip is a record of its own below the limit, before the unplug.
  const auto dip = std::find_if(joined.begin(), joined.end(), [](const records::JoinedRecord& j) {
    return j.log->min == 69.0f;
  });
  ASSERT_NE(dip, joined.end());
  EXPECT_EQ(std::count_if(joined.begin(), joined.end(), [](const records::JoinedRecord& j) { return j.log->min == 69.0f; }),
            1);

  int headers = 0, lost = 0, back = 0, stops = 0, batches = 0;
  qint64 lostLine = 0;
  for (const records::Entry& e : log.entries) {
    if (const auto* h = std::get_if<records::RunHeader>(&e.payload)) {
      ++headers;
      EXPECT_EQ(h->port, "COM1");
      // The driver's name of what it opened: the link, and the node it resolved to.
      EXPECT_TRUE(h->device.startsWith(link)) << h->device.toStdString();
      EXPECT_EQ(h->sampleTime, 0);
      EXPECT_FALSE(h->continues);
    }
    if (const auto* l = std::get_if<records::LinkLost>(&e.payload)) {
      ++lost, lostLine = e.line;
      EXPECT_EQ(l->reason, QStringLiteral("hang-up"));
    }
    back += std::holds_alternative<records::LinkBack>(e.payload);
    stops += std::holds_alternative<records::RunStopped>(e.payload);
    batches += std::holds_alternative<records::BatchEntry>(e.payload);
  }
  EXPECT_EQ(headers, 1);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(back, 1);
  EXPECT_LT(dip->logLine, lostLine);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(batches, 1);

  // The hold the profile implies: the longest stretch of records at or
  // above 70.0 °C after the lost link (the dip and the lost link break the
  // earlier ones; the silent tick writes no record and leaves no gap), from
  // its first record to its last.
  std::size_t first = 0, last = 0, best = 0, runFirst = 0;
  bool inRun = false;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    const bool ok = joined[i].logLine > lostLine && joined[i].log->min >= 70.0f;
    if (ok && !inRun) runFirst = i;
    inRun = ok;
    if (ok && i - runFirst + 1 > best) best = i - runFirst + 1, first = runFirst, last = i;
  }
  ASSERT_GE(best, 8u) << "the profile holds 72 °C for 13 polls after the replug";
  const records::HoldReport rep = records::evaluateHold(log, joined);
  ASSERT_TRUE(rep.hold);
  EXPECT_EQ(rep.hold->firstLine, joined[first].data.line);
  EXPECT_EQ(rep.hold->lastLine, joined[last].data.line);
  EXPECT_EQ(rep.hold->durationMs, joined[last].time.utcMs - joined[first].log->firstTick.utcMs);
  EXPECT_TRUE(rep.met) << rep.statement.toStdString();

  const records::KeyResult key = records::loadSigningKey(records::defaultKeyFolder());
  ASSERT_TRUE(key.key);
  const records::VerifyResult v = records::verify({dataBytes, logBytes, key.key->publicKey(), {}, {}});
  EXPECT_EQ(v.outcome, records::Outcome::Unchanged) << v.sentence.toStdString();
  std::printf("[ profile ] %zu records, %s\n", joined.size(), qPrintable(rep.statement));
}

// calvor.ports pointed at another pseudo-terminal after the program
// started, then Start: the polls go to the new device, and the run entry
// names that device, not the one the map named at start-up.
TEST_F(RunLogEndToEnd, TheRunEntryNamesTheDeviceTheRunOpened) {
  // The first device: a pseudo-terminal nobody answers on.
  const int first = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(first, 0);
  ASSERT_EQ(::grantpt(first), 0);
  ASSERT_EQ(::unlockpt(first), 0);
  const QString firstPath = QString::fromLocal8Bit(::ptsname(first));
  ASSERT_TRUE(sim.start({QStringLiteral("--seed"), QStringLiteral("3")}, dir.path())) << sim.errorString().toStdString();
  const QString portsFile = dir.filePath(QStringLiteral("calvor.ports"));
  ASSERT_TRUE(writeFile(portsFile, QStringLiteral("COM1=%1\n").arg(firstPath).toUtf8()));
  ports = controller::PortMap::load(portsFile);
  ASSERT_EQ(ports.deviceFor(QStringLiteral("COM1")), firstPath);
  comm = std::make_unique<controller::PosixComm>(ports, QStringList{dir.path()});
  ASSERT_TRUE(writeCalvorConfig(configPath(), 5, data));
  createProgram(*comm, op);
  program->mainForm->show();
  runFor(50);
  // Pointed at the simulator once the program runs.
  ASSERT_TRUE(writeFile(portsFile, QStringLiteral("COM1=%1\n").arg(sim.devicePath()).toUtf8()));
  program->mainForm->state().SampleTime = 0;
  program->mainForm->menuStartStop->trigger();
  ASSERT_TRUE(program->mainForm->state().Running);
  ASSERT_TRUE(waitUntil([&] { return records::readDataRecords(readFile(dataFile())).size() >= 3; }, 20000));
  program->mainForm->menuStartStop->trigger();
  ::close(first);

  const records::RunLog log = records::readRunLog(readFile(records::logNameFor(dataFile())));
  std::vector<QString> devices;
  for (const records::Entry& e : log.entries)
    if (const auto* h = std::get_if<records::RunHeader>(&e.payload)) devices.push_back(h->device);
  EXPECT_EQ(devices, std::vector<QString>{sim.devicePath()});
  EXPECT_GE(SimRepliedValues(sim.logLines()).size(), 3u) << "the polls went to the simulator";
}

// The chart window open on the running file shows a batch entry and a link
// event as marks once the run's log holds them, without Refresh, and the
// records' companions join the picture as they are written.
TEST_F(RunLogEndToEnd, ChartOnTheRunningFileShowsNewMarksWithoutRefresh) {
  startRun({QStringLiteral("--seed"), QStringLiteral("5")});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(dataFile()).size() >= 40; }, 10000));
  op.openFiles = {dataFile()};
  program->mainForm->submenuGraphic->trigger();
  ASSERT_TRUE(program->graphic && program->graphic->isVisible());
  ASSERT_NE(program->graphic->record(), nullptr);
  const auto marks = [&](auto holds) {
    const chart::ChartRecord* r = program->graphic->record();
    return std::count_if(r->marked.begin(), r->marked.end(),
                         [&](std::size_t i) { return holds(r->events().entries[i].payload); });
  };
  const auto batches = [&] { return marks([](const records::Payload& p) { return std::holds_alternative<records::BatchEntry>(p); }); };
  const auto losses = [&] { return marks([](const records::Payload& p) { return std::holds_alternative<records::LinkLost>(p); }); };
  EXPECT_EQ(batches(), 0);
  EXPECT_EQ(losses(), 0);

  ASSERT_TRUE(program->runLog->addBatch({{}, {}, QStringLiteral("Test product"), 70.0, 5, QStringLiteral("200 l"),
                                         QStringLiteral("Tester"), 71.9, {}, {}}));
  ASSERT_TRUE(waitUntil([&] { return batches() == 1; }, 10000));
  EXPECT_EQ(program->graphic->record()->hold().batch->product, QStringLiteral("Test product"));
  program->runLog->linkLost(QStringLiteral("cable pulled"));
  ASSERT_TRUE(waitUntil([&] { return losses() == 1; }, 10000));
  // Records joined with their companions: each gives its point a whisker.
  const auto companions = [&] { return program->graphic->record()->pointRanges.size(); };
  const auto before = companions();
  ASSERT_TRUE(waitUntil([&] { return companions() >= before + 2; }, 15000)) << companions();
  program->mainForm->menuStartStop->trigger();
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();
}

}  // namespace
