// A run over Modbus RTU against a real libmodbus slave on a pseudo-terminal:
// what each answer makes of the record, the link states and the run's log.
#include <gtest/gtest.h>

#include <termios.h>

#include "alarms/board.h"
#include "alarms/watch.h"
#include "config/controllerfile.h"
#include "controller/modbusframe.h"
#include "controller/setpoint.h"
#include "records/itemtexts.h"
#include "support/countingsound.h"
#include "support/modbusrig.h"

namespace {

using records::LinkBack;
using records::LinkLost;

// Keeps the entries' order, so comparing the result with an expected list checks the texts and
// their number at once.
QStringList reasons(const std::vector<LinkLost>& lost) {
  QStringList out;
  for (const LinkLost& l : lost) out << l.reason;
  return out;
}

// The expected records are text, compared byte for byte: "70.0" would not match "70", so the one
// decimal of the record is checked too.
std::vector<QByteArray> values(std::initializer_list<const char*> v) {
  std::vector<QByteArray> out;
  for (const char* x : v) out.emplace_back(x);
  return out;
}

// --- every type and word order, and scale, offset and °F ------------------

struct Decoding {
  const char* name;
  // Appended straight to the two fixed lines, so each setting here ends with its own newline.
  const char* settings;  // lines after PROTOCOL and REGISTER
  // Two bytes to a register, two or four in all; half the length is also the register count the
  // request must carry.
  Bytes wire;            // the value's register bytes as they go on the wire
  const char* record;    // the record's value
};

// googletest finds this by argument lookup and names the case in a failure message instead of
// dumping the struct's bytes.
void PrintTo(const Decoding& d, std::ostream* os) { *os << d.name; }

class Decodings : public ModbusRig, public ::testing::WithParamInterface<Decoding> {};

// Puts the case's bytes into the slave's table, lets libmodbus send them, and compares the text
// that reaches the record. The request's register count is checked as well, since a 32-bit type
// needs two registers.
TEST_P(Decodings, TheRecordHoldsTheValueTheRegistersCarry) {
  const Decoding& d = GetParam();
  prepare(QByteArray("PROTOCOL=MODBUS-RTU\nREGISTER=4096\n") + d.settings);
  // Modbus sends a register high byte first, so each pair of wire bytes becomes one register:
  // {0x42, 0x97, 0x00, 0x00} puts 0x4297 in 4096 and 0x0000 in 4097.
  for (std::size_t i = 0; i + 1 < d.wire.size(); i += 2)
    peer->slave().setHolding(4096 + int(i / 2), std::uint16_t(d.wire[i] << 8 | d.wire[i + 1]));
  ASSERT_TRUE(start()) << op.errors.join(u'\n').toStdString();
  // The first request goes out at the start and the next one with each tick, so the slave is
  // served before the tick that takes its reply.
  for (int i = 0; i < 2; ++i) {
    const Bytes request = serve();
    ASSERT_EQ(request.size(), 8u);
    EXPECT_EQ(request[1], 3);
    EXPECT_EQ(addressOf(request), 4096);
    // Byte 5 is the low byte of the register count: 1 for the 16-bit types, 2 for the 32-bit ones.
    EXPECT_EQ(request[5], d.wire.size() / 2) << "registers asked for";
    tick();
  }
  EXPECT_EQ(view.comState, QStringLiteral("Running..."));
  EXPECT_EQ(recordValues(), values({d.record, d.record}));
  EXPECT_EQ(counters().valid, 2);
}

// The raw numbers behind the cases: 0x02F3 is 755, 0xFF85 is -123, 0x000B8538 is 755000 and
// 0x42970000 is the FLOAT32 75.5. The unsigned cases have the top bit set, so reading them as
// signed would show: 0xEA60 is 60000 but -5536 as INT16, and 0xB2D05E00 is 3000000000. With one
// register there are no words to swap, so ABCD equals CDAB and BADC equals DCBA. In the last case
// 0x43200000 is 160 °F, and (160 - 32) x 5 / 9 gives 71.1.
INSTANTIATE_TEST_SUITE_P(
    TypesAndOrders, Decodings,
    ::testing::Values(
        Decoding{"Int16Abcd", "TYPE=INT16\nSCALE=0.1\n", {0x02, 0xF3}, "75.5"},
        Decoding{"Int16Cdab", "TYPE=INT16\nWORD_ORDER=CDAB\nSCALE=0.1\n", {0x02, 0xF3}, "75.5"},
        Decoding{"Int16Badc", "TYPE=INT16\nWORD_ORDER=BADC\nSCALE=0.1\n", {0xF3, 0x02}, "75.5"},
        Decoding{"Int16Dcba", "TYPE=INT16\nWORD_ORDER=DCBA\nSCALE=0.1\n", {0xF3, 0x02}, "75.5"},
        Decoding{"Int16Negative", "TYPE=INT16\nSCALE=0.1\n", {0xFF, 0x85}, "-12.3"},
        Decoding{"UInt16Abcd", "TYPE=UINT16\nSCALE=0.001\n", {0xEA, 0x60}, "60.0"},
        Decoding{"UInt16Cdab", "TYPE=UINT16\nWORD_ORDER=CDAB\nSCALE=0.001\n", {0xEA, 0x60}, "60.0"},
        Decoding{"UInt16Badc", "TYPE=UINT16\nWORD_ORDER=BADC\nSCALE=0.001\n", {0x60, 0xEA}, "60.0"},
        Decoding{"UInt16Dcba", "TYPE=UINT16\nWORD_ORDER=DCBA\nSCALE=0.001\n", {0x60, 0xEA}, "60.0"},
        Decoding{"Int32Abcd", "TYPE=INT32\nSCALE=0.0001\n", {0x00, 0x0B, 0x85, 0x38}, "75.5"},
        Decoding{"Int32Cdab", "TYPE=INT32\nWORD_ORDER=CDAB\nSCALE=0.0001\n", {0x85, 0x38, 0x00, 0x0B}, "75.5"},
        Decoding{"Int32Badc", "TYPE=INT32\nWORD_ORDER=BADC\nSCALE=0.0001\n", {0x0B, 0x00, 0x38, 0x85}, "75.5"},
        Decoding{"Int32Dcba", "TYPE=INT32\nWORD_ORDER=DCBA\nSCALE=0.0001\n", {0x38, 0x85, 0x0B, 0x00}, "75.5"},
        Decoding{"UInt32Abcd", "TYPE=UINT32\nSCALE=0.00000002\n", {0xB2, 0xD0, 0x5E, 0x00}, "60.0"},
        Decoding{"UInt32Cdab", "TYPE=UINT32\nWORD_ORDER=CDAB\nSCALE=0.00000002\n", {0x5E, 0x00, 0xB2, 0xD0}, "60.0"},
        Decoding{"UInt32Badc", "TYPE=UINT32\nWORD_ORDER=BADC\nSCALE=0.00000002\n", {0xD0, 0xB2, 0x00, 0x5E}, "60.0"},
        Decoding{"UInt32Dcba", "TYPE=UINT32\nWORD_ORDER=DCBA\nSCALE=0.00000002\n", {0x00, 0x5E, 0xD0, 0xB2}, "60.0"},
        Decoding{"Float32Abcd", "TYPE=FLOAT32\n", {0x42, 0x97, 0x00, 0x00}, "75.5"},
        Decoding{"Float32Cdab", "TYPE=FLOAT32\nWORD_ORDER=CDAB\n", {0x00, 0x00, 0x42, 0x97}, "75.5"},
        Decoding{"Float32Badc", "TYPE=FLOAT32\nWORD_ORDER=BADC\n", {0x97, 0x42, 0x00, 0x00}, "75.5"},
        Decoding{"Float32Dcba", "TYPE=FLOAT32\nWORD_ORDER=DCBA\n", {0x00, 0x00, 0x97, 0x42}, "75.5"},
        // 500 × 0.1 + 25.5
        Decoding{"ScaleAndOffset", "TYPE=INT16\nSCALE=0.1\nOFFSET=25.5\n", {0x01, 0xF4}, "75.5"},
        // 167.9 °F is 75.5 °C: the file stays in °C.
        Decoding{"Fahrenheit", "TYPE=INT16\nSCALE=0.1\nVALUE_UNIT=F\n", {0x06, 0x8F}, "75.5"},
        Decoding{"FahrenheitFloat", "TYPE=FLOAT32\nWORD_ORDER=CDAB\nVALUE_UNIT=F\n", {0x00, 0x00, 0x43, 0x20}, "71.1"}),
    [](const ::testing::TestParamInfo<Decoding>& i) { return std::string(i.param.name); });

// --- where the value is read ----------------------------------------------

TEST_F(ModbusRig, FunctionsThreeAndFourReadTheirOwnTables) {
  // No FUNCTION is named, so the first run reads with function 3. The two tables hold different
  // values at the same address, and the record tells which one was read.
  prepare("PROTOCOL=MODBUS-RTU\nREGISTER=4100\nSCALE=0.1\n");
  peer->slave().setHolding(4100, 755);
  peer->slave().setInput(4100, 620);
  ASSERT_TRUE(start());
  EXPECT_EQ(serve()[1], 3);
  tick();
  stop();
  // The settings are read back, changed in one field and written again, so the second run differs
  // from the first in its function alone.
  ControllerSettings settings = config::ReadControllerFile(controllerPath()).settings;
  settings.function = 4;
  config::WriteControllerFile(controllerPath(), settings);
  // The last tick of the first run has sent a request that nobody served. It is dropped here so
  // that serve() meets the second run's first request.
  peer->forget();
  ASSERT_TRUE(start());
  EXPECT_EQ(serve()[1], 4);
  tick();
  // recordValues() shows the second run's record alone; 75.5 here would mean that the holding
  // table was read again.
  EXPECT_EQ(recordValues(), values({"62.0"}));
  stop();
}

TEST_F(ModbusRig, Register4096ReadsThatRegisterNotItsNeighbours) {
  prepare("# the recorder's manual says 4097 (1-based), or 44097\nPROTOCOL=MODBUS-RTU\nSCALE=0.1\n");
  // Fills 4095, 4096 and 4097 in turn. An address one too low would record 60.0 and one too high
  // 90.0, so a slip by one shows in the value.
  holding(4095, {600, 755, 900});
  // The 1-based and 4xxxx entries both store the wire address 4096.
  for (const auto& [entry, form] : {std::pair(QStringLiteral("4097"), config::RegisterForm::OneBased),
                                    std::pair(QStringLiteral("44097"), config::RegisterForm::Prefixed)}) {
    ControllerSettings settings = config::ReadControllerFile(controllerPath()).settings;
    // 4097 counts from 1, and 4097 - 1 = 4096; 44097 counts from 40001, and 44097 - 40001 = 4096.
    // An entry that cannot be read becomes -1 and fails the check of the written file below.
    settings.reg = config::RegisterFromEntry(entry, form, 3).value_or(-1);
    config::WriteControllerFile(controllerPath(), settings);
    // The newline in front makes sure that a whole setting line is matched, and either line ending
    // after it will do.
    EXPECT_TRUE(readFile(controllerPath()).contains("\nREGISTER=4096\r\n") ||
                readFile(controllerPath()).contains("\nREGISTER=4096\n"))
        << entry.toStdString();
    EXPECT_TRUE(readFile(controllerPath()).startsWith("# the recorder's manual")) << "the comment stays";
    peer->forget();
    ASSERT_TRUE(start());
    EXPECT_EQ(addressOf(serve()), 4096);
    tick();
    stop();
  }
  EXPECT_EQ(recordValues(), values({"75.5"}));
}

// --- what went wrong, as the link states ----------------------------------

TEST_F(ModbusRig, ExceptionTwoIsABreakToldOnceWithItsReasonAndNoRecord) {
  prepare("PROTOCOL=MODBUS-RTU\nREGISTER=4096\nSCALE=0.1\n");
  holding(4096, {755});
  ASSERT_TRUE(start());
  serve();
  tick();
  // The valid reading before this loop matters: it gives the run a record and a Running state to
  // fall from. The ticks are a second apart, so the third exception makes up the 3 s named in the
  // reason.
  for (int i = 0; i < 4; ++i) {
    const Bytes r = peer->request();
    answer(peer->slave().exception(r, 2));
    tick();
    EXPECT_EQ(view.comState, QStringLiteral("Break")) << i;
    EXPECT_EQ(entries<LinkLost>().size(), i < 2 ? 0u : 1u) << "link-lost after 3 invalid ticks, not before";
  }
  // Counted by exception code: code 2 came four times, including the fourth, which added neither a
  // message nor a link-lost entry.
  EXPECT_EQ(counters().exceptions, (std::map<int, qint64>{{2, 4}}));
  ASSERT_EQ(op.errors.size(), 1) << "told once an episode";
  EXPECT_TRUE(op.errors[0].contains(u"function 3 for register 4096 of slave 1: exception 2: illegal data address"))
      << op.errors[0].toStdString();
  EXPECT_EQ(reasons(entries<LinkLost>()), QStringList{QStringLiteral("no valid answer for 3 s (exception 2: illegal data address)")});
  EXPECT_EQ(recordValues(), values({"75.5"}));

  // The controller is put right: Running again, and the link is back.
  serve();
  tick();
  EXPECT_EQ(view.comState, QStringLiteral("Running..."));
  EXPECT_EQ(entries<LinkBack>().size(), 1u);
  // Two records for six answered ticks: the four refused ones left no line behind.
  EXPECT_EQ(recordValues(), values({"75.5", "75.5"}));
  EXPECT_TRUE(view.comStateNotice.contains(u"exceptions 4 x code 2")) << view.comStateNotice.toStdString();
  stop();

  // The run entry names the controller, the stop entry counts.
  const records::RunLog written = runLog();
  const auto runs = logrig::entriesOf<records::RunHeader>(written);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_TRUE(runs[0].controller);
  EXPECT_EQ(records::controllerText(*runs[0].controller),
            QStringLiteral("Modbus RTU, 9600 8E1, slave 1, function 3 (holding), register 4096, INT16 ABCD, value = raw "
                           "x 0.1 + 0.0 in °C"));
  const auto stops = logrig::entriesOf<records::RunStopped>(written);
  ASSERT_EQ(stops.size(), 1u);
  ASSERT_TRUE(stops[0].counters);
  // One valid answer, four exceptions and one more valid answer make 6. The seventh request was
  // still open at the stop and is counted neither as valid nor as an exception.
  EXPECT_EQ(stops[0].counters->polls, 7) << "6 answered and the one after the last tick";
  EXPECT_EQ(stops[0].counters->valid, 2);
  EXPECT_EQ(stops[0].counters->exceptions, (std::map<int, qint64>{{2, 4}}));
  EXPECT_TRUE(written.complete()) << written.summary().toStdString();
}

TEST_F(ModbusRig, RequestsToAnotherSlaveGetNoAnswer) {
  // The slave on the pseudo-terminal is number 1, so a request addressed to 2 is well formed but
  // not meant for it.
  prepare("PROTOCOL=MODBUS-RTU\nSLAVE=2\nREGISTER=4096\n");
  ASSERT_TRUE(start());
  for (int i = 0; i < 3; ++i) {
    const Bytes r = peer->request();
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[0], 2);
    // libmodbus checked the frame (its CRC holds) and does not answer for slave 2.
    EXPECT_EQ(peer->slave().answer(r).kind, ModbusSlave::Answer::OtherSlave);
    tick();
  }
  // Nothing was sent back in the whole run, so the state is still waiting and not Break.
  EXPECT_EQ(view.comState, QStringLiteral("Wait For Answer..."));
  EXPECT_EQ(counters().timeouts, 3);
  EXPECT_TRUE(recordValues().empty());
}

