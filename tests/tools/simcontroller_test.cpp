// The simulated controller's logic, in-process: frame finding, answers,
// faults and their determinism, and the log helpers other tests rely on.
#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <set>

#include "controller/codec.h"
#include "support/replies.h"
#include "support/simharness.h"
#include "tools/simcontroller.h"

using namespace controller;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The request as a vector, so it can go into chunk lists and cat(). It stands above the parameter
// lists that use it, since objects at namespace scope are initialised in file order.
const Bytes kPoll(PollRequest.begin(), PollRequest.end());

// Fills a fresh copy of the template, so calls do not affect each other.
Bytes setPoint(std::uint16_t degrees) {
  SetPointBuffer b = kSetPointTemplate;
  BuildSetPointMessage(degrees, b);
  return Bytes(b.begin(), b.end());
}

// An inner {0x02} here is one byte of value 2, not two zero bytes: braces prefer the vector's list
// constructor over its size constructor.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A parse failure is recorded as a test failure with the parser's message. The default options are
// then returned, so the caller never reads an empty optional.
SimOptions options(std::vector<std::string> args) {
  std::string error;
  auto o = ParseSimArgs(args, error);
  EXPECT_TRUE(o) << error;
  return o.value_or(SimOptions{});
}

// Drives a controller and keeps what it sent and logged.
struct Driver {
  explicit Driver(const SimOptions& o) : sim(o) {}
  // Time stands still at 0 unless the caller passes ms, so tests about deadlines must give it. The
  // returned actions belong to this call alone, while logs and sent grow over the driver's life.
  std::vector<SimAction> feed(const Bytes& b, std::int64_t ms = 0) {
    auto a = sim.receive(ms, b.data(), b.size());
    keep(a);
    return a;
  }
  std::vector<SimAction> poll(std::int64_t ms = 0) { return feed(kPoll, ms); }
  // feed() calls this itself, but actions from sim.expire() must be handed in by the test, or they
  // are missing from logs and sent.
  void keep(const std::vector<SimAction>& actions) {
    for (const SimAction& a : actions) {
      logs.push_back(a.log);
      sent.insert(sent.end(), a.bytes.begin(), a.bytes.end());
    }
  }
  // The log lines' kinds, with the poll number dropped.
  std::vector<std::string> kinds() const {
    std::vector<std::string> k;
    for (const std::string& l : logs) {
      // Actions carry their log text without the leading time, which the parser requires, so a
      // dummy 0 is put in front.
      auto e = ParseSimLogLine(QStringLiteral("0 ") + QString::fromStdString(l));
      // A line that does not parse becomes "?" rather than being dropped, so the comparison fails
      // at its place and the later kinds do not shift.
      k.push_back(e ? e->kind.toStdString() : "?");
    }
    return k;
  }
  // The whole log in the form that ParseSimLog, SimRepliedValues and SimExpectedReadings take.
  QStringList logLines() const {
    QStringList out;
    for (const std::string& l : logs) out << QStringLiteral("0 ") + QString::fromStdString(l);
    return out;
  }
  SimController sim;
  std::vector<std::string> logs;
  Bytes sent;
};

// Joins the bytes in sending order. Actions without bytes, such as a silent poll or a hangup, add
// nothing, so an empty result means that nothing was sent.
Bytes bytesOf(const std::vector<SimAction>& actions) {
  Bytes out;
  for (const SimAction& a : actions) out.insert(out.end(), a.bytes.begin(), a.bytes.end());
  return out;
}

struct ScanCase {
  const char* name;
  std::vector<Bytes> chunks;  // as they arrive, one read each
  std::vector<std::string> kinds;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in failure
// messages.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class FrameScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(FrameScan, FindsFramesAndSkipsTheRest) {
  Driver d(options({"--seed", "1"}));
  // One driver takes all the chunks, so an unfinished frame has to survive from one read to the
  // next. The clock stays at 0, so no prefix goes stale in between.
  for (const Bytes& c : GetParam().chunks) d.feed(c);
  EXPECT_EQ(d.kinds(), GetParam().kinds);
}

