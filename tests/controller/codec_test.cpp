// Frame vectors: a wrong byte here puts wrong temperatures in the data file
// or reports a download the controller never took.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "controller/codec.h"
#include "support/replies.h"

using namespace controller;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct ReplyCase {
  const char* name;
  Bytes bytes;
  int count;
  bool valid;
  float value;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failure shows the case's name
// instead of the struct's bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// A reply is eight bytes whose sum is 0 modulo 256, with the float's bytes high first at 3 to 6.
// For 72.5, which is 0x42910000, that gives 0x06 + 0x0B + 0x42 + 0x91 + 0x1C = 0x100.
const Bytes k725{0x06, 0x0B, 0x00, 0x42, 0x91, 0x00, 0x00, 0x1C};
const Bytes k7425{0x06, 0x0B, 0x00, 0x42, 0x94, 0x80, 0x00, 0x99};

Bytes replyFor(float v) {
  const QByteArray r = replyBytes(v);
  return Bytes(r.begin(), r.end());
}

const float kInf = std::numeric_limits<float>::infinity();

class ReplyTable : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTable, Judged) {
  const ReplyCase& c = GetParam();
  Bytes buf = c.bytes;
  // Ten bytes in every case, so the checker has memory behind its pointer even for countZero,
  // which has no bytes of its own.
  buf.resize(10, 0);
  const MeasurementCheck r = CheckMeasurementReply(buf.data(), c.count);
  EXPECT_EQ(r.valid, c.valid);
  // EXPECT_FLOAT_EQ allows a few units in the last place, and the largest finite float is one unit
  // from infinity, so infinities are compared exactly.
  if (c.valid && std::isinf(c.value)) {
    EXPECT_EQ(r.value, c.value);
  } else if (c.valid) {
    EXPECT_FLOAT_EQ(r.value, c.value);
  }
}

// The zeros and the wrong header bytes carry a checksum that holds, so each is refused by its own
// rule: wrongCode sums 0x06 + 0x0C + 0x42 + 0x91 + 0x1B = 0x100. count9 ends in a zero byte, which
// leaves the sum alone, so only the count can refuse it. The names go into the test names, so they
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTable,
    ::testing::Values(
        ReplyCase{"v72_5", k725, 8, true, 72.5f}, ReplyCase{"v74_25", k7425, 8, true, 74.25f},
        ReplyCase{"plusZero", {0x06, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEF}, 8, false, 0},
        ReplyCase{"minusZero", {0x06, 0x0B, 0x00, 0x80, 0x00, 0x00, 0x00, 0x6F}, 8, false, 0},
        ReplyCase{"nan", replyFor(std::numeric_limits<float>::quiet_NaN()), 8, false, 0},
        ReplyCase{"plusInf", replyFor(kInf), 8, true, kInf},
        ReplyCase{"minusInf", replyFor(-kInf), 8, true, -kInf},
        ReplyCase{"negative", replyFor(-12.75f), 8, true, -12.75f},
        ReplyCase{"count9", [] { Bytes b = k725; b.push_back(0x00); return b; }(), 9, false, 0},
        ReplyCase{"count7", k725, 7, false, 0}, ReplyCase{"countNegative", k725, -1, false, 0},
        ReplyCase{"countZero", {}, 0, false, 0},
        ReplyCase{"wrongLength", {0x07, 0x0B, 0x00, 0x42, 0x91, 0x00, 0x00, 0x1B}, 8, false, 0},
        ReplyCase{"wrongCode", {0x06, 0x0C, 0x00, 0x42, 0x91, 0x00, 0x00, 0x1B}, 8, false, 0},
        ReplyCase{"wrongByte2", {0x06, 0x0B, 0x01, 0x42, 0x91, 0x00, 0x00, 0x1B}, 8, false, 0}),
    [](const auto& test) { return std::string(test.param.name); });

// Any single changed byte, checksum left alone, must be caught.
TEST(Reply, EveryChangedByteIsInvalid) {
  for (const Bytes& good : {k725, k7425}) {
    for (std::size_t i = 0; i < good.size(); ++i) {
      for (std::uint8_t delta : {0x01, 0x80, 0xFF}) {
        Bytes b = good;
        // The cast wraps modulo 256, so 0xFF means one less. None of the deltas is 0 modulo 256,
        // so the sum must leave 0 wherever the byte stands, the checksum's own place included.
        b[i] = std::uint8_t(b[i] + delta);
        EXPECT_FALSE(CheckMeasurementReply(b.data(), 8).valid) << "byte " << i << " +" << int(delta);
      }
    }
  }
}