TEST_F(ModbusRig, AValidFrameFromSlaveTwoIsNotTaken) {
  prepare("PROTOCOL=MODBUS-RTU\nREGISTER=4096\nSCALE=0.1\n");
  holding(4096, {755});
  ASSERT_TRUE(start());
  serve();
  tick();
  // The register changes after the first reading, so that a reply wrongly taken would show as a
  // record of 99.9 and not pass for the old 75.5.
  holding(4096, {999});
  for (int i = 0; i < 3; ++i) {
    // The frame is complete and its CRC is right; the slave number in its first byte is what rules
    // it out.
    answer(peer->slave().replyAs(2, peer->request()));
    tick();
    EXPECT_EQ(view.comState, QStringLiteral("Break"));
  }
  EXPECT_EQ(counters().otherSlave, 3);
  EXPECT_EQ(reasons(entries<LinkLost>()), QStringList{QStringLiteral("no valid answer for 3 s (replies from slave 2)")});
  EXPECT_EQ(recordValues(), values({"75.5"})) << "slave 2's 99.9 is not this controller's";
}

TEST_F(ModbusRig, ADamagedCrcCostsItsTickAndSurplusBytesNone) {
  prepare("PROTOCOL=MODBUS-RTU\nREGISTER=4096\nSCALE=0.1\n");
  holding(4096, {755});
  ASSERT_TRUE(start());
  serve();
  tick();
  Bytes damaged = peer->slave().answer(peer->request()).bytes;
  // Flips one bit in the CRC's last byte. Length, slave and function stay right, so the checksum
  // alone can give the frame away.
  damaged.back() ^= 0x01;
  answer(damaged);
  tick();
  EXPECT_EQ(view.comState, QStringLiteral("Break"));
  EXPECT_EQ(counters().crcErrors, 1);
  holding(4096, {700});
  serve();
  tick();
  EXPECT_EQ(view.comState, QStringLiteral("Running..."));

  // The damaged frame may have added to this count already, so the surplus is measured as a
  // difference from here.
  const qint64 discardedBefore = counters().discarded;
  holding(4096, {710});
  Bytes withSurplus = peer->slave().answer(peer->request()).bytes;
  // Three bytes after a complete frame: the frame must still be taken in its own tick.
  withSurplus.insert(withSurplus.end(), {0x55, 0xAA, 0x00});
  answer(withSurplus);
  tick();
  // A second plain exchange with the same value shows that the surplus does not get in front of
  // the next reply.
  serve();
  tick();
  // The damaged tick is missing between 75.5 and 70.0, while the tick with the surplus has its
  // 71.0.
  EXPECT_EQ(recordValues(), values({"75.5", "70.0", "71.0", "71.0"}));
  EXPECT_EQ(counters().discarded - discardedBefore, 3);
  EXPECT_EQ(counters().crcErrors, 1);
}

