#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <random>

#include "acquisition/datafile.h"
#include "acquisition/sampling.h"
#include "base/ioerror.h"
#include "controller/codec.h"
#include "support/fakecomm.h"
#include "support/faultyfiles.h"
#include "support/manualclock.h"
#include "support/recordingview.h"
#include "support/reference.h"
#include "support/replies.h"
#include "support/scriptedoperator.h"

using namespace acquisition;
using namespace controller;

namespace {

constexpr qint64 kSecond = 1000;
constexpr qint64 kHour = 3600 * kSecond;
constexpr float kNoReply = 0;  // nothing arrives at that tick

// A real writer whose appends can be made to fail; its flushes fail in the
// background through the file layer.
class TestWriter : public DataFileWriter {
 public:
  explicit TestWriter(FileLayer& layer) : DataFileWriter(layer) {}
  bool failAppend = false;
  void append(const QString& path, const QByteArray& line) override {
    if (failAppend) throw IoError(QStringLiteral("Disk full"));
    DataFileWriter::append(path, line);
  }
};

class SamplingCycle : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  ManualClock clock{localMsOf(QDate(2024, 3, 15), 10 * kHour)};
  FakeComm comm;
  ScriptedOperator op;
  RecordingView view;
  MainState s;
  FaultyFiles layer;
  TestWriter files{layer};
  Station st{s, comm, clock, op, view, files};

  void SetUp() override { beginRun(5); }