// A frame's bytes add up to 0 modulo 256: 02+0B+00+F3 is 0x100, while the F4 variant gives 0x101.
// Neighbouring unknown bytes share one skip line. The damaged set point therefore logs three
// events: 05 14 skipped, 00 00 as an empty frame, then 01 2C BB skipped.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameScan,
    ::testing::Values(
        ScanCase{"Poll", {kPoll}, {"reply"}},
        ScanCase{"PollInPieces", {{0x02}, {0x0B, 0x00}, {0xF3}}, {"reply"}},
        ScanCase{"TwoPollsInOneRead", {cat({kPoll, kPoll})}, {"reply", "reply"}},
        ScanCase{"JunkBeforePoll", {cat({{0x33, 0xF3}, kPoll})}, {"skip", "reply"}},
        // A count byte of a poll followed by a real poll: resynchronise by one.
        ScanCase{"FalseStart", {cat({{0x02}, kPoll})}, {"skip", "reply"}},
        ScanCase{"PollWithBadChecksum", {{0x02, 0x0B, 0x00, 0xF4}}, {"skip"}},
        ScanCase{"SetPoint", {setPoint(75)}, {"setpoint"}},
        // Byte by byte: 00 00 inside a damaged set point is an empty frame.
        ScanCase{"SetPointBadChecksum", {{0x05, 0x14, 0x00, 0x00, 0x01, 0x2C, 0xBB}}, {"skip", "empty-frame", "skip"}},
        ScanCase{"EmptyFrameThenPoll", {cat({{0x00, 0x00}, kPoll})}, {"empty-frame", "reply"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SimController, StalePrefixIsDroppedSoLaterFramesAreFound) {
  Driver d(options({}));
  // These bytes could still grow into a set point, so nothing is logged yet and a deadline is set
  // instead, counted from their arrival at 0.
  d.feed({0x05, 0x14, 0x00}, 0);
  EXPECT_TRUE(d.logs.empty());
  ASSERT_TRUE(d.sim.nextDeadline());
  EXPECT_EQ(*d.sim.nextDeadline(), SimController::kStaleMs);
  d.keep(d.sim.expire(SimController::kStaleMs - 1));
  EXPECT_TRUE(d.logs.empty());
  // Once given up, the rest is rescanned: 14 is no frame, 00 may start one.
  d.keep(d.sim.expire(SimController::kStaleMs));
  ASSERT_EQ(d.logs, std::vector<std::string>{"skip rx=0514"});
  // The 00 kept by the first expiry gets a waiting time of its own, so it is given up at twice
  // kStaleMs. That accounts for the second skip below.
  d.keep(d.sim.expire(2 * SimController::kStaleMs));
  EXPECT_FALSE(d.sim.nextDeadline());
  d.poll(3 * SimController::kStaleMs);
  EXPECT_EQ(d.kinds(), (std::vector<std::string>{"skip", "skip", "reply"}));
}

TEST(SimController, CurveHeatsHoldsAndCools) {
  // The noise is off so that the values are exact and can be compared with ==.
  Driver d(options({"--start", "20", "--setpoint", "30", "--rate", "2", "--cool-rate", "5", "--hold", "4",
                    "--noise", "0"}));
  std::vector<float> v;
  for (int i = 0; i < 12; ++i) v.push_back(CheckMeasurementReply(bytesOf(d.poll()).data(), 8).value);
  // The first poll returns the start value itself. Five steps of 2 reach 30 at poll 6, polls 6 to
  // 9 hold it, and steps of 5 lead back to 20, where the curve stays.
  const std::vector<float> expected{20, 22, 24, 26, 28, 30, 30, 30, 30, 25, 20, 20};  // 4 at 30
  EXPECT_EQ(v, expected);
}

TEST(SimController, EchoedSetPointBecomesTheTargetOthersDoNot) {
  struct Case {
    const char* answer;
    Bytes reply;  // empty: none
    double target;
  };
  // The set point sent is 92 in each case. A target of 75 afterwards is the default left
  // untouched.
  const Case cases[] = {{"echo", setPoint(92), 92},
                        {"refuse", {0x02, 0x00, 0x00, 0xFE}, 75},
                        {"silent", {}, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Driver d(options({"--setpoint-answer", c.answer}));
    const Bytes out = bytesOf(d.feed(setPoint(92)));
    EXPECT_EQ(out, c.reply);
    EXPECT_EQ(d.sim.target(), c.target);
    // With the silent answer there are no bytes to classify.
    if (!out.empty()) {
      // The classifier compares the answer with the message that was sent, so that message is
      // built again here.
      SetPointBuffer sent = kSetPointTemplate;
      BuildSetPointMessage(92, sent);
      const auto want = c.target == 92 ? SetPointAnswer::Accepted : SetPointAnswer::Refused;
      EXPECT_EQ(ClassifySetPointAnswer(out.data(), int(out.size()), sent), want);
    }
  }
  // The alias.
  Driver d(options({"--refuse-setpoint"}));
  // Even a set point equal to the current target is refused.
  EXPECT_EQ(bytesOf(d.feed(setPoint(75))), (Bytes{0x02, 0x00, 0x00, 0xFE}));
}

TEST(SimController, AnswerOnEmptyHoldsTheAnswerUntilTheEmptyFrame) {
  // Silent is left out, as it has no answer to hold back.
  for (const char* answer : {"echo", "refuse"}) {
    SCOPED_TRACE(answer);
    Driver d(options({"--setpoint-answer", answer, "--setpoint-answer-on-empty"}));
    EXPECT_TRUE(bytesOf(d.feed(setPoint(92))).empty());
    const Bytes out = bytesOf(d.feed(Bytes{0x00, 0x00}));
    // An echo is the whole 7-byte set point message, a refusal is 4 bytes.
    EXPECT_EQ(out.size(), std::string(answer) == "echo" ? 7u : 4u);
    EXPECT_TRUE(bytesOf(d.feed(Bytes{0x00, 0x00})).empty()) << "one answer per set point";
  }
}

TEST(SimController, AfterAnEchoTheCurveHeadsForTheNewSetPoint) {
  Driver d(options({"--start", "60", "--setpoint", "75", "--rate", "1", "--cool-rate", "2", "--noise", "0"}));
  // This poll returns 60 and its value is not collected, but it already moves the curve on to 61.
  // The new set point therefore takes effect one reading later.
  d.poll();
  d.feed(setPoint(50));
  std::vector<float> v;
  for (int i = 0; i < 8; ++i) v.push_back(CheckMeasurementReply(bytesOf(d.poll()).data(), 8).value);
  // 61 after the first poll, then down by the cooling rate to 50 and held.
  EXPECT_EQ(v, (std::vector<float>{61, 59, 57, 55, 53, 51, 50, 50}));
}

struct FaultCase {
  const char* option;
  // The kind logged for the first action of the answer, once a leftover split-rest has been
  // removed.
  const char* kind;
  bool validReply;  // CheckMeasurementReply on the whole answer
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.option; }

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, RateOneHitsEveryPoll) {
  const FaultCase& c = GetParam();
  Driver d(options({c.option, "1", "--seed", "5"}));
  for (int i = 0; i < 6; ++i) {
    auto actions = d.poll();
    // The rest of the previous split reply goes first; it is not this answer.
    if (!actions.empty() && actions[0].log.find("split-rest") != std::string::npos) actions.erase(actions.begin());
    // A silent poll also yields an action: it has a log line but no bytes.
    ASSERT_FALSE(actions.empty());
    auto e = ParseSimLogLine(QStringLiteral("0 ") + QString::fromStdString(actions[0].log));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind.toStdString(), c.kind);
    const Bytes out = bytesOf(actions);
    // The length passed is that of the whole answer, so a good 8-byte reply with surplus bytes
    // behind it counts as invalid too.
    EXPECT_EQ(CheckMeasurementReply(out.data(), int(out.size())).valid, c.validReply) << actions[0].log;
  }
}

// The surplus case expects the kind "reply" because the good reply is logged first and the junk
// bytes follow as an action of their own.
INSTANTIATE_TEST_SUITE_P(Faults, Fault,
                         ::testing::Values(FaultCase{"--silent-rate", "silent", false},
                                           FaultCase{"--bad-checksum-rate", "bad-checksum", false},
                                           FaultCase{"--zero-rate", "zero", false},
                                           FaultCase{"--nan-rate", "nan", false},
                                           FaultCase{"--surplus-rate", "reply", false},
                                           FaultCase{"--split-rate", "split", false}),
                         [](const auto& test) {
                           // Test names may not contain dashes. The leading two are skipped and
                           // the others erased, so --bad-checksum-rate becomes badchecksumrate.
                           std::string n = test.param.option + 2;
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });

TEST(SimController, BadChecksumDamagesOnlyTheChecksum) {
  // Both runs share a seed, so their readings agree, noise included, and a difference can come
  // from the fault alone.
  Driver bad(options({"--bad-checksum-rate", "1", "--seed", "9"}));
  Driver good(options({"--seed", "9"}));
  for (int i = 0; i < 20; ++i) {
    const Bytes b = bytesOf(bad.poll()), g = bytesOf(good.poll());
    ASSERT_EQ(b.size(), 8u);
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 7, g.begin()));
    EXPECT_NE(b[7], g[7]);
  }
}