TEST_F(ModbusRig, AFrameSplitAcrossTicksCostsOneTickAndNoStaleValue) {
  prepare("PROTOCOL=MODBUS-RTU\nREGISTER=4096\nSCALE=0.1\n");
  holding(4096, {755});
  ASSERT_TRUE(start());
  serve();
  tick();
  holding(4096, {650});
  const Bytes first = peer->slave().answer(peer->request()).bytes;
  // A reply for one register is 7 bytes long: slave, function, byte count, two of data and two of
  // CRC. The first three arrive in time, so the tick has a beginning without a value.
  answer(Bytes(first.begin(), first.begin() + 3));
  tick();
  EXPECT_EQ(view.comState, QStringLiteral("Break"));
  holding(4096, {700});
  const Bytes second = peer->slave().answer(peer->request()).bytes;
  // The 4 bytes left of the old reply come directly before the 7 of the new one. The reader has to
  // get past them to find the frame that answers the present request.
  Bytes late(first.begin() + 3, first.end());
  late.insert(late.end(), second.begin(), second.end());
  answer(late);
  tick();
  EXPECT_EQ(view.comState, QStringLiteral("Running..."));
  EXPECT_EQ(recordValues(), values({"75.5", "70.0"})) << "65.0 came too late for its tick and is not taken";
}

