// Modbus RTU frames as the program builds and takes them, against published
// vectors; the same frames against libmodbus are in tests/modbus.
#include "controller/modbusframe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace modbus;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The CRC goes on low byte first, unlike the registers, which go high byte first: a CRC of 0x0A84
// ends the frame as 84 0A.
Bytes withCrc(Bytes b) {
  const std::uint16_t crc = Crc16(b.data(), b.size());
  b.push_back(std::uint8_t(crc & 0xFF));
  b.push_back(std::uint8_t(crc >> 8));
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ModbusFrame, RequestsCarryThePublishedCrc) {
  // The protocol's own example (slave 17, 3 registers from 107) and two common ones.
  const auto spec = ReadRequest(17, 3, 0x006B, 3);
  EXPECT_EQ(Bytes(spec.begin(), spec.end()), (Bytes{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}));
  const auto holding = ReadRequest(1, 3, 0, 1);
  EXPECT_EQ(Bytes(holding.begin(), holding.end()), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
  const auto input = ReadRequest(1, 4, 0, 1);
  EXPECT_EQ(Bytes(input.begin(), input.end()), (Bytes{0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x31, 0xCA}));
  // One register is written with function 6 and no counts; two go out with function 16, a register
  // count of 2 and a byte count of 4.
  EXPECT_EQ(WriteRequest(1, 1, {0x0003}), (Bytes{0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B}));
  // withCrc uses the program's own Crc16, so this checks the layout only; the literal CRCs above
  // check the sum itself.
  EXPECT_EQ(WriteRequest(1, 0x10, {0x4297, 0x0000}), withCrc({0x01, 0x10, 0x00, 0x10, 0x00, 0x02, 0x04, 0x42, 0x97, 0x00, 0x00}));
}

TEST(ModbusFrame, TheTakerFindsOnlyAWholeFrameOfTheRightSlaveFunctionAndLength) {
  // Slave 1, function 3, one register: the whole reply is 3 + 2 + 2 = 7 bytes. An exception is 5,
  // its function byte being 0x03 with the top bit set.
  const Expect e{1, 3, 1};
  const Bytes reply = withCrc({0x01, 0x03, 0x02, 0x02, 0xF3});
  const Bytes fromTwo = withCrc({0x02, 0x03, 0x02, 0x01, 0x00});
  const Bytes exception = withCrc({0x01, 0x83, 0x02});
  Bytes damaged = reply;
  damaged.back() ^= 0x40;
  // discarded counts the bytes outside the frame that was taken: two of junk before and one after
  // make 3. When no frame is taken, all the bytes count, such as the 9 of the frame that carries
  // four data bytes instead of two, though its CRC holds. otherSlave stays 2 even when the right
  // reply follows.
  struct Case {
    const char* what;
    Bytes bytes;
    Taken::Kind kind;
    std::size_t at, discarded;
    int otherSlave, code;
  } cases[] = {
      {"nothing", {}, Taken::Kind::Nothing, 0, 0, 0, 0},
      {"the reply", reply, Taken::Kind::Reply, 0, 0, 0, 0},
      {"junk before and after", cat({{0xFF, 0x00}, reply, {0x55}}), Taken::Kind::Reply, 2, 3, 0, 0},
      {"another slave's frame first", cat({fromTwo, reply}), Taken::Kind::Reply, 7, 7, 2, 0},
      {"another slave's frame only", fromTwo, Taken::Kind::OtherSlave, 0, 7, 2, 0},
      {"an exception", exception, Taken::Kind::Exception, 0, 0, 0, 2},
      {"a damaged CRC", damaged, Taken::Kind::Damaged, 0, 7, 0, 0},
      {"a cut frame", Bytes(reply.begin(), reply.begin() + 5), Taken::Kind::Damaged, 0, 5, 0, 0},
      {"the wrong length", withCrc({0x01, 0x03, 0x04, 0x02, 0xF3, 0x00, 0x00}), Taken::Kind::Damaged, 0, 9, 0, 0},
      {"the wrong function", withCrc({0x01, 0x04, 0x02, 0x02, 0xF3}), Taken::Kind::Damaged, 0, 7, 0, 0},
      {"a damaged frame, then a whole one", cat({damaged, reply}), Taken::Kind::Reply, 7, 7, 0, 0},
  };
  for (const Case& c : cases) {
    const Taken t = TakeFrame(c.bytes.data(), c.bytes.size(), e);
    EXPECT_EQ(t.kind, c.kind) << c.what;
    EXPECT_EQ(t.discarded, c.discarded) << c.what;
    if (c.kind == Taken::Kind::Reply) {
      EXPECT_EQ(t.at, c.at) << c.what;
    }
    EXPECT_EQ(t.otherSlave, c.otherSlave) << c.what;
    EXPECT_EQ(t.exception, c.code) << c.what;
  }
}

TEST(ModbusFrame, WordOrdersAreTheBytesOnTheWire) {
  // 755000 is 0x000B8538. CDAB swaps the two registers, BADC the two bytes within each, and DCBA
  // does both. A 16-bit value has one register, so for it CDAB reads as ABCD and DCBA as BADC.
  struct Case {
    ValueType type;
    WordOrder order;
    Bytes wire;
    std::int64_t integer;
    float real;
  } cases[] = {
      {ValueType::Int16, WordOrder::ABCD, {0xFF, 0x85}, -123, 0},
      {ValueType::Int16, WordOrder::CDAB, {0xFF, 0x85}, -123, 0},
      {ValueType::Int16, WordOrder::BADC, {0x85, 0xFF}, -123, 0},
      {ValueType::Int16, WordOrder::DCBA, {0x85, 0xFF}, -123, 0},
      {ValueType::UInt16, WordOrder::ABCD, {0xEA, 0x60}, 60000, 0},
      {ValueType::Int32, WordOrder::ABCD, {0x00, 0x0B, 0x85, 0x38}, 755000, 0},
      {ValueType::Int32, WordOrder::CDAB, {0x85, 0x38, 0x00, 0x0B}, 755000, 0},
      {ValueType::Int32, WordOrder::BADC, {0x0B, 0x00, 0x38, 0x85}, 755000, 0},
      {ValueType::Int32, WordOrder::DCBA, {0x38, 0x85, 0x0B, 0x00}, 755000, 0},
      {ValueType::Int32, WordOrder::ABCD, {0xFF, 0xFF, 0xFF, 0xFE}, -2, 0},
      {ValueType::UInt32, WordOrder::CDAB, {0x5E, 0x00, 0xB2, 0xD0}, 3000000000LL, 0},
      {ValueType::Float32, WordOrder::ABCD, {0x42, 0x97, 0x00, 0x00}, 0, 75.5f},
      {ValueType::Float32, WordOrder::CDAB, {0x00, 0x00, 0x42, 0x97}, 0, 75.5f},
      {ValueType::Float32, WordOrder::BADC, {0x97, 0x42, 0x00, 0x00}, 0, 75.5f},
      {ValueType::Float32, WordOrder::DCBA, {0x00, 0x00, 0x97, 0x42}, 0, 75.5f},
  };
  for (const Case& c : cases) {
    const Raw r = DecodeRaw(c.wire.data(), c.type, c.order);
    const std::string what = std::string(ValueTypeName(c.type)) + " " + WordOrderName(c.order);
    if (c.type == ValueType::Float32) EXPECT_EQ(r.real, c.real) << what;
    else EXPECT_EQ(r.integer, c.integer) << what;
    // Encoding the decoded bits must give the wire bytes back, so reading and writing cannot drift
    // apart in their byte order.
    EXPECT_EQ(EncodeRaw(r.bits, c.type, c.order), c.wire) << what;
  }
}

TEST(ModbusFrame, SentinelsThenScaleOffsetAndUnitThenTheValidRange) {
  ControllerSettings s;
  s.type = ValueType::Int16;
  s.scale = 0.1;
  s.sensorFault = {0x8002, 31000, -30000};
  // Captures s by reference, so the changes to offset and unit further down take effect in the
  // later calls. The bytes are laid out high first.
  auto value = [&](std::uint16_t bits) {
    const std::uint8_t wire[2] = {std::uint8_t(bits >> 8), std::uint8_t(bits)};
    return Evaluate(DecodeRaw(wire, s.type, s.order), s);
  };
  EXPECT_EQ(value(755).celsius, 75.5f);
  EXPECT_FALSE(value(755).fault);
  // $8002 is -32766 in an INT16: the bits match, whatever the sign.
  EXPECT_EQ(value(0x8002).why, QStringLiteral("sentinel"));
  // 31000 would scale to 3100.0 and be out of range as well; the reason given shows that sentinels
  // are compared before scaling.
  EXPECT_EQ(value(31000).why, QStringLiteral("sentinel"));
  EXPECT_EQ(value(std::uint16_t(-30000)).why, QStringLiteral("sentinel"));
  EXPECT_EQ(value(2001).why, QStringLiteral("outside the valid range"));  // 200.1 °C
  // The upper limit itself is taken: 2000 is 200.0 and passes, while 2001 does not.
  EXPECT_FALSE(value(2000).fault);
  EXPECT_EQ(value(std::uint16_t(-501)).why, QStringLiteral("outside the valid range"));

  s.offset = 25.5;
  // The offset is added after scaling: 500 * 0.1 + 25.5 = 75.5. Added before, it would give 52.55.
  EXPECT_EQ(value(500).celsius, 75.5f);
  s.offset = 0;
  s.valueUnit = 'F';
  // The unit is turned last, from the scaled value: 167.9 °F is 75.5 °C.
  EXPECT_EQ(value(1679).celsius, float((167.9 - 32) * 5 / 9));

  ControllerSettings f;
  f.type = ValueType::Float32;
  // Ordered comparisons with NaN are false, so a range test that only asks whether the value is
  // below or above its limits would let NaN through.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    Raw r;
    r.isFloat = true;
    r.real = bad;
    EXPECT_TRUE(Evaluate(r, f).fault) << bad;
  }
}

TEST(ModbusFrame, TheSetPointGoesBackThroughScaleAndOrder) {
  ControllerSettings s;
  s.type = ValueType::Int16;
  s.scale = 0.1;
  std::uint32_t bits = 0;
  ASSERT_TRUE(RawFor(75, s, bits));
  EXPECT_EQ(bits, 750u);
  s.type = ValueType::Float32;
  s.scale = 1;
  s.valueUnit = 'F';
  ASSERT_TRUE(RawFor(75, s, bits));
  // 75 °C is 75 * 9 / 5 + 32 = 167 °F, and a float register takes the bit pattern of 167.0, not
  // the integer.
  EXPECT_EQ(bits, std::bit_cast<std::uint32_t>(167.0f));
  s.type = ValueType::UInt16;
  s.valueUnit = 'C';
  s.offset = 100;
  // 75 - 100 = -25, so the call must report failure instead of wrapping round to 65511.
  EXPECT_FALSE(RawFor(75, s, bits)) << "below 0 in an unsigned register";
}

}  // namespace
