// A whole day of sampling on the hand-driven clock: a controller that runs
// batch after batch, with damaged, short, long and missing replies and dead
// stretches mixed in, and the record interval changed from the options at
// random moments. The data file must hold exactly the records that a plain
// model of the cycle's rules writes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <random>

#include "acquisition/datafile.h"
#include "acquisition/run.h"
#include "acquisition/sampling.h"
#include "base/clock.h"
#include "base/ioerror.h"
#include "config/config.h"
#include "controller/codec.h"
#include "support/fakecomm.h"
#include "support/manualclock.h"
#include "support/recordingview.h"
#include "support/records.h"
#include "support/replies.h"
#include "support/scriptedoperator.h"

using namespace acquisition;
using namespace config;
using namespace controller;

namespace {

constexpr int kDaySeconds = 86400;
const QByteArray kPoll("\x02\x0B\x00\xF3", 4);

// The reply rules, written afresh: 8 bytes, the fixed header, a zero byte
// sum, a reading that is neither zero nor NaN; the cycle also refuses an
// infinite one, which it can neither average nor show.
bool judge(const QByteArray& b, int count, float& value) {
  if (count != 8) return false;
  if (b[0] != 0x06 || b[1] != 0x0B || b[2] != 0x00) return false;
  unsigned sum = 0;
  for (int i = 0; i < 8; ++i) sum += std::uint8_t(b[i]);
  if (sum % 256 != 0) return false;
  std::uint32_t bits = 0;
  for (int i = 3; i < 7; ++i) bits = bits << 8 | std::uint8_t(b[i]);
  value = std::bit_cast<float>(bits);
  return value != 0 && std::isfinite(value);
}

// The cycle's rules as plainly as they can be said.
struct CycleModel {
  int sampleTime = 0;
  bool connected = false;
  int lastSave = 0;
  std::vector<float> samples;
  QString comState = QStringLiteral("Wait For Answer...");
  QFile* out = nullptr;  // the expected file, kept on disk so the test's memory stays flat
  long long records = 0;
  int dropped = 0;
  int lastWritten = -1;
  int wrapped = 0;  // records written at an earlier time of day than the one before

  // Returns true when the tick's append is due and fails: the interval then
  // stays open and takes the next tick's reading too.
  bool tick(qint64 localMs, bool valid, float value, bool writable) {
    const qint64 inDay = ((localMs % kMsPerDay) + kMsPerDay) % kMsPerDay;
    const int second = int(inDay / 1000);
    float current = 0;
    if (valid) {
      if (!connected) {
        connected = true;
        lastSave = 0;
        samples.clear();
      }
      comState = QStringLiteral("Running...");
      current = value;
    } else if (connected) {
      comState = QStringLiteral("Break");
    }
    if (!connected) return false;
    // Readings beyond the 300 slots of one interval are dropped.
    if (samples.size() < 300)
      samples.push_back(current);
    else
      ++dropped;
    int elapsed = second - lastSave;
    if (elapsed < 0) elapsed += kDaySeconds;
    if (elapsed < sampleTime) return false;
    float sum = 0;
    int used = 0;
    for (float r : samples) {
      if (r == 0) continue;
      sum = sum + r;
      ++used;
    }
    const float average = used == 0 ? 0.0f : sum / float(used);
    if (average != 0 && std::isfinite(average)) {
      if (!writable) return true;
      out->write(recordLine(second, average));
      ++records;
      wrapped += second < lastWritten;
      lastWritten = second;
    }
    samples.clear();
    lastSave = second;
    return false;
  }
};

// A pasteurizer's day: heat to the hold, hold, cool, a cold rinse that hovers
// around 0 °C, rest; with noise, and half the readings on quarter degrees so
// exact halves reach the rounding.
class Curve {
 public:
  explicit Curve(std::mt19937& rng) : rng_(rng) {}
  float next() {
    std::uniform_real_distribution<double> noise(-0.15, 0.15);
    switch (phase_) {
      case 0:
        t_ += 0.05;
        if (t_ >= 75) phase_ = 1, left_ = 1800;
        break;
      case 1:
        t_ = 75 + noise(rng_);
        if (--left_ == 0) phase_ = 2;
        break;
      case 2:
        t_ -= 0.04;
        if (t_ <= 4) phase_ = 3, left_ = 600;
        break;
      case 3:
        t_ = 0.3 * noise(rng_) / 0.15 + 0.02;
        if (--left_ == 0) phase_ = 4, left_ = 900;
        break;
      default:
        t_ = 20 + noise(rng_);
        if (--left_ == 0) phase_ = 0;
        break;
    }
    double v = t_ + (phase_ == 0 || phase_ == 2 ? noise(rng_) : 0);
    if (std::uniform_int_distribution<int>(0, 1)(rng_)) v = std::round(v * 4) / 4;
    return float(v);
  }