TEST_F(ModbusRig, SilenceIsALostLinkAfterThreeTicksAndTheAlarmAtItsDelay) {
  CountingSound sound;
  alarms::AlarmBoard board{clock, sound};
  // The delay is 10000 ms, ten ticks of a second, well after the third tick at which the log names
  // the lost link.
  alarms::AlarmWatch watch{board, clock, {10000, {}, {}}};
  // Added before the start so that the watch hears the run from its first event.
  listeners.add(watch);
  prepare("PROTOCOL=MODBUS-RTU\nREGISTER=4096\nSCALE=0.1\n");
  holding(4096, {755});
  ASSERT_TRUE(start());
  serve();
  tick();
  // Each request is taken from the line and left unanswered. The log entry comes at i = 3 and
  // stays the only one, while the alarm stays off until i = 10.
  for (int i = 1; i <= 10; ++i) {
    EXPECT_FALSE(peer->request().empty());
    tick();
    EXPECT_EQ(entries<LinkLost>().size(), i < 3 ? 0u : 1u) << i << " silent ticks";
    EXPECT_EQ(board.active(records::AlarmKind::LinkLost), i >= 10) << i << " silent ticks";
  }
  // With no bytes at all the reason reads "no answer"; replies that came but were unusable are
  // told as "no valid answer".
  EXPECT_EQ(reasons(entries<LinkLost>()), QStringList{QStringLiteral("no answer for 3 s")});
  EXPECT_EQ(counters().timeouts, 10);
  // The board and the watch are locals of this test and are gone before the fixture's TearDown, so
  // the run has to end while they still exist.
  stop();  // while the watch listens
}