  // The state StartCommunication leaves behind, with a new empty file.
  void beginRun(int sampleTime) {
    static int n = 0;
    s.DataFile = dir.filePath(QStringLiteral("run%1.dat").arg(++n));
    files.create(s.DataFile);
    s.SampleTime = std::uint16_t(sampleTime);
    s.Running = true;
    s.Connected = false;
    s.StartTime = clock.steadyMs();
    view.setComState(QStringLiteral("Wait For Answer..."));
  }
  void arrive(float v) { comm.arrive(replyBytes(v)); }
  // One tick at the current time, then a second passes.
  void tick(float v, qint64 step = kSecond) {
    if (v != kNoReply) arrive(v);
    SysTimerTimer(st);
    clock.advance(step);
  }
  // The same, for ticks whose append is expected to fail.
  bool tickFails(float v) {
    try {
      tick(v);
    } catch (const IoError&) {
      clock.advance(kSecond);
      return true;
    }
    return false;
  }
  QByteArray content() {
    QFile f(s.DataFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
  }
  QList<QByteArray> lines() {
    QList<QByteArray> l = content().split('\n');
    l.removeLast();
    return l;
  }
};

TEST_F(SamplingCycle, FirstValidReplyWritesAtOnce) {
  tick(75.0f);
  EXPECT_EQ(content(), QByteArray("10 00 00      75.0\r\n"));
  EXPECT_EQ(view.comState, QStringLiteral("Running..."));
  EXPECT_EQ(view.temperature, QStringLiteral("7%0"));
  EXPECT_EQ(view.timeInterval, QStringLiteral("00:00:00"));
  ASSERT_EQ(comm.writes.size(), 1u);
  EXPECT_EQ(comm.writes[0], QByteArray(reinterpret_cast<const char*>(PollRequest.data()), 4));
}

// In °F the panel shows the reading converted; the file keeps °C.
TEST_F(SamplingCycle, InFahrenheitThePanelConvertsAndTheFileStaysCelsius) {
  st.unit = temperature::Unit::Fahrenheit;
  tick(75.0f);
  EXPECT_EQ(content(), QByteArray("10 00 00      75.0\r\n"));
  EXPECT_EQ(view.temperature, QStringLiteral("16&&0"));  // 167.0 °F
  tick(kNoReply);
  EXPECT_EQ(view.temperature, QString());  // no reading is no figure, in any unit
}

TEST_F(SamplingCycle, JustAfterMidnightTheFirstRecordWaitsForSampleTime) {
  clock.set(localMsOf(QDate(2024, 3, 16), 2 * kSecond));
  beginRun(5);
  for (int i = 0; i < 4; ++i) tick(60.0f + float(i));
  EXPECT_EQ(content(), QByteArray("00 00 05      61.5\r\n"));  // 60..63 at seconds 2..5
}

TEST_F(SamplingCycle, SampleTimeZeroWritesEveryValidTick) {
  s.SampleTime = 0;
  tick(70.0f);
  tick(kNoReply);
  tick(71.0f);
  EXPECT_EQ(content(), QByteArray("10 00 00      70.0\r\n10 00 02      71.0\r\n"));
}

TEST_F(SamplingCycle, InvalidTicksAreLeftOutOfTheAverage) {
  s.SampleTime = 3;
  for (float v : {70.0f, 75.0f, kNoReply, 76.0f}) tick(v);
  EXPECT_EQ(lines().value(1), QByteArray("10 00 03      75.5\r"));
}

// Summed in double these three would average 68.9499969 and write 68.9.
TEST_F(SamplingCycle, SumIsHeldAsAFloatAfterEachAddition) {
  s.SampleTime = 3;
  for (float v : {70.0f, 60.0900116f, 72.7630081f, 73.9969788f}) tick(v);
  EXPECT_EQ(lines().value(1), QByteArray("10 00 03      69.0\r"));
}

TEST_F(SamplingCycle, IntervalWithoutValidReadingsWritesNothingAndRestarts) {
  s.SampleTime = 3;
  for (float v : {70.0f, kNoReply, kNoReply, kNoReply}) tick(v);
  EXPECT_EQ(lines().size(), 1);
  EXPECT_EQ(s.LastSaveSecond, 10 * 3600 + 3);
  EXPECT_EQ(s.SampleCount, 0);
  for (float v : {80.0f, 80.0f, 81.0f}) tick(v);
  EXPECT_EQ(lines().value(1), QByteArray("10 00 06      80.3\r"));
}

TEST_F(SamplingCycle, LinkStateCaptions) {
  const struct {
    float v;
    const char* comState;
    const char* temperature;
  } steps[] = {
      {kNoReply, "Wait For Answer...", ""},  // before the first answer the caption stays
      {75.3f, "Running...", "7%3"},
      {kNoReply, "Break", ""},
      {std::numeric_limits<float>::infinity(), "Break", ""},
      {7.0f, "Running...", "&&0"},
  };
  for (const auto& step : steps) {
    tick(step.v);
    EXPECT_EQ(view.comState, QLatin1String(step.comState)) << step.v;
    EXPECT_EQ(view.temperature, QLatin1String(step.temperature)) << step.v;
  }
}

TEST_F(SamplingCycle, InfiniteReadingCountsAsNoReply) {
  s.SampleTime = 2;
  tick(70.0f);
  tick(-std::numeric_limits<float>::infinity());
  EXPECT_EQ(s.CurrentTemperature, 0);
  tick(72.0f);
  EXPECT_EQ(lines().value(1), QByteArray("10 00 02      72.0\r"));
}

TEST_F(SamplingCycle, AverageOverflowingToInfinityWritesNoRecord) {
  s.SampleTime = 2;
  for (float v : {1.0f, 3e38f, 3e38f}) tick(v);
  EXPECT_EQ(lines().size(), 1);
  EXPECT_EQ(s.SampleCount, 0);
  EXPECT_EQ(s.LastSaveSecond, 10 * 3600 + 2);
  for (float v : {50.0f, 52.0f}) tick(v);
  EXPECT_EQ(lines().value(1), QByteArray("10 00 04      51.0\r"));
}

TEST_F(SamplingCycle, ElapsedTimeJumpsToInitialTimeAtTheFirstValidReply) {
  s.InitialTime = 5400 * kSecond;
  const char* expected[] = {"00:00:00", "00:00:01", "00:00:02", "01:30:00", "01:30:01", "01:30:02"};
  const float replies[] = {kNoReply, kNoReply, kNoReply, 75.0f, kNoReply, 75.0f};
  for (int i = 0; i < 6; ++i) {
    tick(replies[i]);
    EXPECT_EQ(view.timeInterval, QLatin1String(expected[i])) << i;
  }
}

TEST_F(SamplingCycle, RecordsAndElapsedTimeGoOnAcrossMidnight) {
  clock.set(localMsOf(QDate(2024, 3, 15), 24 * kHour - 10 * kSecond));
  beginRun(5);
  for (int i = 0; i < 40; ++i) tick(60.0f);
  QList<QByteArray> expected;
  for (int t = -10; t < 30; t += 5) {
    const int sec = (t + 86400) % 86400;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d %02d %02d      60.0\r", sec / 3600, sec / 60 % 60, sec % 60);
    expected << QByteArray(buf);
  }
  EXPECT_EQ(lines(), expected);
  EXPECT_EQ(view.timeInterval, QStringLiteral("00:00:39"));
}

// The wall clock set back within the day (daylight saving ends, a
// correction) is no midnight: no early record, the interval starts again at
// that tick, and the elapsed time follows the monotonic time line.
TEST_F(SamplingCycle, ClockSetBackWithinTheDayStartsTheIntervalAgain) {
  for (const qint64 back : {qint64(3600) * kSecond, qint64(30) * kSecond}) {
    clock.set(localMsOf(QDate(2024, 3, 15), 10 * kHour));
    beginRun(5);
    tick(60.0f);  // 10:00:00, the first record
    tick(61.0f);
    tick(62.0f);
    clock.set(clock.localMs() - back);  // now 10:00:03 less `back`
    const int stepped = secondOfDay(clock.localMs());
    for (int i = 0; i < 6; ++i) tick(63.0f);
    char second[16];
    const int due = stepped + 5;
    std::snprintf(second, sizeof second, "%02d %02d %02d", due / 3600, due / 60 % 60, due % 60);
    // 61, 62 and six times 63 wait for the record five seconds after the step.
    EXPECT_EQ(lines(), (QList<QByteArray>{"10 00 00      60.0\r", QByteArray(second) + "      62.6\r"}))
        << back / kSecond << " s back";
    EXPECT_EQ(view.timeInterval, QStringLiteral("00:00:08"));
  }
}

// A failed append leaves every stored reading in place, the invalid ones
// too, so the retry averages all of them.
TEST_F(SamplingCycle, FailedAppendKeepsTheIntervalOpen) {
  s.SampleTime = 3;
  tick(70.0f);
  tick(75.0f);
  tick(kNoReply);
  files.failAppend = true;
  EXPECT_TRUE(tickFails(79.0f));
  EXPECT_EQ(s.LastSaveSecond, 10 * 3600);
  EXPECT_EQ(comm.writes.size(), 4u);  // the poll went out before the record
  files.failAppend = false;
  tick(80.0f);
  EXPECT_EQ(lines().value(1), QByteArray("10 00 04      78.0\r"));
}

TEST_F(SamplingCycle, ReadingsBeyondTheThreeHundredSlotsAreDropped) {
  tick(70.0f);
  files.failAppend = true;
  int failures = 0;
  for (int i = 0; i < 400; ++i) {
    failures += tickFails(i < 300 ? 10.0f : 20.0f);
    ASSERT_LE(s.SampleCount, kMaxSamples);
  }
  EXPECT_EQ(failures, 396);  // due from the fifth second on
  files.failAppend = false;
  tick(20.0f);
  EXPECT_TRUE(lines().value(1).endsWith("      10.0\r")) << lines().value(1).toStdString();
}

TEST_F(SamplingCycle, FailedBackgroundFlushIsReportedAfterTheTicksWork) {
  s.SampleTime = 0;
  layer.failSyncs(EIO);
  tick(70.0f);
  files.waitForFlushes();
  layer.failSyncs(0);
  try {
    tick(71.0f);
    ADD_FAILURE() << "the failed flush was not reported";
  } catch (const IoError& e) {
    EXPECT_EQ(e.message(), ioErrorText(EIO));
  }
  EXPECT_EQ(lines().size(), 2);
  EXPECT_EQ(comm.writes.size(), 2u);
  EXPECT_NO_THROW(tick(72.0f));
}

TEST_F(SamplingCycle, FailedFlushIsReportedAlsoWhenTheNextAppendFails) {
  s.SampleTime = 0;
  layer.failSyncs(EIO);
  tick(70.0f);
  files.waitForFlushes();
  layer.failSyncs(0);
  files.failAppend = true;
  try {
    tick(71.0f);
    ADD_FAILURE() << "the failed append was not reported";
  } catch (const IoError& e) {
    EXPECT_EQ(e.message(), "Disk full");
  }
  EXPECT_EQ(op.errors, QStringList{ioErrorText(EIO)}) << "the flush failure was lost";
}

// An independent model of a run: which lines the file must hold.
struct RunModel {
  int sampleTime = 0;
  bool connected = false;
  int lastSave = 0;
  std::vector<float> readings;
  QList<QByteArray> lines;

