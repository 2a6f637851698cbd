// The live hold follows the running file from the run's own events: after
// every tick of random runs (readings above and below the product's
// temperature, silences, batch entries and corrections, failed writes of
// either file, a removed data file) it equals the hold judged from the two
// files as they stand, and it reads them only where the events cannot tell
// what they hold (after the Start, a failed write, a new data file), and
// then no more than was appended since it last read them.
#include "livehold/livehold.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QThread>
#include <QTemporaryDir>
#include <map>
#include <random>
#include <set>

#include "support/holdreports.h"
#include "support/logrig.h"
#include "support/qtprint.h"

namespace {

using logrig::readAll;

records::BatchEntry product(double temperature, int seconds, const QString& corrects = {}) {
  records::BatchEntry b;
  b.product = QStringLiteral("Vat milk");
  b.holdTemperature = temperature;
  b.holdSeconds = seconds;
  b.corrects = corrects;
  return b;
}

// A run on the hand-driven clock whose live hold is wired as the program wires it.
struct Watched {
  explicit Watched(const QString& folder) : rig(folder) {
    rig.addListener(hold);
    rig.log->setWritten([this](const QString& path, const QByteArray* bytes) { hold.logWritten(path, bytes); });
  }
  // What the files grew by since the last call, by name: all the live hold may read.
  std::uint64_t grown() {
    std::uint64_t by = 0;
    for (const QString& path : {rig.s.DataFile, records::logNameFor(rig.s.DataFile)}) {
      const qint64 now = QFileInfo(path).size();
      by += std::uint64_t(std::max<qint64>(0, now - sizes[path]));
      sizes[path] = now;
    }
    return by;
  }
  // The live hold against the hold judged from the two files as they stand:
  // where the hold stands (the live hold keeps no runs, breaks or dips).
  void expectWholeFiles(const std::string& where) const {
    SCOPED_TRACE(where);
    const records::RunLog log = records::readRunLog(readAll(records::logNameFor(rig.s.DataFile)));
    const records::HoldReport whole =
        records::evaluateHold(log, records::joinRecords(records::readDataRecords(readAll(rig.s.DataFile)), log));
    const records::HoldReport* live = hold.report();
    ASSERT_EQ(live != nullptr, whole.judged);
    if (!live) return;
    EXPECT_EQ(live->batch->id, whole.batch->id);
    EXPECT_EQ(live->limit, whole.limit);
    EXPECT_EQ(live->requiredMs, whole.requiredMs);
    EXPECT_EQ(live->met, whole.met);
    ASSERT_EQ(live->hold.has_value(), whole.hold.has_value());
    if (live->hold) {
      EXPECT_EQ(live->hold->firstLine, whole.hold->firstLine);
      EXPECT_EQ(live->hold->lastLine, whole.hold->lastLine);
      EXPECT_EQ(live->hold->durationMs, whole.hold->durationMs);
    }
    ASSERT_EQ(live->current.has_value(), whole.current.has_value());
    if (live->current) {
      EXPECT_EQ(live->current->firstLine, whole.current->firstLine);
      EXPECT_EQ(live->current->durationMs, whole.current->durationMs);
    }
  }

  logrig::Rig rig;
  livehold::LiveHold hold;
  std::map<QString, qint64> sizes;
};

TEST(LiveHold, TicksReadNothingWhileTheEventsTellAll) {
  QTemporaryDir dir;
  Watched w(dir.path());
  logrig::Rig& rig = w.rig;
  livehold::LiveHold& hold = w.hold;
  rig.start();
  rig.tick(72.0f);
  ASSERT_TRUE(rig.log->addBatch(product(70.0, 20)));
  rig.tick(72.0f);
  // The Start's one reading, and one more when a product of a holding
  // temperature not judged before came: it judges the file from its start.
  ASSERT_EQ(hold.readings(), 2);
  const std::uint64_t read = hold.bytesRead();
  // Records and their companions, a silence with its link-lost entry, a dip,
  // a correction and the hold met: none is read back.
  for (float v : {72.0f, 72.5f, 0.0f, 0.0f, 0.0f, 0.0f, 71.0f, 69.0f, 72.0f}) rig.tick(v);
  ASSERT_TRUE(rig.log->addBatch(product(70.0, 10, QStringLiteral("B1"))));
  hold.refresh();
  for (int i = 0; i < 16; ++i) rig.tick(72.0f);
  hold.refresh();
  EXPECT_EQ(hold.readings(), 2) << "a correction of the same temperature reads nothing";
  EXPECT_EQ(hold.bytesRead(), read);
  ASSERT_NE(hold.report(), nullptr);
  EXPECT_TRUE(hold.report()->met);
  EXPECT_TRUE(hold.text(temperature::Unit::Celsius).startsWith(u"Hold met at ")) << hold.text(temperature::Unit::Celsius).toStdString();
  w.expectWholeFiles("after the hold was met");
  // Idle ticks (a record interval not yet over, nothing flushed) read nothing either.
  rig.s.SampleTime = 60;
  for (int i = 0; i < 20; ++i) rig.tick(72.0f);
  EXPECT_EQ(hold.readings(), 2);
  EXPECT_EQ(hold.bytesRead(), read);
  rig.stop();
}

TEST(LiveHold, EqualsTheWholeFilesAfterEveryTickOfRandomRuns) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    QTemporaryDir folder;
    Watched w(folder.path());
    logrig::Rig& r = w.rig;
    livehold::LiveHold& live = w.hold;
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    int batches = 0, readings = 0, lastFault = 0;
    std::uint64_t read = 0;
    std::set<double> judged;  // the holding temperatures named so far
    r.start();
    for (int i = 0; i < 120; ++i) {
      const std::string where = "tick " + std::to_string(i);
      bool newTemperature = false;
      switch (pick(30)) {
        case 0: case 1: {
          const int of = batches > 0 && pick(2) ? 1 + pick(batches) : 0;
          const double temperature = pick(3) ? 70.0 : 63.0;
          if (r.log->addBatch(product(temperature, 10 + 10 * pick(3), of ? QStringLiteral("B%1").arg(of) : QString()))) {
            ++batches;
            newTemperature = judged.insert(temperature).second;
          }
          break;
        }
        case 2:  // a write or flush of either file fails
          r.layer.failAt(r.layer.operations() + 1 + pick(4));
          lastFault = i;
          break;
        case 3:
          if (pick(3) == 0) {
            // The run goes on in a new data file.
            QFile::remove(r.s.DataFile);
            lastFault = i;
          }
          break;
        default:
          break;
      }
      const int silence = pick(12) == 0 ? 4 : 0;
      for (int k = 0; k <= silence; ++k) r.tick(k < silence ? 0.0f : pick(6) == 0 ? 68.5f : 71.0f + float(pick(20)) / 10);
      r.layer.failAt(0);
      live.refresh();
      // Only what the events left untold is read, and no more than the files grew.
      const std::uint64_t grown = w.grown();
      // A fault shows at the tick that meets it, or at the next tick's
      // flush; the writer opens its log again a tick later.
      // A product of a temperature not judged before reads the files from their start.
      if (newTemperature) {
        lastFault = i;
      } else {
        if (i - lastFault > 2) {
          EXPECT_EQ(live.readings(), readings) << where;
        }
        EXPECT_LE(live.bytesRead() - read, grown + 40) << where;
      }
      readings = live.readings();
      read = live.bytesRead();
      // A removed data file is replaced at the next record; till then the
      // live hold keeps what the run wrote to it.
      if (QFileInfo::exists(r.s.DataFile)) w.expectWholeFiles(where);
      if (::testing::Test::HasFailure()) return;
    }
    r.stop();
  }
}

