// The Modbus RTU exchange on a scripted port and a timer fired by hand: the
// deadline counted from the request's last byte, retries after the frame
// gap, and what a take counts.
#include "controller/modbusrtu.h"

#include <gtest/gtest.h>

#include "support/fakecomm.h"

using namespace modbus;

namespace {

// Stands in for the clock: start only notes the delay and the callback, and nothing runs until the
// test calls fire. armed is the delay asked for in milliseconds, or -1 when no shot is due.
class ManualTimer : public ResponseTimer {
 public:
  void start(int ms, std::function<void()> due) override {
    armed = ms;
    due_ = std::move(due);
  }
  void stop() override { armed = -1; }
  // The shot, when the timer is armed.
  void fire() {
    ASSERT_GE(armed, 0) << "the timer is not armed";
    // Disarmed before the callback, which may start the timer again for the frame gap; done after
    // it, this would wipe out the new delay.
    armed = -1;
    due_();
  }
  int armed = -1;

 private:
  std::function<void()> due_;
};

QByteArray frame(std::vector<std::uint8_t> b) {
  const std::uint16_t crc = Crc16(b.data(), b.size());
  b.push_back(std::uint8_t(crc & 0xFF));
  b.push_back(std::uint8_t(crc >> 8));
  return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
}

const QByteArray kReply = frame({1, 3, 2, 0x02, 0xF3});  // 755

struct Exchange : ::testing::Test {
  Exchange() {
    s.protocol = ProtocolKind::ModbusRtu;
    s.reg = 4096;
    s.scale = 0.1;
  }
  // Each call replaces the protocol, and with it the timer and the counters of the one before. The
  // protocol owns the timer, so the raw pointer is good only until the next call.
  RtuProtocol& make(int retries = 0) {
    s.retries = retries;
    auto t = std::make_unique<ManualTimer>();
    timer = t.get();
    p = std::make_unique<RtuProtocol>(s, std::move(t));
    return *p;
  }
  ControllerSettings s;
  FakeComm comm;
  ManualTimer* timer = nullptr;
  std::unique_ptr<RtuProtocol> p;
};

TEST_F(Exchange, TheDeadlineRunsFromTheRequestsLastByteAndLateBytesAreDiscarded) {
  RtuProtocol& rtu = make();
  rtu.request(comm, 0);
  ASSERT_EQ(comm.writes.size(), 1u);
  EXPECT_EQ(comm.writes[0], QByteArray::fromHex("01031000000180ca"));
  // 8 characters of 11 bits at 9600 baud (9.2 ms) and the 400 ms timeout.
  EXPECT_EQ(timer->armed, 10 + 400);
  comm.arrive(kReply);
  timer->fire();
  EXPECT_EQ(timer->armed, -1) << "judged: no retry is due";
  comm.arrive(kReply);  // late, or a stray copy: no answer to anything asked now
  const PollOutcome o = rtu.take(comm, 0);
  EXPECT_EQ(o.kind, PollOutcome::Kind::Reading);
  EXPECT_FLOAT_EQ(o.value, 75.5f);
  EXPECT_EQ(rtu.counters()->valid, 1);
  // Only the second copy counts here, 7 bytes; the first was taken as the reply when the timer
  // fired.
  EXPECT_EQ(rtu.counters()->discarded, kReply.size());
  EXPECT_TRUE(comm.input.isEmpty()) << "the take drains";
}

TEST_F(Exchange, AReplyAfterTheTimeoutIsATimeoutThatSaysWhy) {
  RtuProtocol& rtu = make();
  rtu.request(comm, 0);
  timer->fire();
  // The deadline has already been judged, so even a whole frame is thrown away; its coming at all
  // is what lets the outcome say late.
  comm.arrive(kReply);
  const PollOutcome o = rtu.take(comm, 0);
  EXPECT_EQ(o.kind, PollOutcome::Kind::Silent);
  EXPECT_EQ(o.problem, QStringLiteral("replies later than RESPONSE_TIMEOUT_MS"));
  EXPECT_EQ(rtu.counters()->timeouts, 1);
  EXPECT_EQ(rtu.counters()->discarded, kReply.size());
}

TEST_F(Exchange, ARetryFollowsATimeoutAfterTheFrameGap) {
  RtuProtocol& rtu = make(1);
  rtu.request(comm, 0);
  timer->fire();  // nothing came
  EXPECT_EQ(comm.writes.size(), 1u);
  // The gap is rounded up to whole milliseconds, since a shorter wait would cut into the silence
  // that separates Modbus frames.
  EXPECT_EQ(timer->armed, 5) << "3.5 characters at 9600 baud, 4.0 ms";
  timer->fire();
  ASSERT_EQ(comm.writes.size(), 2u);
  EXPECT_EQ(comm.writes[1], comm.writes[0]);
  comm.arrive(kReply);
  // The tick comes before the retry's deadline: it takes what came.
  const PollOutcome o = rtu.take(comm, 0);
  EXPECT_EQ(o.kind, PollOutcome::Kind::Reading);
  EXPECT_EQ(timer->armed, -1);
  EXPECT_EQ(rtu.counters()->polls, 2);
  EXPECT_EQ(rtu.counters()->timeouts, 1);
  EXPECT_EQ(rtu.counters()->valid, 1);
}

TEST_F(Exchange, ARefusalIsNotAskedAgainButABusyControllerIs) {
  struct Case {
    int code;
    PollOutcome::Kind kind;
    bool retried;
  } cases[] = {{2, PollOutcome::Kind::Exception, false}, {6, PollOutcome::Kind::Silent, true}};
  for (const Case& c : cases) {
    // comm outlives the protocol of each case, so the writes of the case before must go or the
    // count would be off.
    comm.writes.clear();
    RtuProtocol& rtu = make(2);
    rtu.request(comm, 0);
    comm.arrive(frame({1, 0x83, std::uint8_t(c.code)}));
    timer->fire();
    // The first shot judged the exception and armed the gap; this one sends the second request.
    // Nothing answers that, so busy ends as Silent with its exception still counted. After code 2
    // the timer is idle, and firing it would fail the test.
    if (c.retried) timer->fire();
    EXPECT_EQ(comm.writes.size(), c.retried ? 2u : 1u) << c.code;
    const PollOutcome o = rtu.take(comm, 0);
    EXPECT_EQ(o.kind, c.kind) << c.code;
    EXPECT_EQ(rtu.counters()->exceptions.at(c.code), 1) << c.code;
  }
}

TEST_F(Exchange, ATickDuringTheGapEndsTheExchangeWithItsLastOutcome) {
  RtuProtocol& rtu = make(2);
  rtu.request(comm, 0);
  comm.arrive(frame({2, 3, 2, 0x01, 0x00}));  // slave 2's
  // Another slave's frame is a failed try, so this arms the gap; the take then comes before the
  // retry and cancels it.
  timer->fire();
  const PollOutcome o = rtu.take(comm, 0);
  EXPECT_EQ(o.kind, PollOutcome::Kind::OtherSlave);
  EXPECT_EQ(o.problem, QStringLiteral("replies from slave 2"));
  EXPECT_EQ(comm.writes.size(), 1u) << "the retry was not sent";
  EXPECT_EQ(timer->armed, -1);
}

TEST_F(Exchange, ALineErrorSpoilsTheTakesFrameAndADeviceGoneIsTold) {
  RtuProtocol& rtu = make();
  rtu.request(comm, 0);
  // The bytes that arrive are whole and their CRC holds; the port's error alone makes the frame
  // Damaged, and it is counted with the CRC errors.
  comm.pendingError = -3;
  comm.arrive(kReply);
  EXPECT_EQ(rtu.take(comm, 0).kind, PollOutcome::Kind::Damaged);
  EXPECT_EQ(rtu.counters()->crcErrors, 1);

  rtu.request(comm, 0);
  comm.arrive(kReply);
  comm.lost = kCommLostHangUp;  // the device went
  const PollOutcome o = rtu.take(comm, 0);
  EXPECT_TRUE(CommDeviceLost(o.errorWord));
}

}  // namespace