TEST_F(ModbusRig, ATimeoutShorterThanTheReplyIsRefusedAtStart) {
  // With even parity a character takes 11 bits, so the 7 bytes of a one-register reply need 77 /
  // 1200 s, about 64 ms, which is more than the 50 allowed.
  prepare("PROTOCOL=MODBUS-RTU\nBAUD=1200\nRESPONSE_TIMEOUT_MS=50\n");
  EXPECT_FALSE(start());
  ASSERT_EQ(op.errors.size(), 1);
  EXPECT_TRUE(op.errors[0].startsWith(QStringLiteral("The run cannot start: ") + controllerPath() +
                                      QStringLiteral(" cannot be used:\nline 3, RESPONSE_TIMEOUT_MS: "
                                                     "RESPONSE_TIMEOUT_MS=50 is shorter than the reply takes at 1200 baud")))
      << op.errors[0].toStdString();
  EXPECT_EQ(peer->pending(), 0) << "no port was opened, nothing was sent";
  // A refused start leaves no protocol set in the shared state.
  EXPECT_EQ(s.Protocol, nullptr);
}

TEST_F(ModbusRig, AnUnknownLineRefusesStartNamingIt) {
  // The last key differs from REGISTER in case alone; it is refused and does not override the 4096
  // above it.
  prepare("PROTOCOL=MODBUS-RTU\nREGISTER=4096\nregister=4097\n");
  EXPECT_FALSE(start());
  ASSERT_EQ(op.errors.size(), 1);
  EXPECT_TRUE(op.errors[0].contains(u"line 3, \"register=4097\" is no setting of calvor.controller"))
      << op.errors[0].toStdString();
}