  void tick(qint64 now, bool valid, float v) {
    const int sec = int(((now % kMsPerDay) + kMsPerDay) % kMsPerDay / 1000);
    if (valid && !connected) {
      connected = true;
      lastSave = 0;
      readings.clear();
    }
    if (!connected) return;
    if (readings.size() < 300) readings.push_back(valid ? v : 0.0f);
    const int elapsed = (sec - lastSave + 86400) % 86400;
    if (elapsed < sampleTime) return;
    float sum = 0;
    int n = 0;
    for (float r : readings)
      if (r != 0) {
        sum += r;
        ++n;
      }
    const float average = n ? sum / float(n) : 0.0f;
    if (average != 0 && std::isfinite(average)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02d %02d %02d", sec / 3600, sec / 60 % 60, sec % 60);
      lines << QByteArray(buf) + QByteArray::fromStdString(ref::valueField(average)) + "\r";
    }
    readings.clear();
    lastSave = sec;
  }
};

TEST_F(SamplingCycle, LongRandomRunsMatchAModel) {
  std::mt19937 rng(2024);
  const int sampleTimes[] = {0, 1, 5, int(rng() % 301), int(rng() % 301), 300};
  for (int sampleTime : sampleTimes) {
    SCOPED_TRACE(sampleTime);
    // Start late in the evening so that every run crosses midnight.
    clock.set(localMsOf(QDate(2024, 3, 15), 23 * kHour + qint64(rng() % 3600) * kSecond + rng() % 1000));
    beginRun(sampleTime);
    RunModel model;
    model.sampleTime = sampleTime;
    std::uniform_real_distribution<float> temperature(-20.0f, 130.0f);
    for (int i = 0; i < 6000; ++i) {
      const unsigned kind = rng() % 10;
      bool valid = kind >= 2;
      float v = kind == 9 ? float(int(rng() % 21) - 10) / 100.0f : temperature(rng);  // some near zero
      if (v == 0) valid = false;
      if (valid) {
        arrive(v);
      } else if (kind == 1) {
        comm.arrive(QByteArray("\x06\x0b\x00", 3));  // a short reply
      } else if (kind == 0 && i % 2) {
        QByteArray r = replyBytes(42.0f);
        r[7] = char(r[7] ^ 1);  // a bad checksum
        comm.arrive(r);
      }
      model.tick(clock.localMs(), valid, v);
      SysTimerTimer(st);
      // Ticks a little irregular, at times fast enough to fill all 300 slots.
      clock.advance(600 + qint64(rng() % 700));
    }
    files.waitForFlushes();
    ASSERT_EQ(lines().size(), model.lines.size());
    for (int i = 0; i < model.lines.size(); ++i) ASSERT_EQ(lines()[i], model.lines[i]) << "line " << i;
  }
}

}  // namespace
