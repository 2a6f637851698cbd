// calvor-sim's Modbus RTU slave in-process: libmodbus builds its answers,
// the program's frame code reads them, and the log names what a correct
// reader makes of each.
#include <gtest/gtest.h>

#include "controller/modbusframe.h"
#include "tools/simmodbus.h"

namespace {

// The fixed options go ahead of the case's own, because the parser refuses Modbus options given
// without the protocol. With the curve starting at 70 and no noise, the tests can expect exact
// values: at a scale of 0.1 the register holds 700.
SimOptions modbusOptions(std::vector<std::string> extra) {
  std::vector<std::string> args{"--protocol", "modbus-rtu", "--seed", "3", "--noise", "0", "--start", "70"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::string error;
  const std::optional<SimOptions> o = ParseSimArgs(args, error);
  EXPECT_TRUE(o) << error;
  // A failed EXPECT does not end the function, so a refused option list falls back to default
  // options instead of reading an empty optional.
  return o.value_or(SimOptions{});
}

Bytes readRequest(int slave, int function, int address, int count) {
  const auto r = modbus::ReadRequest(slave, function, address, count);
  return Bytes(r.begin(), r.end());
}

struct Heard {
  Bytes bytes;
  std::string log;
};

// Joins the bytes of all actions the slave returns for one request, so the frame reader sees them
// as one buffer, while each action's log text gets a line of its own.
Heard ask(SimModbus& sim, const Bytes& request) {
  Heard h;
  for (const SimAction& a : sim.receive(0, request.data(), request.size())) {
    h.bytes.insert(h.bytes.end(), a.bytes.begin(), a.bytes.end());
    h.log += a.log + "\n";
  }
  return h;
}

TEST(SimModbusSlave, AnswersInTheTypeAndOrderAskedAndLogsTheValueAReaderMakes) {
  struct Case {
    std::vector<std::string> args;
    ValueType type;
    WordOrder order;
    double scale;
  } cases[] = {
      {{"--type", "int16", "--scale", "0.1"}, ValueType::Int16, WordOrder::ABCD, 0.1},
      {{"--type", "FLOAT32", "--word-order", "CDAB"}, ValueType::Float32, WordOrder::CDAB, 1},
      {{"--type", "INT32", "--word-order", "badc", "--scale", "0.01", "--offset", "-5"}, ValueType::Int32,
       WordOrder::BADC, 0.01},
      {{"--type", "UINT16", "--word-order", "DCBA", "--scale", "0.1"}, ValueType::UInt16, WordOrder::DCBA, 0.1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--register", "4096"});
    SimModbus sim(modbusOptions(args));
    // The 32-bit types fill two 16-bit registers. The same count goes into the request and into
    // what TakeFrame expects, so both come from the type.
    const int registers = RegistersOf(c.type);
    const Heard h = ask(sim, readRequest(1, 3, 4096, registers));
    const modbus::Taken t = modbus::TakeFrame(h.bytes.data(), h.bytes.size(), {1, 3, registers});
    ASSERT_EQ(t.kind, modbus::Taken::Kind::Reply) << h.log;
    ControllerSettings s;
    s.type = c.type;
    s.order = c.order;
    s.scale = c.scale;
    // Of the four cases, the INT32 one alone has more than six arguments (eight), and it alone
    // passes --offset -5. A new case with more than six would get -5 here as well.
    s.offset = c.args.size() > 6 ? -5 : 0;
    // The offset of 3 skips the slave address, function code and byte count ahead of the register
    // data.
    const modbus::Value v = modbus::Evaluate(modbus::DecodeRaw(h.bytes.data() + 3, s.type, s.order), s);
    ASSERT_FALSE(v.fault) << h.log;
    EXPECT_EQ(v.celsius, 70.0f) << h.log;
    // The space after 70 keeps a logged 70.1 or 700 from matching.
    EXPECT_NE(h.log.find("poll 1 reply 70 "), std::string::npos) << h.log;
  }
}

TEST(SimModbusSlave, WrongRegistersAndTablesReadTheDecoyOrAnException) {
  SimModbus sim(modbusOptions({"--register", "4096", "--scale", "0.1"}));
  const Heard next = ask(sim, readRequest(1, 3, 4097, 1));
  // A one-register reply is address, function, byte count, two data bytes and two checksum bytes,
  // 7 in all. The size is asserted because the next line indexes bytes 3 and 4.
  ASSERT_EQ(next.bytes.size(), 7u);
  EXPECT_EQ((next.bytes[3] << 8 | next.bytes[4]), SimModbus::kDecoy);
  const Heard input = ask(sim, readRequest(1, 4, 4096, 1));
  EXPECT_EQ((input.bytes[3] << 8 | input.bytes[4]), SimModbus::kDecoy);
  // Register 4097, next to the configured one, is still served, but 5000 is not, so the slave
  // answers with exception 2, illegal data address.
  const Heard far = ask(sim, readRequest(1, 3, 5000, 1));
  const modbus::Taken t = modbus::TakeFrame(far.bytes.data(), far.bytes.size(), {1, 3, 1});
  EXPECT_EQ(t.kind, modbus::Taken::Kind::Exception);
  EXPECT_EQ(t.exception, 2);
}

// A rate of 1 makes the fault certain on the first poll, so no case here depends on the random
// seed.
TEST(SimModbusSlave, ItsFaultsAreFramesOfTheirKind) {
  {
    SimModbus sim(modbusOptions({"--exception-rate", "1", "--exception-code", "4"}));
    const Heard h = ask(sim, readRequest(1, 3, 0, 1));
    const modbus::Taken t = modbus::TakeFrame(h.bytes.data(), h.bytes.size(), {1, 3, 1});
    EXPECT_EQ(t.kind, modbus::Taken::Kind::Exception);
    EXPECT_EQ(t.exception, 4);
    EXPECT_NE(h.log.find("poll 1 exception 4 tx="), std::string::npos) << h.log;
  }
  {
    SimModbus sim(modbusOptions({"--slave", "7", "--other-slave-rate", "1"}));
    const Heard h = ask(sim, readRequest(7, 3, 0, 1));
    const modbus::Taken t = modbus::TakeFrame(h.bytes.data(), h.bytes.size(), {7, 3, 1});
    EXPECT_EQ(t.kind, modbus::Taken::Kind::OtherSlave);
    EXPECT_EQ(t.otherSlave, 8);
  }
  {
    SimModbus sim(modbusOptions({"--sentinel-rate", "1", "--sentinel", "$8002"}));
    const Heard h = ask(sim, readRequest(1, 3, 0, 1));
    ASSERT_EQ(h.bytes.size(), 7u);
    // The register carries the two bytes high byte first, and the log shows the same bits as an
    // unsigned decimal: 0x8002 is 32770.
    EXPECT_EQ((h.bytes[3] << 8 | h.bytes[4]), 0x8002);
    EXPECT_NE(h.log.find("poll 1 sentinel 32770 tx="), std::string::npos) << h.log;
  }
  {
    SimModbus sim(modbusOptions({"--bad-checksum-rate", "1"}));
    const Heard h = ask(sim, readRequest(1, 3, 0, 1));
    EXPECT_EQ(modbus::TakeFrame(h.bytes.data(), h.bytes.size(), {1, 3, 1}).kind, modbus::Taken::Kind::Damaged);
  }
}

TEST(SimModbusSlave, RequestsToOtherSlavesAndDamagedOnesGetNoAnswerAndKeepItInStep) {
  SimModbus sim(modbusOptions({}));
  Heard other = ask(sim, readRequest(2, 3, 0, 1));
  EXPECT_TRUE(other.bytes.empty());
  EXPECT_NE(other.log.find("ignored rx="), std::string::npos) << other.log;
  Bytes damaged = readRequest(1, 3, 0, 1);
  // Flips one bit in the last checksum byte; the length stays right, so the request fails by its
  // checksum alone.
  damaged.back() ^= 0x10;
  const Heard bad = ask(sim, damaged);
  EXPECT_TRUE(bad.bytes.empty());
  EXPECT_NE(bad.log.find("bad-request"), std::string::npos) << bad.log;
  // libmodbus is still in step: the next request to this slave is answered.
  const Heard next = ask(sim, readRequest(1, 3, 0, 1));
  EXPECT_EQ(modbus::TakeFrame(next.bytes.data(), next.bytes.size(), {1, 3, 1}).kind, modbus::Taken::Kind::Reply)
      << next.log;
}

TEST(SimModbusSlave, AWriteToTheSetPointRegisterMovesTheCurve) {
  SimModbus sim(modbusOptions({"--scale", "0.1", "--setpoint-register", "12"}));
  // The master writes the raw value: 920 times the scale of 0.1 is the 92 expected in the log and
  // from target().
  const Heard h = ask(sim, modbus::WriteRequest(1, 12, {920}));
  EXPECT_NE(h.log.find("setpoint 92 echo"), std::string::npos) << h.log;
  EXPECT_EQ(sim.target(), 92.0);
}

TEST(SimModbusSlave, ModbusOptionsWantTheProtocolFirst) {
  std::string error;
  EXPECT_FALSE(ParseSimArgs({"--slave", "2"}, error));
  EXPECT_NE(error.find("--protocol modbus-rtu"), std::string::npos);
  EXPECT_FALSE(ParseSimArgs({"--protocol", "modbus-rtu", "--type", "DOUBLE"}, error));
  EXPECT_FALSE(ParseSimArgs({"--protocol", "modbus-rtu", "--scale", "0"}, error));
  EXPECT_FALSE(ParseSimArgs({"--protocol", "profibus"}, error));
  EXPECT_TRUE(ParseSimArgs({"--protocol", "modbus-rtu", "--sentinel", "-30000"}, error)) << error;
}

}  // namespace
