// The alarms a run raises and clears, as the run's log records them: on the
// hand-driven clock with the real data-file and run-log writers.
#include "alarms/watch.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "records/itemtexts.h"
#include "support/logrig.h"
#include "support/countingsound.h"
#include "support/qtprint.h"

namespace {

using alarms::AlarmState;
using logrig::entriesOf;
using records::AlarmKind;

// The board's entries go to the run's log, as the program wires them.
struct LogSink : alarms::AlarmSink {
  explicit LogSink(acquisition::RunLogWriter& w) : writer(w) {}
  void alarmChanged(const records::AlarmEntry& e, const alarms::AlarmStatus&) override {
    said << writer.addAlarmEntry(e);
  }
  acquisition::RunLogWriter& writer;
  QStringList said;
};

class AlarmWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    board.addSink(sink);
    rig.addListener(watch);
  }
  // The log's events other than records and seals, as the report words them.
  QStringList events() const {
    QStringList out;
    for (const records::Entry& e : rig.runLog().entries) {
      if (std::holds_alternative<records::RecordEntry>(e.payload) || std::holds_alternative<records::Seal>(e.payload))
        continue;
      const QString t = records::eventText(e.payload, temperature::Unit::Celsius);
      if (!t.isEmpty() && !t.startsWith(u"run started")) out << t;
    }
    return out;
  }
  records::VerifyResult verify() const { return rig.verifyRun(); }

  QTemporaryDir dir;
  logrig::Rig rig{dir.path()};
  CountingSound sound;
  alarms::AlarmBoard board{rig.clock, sound};
  LogSink sink{*rig.log};
  std::optional<alarms::HoldProgress> hold;
  alarms::AlarmWatch watch{board, rig.clock,
                           {10000, [this] { return hold; }, [this] { return rig.log->notRecording(); }}};
};

TEST_F(AlarmWatchTest, LinkLostAfterTenSilentSecondsAndBackAtTheNextAnswer) {
  rig.start();
  rig.tick(70.0f);
  for (int i = 0; i < 9; ++i) rig.tick(0);
  EXPECT_FALSE(board.active(AlarmKind::LinkLost)) << "9 s without an answer";
  rig.tick(0);
  EXPECT_TRUE(board.active(AlarmKind::LinkLost));
  for (int i = 0; i < 5; ++i) rig.tick(0);
  rig.tick(70.0f);
  EXPECT_EQ(board.status(AlarmKind::LinkLost).state, AlarmState::ClearedUnacknowledged);
  board.acknowledge(AlarmKind::LinkLost, QStringLiteral("JB"));
  rig.tick(70.0f);
  rig.stop();
  // The same episode as the log's link-lost entry, which comes at 3 s.
  EXPECT_EQ(events(), (QStringList{"link lost: no answer for 3 s", "alarm Link lost raised: 10 s, limit 10 s",
                                   "link back on /dev/ttyUSB0", "alarm Link lost cleared, worst 16 s",
                                   "alarm Link lost acknowledged by JB (the raise at 09:00:10)", "run stopped"}));
  EXPECT_EQ(verify().outcome, records::Outcome::Unchanged) << verify().sentence.toStdString();
}

TEST_F(AlarmWatchTest, NoAnswerFromTheStartIsALostLinkToo) {
  rig.start();
  for (int i = 0; i < 11; ++i) rig.tick(0);
  EXPECT_TRUE(board.active(AlarmKind::LinkLost));
}

TEST_F(AlarmWatchTest, HoldLostAtTheTickBelowTheLimitAndClearedAtOrAboveIt) {
  hold = alarms::HoldProgress{63.0f, true, false};
  rig.start();
  rig.tick(63.5f);
  rig.tick(63.0f);  // at the limit counts
  EXPECT_FALSE(board.active(AlarmKind::HoldLost));
  rig.tick(62.9f);
  EXPECT_TRUE(board.active(AlarmKind::HoldLost)) << "raised at the tick, not at the record";
  EXPECT_EQ(sound.played, 1);
  rig.tick(61.5f);
  rig.tick(62.0f);
  rig.tick(63.1f);
  EXPECT_FALSE(board.active(AlarmKind::HoldLost));
  // Before the hold began and after it was met, a dip is no alarm.
  hold->begun = false;
  rig.tick(60.0f);
  hold = alarms::HoldProgress{63.0f, true, true, true};
  rig.tick(63.2f);
  rig.tick(60.0f);
  board.acknowledgeAll(QStringLiteral("MK"));
  rig.stop();
  EXPECT_EQ(events(), (QStringList{"alarm Hold lost raised: 62.9 °C below 63.0 °C",
                                   "alarm Hold lost cleared, worst 61.5 °C", "notice Hold met: limit 63.0 °C",
                                   "alarm Hold lost acknowledged by MK (the raise at 09:00:02)", "run stopped"}));
  EXPECT_EQ(sound.played, 2) << "the raise and the notice; no repeat within 5 s";
}

TEST_F(AlarmWatchTest, ALostLinkInTheHoldLosesIt) {
  hold = alarms::HoldProgress{63.0f, true, false};
  rig.start();
  rig.tick(64.0f);
  rig.tick(0);  // a tick without a reading keeps the record from counting
  EXPECT_TRUE(board.active(AlarmKind::HoldLost));
}

TEST_F(AlarmWatchTest, NotRecordingWhileTheDataFileFailsAndStopClearsWhatIsActive) {
  rig.start();
  rig.tick(70.0f);
  rig.tick(70.0f);
  rig.layer.failAt(rig.layer.operations() + 1, true);
  for (int i = 0; i < 4; ++i) rig.tick(70.0f);
  EXPECT_TRUE(board.active(AlarmKind::NotRecording));
  rig.layer.failAt(0);
  for (int i = 0; i < 6; ++i) rig.tick(70.0f);
  EXPECT_FALSE(board.active(AlarmKind::NotRecording));
  EXPECT_EQ(board.status(AlarmKind::NotRecording).state, AlarmState::ClearedUnacknowledged);

  // Still lost at Stop: cleared on the record before the stop.
  for (int i = 0; i < 10; ++i) rig.tick(0);
  ASSERT_TRUE(board.active(AlarmKind::LinkLost));
  rig.stop();
  const QStringList ev = events();
  ASSERT_GE(ev.size(), 3);
  EXPECT_TRUE(ev.contains(QStringLiteral("alarm Not recording raised"))) << ev.join(u'|').toStdString();
  EXPECT_TRUE(ev.contains(QStringLiteral("alarm Not recording cleared"))) << ev.join(u'|').toStdString();
  EXPECT_EQ(ev.mid(ev.size() - 3),
            (QStringList{"alarm Link lost raised: 10 s, limit 10 s", "alarm Link lost cleared, worst 10 s", "run stopped"}));

  // Answered after the run: into the run's log, sealed on.
  EXPECT_EQ(board.acknowledgeAll(QStringLiteral("JB")), 2);
  EXPECT_EQ(events().mid(events().size() - 2),
            (QStringList{"alarm Link lost acknowledged by JB (the raise at 09:00:21)", "alarm Not recording acknowledged by JB (the raise at 09:00:02)"}));
  EXPECT_TRUE(sink.said.join(QString()).isEmpty()) << sink.said.join(u'|').toStdString();
  const records::VerifyResult v = verify();
  EXPECT_TRUE(v.outcome == records::Outcome::Unchanged || v.outcome == records::Outcome::SealedLate)
      << v.sentence.toStdString();
}

}  // namespace