TEST_F(ModbusRig, TwoRetriesAgainstASlaveSilentTwiceMakeAValidTick) {
  // Three attempts of 100 ms each take at most about 300 ms and so fit within one tick of a
  // second.
  prepare("PROTOCOL=MODBUS-RTU\nBAUD=38400\nREGISTER=4096\nSCALE=0.1\nRESPONSE_TIMEOUT_MS=100\nRETRIES=2\n");
  holding(4096, {755});
  ASSERT_TRUE(start());
  // The retries come from the exchange's timer while the event loop runs.
  const Bytes r1 = peer->request(), r2 = peer->request(), r3 = peer->request();
  ASSERT_FALSE(r3.empty()) << "two retries after two timeouts";
  // A retry repeats the request byte for byte.
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(r2, r3);
  answer(peer->slave().answer(r3).bytes);
  tick();
  EXPECT_EQ(view.comState, QStringLiteral("Running..."));
  EXPECT_EQ(recordValues(), values({"75.5"}));
  EXPECT_EQ(counters().polls, 4) << "three of the tick and the next one";
  // The two attempts that ran out are counted even though their tick ended with a valid value.
  EXPECT_EQ(counters().timeouts, 2);
  EXPECT_EQ(counters().valid, 1);
}

TEST_F(ModbusRig, SentinelsAndValuesOutsideTheRangeAreASensorFaultNotALostLink) {
  CountingSound sound;
  alarms::AlarmBoard board{clock, sound};
  alarms::AlarmWatch watch{board, clock, {10000, {}, {}}};
  listeners.add(watch);
  // The sentinels are compared with the raw register, the limit with the scaled value: a raw 755
  // is far above 150 and still valid as 75.5.
  prepare("PROTOCOL=MODBUS-RTU\nREGISTER=4096\nSCALE=0.1\nSENSOR_FAULT=$8002,-30000\nVALID_MAX=150\n");
  holding(4096, {755});
  ASSERT_TRUE(start());
  serve();
  tick();
  // The first two are the listed sentinels as the register carries them, -30000 being 35536
  // unsigned. 1600 is no sentinel but scales to 160.0, above VALID_MAX.
  const std::uint16_t faults[] = {0x8002, std::uint16_t(-30000), 1600};
  // Twelve ticks are longer than the alarm's delay of ten, so a fault treated as a lost link would
  // have raised the alarm by the end.
  for (int i = 0; i < 12; ++i) {
    holding(4096, {faults[i % 3]});
    serve();
    tick();
    EXPECT_EQ(view.comState, QStringLiteral("Sensor fault")) << i;
  }
  EXPECT_FALSE(board.active(records::AlarmKind::LinkLost)) << "the controller answered all along";
  holding(4096, {700});
  serve();
  tick();
  EXPECT_EQ(view.comState, QStringLiteral("Running..."));
  EXPECT_TRUE(entries<LinkLost>().empty());
  const auto faultEntries = entries<records::SensorFault>();
  // One entry begins the fault and one ends it, although the cause changed from tick to tick in
  // between.
  ASSERT_EQ(faultEntries.size(), 2u);
  EXPECT_TRUE(faultEntries[0].begins);
  EXPECT_EQ(faultEntries[0].raw, QStringLiteral("-32766 ($8002)"));
  EXPECT_EQ(faultEntries[0].reason, QStringLiteral("sentinel"));
  EXPECT_FALSE(faultEntries[1].begins);
  EXPECT_EQ(faultEntries[1].ticks, 12);
  // The ending entry carries the reading that ended the fault: 700 is 0x02BC.
  EXPECT_EQ(faultEntries[1].raw, QStringLiteral("700 ($02BC)"));
  EXPECT_EQ(recordValues(), values({"75.5", "70.0"})) << "no reading while the sensor is broken";
  EXPECT_EQ(counters().sensorFaults, 12);
  stop();  // while the watch listens
}

