/*
 * Exercises downloading a set point to the controller, from the menu click to the closing of the
 * port, against fakes for the port, operator, view, clock and data files. A start writes a 7-byte
 * message and raises the wait state; the first timer tick clears the input and writes an empty
 * frame, and the second judges what has arrived since. An echo of the message ends the download
 * quietly, a refusal warns, and anything else offers Retry or Cancel. The tests drive the ticks by
 * hand and read the results from the shared MainState and the fakes.
 */
#include <gtest/gtest.h>

#include "controller/codec.h"
#include "controller/setpoint.h"
#include "support/fakecomm.h"
#include "support/fakedatafiles.h"
#include "support/manualclock.h"
#include "support/recordingview.h"
#include "support/scriptedoperator.h"

using namespace controller;

namespace {

// fromHex skips the space, so this is 7 bytes, the last two being 2C and BA.
const QByteArray kMilk = QByteArray::fromHex("0514000001 2CBA");
const QByteArray kYogurt = QByteArray::fromHex("05140000017076");
const QByteArray kEmpty = QByteArray::fromHex("0000");
const QString kRefused =
    "The Settings Of Your Controller Are Incorect.\r\nPlease, Change The Settings by\r\n"
    "The Controller Front Panel Keyboard.";
const QString kUnexpected = "Error Encountered During Communication.";

// A download from the menu with the port free, stopped before the first tick.
struct SetPointTest : ::testing::Test {
  MainState s;
  // A fresh copy for each test, so bytes written by one download can't leak into another test.
  SetPointBuffer buffer = kSetPointTemplate;
  FakeComm comm;
  ScriptedOperator op;
  RecordingView view;
  ManualClock clock;
  FakeDataFiles files;
  // Declared last because members are initialised in declaration order and the station is built
  // from those above.
  Station st{s, comm, clock, op, view, files};

  void SetUp() override {
    s.PortName = "COM1";
    s.SetPointCommand = &buffer;
  }
  void start(int setPoint) {
    op.setPoints = {setPoint};
    menuMilkClick(st);
  }
  // Calls the timer handler directly, so no test waits for real time.
  void tick() { AnswerTimeTimer(st); }
  // Both ticks with `answer` arriving between them.
  void judge(const QByteArray& answer) {
    tick();
    // The answer must come after the first tick, which would otherwise discard it as old input.
    comm.arrive(answer);
    tick();
  }
  // The state shared by every finished download, whether it ended by echo, refusal or Cancel.
  void expectIdle() {
    EXPECT_FALSE(view.answerTimer);
    EXPECT_FALSE(view.waitShown);
    EXPECT_FALSE(comm.isOpen);
    EXPECT_FALSE(s.SetPointBusy);
  }
};

TEST_F(SetPointTest, ProductsSendTheirMessages) {
  // Both products go through the same buffer, so the second pass also shows that 92 replaces what
  // 75 left there.
  for (auto [sp, bytes] : {std::pair{75, kMilk}, std::pair{92, kYogurt}}) {
    comm.writes.clear();
    start(sp);
    ASSERT_EQ(comm.writes.size(), 1u);
    EXPECT_EQ(comm.writes[0], bytes) << sp;
    EXPECT_TRUE(view.answerTimer);
    EXPECT_TRUE(view.waitShown);
    EXPECT_TRUE(s.SetPointBusy);
    EXPECT_EQ(s.AnswerStep, 0);
    judge(bytes);
    expectIdle();
  }
  // Only the writes are cleared between passes, so the count covers one close for each product.
  EXPECT_EQ(comm.closeCount, 2);
}

TEST_F(SetPointTest, CancelInTheDialogDoesNothing) {
  // A set point of 0 stands for a cancelled dialog, and the port isn't even opened.
  start(0);
  EXPECT_TRUE(comm.opened.isEmpty());
  EXPECT_TRUE(comm.writes.empty());
  EXPECT_EQ(view.waitShowCount, 0);
}

TEST_F(SetPointTest, FirstTickDrainsAndSendsEmptyFrame) {
  start(75);
  comm.arrive(QByteArray::fromHex("AABBCC"));
  tick();
  ASSERT_EQ(comm.writes.size(), 2u);
  EXPECT_EQ(comm.writes[1], kEmpty);
  EXPECT_TRUE(comm.input.isEmpty());
  EXPECT_EQ(s.AnswerStep, 1);
  EXPECT_TRUE(view.answerTimer);
  EXPECT_TRUE(view.waitShown);
  EXPECT_TRUE(comm.isOpen);
}

TEST_F(SetPointTest, EchoClosesOnceAndShowsNothing) {
  start(75);
  judge(kMilk);
  EXPECT_TRUE(op.asked.empty());
  EXPECT_EQ(comm.closeCount, 1);
  expectIdle();
}

// Records whether the port was still held while each box was shown.
struct WatchingOperator : ScriptedOperator {
  const FakeComm* comm = nullptr;
  const MainState* state = nullptr;
  std::vector<bool> openWhenAsked;
  std::vector<bool> busyWhenAsked;
  Button ask(BoxKind kind, const QString& text, Buttons buttons) override {
    // Recorded before the base class answers, so the values are those at the moment the box
    // appears. Both pointers must be set before the first box, as they are used unchecked.
    openWhenAsked.push_back(comm->isOpen);
    busyWhenAsked.push_back(state->SetPointBusy);
    return ScriptedOperator::ask(kind, text, buttons);
  }
};

TEST_F(SetPointTest, RefusalWarnsThenCloses) {
  WatchingOperator w;
  w.comm = &comm;
  w.state = &s;
  // Shares everything with the fixture except the operator, so expectIdle still sees this
  // download's effects.
  Station watched{s, comm, clock, w, view, files};
  SendSetPoint(watched, 92);
  AnswerTimeTimer(watched);
  comm.arrive(QByteArray::fromHex("0200FFFF"));
  AnswerTimeTimer(watched);
  ASSERT_EQ(w.asked.size(), 1u);
  EXPECT_EQ(w.asked[0].kind, BoxKind::Warning);
  EXPECT_EQ(w.asked[0].text, kRefused);
  EXPECT_EQ(w.asked[0].buttons, Buttons(Button::Ok));
  EXPECT_EQ(w.openWhenAsked, std::vector<bool>{true});
  EXPECT_EQ(w.busyWhenAsked, std::vector<bool>{true});
  EXPECT_EQ(comm.closeCount, 1);
  expectIdle();
}

TEST_F(SetPointTest, SilenceThenRetryResendsSameBytes) {
  start(75);
  // Used in order: the first silence is answered with Retry, the second with Cancel.
  op.answers = {Button::Retry, Button::Cancel};
  judge({});
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].text, kUnexpected);
  EXPECT_EQ(op.asked[0].buttons, Buttons(Button::Cancel | Button::Retry));
  // Retry: the same 7 bytes, the wait starts over, the port stays open.
  ASSERT_EQ(comm.writes.size(), 3u);
  EXPECT_EQ(comm.writes[2], kMilk);
  EXPECT_TRUE(view.answerTimer);
  EXPECT_TRUE(view.waitShown);
  EXPECT_EQ(view.waitShowCount, 2);
  EXPECT_EQ(s.AnswerStep, 0);
  EXPECT_EQ(comm.closeCount, 0);
  EXPECT_TRUE(s.SetPointBusy);

  tick();
  ASSERT_EQ(comm.writes.size(), 4u);
  EXPECT_EQ(comm.writes[3], kEmpty);
  // The port was opened once and is closed once, although the message went out twice.
  tick();  // silent again; Cancel this time
  EXPECT_EQ(op.asked.size(), 2u);
  EXPECT_EQ(comm.closeCount, 1);
  EXPECT_EQ(comm.openCount, 1);
  expectIdle();
}