TEST(SimController, SurplusAddsOneToThreeBytesAfterAGoodReply) {
  Driver d(options({"--surplus-rate", "1", "--seed", "2"}));
  // Collects the surplus lengths seen. The fixed seed makes the 40 polls repeatable, so the demand
  // that 1, 2 and 3 all turn up does not depend on luck.
  std::set<std::size_t> extras;
  for (int i = 0; i < 40; ++i) {
    const Bytes out = bytesOf(d.poll());
    ASSERT_GE(out.size(), 9u);
    ASSERT_LE(out.size(), 11u);
    EXPECT_TRUE(CheckMeasurementReply(out.data(), 8).valid);
    extras.insert(out.size() - 8);
  }
  EXPECT_EQ(extras, (std::set<std::size_t>{1, 2, 3}));
}

TEST(SimController, SplitReplyRestGoesAheadOfTheNextAnswer) {
  Driver d(options({"--split-rate", "1", "--seed", "4"}));
  const Bytes first = bytesOf(d.poll(0));
  // Between 1 and 7 of the 8 bytes go out first, so neither part is empty.
  ASSERT_GE(first.size(), 1u);
  ASSERT_LE(first.size(), 7u);
  // Without a next poll the rest still goes out, after the fallback time.
  EXPECT_EQ(d.sim.nextDeadline(), SimController::kSplitFallbackMs);
  const auto second = d.poll(1000);
  // At least two actions: the rest of the first reply, then the answer to this poll.
  ASSERT_GE(second.size(), 2u);
  const Bytes rest = second[0].bytes;
  // The rest is logged under the number of the poll that pushed it out, 2, although its bytes
  // belong to the reply to poll 1.
  EXPECT_NE(second[0].log.find("poll 2 split-rest"), std::string::npos);
  EXPECT_TRUE(CheckMeasurementReply(cat({first, rest}).data(), 8).valid);
  EXPECT_EQ(first.size() + rest.size(), 8u);
}