TEST(Reply, MadeRepliesAreTheFrameAndRoundTrip) {
  for (float v : {0.25f, 72.5f, -40.0f, 150.125f, 1e30f}) {
    const auto r = MakeMeasurementReply(v);
    EXPECT_EQ(Bytes(r.begin(), r.end()), replyFor(v)) << v;
    const MeasurementCheck c = CheckMeasurementReply(r.data(), 8);
    ASSERT_TRUE(c.valid) << v;
    EXPECT_EQ(c.value, v);
  }
}

TEST(SetPointMessageBuild, FreshAndUsedBuffers) {
  const SetPointBuffer milk{0x05, 0x14, 0x00, 0x00, 0x01, 0x2C, 0xBA};
  const SetPointBuffer yogurt{0x05, 0x14, 0x00, 0x00, 0x01, 0x70, 0x76};
  // One buffer is built into three times: a checksum that counted the one left by the message
  // before would be wrong from the second build on. 75 goes out as 75 * 4 = 300 = 0x012C, and 0x05
  // + 0x14 + 0x01 + 0x2C + 0xBA = 0x100.
  SetPointBuffer fresh = kSetPointTemplate;
  BuildSetPointMessage(75, fresh);
  EXPECT_EQ(fresh, milk);
  BuildSetPointMessage(92, fresh);  // now a used buffer
  EXPECT_EQ(fresh, yogurt);
  BuildSetPointMessage(75, fresh);
  EXPECT_EQ(fresh, milk);
  SetPointBuffer y = kSetPointTemplate;
  BuildSetPointMessage(92, y);
  EXPECT_EQ(y, yogurt);
}

TEST(SetPointMessageBuild, ChecksumHoldsForAllSetPoints) {
  // Set points are sent times four in two bytes, so 0x3FFF is the largest that fits. The loop
  // tries every seventh; the last is 16380, sent as 0xFFF0.
  for (unsigned sp = 0; sp < 0x4000; sp += 7) {
    SetPointBuffer b = kSetPointTemplate;
    BuildSetPointMessage(std::uint16_t(sp), b);
    unsigned sum = 0;
    for (auto x : b) sum += x;
    ASSERT_EQ(sum % 256, 0u) << sp;
    ASSERT_EQ((b[4] << 8 | b[5]), int((sp * 4) & 0xFFFF)) << sp;
  }
}

struct AnswerCase {
  const char* name;
  Bytes bytes;
  int count;
  SetPointAnswer expected;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

const Bytes kEcho{0x05, 0x14, 0x00, 0x00, 0x01, 0x2C, 0xBA};

class AnswerTable : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTable, Classified) {
  SetPointBuffer sent = kSetPointTemplate;
  // The answers are judged against the message for 75, so otherSetPointEcho, a whole message for
  // 92 with a checksum that holds, is still Unexpected.
  BuildSetPointMessage(75, sent);
  Bytes buf = GetParam().bytes;
  buf.resize(10, 0);
  EXPECT_EQ(ClassifySetPointAnswer(buf.data(), GetParam().count, sent), GetParam().expected);
}

// A refusal is known by its first two bytes and its count of 4, whatever the last two bytes are.
// lineError has the right echo in the buffer, but the count of -1 overrides it.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTable,
    ::testing::Values(
        AnswerCase{"refusalFF", {0x02, 0x00, 0xFF, 0xFF}, 4, SetPointAnswer::Refused},
        AnswerCase{"refusalAnyTail", {0x02, 0x00, 0x12, 0x34}, 4, SetPointAnswer::Refused},
        AnswerCase{"refusalHeadAlone", {0x02, 0x00}, 2, SetPointAnswer::Unexpected},
        AnswerCase{"refusalWrongCode", {0x02, 0x01, 0xFF, 0xFF}, 4, SetPointAnswer::Unexpected},
        AnswerCase{"echo", kEcho, 7, SetPointAnswer::Accepted},
        AnswerCase{"echoPlusOne", [] { Bytes b = kEcho; b.push_back(0); return b; }(), 8,
                   SetPointAnswer::Unexpected},
        AnswerCase{"echoChangedFirst", {0x04, 0x14, 0x00, 0x00, 0x01, 0x2C, 0xBA}, 7, SetPointAnswer::Unexpected},
        AnswerCase{"echoChangedValue", {0x05, 0x14, 0x00, 0x00, 0x01, 0x70, 0xBA}, 7, SetPointAnswer::Unexpected},
        AnswerCase{"echoChangedSum", {0x05, 0x14, 0x00, 0x00, 0x01, 0x2C, 0xBB}, 7, SetPointAnswer::Unexpected},
        AnswerCase{"otherSetPointEcho", {0x05, 0x14, 0x00, 0x00, 0x01, 0x70, 0x76}, 7, SetPointAnswer::Unexpected},
        AnswerCase{"empty", {}, 0, SetPointAnswer::Unexpected},
        AnswerCase{"lineError", kEcho, -1, SetPointAnswer::Unexpected}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