 private:
  std::mt19937& rng_;
  int phase_ = 4;
  int left_ = 900;
  double t_ = 20;
};

long maxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct DayCase {
  const char* name;
  int minStepMs;  // spacing of the timer's ticks on the clock
  int maxStepMs;
  unsigned seed;
};

void PrintTo(const DayCase& c, std::ostream* os) { *os << c.name; }

class FaultDay : public ::testing::TestWithParam<DayCase> {
 protected:
  void writeConfig(int sampleTime) {
    QFile f(cfgPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QStringLiteral("COM=COM1\r\nSAMPLE_TIME=%1\r\nWORK_DIR=%2\r\nAUTO_FILE=YES\r\n")
                .arg(sampleTime)
                .arg(stick())
                .toUtf8());
  }

  // The data files' folder, as on a stick that is pulled now and then.
  QString stick() const { return dir.filePath(QStringLiteral("stick")); }

  QTemporaryDir dir;
  QString cfgPath;
  MainState s;
  FakeComm comm;
  ManualClock clock{localMsOf(QDate(2024, 3, 9), 6 * 3600 * 1000 + 250)};
  ScriptedOperator op;
  RecordingView view;
  DataFileWriter files;
  Station st{s, comm, clock, op, view, files};
};

TEST_P(FaultDay, FileHoldsExactlyTheRecordsTheRulesCallFor) {
  const DayCase c = GetParam();
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir().mkpath(stick()));
  cfgPath = dir.filePath(QStringLiteral("calvor.cfg"));
  writeConfig(10);
  ReadConfiguration(s, op, cfgPath);
  ASSERT_EQ(s.SampleTime, 10);
  StartCommunication(st);
  ASSERT_TRUE(s.Running);
  ASSERT_EQ(comm.writes.size(), 1u);
  comm.writes.clear();

  std::mt19937 rng(c.seed);
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  Curve curve(rng);
  QFile expected(dir.filePath(QStringLiteral("expected.dat")));
  ASSERT_TRUE(expected.open(QIODevice::ReadWrite));
  CycleModel model;
  model.out = &expected;
  model.sampleTime = 10;
  std::deque<std::uint8_t> queue;  // the driver's input queue, as the model sees it
  const std::uint16_t intervals[] = {0, 1, 2, 5, 10, 30, 60, 120, 299, 300};
  const int ticks = 90000;
  int deadLeft = 0, activations = 0, validTicks = 0;
  int outageLeft = 0, outages = 0, failedAppends = 0;
  const QString away = stick() + QStringLiteral(".away");
  long rssHalf = 0;