// A long file read from its start on a thread of its own (every file is
// long here): until that reading is taken in the hold says nothing and no
// tick waits for it; then it stands where a reading within the tick stands,
// with what the run wrote meanwhile.
TEST(LiveHold, ALongFileIsReadOffTheTickAndComesOutTheSame) {
  QTemporaryDir dir;
  Watched w(dir.path());
  logrig::Rig& rig = w.rig;
  rig.start();
  ASSERT_TRUE(rig.log->addBatch(product(70.0, 20)));
  for (int i = 0; i < 12; ++i) rig.tick(72.0f);
  rig.stop();

  // Continued, followed by one live hold reading in the tick and one off it.
  livehold::LiveHold far;
  far.setReadInTickBytes(0);
  rig.addListener(far);
  rig.log->setWritten([&](const QString& path, const QByteArray* bytes) {
    w.hold.logWritten(path, bytes);
    far.logWritten(path, bytes);
  });
  rig.s.AutoFileName = false;
  rig.op.saveFiles.push_back(rig.s.DataFile);
  rig.op.answers.push_back(Button::Yes);
  rig.op.initialTimes.push_back({true, 0, 10, 0});
  rig.start();
  rig.tick(72.0f);
  int ticks = 0;
  for (; far.catchingUp() && ticks < 100000; ++ticks) {
    EXPECT_EQ(far.report(), nullptr) << "nothing is said before the reading is in";
    rig.tick(ticks % 7 == 0 ? 69.0f : 72.0f);
    if (far.catchingUp()) QThread::msleep(1);
  }
  for (int i = 0; i < 6; ++i) rig.tick(72.0f);
  ASSERT_FALSE(far.catchingUp());
  ASSERT_NE(far.report(), nullptr);
  ASSERT_NE(w.hold.report(), nullptr);
  EXPECT_EQ(far.text(temperature::Unit::Celsius), w.hold.text(temperature::Unit::Celsius));
  EXPECT_EQ(far.report()->met, w.hold.report()->met);
  EXPECT_EQ(far.readings(), 2) << "one reading off the tick, then what came meanwhile";
  w.expectWholeFiles("after the reading off the tick");
  rig.stop();
}

// The work gate: the log entries the live hold takes in per tick do not
// grow with the run's length (a record's entry and a seal now and then).
TEST(LiveHold, TheWorkPerTickDoesNotGrowWithTheRun) {
  std::vector<std::uint64_t> most;
  for (const int length : {300, 3000}) {
    SCOPED_TRACE(length);
    QTemporaryDir dir;
    Watched w(dir.path());
    w.rig.start();
    ASSERT_TRUE(w.rig.log->addBatch(product(70.0, 600)));
    for (int i = 0; i < length; ++i) w.rig.tick(72.0f);
    w.hold.takeEntriesTaken();
    std::uint64_t worst = 0;
    for (int i = 0; i < 40; ++i) {
      w.rig.tick(i % 9 == 0 ? 69.0f : 72.0f);
      worst = std::max(worst, w.hold.takeEntriesTaken());
    }
    EXPECT_LE(worst, 4u);
    most.push_back(worst);
    w.rig.stop();
  }
  EXPECT_EQ(most[0], most[1]) << "the same work at ten times the length";
}

}  // namespace
