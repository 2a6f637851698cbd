// The alarm states over a fake clock: what each sequence logs, how often it
// asks for the sound and where each alarm ends.
#include "alarms/board.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "support/manualclock.h"
#include "support/countingsound.h"
#include "support/qtprint.h"

namespace {

using alarms::AlarmBoard;
using alarms::AlarmState;
using records::AlarmKind;

// The board's entries as "raised hold-lost 61.5/63", "acknowledged hold-lost by JB",
// "cleared hold-lost worst 60.5".
struct EntryLog : alarms::AlarmSink {
  // Kept in the order the board reports them and compared as a whole list, so an extra, missing or
  // reordered entry fails a row.
  QStringList lines;
  void alarmChanged(const records::AlarmEntry& e, const alarms::AlarmStatus&) override {
    QString t = QStringLiteral("%1 %2").arg(QLatin1String(records::changeToken(e.change)),
                                            QLatin1String(records::alarmToken(e.alarm)));
    // Value, limit and worst are optional and left out when unset. The slash belongs to the limit,
    // so a notice without a value reads "notice hold-met/63".
    if (e.value) t += QStringLiteral(" %1").arg(*e.value);
    if (e.limit) t += QStringLiteral("/%1").arg(*e.limit);
    if (!e.by.isEmpty()) t += QStringLiteral(" by ") + e.by;
    if (e.worst) t += QStringLiteral(" worst %1").arg(*e.worst);
    lines << t;
  }
};

// One step: 'r' raise, 'u' update, 'c' clear, 'a' acknowledge, 'A' acknowledge all,
// 'n' notice, 't' time passes (ms) and the board is polled.
struct Step {
  // Steps that name no alarm, such as {'A'} and {'n'}, leave the defaults below in place, and the
  // runner does not read them.
  char what;
  AlarmKind kind = AlarmKind::HoldLost;
  // The reading for 'r' and 'u', milliseconds for 't'; the other steps ignore it.
  double value = 0;
};

// What one sequence must produce: the entries in order, the total number of sounds, and the state
// of both alarms after the last step.
struct Row {
  const char* name;
  std::vector<Step> steps;
  QStringList entries;
  int sounds;
  AlarmState holdLost, linkLost;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace; without
// it a failure would print the struct's raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

constexpr AlarmKind H = AlarmKind::HoldLost;
constexpr AlarmKind L = AlarmKind::LinkLost;

class AlarmStates : public ::testing::TestWithParam<Row> {};

// Each row gets its own clock, sound and board, so no state carries over from one sequence to the
// next.
TEST_P(AlarmStates, LogSoundAndState) {
  const Row& row = GetParam();
  ManualClock clock;
  CountingSound sound;
  EntryLog log;
  AlarmBoard board(clock, sound);
  board.addSink(log);
  for (const Step& s : row.steps) {
    switch (s.what) {
      // The limit is 63 whatever the alarm, which is why the link-lost rows expect "12/63".
      case 'r': board.raise(s.kind, s.value, 63.0); break;
      case 'u': board.update(s.kind, s.value); break;
      case 'c': board.clear(s.kind); break;
      case 'a': board.acknowledge(s.kind, QStringLiteral("JB")); break;
      case 'A': board.acknowledgeAll(QStringLiteral("MK")); break;
      case 'n': board.notice(AlarmKind::HoldMet, std::nullopt, 63.0); break;
      case 't':
        // Time passes a second at a time with a poll after each, so a repeat is met when it falls
        // due. One jump of 12 s would give the board a single poll in which to make the sounds due
        // at 5 s and 10 s.
        for (qint64 left = qint64(s.value); left > 0; left -= 1000) {
          clock.advance(1000);
          board.poll();
        }
        break;
    }
  }
  EXPECT_EQ(log.lines, row.entries);
  EXPECT_EQ(sound.played, row.sounds);
  EXPECT_EQ(board.status(H).state, row.holdLost);
  EXPECT_EQ(board.status(L).state, row.linkLost);
  // Two states are enough here because the rows raise no other alarm, and the hold-met notice must
  // not ask for an answer.
  EXPECT_EQ(board.anyNeedsAnswer(), alarms::needsAnswer(row.holdLost) || alarms::needsAnswer(row.linkLost));
}

// Updates write no entry but move the worst value: 61.5, 60.5, 62.0 in the first row clears with
// worst 60.5. A sound is counted per raise from a state that was not already up, plus one per 5 s
// until acknowledged, so 12 s unanswered gives 1 + 2 = 3 and the 20 s after the answer add none.
// Acknowledging all goes by the latest raise first, so link-lost comes before hold-lost.
const Row kRows[] = {
    {"RaiseAcknowledgeClear",
     {{'r', H, 61.5}, {'u', H, 60.5}, {'u', H, 62.0}, {'a', H}, {'c', H}},
     {"raised hold-lost 61.5/63", "acknowledged hold-lost by JB", "cleared hold-lost worst 60.5"},
     1,
     AlarmState::Normal,
     AlarmState::Normal},
    {"ClearBeforeAcknowledgementStaysShown",
     {{'r', H, 61.5}, {'c', H}},
     {"raised hold-lost 61.5/63", "cleared hold-lost worst 61.5"},
     1,
     AlarmState::ClearedUnacknowledged,
     AlarmState::Normal},
    {"ClearedThenAcknowledgedIsNormal",
     {{'r', H, 61.5}, {'c', H}, {'a', H}, {'a', H}},
     {"raised hold-lost 61.5/63", "cleared hold-lost worst 61.5", "acknowledged hold-lost by JB"},
     1,
     AlarmState::Normal,
     AlarmState::Normal},
    {"SecondRaiseWhileAcknowledgedOnlyKeepsTheWorst",
     {{'r', H, 61.5}, {'a', H}, {'r', H, 59.0}, {'c', H}},
     {"raised hold-lost 61.5/63", "acknowledged hold-lost by JB", "cleared hold-lost worst 59"},
     1,
     AlarmState::Normal,
     AlarmState::Normal},
    {"RaiseAgainAfterClearedUnacknowledgedNeedsAnswerAgain",
     {{'r', H, 61.5}, {'c', H}, {'r', H, 60.0}},
     {"raised hold-lost 61.5/63", "cleared hold-lost worst 61.5", "raised hold-lost 60/63"},
     2,
     AlarmState::Unacknowledged,
     AlarmState::Normal},
    {"AcknowledgeAllIsOneEntryPerAlarm",
     {{'r', H, 61.5}, {'r', L, 12}, {'c', L}, {'A'}},
     {"raised hold-lost 61.5/63", "raised link-lost 12/63", "cleared link-lost worst 12",
      "acknowledged link-lost by MK", "acknowledged hold-lost by MK"},
     2,
     AlarmState::Acknowledged,
     AlarmState::Normal},
    {"SoundRepeatsUntilAcknowledged",
     {{'r', H, 61.5}, {'t', H, 12000}, {'a', H}, {'t', H, 20000}},
     {"raised hold-lost 61.5/63", "acknowledged hold-lost by JB"},
     3,  // at the raise, 5 s and 10 s later
     AlarmState::Acknowledged,
     AlarmState::Normal},
    {"ClearedUnacknowledgedGoesOnSounding",
     {{'r', L, 12}, {'c', L}, {'t', H, 10000}},
     {"raised link-lost 12/63", "cleared link-lost worst 12"},
     3,
     AlarmState::Normal,
     AlarmState::ClearedUnacknowledged},
    {"NoticeSoundsOnceAndNeedsNoAnswer",
     {{'n'}, {'t', H, 20000}, {'A'}},
     {"notice hold-met/63"},
     1,
     AlarmState::Normal,
     AlarmState::Normal},
    {"ClearOrAcknowledgeOfANormalAlarmDoesNothing",
     {{'c', H}, {'a', H}, {'u', H, 1}, {'A'}},
     {},
     0,
     AlarmState::Normal,
     AlarmState::Normal},
};

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, AlarmStates, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

// The clock stands still, so both raises carry the same time and the order has to come from their
// sequence. Clearing the older alarm last shows that a later change does not move it to the front.
TEST(AlarmBoard, ShownLatestRaiseFirst) {
  ManualClock clock;
  CountingSound sound;
  AlarmBoard board(clock, sound);
  board.raise(AlarmKind::NotRecording);
  board.raise(AlarmKind::LinkLost, 11, 10);
  board.clear(AlarmKind::NotRecording);
  const auto shown = board.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].kind, AlarmKind::LinkLost);
  EXPECT_EQ(shown[1].kind, AlarmKind::NotRecording);
  EXPECT_EQ(shown[1].state, AlarmState::ClearedUnacknowledged);
}