  for (int i = 0; i < ticks; ++i) {
    // The controller's answer to the previous request.
    const float reading = curve.next();
    QByteArray reply = replyBytes(reading);
    bool lineError = false;
    if (deadLeft > 0 || chance(1.0 / 20000)) {
      if (deadLeft == 0) deadLeft = std::uniform_int_distribution<int>(60, 900)(rng);
      --deadLeft;
      reply.clear();
    } else {
      // Damaged, short, long, missing, zero, NaN and infinite replies, and line errors.
      const double r = std::uniform_real_distribution<double>(0, 1)(rng);
      if (r < 0.04)
        reply[7] = char(reply[7] + 1);
      else if (r < 0.07)
        reply.truncate(std::uniform_int_distribution<int>(1, 7)(rng));
      else if (r < 0.10)
        for (int k = std::uniform_int_distribution<int>(1, 3)(rng); k > 0; --k) reply += char(rng());
      else if (r < 0.13)
        reply.clear();
      else if (r < 0.15)
        reply = replyBytes(0.0f);
      else if (r < 0.17)
        reply = replyBytes(std::numeric_limits<float>::quiet_NaN());
      else if (r < 0.175)
        reply = replyBytes(std::numeric_limits<float>::infinity());
      else if (r < 0.185)
        reply.clear(), lineError = true;
    }
    comm.arrive(reply);
    if (lineError) comm.pendingError = -1;

    // What the tick's read of at most 10 bytes finds; a line error reads nothing.
    for (char ch : reply) queue.push_back(std::uint8_t(ch));
    bool valid = false;
    float value = 0;
    if (!lineError) {
      QByteArray got;
      while (got.size() < kReadSize && !queue.empty()) {
        got += char(queue.front());
        queue.pop_front();
      }
      valid = judge(got, int(got.size()), value);
    }
    validTicks += valid;

    clock.advance(std::uniform_int_distribution<int>(c.minStepMs, c.maxStepMs)(rng));
    QString failure;
    try {
      SysTimerTimer(st);
    } catch (const IoError& e) {
      failure = e.message();
    }
    const bool shouldFail = model.tick(clock.localMs(), valid, value, outageLeft == 0);
    ASSERT_EQ(failure, shouldFail ? QStringLiteral("File not found") : QString()) << "tick " << i;
    failedAppends += shouldFail;

    // The data file's folder goes missing now and then (a pulled stick, a network
    // share gone); appends fail until it is back.
    if (outageLeft > 0 && --outageLeft == 0) {
      ASSERT_TRUE(QDir().rename(away, stick()));
    } else if (outageLeft == 0 && chance(1.0 / 15000)) {
      outageLeft = std::uniform_int_distribution<int>(5, 1200)(rng);
      ASSERT_TRUE(QDir().rename(stick(), away));
      ++outages;
    }

    ASSERT_EQ(comm.writes.size(), 1u) << "tick " << i;
    ASSERT_EQ(comm.writes[0], kPoll) << "tick " << i;
    ASSERT_EQ(view.comState, model.comState) << "tick " << i;
    ASSERT_LE(s.SampleCount, kMaxSamples) << "tick " << i;
    // Only the latest output matters; keeping it all would hide the program's memory.
    comm.writes.clear();
    view.comStates.clear();

    if (chance(1.0 / 1500)) {
      // The operator comes back to the main window after changing the interval.
      const std::uint16_t next = intervals[std::uniform_int_distribution<int>(0, 9)(rng)];
      writeConfig(next);
      ReadConfiguration(s, op, cfgPath);
      ASSERT_EQ(s.SampleTime, next);
      model.sampleTime = next;
      ++activations;
    }
    if (i == ticks / 2) rssHalf = maxRssKb();
  }
  if (outageLeft > 0) {
    ASSERT_TRUE(QDir().rename(away, stick()));
  }
  files.waitForFlushes();
  const long rssEnd = maxRssKb();

  QFile f(s.DataFile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const SplitFile got = splitRecords(f.readAll());
  EXPECT_TRUE(got.whole);
  expected.seek(0);
  const SplitFile want = splitRecords(expected.readAll());
  std::printf(
      "[ day %s ] %d ticks, %d valid, %d activations, %d outages of the file (%d failed appends), "
      "%d readings past the 300 slots; "
      "%lld records written, %lld expected; maxrss %ld -> %ld KB over the second half\n",
      c.name, ticks, validTicks, activations, outages, failedAppends, model.dropped, (long long)got.lines.size(),
      model.records, rssHalf, rssEnd);
  RecordProperty("records", int(got.lines.size()));
  RecordProperty("expected", int(model.records));

  const qsizetype common = std::min(want.lines.size(), got.lines.size());
  for (qsizetype i = 0; i < common; ++i)
    ASSERT_EQ(got.lines[i].toStdString(), want.lines[i].toStdString())
        << "first difference at record " << i << " of " << model.records;
  EXPECT_EQ(got.lines.size(), want.lines.size());
  // The run must really have crossed midnight and kept recording past it.
  EXPECT_EQ(model.wrapped, 1);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // AddressSanitizer keeps freed memory in quarantine and ThreadSanitizer
  // grows its shadow and access history, so the resident size grows without
  // a leak; the release build checks it.
  (void)rssHalf;
  (void)rssEnd;
#else
  EXPECT_LT(rssEnd - rssHalf, 2048) << "memory grew during the second half of the day";
#endif
}

INSTANTIATE_TEST_SUITE_P(Ticks, FaultDay,
                         ::testing::Values(DayCase{"steady", 1000, 1000, 11},
                                           // Ticks a little fast fill all 300 slots of a long interval.
                                           DayCase{"fast", 940, 1000, 12},
                                           // Ticks a little slow skip seconds of the day.
                                           DayCase{"slow", 1000, 1060, 13}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