TEST_F(SetPointTest, UnexpectedAnswersAndCancelClose) {
  // Near misses: the refusal cut to two bytes, the echo with one byte too many, the other
  // product's message, and the echo with its last byte BB instead of BA.
  const QByteArray answers[] = {QByteArray::fromHex("0200"), kMilk + QByteArray(1, '\0'),
                                kYogurt, QByteArray::fromHex("0514000001 2CBB")};
  for (const QByteArray& a : answers) {
    SetUp();
    // Assigned in place, so the station built earlier goes on using the same objects with their
    // counts back at zero.
    comm = FakeComm{};
    op = ScriptedOperator{};
    start(75);
    judge(a);
    ASSERT_EQ(op.asked.size(), 1u) << a.toHex().constData();
    EXPECT_EQ(op.asked[0].text, kUnexpected);
    EXPECT_EQ(comm.closeCount, 1);
    expectIdle();
  }
}

TEST_F(SetPointTest, ReadErrorIsUnexpected) {
  start(75);
  tick();
  // Set after the first tick so that the error meets the read that is judged, not the one that
  // drains.
  comm.pendingError = -1;
  tick();
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].text, kUnexpected);
  expectIdle();
}

TEST_F(SetPointTest, EarlyEchoIsDrainedAndAnswerIsUnexpected) {
  start(75);
  comm.arrive(kMilk);  // before the first tick
  judge({});
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].text, kUnexpected);
  expectIdle();
}

TEST_F(SetPointTest, GivingUpAtPortQuestionStartsNothing) {
  // A busy port makes the open fail, which brings up the question answered here with No.
  comm.busy << "COM1";
  op.answers = {Button::No};
  start(75);
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].text, "Unable To Open COM1 !\r\nChange Comm?");
  EXPECT_TRUE(comm.writes.empty());
  EXPECT_EQ(view.waitShowCount, 0);
  EXPECT_FALSE(view.answerTimer);
  EXPECT_FALSE(s.SetPointBusy);
  EXPECT_EQ(comm.closeCount, 0);
}

TEST_F(SetPointTest, NoSecondDownloadWhileOneWaits) {
  start(75);
  start(92);
  EXPECT_EQ(comm.opened.size(), 1);
  EXPECT_EQ(comm.writes.size(), 1u);
  EXPECT_TRUE(op.asked.empty());
}

// A failed open here would overwrite the CommId the run still needs.
TEST_F(SetPointTest, NothingDuringARun) {
  s.Running = true;
  s.CommId = 4;
  start(75);
  EXPECT_TRUE(comm.opened.isEmpty());
  EXPECT_EQ(s.CommId, 4);
}

TEST_F(SetPointTest, UsesTheProgramBufferWhenNoneIsSet) {
  s.SetPointCommand = nullptr;
  start(92);
  // The fallback buffer is stored in the state, and its first 7 bytes hold the message for 92.
  ASSERT_EQ(s.SetPointCommand, &SetPointMessage());
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(s.SetPointCommand->data()), 7), kYogurt);
  judge(kYogurt);
  expectIdle();
}

TEST_F(SetPointTest, StrayTickStopsTheTimer) {
  // The timer is on but no download was started, so the tick must only switch it off, without
  // touching the port.
  view.answerTimer = true;
  tick();
  EXPECT_FALSE(view.answerTimer);
  EXPECT_TRUE(comm.writes.empty());
  EXPECT_EQ(comm.closeCount, 0);
}

}  // namespace