// A raise, a clear and a raise again before anyone answered: one
// acknowledgement covers both raises, and names them; the next one only
// what came after it. The dialog's list says which alarms it answers.
TEST(AlarmBoard, AnAcknowledgementCoversEveryRaiseSinceTheLastOne) {
  // Starts at 10:20:15; the 5 s and 140 s advanced below put the second raise at 10:22:40.
  ManualClock clock(localMsOf(QDate(2026, 12, 22), (10 * 3600 + 20 * 60 + 15) * 1000LL));
  CountingSound sound;
  struct Covers : alarms::AlarmSink {
    std::vector<records::AlarmEntry> acks;
    void alarmChanged(const records::AlarmEntry& e, const alarms::AlarmStatus&) override {
      if (e.change == records::AlarmChange::Acknowledged) acks.push_back(e);
    }
  } covers;
  AlarmBoard board(clock, sound);
  board.addSink(covers);
  board.raise(AlarmKind::HoldLost, 62.4, 63.0, records::AlarmCause::Below);
  clock.advance(5000);
  board.clear(AlarmKind::HoldLost);
  clock.advance(140000);
  // Raised from the cleared but unanswered state, so the first raise stays open and joins this
  // one. Without a value, the texts say "no reading" instead of a figure.
  board.raise(AlarmKind::HoldLost, {}, 63.0, records::AlarmCause::NoReading);
  board.raise(AlarmKind::LinkLost, 10, 10);
  EXPECT_EQ(alarms::acknowledgedLines(board.shown(), temperature::Unit::Celsius),
            (QStringList{QString::fromUtf8("Link lost: raised at 10:22:40 (10 s, limit 10 s), still up"),
                         QString::fromUtf8("Hold lost: raised at 10:20:15 and 10:22:40 (no reading), still up")}));
  // The status line gives the time of the latest raise and only counts the earlier one, while the
  // dialog's list above names both times.
  EXPECT_EQ(alarms::alarmLineText({board.status(AlarmKind::HoldLost)}, temperature::Unit::Celsius),
            QStringLiteral("Hold lost at 10:22:40 (2 raises): no reading: not acknowledged"));
  ASSERT_TRUE(board.acknowledge(AlarmKind::HoldLost, QStringLiteral("JB")));
  ASSERT_EQ(covers.acks.size(), 1u);
  EXPECT_EQ(records::alarmText(covers.acks[0], temperature::Unit::Celsius),
            QStringLiteral("alarm Hold lost acknowledged by JB (the raises at 10:20:15 and 10:22:40)"));

  // Still up and answered: nothing new to cover until it comes back.
  board.clear(AlarmKind::HoldLost);
  board.raise(AlarmKind::HoldLost, 62.0, 63.0, records::AlarmCause::Below);
  ASSERT_TRUE(board.acknowledge(AlarmKind::HoldLost, QStringLiteral("MK")));
  ASSERT_EQ(covers.acks.size(), 2u);
  // Only the raise after the first answer is covered; a count of 3 would mean the acknowledged
  // raises had been carried over.
  EXPECT_EQ(covers.acks[1].covers.size(), 1u);
}

}  // namespace