TEST(SimController, SplitDelaySendsTheRestOnItsOwn) {
  Driver d(options({"--split-rate", "1", "--split-delay", "600", "--seed", "4"}));
  const Bytes first = bytesOf(d.poll(100));
  // The delay counts from the poll at 100, so the rest is due at 700 and not a millisecond sooner.
  EXPECT_TRUE(bytesOf(d.sim.expire(699)).empty());
  const Bytes rest = bytesOf(d.sim.expire(700));
  EXPECT_TRUE(CheckMeasurementReply(cat({first, rest}).data(), 8).valid);
  EXPECT_FALSE(d.sim.nextDeadline());
}

TEST(SimController, SilentStretchCoversExactlyItsPolls) {
  // Polls are numbered from 1 and the count includes the first, so 3 and 2 silence polls 3 and 4.
  Driver d(options({"--silent-from", "3", "--silent-count", "2"}));
  for (int i = 0; i < 6; ++i) d.poll();
  EXPECT_EQ(d.kinds(), (std::vector<std::string>{"reply", "reply", "silent", "silent", "reply", "reply"}));
}

TEST(SimController, DipLowersExactlyItsPollsAndTheCurveGoesOn) {
  // No seed is given, so the two runs are comparable only because the noise is off.
  Driver plain(options({"--noise", "0"}));
  Driver dipped(options({"--noise", "0", "--dip-from", "3", "--dip-count", "2", "--dip", "5"}));
  for (int i = 0; i < 6; ++i) plain.poll(), dipped.poll();
  const std::vector<float> a = SimRepliedValues(plain.logLines());
  const std::vector<float> b = SimRepliedValues(dipped.logLines());
  ASSERT_EQ(a.size(), 6u);
  ASSERT_EQ(b.size(), 6u);
  // Polls 3 and 4 sit at indexes 2 and 3. The later values must match the plain run again, which
  // shows that the dip lowers the reading and not the curve behind it.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(b[i], i == 2 || i == 3 ? a[i] - 5 : a[i]) << i;
}

