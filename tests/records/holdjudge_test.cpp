// The hold judged as the file grows equals the hold judged from the whole
// file, after every step of random runs: records with and without their
// companions (and companions that come a step late), dips, gaps, lost
// links, stops, new runs, batch entries and corrections. And it judges from
// the start only when something it had judged changed.
#include <gtest/gtest.h>

#include <random>

#include "records/hold.h"
#include "records/holdstream.h"
#include "support/holdreports.h"
#include "support/qtprint.h"

namespace {

using namespace records;

// A file and its log as a run writes them, driven by a random generator.
struct GrowingFile {
  std::mt19937 rng;
  RunLog log;
  std::vector<DataRecord> data;
  qint64 now = 1766397600000;  // 2025-12-22 10:00 UTC
  int offset = 60;             // the clock's, now and then changed
  int batches = 0;
  std::vector<std::pair<qint64, RecordEntry>> late;  // companions still to come

  explicit GrowingFile(unsigned seed) : rng(seed) {}
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  void add(Payload p) {
    Entry e;
    e.line = qint64(log.entries.size()) + 1;
    e.time = {now, offset};
    e.payload = std::move(p);
    log.entries.push_back(std::move(e));
  }
  void header() {
    RunHeader h;
    h.sampleTime = 5;
    h.dataLines = qint64(data.size());
    add(h);
  }
  void batch() {
    BatchEntry b;
    b.id = QStringLiteral("B%1").arg(++batches);
    static const char* const products[] = {"Vat milk", "Test milk", ""};
    b.product = QString::fromLatin1(products[pick(3)]);
    switch (pick(4)) {
      case 0: b.holdTemperature = 70.0; break;
      case 1:  // 145.0 °F as entered: 62.78 °C kept for older readers
        b.holdTemperature = 62.78;
        b.entered = temperature::Entered{{1450, -1}, temperature::Unit::Fahrenheit};
        break;
      default: b.holdTemperature = 63.0;
    }
    b.holdSeconds = 20 + 10 * pick(3);
    if (pick(3) == 0) b.thermometer = 64.0;
    else if (pick(5) == 0) b.thermometerCleared = true;
    if (batches > 1 && pick(2)) b.corrects = QStringLiteral("B%1").arg(1 + pick(batches - 1));
    add(b);
  }
  void record() {
    const qint64 first = now;
    now += 5000 + (pick(10) == 0 ? 9000 : 0);  // now and then a gap
    DataRecord d;
    d.line = qint64(data.size()) + 1;
    d.parsed = true;
    d.kind = LineKind::Record;
    data.push_back(d);
    RecordEntry r;
    r.line = d.line;
    r.firstTick = {first, offset};
    r.sampleTime = 5;
    r.valid = 5 - (pick(12) == 0 ? 1 : 0);
    r.invalid = 5 - r.valid;
    // Now and then just below or at 145.0 °F: 62.777 °C is 144.9986 °F, 62.778 °C 145.0004 °F.
    static const float nearLimits[] = {62.5f, 62.777f, 62.778f};
    r.min = pick(4) == 0 ? nearLimits[pick(3)] : 63.0f + float(pick(10)) / 10;
    r.max = r.min + 1;
    switch (pick(10)) {
      case 0: break;                              // no companion (the log was down)
      case 1: late.emplace_back(now, r); break;   // its flush returns a step later
      default: add(r);
    }
  }
  void step() {
    for (auto& [t, r] : std::exchange(late, {})) add(r);
    switch (pick(24)) {
      case 0: add(LinkLost{QStringLiteral("no answer for 3 s")}); break;
      case 1: add(LinkBack{}); break;
      case 2: add(RunStopped{}); header(); break;
      case 3: case 4: batch(); break;
      case 5: add(ContinuedIn{QStringLiteral("261222b.dat"), QStringLiteral("File not found")}); header(); break;
      case 6: offset = offset == 60 ? 120 : 60; break;  // a daylight-saving change
      default: record();
    }
  }
};

TEST(HoldJudge, IncrementalEqualsWholeFileAfterRandomAppends) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    GrowingFile f(seed);
    f.header();
    HoldJudge judge;
    RecordJoiner joiner;
    std::vector<JoinedRecord> joined;
    for (int i = 0; i < 150; ++i) {
      f.step();
      joiner.update(joined, f.data, f.log);
      const HoldReport& inc = judge.update(f.log, joined);
      const HoldReport whole = evaluateHold(f.log, joinRecords(f.data, f.log));
      expectSameHold(inc, whole, "seed " + std::to_string(seed) + " step " + std::to_string(i));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(HoldJudge, JudgesFromTheStartOnlyWhenWhatItJudgedChanges) {
  GrowingFile f(7);
  f.header();
  BatchEntry b;
  b.id = QStringLiteral("B1");
  b.product = QStringLiteral("Vat milk");
  b.holdTemperature = 63.0;
  b.holdSeconds = 1800;
  f.add(b);
  HoldJudge judge;
  RecordJoiner joiner;
  std::vector<JoinedRecord> joined;
  const auto update = [&] {
    joiner.update(joined, f.data, f.log);
    judge.update(f.log, joined);
  };
  update();
  const int first = judge.fromStart();
  for (int i = 0; i < 200; ++i) {
    // A record, then its companion after its flush returned, as a run writes them.
    f.record();
    update();
    for (auto& [t, r] : std::exchange(f.late, {})) f.add(r);
    if (i % 50 == 0) f.add(LinkLost{QStringLiteral("no answer for 3 s")});
    update();
  }
  b.id = QStringLiteral("B2");
  b.quantity = QStringLiteral("500 l");  // the same product: no new judging
  f.add(b);
  update();
  EXPECT_EQ(judge.fromStart(), first);
  b.id = QStringLiteral("B3");
  b.holdTemperature = 65.0;  // another temperature judges every record again
  f.add(b);
  update();
  EXPECT_EQ(judge.fromStart(), first + 1);
  f.add(RunStopped{});
  f.header();
  update();
  EXPECT_EQ(judge.fromStart(), first + 2);
}

}  // namespace

// Read once in the order the log accounts for the data lines, as Verify
// reads a file, the streaming judge gives what the whole-file judging
// gives, after every step of the same random runs.
TEST(HoldStream, ReadOnceEqualsTheWholeFile) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    GrowingFile f(seed);
    f.header();
    for (int i = 0; i < 150; ++i) {
      f.step();
      std::vector<float> limits;
      for (const Entry& e : f.log.entries)
        if (const auto* b = std::get_if<BatchEntry>(&e.payload)) limits.push_back(temperature::thresholdOf(b->limit()));
      HoldStream stream(limits, true);
      const RunLog& events = stream.events();
      qint64 fed = 0;
      const qint64 n = qint64(f.data.size());
      for (const Entry& e : f.log.entries) {
        stream.entry(e);
        const auto* r = std::get_if<RecordEntry>(&e.payload);
        if (!r || r->line <= fed || r->line > n) continue;
        while (fed < r->line - 1) stream.record(f.data[std::size_t(fed++)], nullptr, {});
        stream.record(f.data[std::size_t(fed++)], r, e.time);
      }
      while (fed < n) stream.record(f.data[std::size_t(fed++)], nullptr, {});
      HoldReport read = stream.finish(n);
      ASSERT_FALSE(stream.unknownLimit());
      // Its events are numbered among the events; the whole log's among all entries.
      for (RunSection& run : read.runs)
        for (std::size_t& k : run.events) k = std::size_t(events.entries[k].line - 1);
      const HoldReport whole = evaluateHold(f.log, joinRecords(f.data, f.log));
      expectSameHold(read, whole, "seed " + std::to_string(seed) + " step " + std::to_string(i));
      if (::testing::Test::HasFailure()) return;
    }
  }
}