TEST_F(ModbusRig, RefusedRs485ModeIsToldAndTheRunGoesOn) {
  // A pseudo-terminal has no RS-485 mode to give.
  prepare("PROTOCOL=MODBUS-RTU\nREGISTER=4096\nSCALE=0.1\nRS485=YES\n");
  holding(4096, {755});
  ASSERT_TRUE(start());
  // The start succeeds and yet leaves one message: the refused mode is a notice here, not a reason
  // to stop.
  ASSERT_EQ(op.errors.size(), 1);
  EXPECT_TRUE(op.errors[0].contains(u"RS-485")) << op.errors[0].toStdString();
  serve();
  tick();
  EXPECT_EQ(recordValues(), values({"75.5"}));
}

// --- the set point ----------------------------------------------------------

TEST_F(ModbusRig, TheSetPointIsWrittenToItsRegisterAndItsEchoAccepts) {
  prepare("PROTOCOL=MODBUS-RTU\nREGISTER=4096\nTYPE=INT16\nSCALE=0.1\nSETPOINT_REGISTER=4100\n");
  Station st = station();
  // The scale is applied backwards for writing: 75 / 0.1 = 750 is what goes into the register.
  controller::SendSetPoint(st, 75);
  const Bytes request = peer->request();
  EXPECT_EQ(request, modbus::WriteRequest(1, 4100, {750}));
  // Answering the request also carries out the write in the slave's table, so the register can be
  // checked before the echo is sent back.
  const ModbusSlave::Answer echo = peer->slave().answer(request);
  EXPECT_EQ(peer->slave().holding(4100), 750);
  answer(echo.bytes);
  arrived();
  controller::AnswerTimeTimer(st);
  controller::AnswerTimeTimer(st);
  ASSERT_TRUE(s.LastSetPoint);
  EXPECT_EQ(s.LastSetPoint->outcome, QStringLiteral("accepted"));
  EXPECT_FALSE(s.SetPointBusy);
  EXPECT_TRUE(op.asked.empty());

  // A refusal (here: no such register) is the controller's settings' fault.
  ASSERT_TRUE(writeFile(controllerPath(), "PROTOCOL=MODBUS-RTU\nSCALE=0.1\nSETPOINT_REGISTER=9000\n"));
  peer->forget();
  // The file was rewritten while the station stayed the same, so the new register must be taken
  // from the file at this call. The slave has no register 9000 and answers with an exception.
  controller::SendSetPoint(st, 92);
  answer(peer->slave().answer(peer->request()).bytes);
  arrived();
  controller::AnswerTimeTimer(st);
  controller::AnswerTimeTimer(st);
  EXPECT_EQ(s.LastSetPoint->outcome, QStringLiteral("refused"));
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_TRUE(op.asked[0].text.startsWith(u"The Settings Of Your Controller Are Incorect."));
}