TEST(SimController, HangupComesWithThePollAfterTheLastAnswered) {
  Driver d(options({"--hangup-after", "2"}));
  d.poll();
  d.poll();
  EXPECT_FALSE(d.sim.hungUp());
  const auto a = d.poll();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].kind, SimAction::Hangup);
  EXPECT_TRUE(a[0].bytes.empty());
  EXPECT_TRUE(d.sim.hungUp());
  // After the hangup a poll yields no action at all, not even a log line.
  EXPECT_TRUE(d.poll().empty());
}

TEST(SimController, UnplugComesWithThePollAfterTheLastAnsweredAndAnswersGoOnAfterIt) {
  Driver d(options({"--unplug-after", "2"}));
  d.poll();
  d.poll();
  EXPECT_FALSE(d.sim.unplugged());
  const auto a = d.poll();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].kind, SimAction::Unplug);
  EXPECT_TRUE(a[0].bytes.empty());
  EXPECT_TRUE(d.sim.unplugged());
  // Unlike a hangup, an unplug leaves the controller working. calvor-sim relies on this: it swaps
  // the pty and goes on with the same controller object.
  const Bytes r = bytesOf(d.poll());
  EXPECT_TRUE(CheckMeasurementReply(r.data(), int(r.size())).valid);
  EXPECT_EQ(d.kinds(), (std::vector<std::string>{"reply", "reply", "unplug", "reply"}));
}

TEST(SimController, SameSeedSameAnswersAndFaultsLeaveTheCurveAlone) {
  const std::vector<std::string> faults{"--seed", "77", "--bad-checksum-rate", "0.3", "--surplus-rate", "0.3",
                                        "--split-rate", "0.2", "--zero-rate", "0.1", "--silent-rate", "0.1"};
  Driver a(options(faults)), b(options(faults)), clean(options({"--seed", "77"}));
  // b runs 3 ms behind a, so the equal logs below also show that the answers do not depend on the
  // clock.
  for (int i = 0; i < 60; ++i) a.poll(i * 1000), b.poll(i * 1000 + 3), clean.poll(i * 1000);
  EXPECT_EQ(a.logs, b.logs);
  EXPECT_EQ(a.sent, b.sent);
  // Guards against a run in which no fault happened, which would make the check below prove
  // little.
  EXPECT_NE(a.logs, clean.logs);
  // Every good reply under faults carries the value the clean run gave at that poll.
  const auto cleanValues = SimRepliedValues(clean.logLines());
  for (const SimEvent& e : ParseSimLog(a.logLines())) {
    // A zero fault carries 0.0 in place of the curve's value, and a split-rest is logged under the
    // next poll's number, so neither can be compared this way.
    if (e.kind == u"reply" || e.kind == u"split" || e.kind == u"bad-checksum") {
      // The clean run answers each poll, so the value for poll N is at index N - 1.
      EXPECT_EQ(e.value, cleanValues.at(std::size_t(e.poll - 1))) << e.poll;
    }
  }
}

TEST(SimArgs, RejectsBadValues) {
  // The option that the error text must name comes first in each row, also where the trouble lies
  // in a combination of options.
  const std::vector<std::vector<std::string>> bad{
      {"--silent-rate", "1.5"}, {"--nan-rate", "-0.1"},  {"--rate"},          {"--rate", "0"},
      {"--rate", "1,5"},        {"--setpoint", "nan"},   {"--hold", "-1"},    {"--hold", "3x"},
      {"--seed", "x"},          {"--setpoint-answer", "maybe"}, {"--bogus"},
      {"--device", "/dev/ttyS0", "--link", "/tmp/x"},    {"--split-delay", "0"},
      {"--unplug-after", "2", "--device", "/dev/ttyS0"}, {"--replug-after", "1", "--link", "/tmp/x"},
      {"--unplug-after", "-1"}};
  for (const auto& args : bad) {
    std::string error;
    EXPECT_FALSE(ParseSimArgs(args, error)) << args[0];
    EXPECT_NE(error.find(args[0]), std::string::npos) << error;
  }
  std::string error;
  auto o = ParseSimArgs({"--seed", "-1", "--rate", "2.5", "--setpoint-answer", "silent"}, error);
  ASSERT_TRUE(o) << error;
  // A negative seed is accepted and wraps round: -1 becomes the largest 64-bit value.
  EXPECT_EQ(o->seed, ~std::uint64_t(0));
  EXPECT_EQ(o->rate, 2.5);
  EXPECT_EQ(o->setPointAnswer, SimSetPointAnswer::Silent);
}