TEST_F(ModbusRig, WithoutASetPointRegisterTheDownloadIsNotOffered) {
  prepare("PROTOCOL=MODBUS-RTU\nREGISTER=4096\n");
  Station st = station();
  controller::SendSetPoint(st, 75);
  // The operator is told once, nothing goes to the port, and the busy mark is not left set, which
  // would look like a download under way.
  ASSERT_EQ(op.errors.size(), 1);
  EXPECT_TRUE(op.errors[0].contains(u"names no SETPOINT_REGISTER")) << op.errors[0].toStdString();
  EXPECT_FALSE(s.SetPointBusy);
  EXPECT_EQ(peer->pending(), 0);
}

// --- the line, and an unplugged adapter ------------------------------------

struct LineCase {
  const char* name;
  const char* settings;
  // The termios constant, such as B9600, because it is compared with what cfgetospeed returns.
  speed_t speed;
  // Parity and odd are checked as separate flags, so a case without parity has both false.
  bool parity, odd, twoStopBits;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// The line the serial layer set, as it asked for it: a pseudo-terminal keeps
// the rate, stop bits and input flags but drops the parity bit.
class RecordingSystem : public controller::SerialSystem {
 public:
  // Keeps the request before passing it on, so the parity asked for can be checked even though the
  // terminal does not keep it.
  int tcsetattr(int fd, const termios& t) override {
    set.push_back(t);
    return SerialSystem::tcsetattr(fd, t);
  }
  std::vector<termios> set;
};

class Lines : public ModbusRig, public ::testing::WithParamInterface<LineCase> {
 protected:
  void SetUp() override {
    ModbusRig::SetUp();
    // Set after the base set-up and before start() opens the port, so that the first line setting
    // is recorded too.
    system = &recording;
  }
  // Character size and parity are checked on what was asked for; speed, stop bits and the input
  // parity check are read from the terminal itself, which shows that they took effect.
  void expectLine(const char* when) {
    const LineCase& c = GetParam();
    ASSERT_FALSE(recording.set.empty()) << when;
    const termios asked = recording.set.back();
    // Emptied after each look, so the second call fails if the reopen did not set the line again.
    recording.set.clear();
    EXPECT_EQ((asked.c_cflag & CSIZE), tcflag_t(CS8)) << when;
    EXPECT_EQ((asked.c_cflag & PARENB) != 0, c.parity) << when;
    EXPECT_EQ((asked.c_cflag & PARODD) != 0, c.odd) << when;
    const termios t = peer->line();
    EXPECT_EQ(cfgetospeed(&t), c.speed) << when;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits) << when;
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity) << "parity checked on input: " << when;
  }
  RecordingSystem recording;
};

TEST_P(Lines, TheLineIsSetAtOpenAndAgainAtTheReopenAfterAnUnplug) {
  prepare(QByteArray("PROTOCOL=MODBUS-RTU\nREGISTER=4096\nSCALE=0.1\n") + GetParam().settings);
  holding(4096, {755});
  ASSERT_TRUE(start());
  expectLine("after the open");
  serve();
  tick();
  peer->replug();
  tick();  // the take finds the device gone
  ASSERT_TRUE(s.Link.gone);
  // A vanished device is logged as a lost link at once, without the three ticks that silence
  // takes.
  EXPECT_EQ(entries<LinkLost>().size(), 1u);
  // The first reopen is due a second later, on the new device behind the link.
  tick();
  ASSERT_FALSE(s.Link.gone) << "reopened";
  expectLine("after the reopen");
  serve();
  tick();
  EXPECT_EQ(view.comState, QStringLiteral("Running..."));
  // One record from before the unplugging and one from after the reopen; the two ticks between
  // them left none.
  EXPECT_EQ(recordValues(), values({"75.5", "75.5"})) << "nothing invented for the outage";
  EXPECT_EQ(entries<LinkBack>().size(), 1u);
}

// The three cases cover no, even and odd parity, and one against two stop bits. Where STOP_BITS is
// not named, one is expected.
INSTANTIATE_TEST_SUITE_P(ModbusLines, Lines,
                         ::testing::Values(LineCase{"Baud38400N2", "BAUD=38400\nPARITY=N\nSTOP_BITS=2\n", B38400,
                                                    false, false, true},
                                           LineCase{"Baud9600E1", "BAUD=9600\nPARITY=E\n", B9600, true, false, false},
                                           LineCase{"Baud115200O1", "BAUD=115200\nPARITY=O\n", B115200, true, true,
                                                    false}),
                         [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

}  // namespace