TEST(SimLog, LinesParseIntoEvents) {
  const auto reply = ParseSimLogLine("1200 poll 3 reply 72.5 42910000 tx=060b00429100001c");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->ms, 1200);
  EXPECT_EQ(reply->poll, 3);
  EXPECT_EQ(reply->kind, "reply");
  EXPECT_TRUE(reply->hasValue);
  EXPECT_EQ(reply->value, 72.5f);

  const auto nan = ParseSimLogLine("5 poll 4 nan nan 7fc00000 tx=060b007fc00000b8");
  ASSERT_TRUE(nan);
  // NaN compares unequal to itself, so the value cannot be tested with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(nan->value));
  EXPECT_EQ(nan->sent, QByteArray::fromHex("060b007fc00000b8"));

  const auto surplus = ParseSimLogLine("6 poll 4 surplus 2 tx=aabb");
  ASSERT_TRUE(surplus);
  // The 2 is a count of bytes, not a reading, so it ends up in detail.
  EXPECT_FALSE(surplus->hasValue);
  EXPECT_EQ(surplus->detail, "2");
  EXPECT_EQ(surplus->sent, QByteArray::fromHex("aabb"));

  const auto sp = ParseSimLogLine("7 setpoint 92 echo tx=05140000017076");
  ASSERT_TRUE(sp);
  // Set point lines have no poll number, which is reported as -1. The degrees go into value.
  EXPECT_EQ(sp->poll, -1);
  EXPECT_EQ(sp->value, 92.0f);
  EXPECT_EQ(sp->detail, "echo");

  const auto skip = ParseSimLogLine("8 skip rx=33");
  ASSERT_TRUE(skip);
  // The bytes after rx= were received, so they must not appear as sent.
  EXPECT_TRUE(skip->sent.isEmpty());

  // In turn: nothing at all, a time that is no number, a time alone, a poll number that is no
  // number, and value bits that are not hex.
  for (const char* junk : {"", "x poll 1 reply", "12", "12 poll x reply", "12 poll 1 reply 1 zzzzzzzz"})
    EXPECT_FALSE(ParseSimLogLine(junk)) << junk;
}

TEST(SimLog, ExpectedReadingsFollowTheProgramsTenByteReads) {
  // Builds a line as the simulator logs it. SimValueText supplies both the value and its bits, so
  // one placeholder covers two fields.
  auto reply = [](int n, float v) {
    return QStringLiteral("0 poll %1 reply %2 tx=%3")
        .arg(n)
        .arg(QString::fromStdString(SimValueText(v)))
        .arg(QString::fromLatin1(replyBytes(v).toHex()));
  };
  // 3 surplus bytes then full replies: reads of 10 and 9 bytes fail, then the
  // replies line up with the reads again.
  const QStringList log{reply(1, 70), "0 poll 1 surplus 3 tx=010203", reply(2, 71), reply(3, 72), reply(4, 73),
                        "0 poll 5 silent", reply(6, 74), "0 poll 7 hangup"};
  // One reading per poll, 0 where it fails. Poll 1 leaves 8 + 3 = 11 bytes, of which 10 are read.
  // The one left over joins the next reply to make 9, which fails as well. Poll 3 then finds
  // exactly 8 bytes.
  EXPECT_EQ(SimExpectedReadings(log), (std::vector<float>{0, 0, 72, 73, 0, 74, 0}));
  // Lists what the simulator replied, whatever the program could make of it. The silent poll and
  // the hangup have no entry here, so indexes are not poll numbers.
  EXPECT_EQ(SimRepliedValues(log), (std::vector<float>{70, 71, 72, 73, 74}));
}

}  // namespace
