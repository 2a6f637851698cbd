// Arbitrary bytes into the Modbus RTU frame taker, alone and as the protocol
// drains them from a port in arbitrary reads (line errors included): no
// read past the bytes, a frame taken is whole and of the slave, function
// and length asked for, the counters add up, and no reading comes out that
// the settings' valid range refuses.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "controller/modbusframe.h"
#include "controller/modbusrtu.h"

using namespace modbus;

namespace {

// A port that hands out the input in the chunks the fuzzer chose, some of
// them as line errors.
class ChunkedComm : public CommDriver {
 public:
  std::deque<std::vector<std::uint8_t>> chunks;
  std::deque<bool> spoiled;
  int pendingError = 0;
  std::int16_t OpenComm(const QString&, int, int) override { return 0; }
  int SetCommState(const LineSettings&) override { return 0; }
  int ReadComm(std::int16_t, std::uint8_t* buf, int max) override {
    if (chunks.empty()) return 0;
    std::vector<std::uint8_t>& c = chunks.front();
    const int n = std::min<int>(max, int(c.size()));
    std::memcpy(buf, c.data(), std::size_t(n));
    c.erase(c.begin(), c.begin() + n);
    const bool bad = spoiled.front();
    if (c.empty()) {
      chunks.pop_front();
      spoiled.pop_front();
    }
    if (bad) {
      pendingError = kCommFrame;
      return n > 0 ? -n : -1;
    }
    return n;
  }
  int GetCommError(std::int16_t) override { return std::exchange(pendingError, 0); }
  int WriteComm(std::int16_t, const std::uint8_t*, int length) override { return length; }
  int CloseComm(std::int16_t) override { return 0; }
};

class NoTimer : public ResponseTimer {
 public:
  void start(int, std::function<void()>) override {}
  void stop() override {}
};

const ValueType kTypes[] = {ValueType::Int16, ValueType::UInt16, ValueType::Int32, ValueType::UInt32, ValueType::Float32};
const WordOrder kOrders[] = {WordOrder::ABCD, WordOrder::CDAB, WordOrder::BADC, WordOrder::DCBA};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  ControllerSettings s;
  s.protocol = ProtocolKind::ModbusRtu;
  s.slave = 1 + data[0] % 3;
  s.function = 3 + (data[1] & 1);
  s.type = kTypes[(data[1] >> 1) % 5];
  s.order = kOrders[(data[1] >> 4) % 4];
  s.scale = (data[2] & 1) ? 0.1 : 1;
  s.sensorFault = {0x8002, -1};
  const std::uint8_t* bytes = data + 4;
  const std::size_t n = size - 4;
  const int registers = RegistersOf(s.type);

  // The taker on the bytes as one take: a copy of exactly their length, so
  // a read past them is caught.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n ? n : 1]);
  if (n) std::memcpy(exact.get(), bytes, n);
  const Taken t = TakeFrame(exact.get(), n, {s.slave, s.function, registers});
  const std::size_t frame = t.kind == Taken::Kind::Reply ? 5 + 2 * std::size_t(registers)
                            : t.kind == Taken::Kind::Exception ? 5
                                                               : 0;
  if (t.discarded + frame != n) std::abort();
  if (frame) {
    const std::uint8_t* f = exact.get() + t.at;
    if (t.at + frame > n || f[0] != s.slave) std::abort();
    if (Crc16(f, frame - 2) != (f[frame - 2] | f[frame - 1] << 8)) std::abort();
    if (t.kind == Taken::Kind::Reply && (f[1] != s.function || f[2] != 2 * registers)) std::abort();
    if (t.kind == Taken::Kind::Exception && (f[1] != (s.function | 0x80) || f[2] != t.exception)) std::abort();
    if (t.kind == Taken::Kind::Reply) {
      const Raw r = DecodeRaw(f + 3, s.type, s.order);
      if (EncodeRaw(r.bits, s.type, s.order) != std::vector<std::uint8_t>(f + 3, f + 3 + 2 * registers)) std::abort();
    }
  }

  // The same bytes drained by the protocol in the chunks data[3] chooses.
  ChunkedComm comm;
  for (std::size_t at = 0, i = 0; at < n; ++i) {
    const std::size_t len = 1 + (data[3] + i * 7) % 13;
    const std::size_t take = std::min(len, n - at);
    comm.chunks.emplace_back(bytes + at, bytes + at + take);
    comm.spoiled.push_back(((data[2] >> 1) & 7) == 7 && i == 1);
    at += take;
  }
  RtuProtocol p(s, std::make_unique<NoTimer>());
  p.request(comm, 0);
  const PollOutcome o = p.take(comm, 0);
  const LinkCounters& c = *p.counters();
  qint64 exceptions = 0;
  for (const auto& [code, count] : c.exceptions) exceptions += count;
  if (c.polls != 1 || c.valid + c.timeouts + c.crcErrors + c.otherSlave + c.sensorFaults + exceptions != 1) std::abort();
  if (c.discarded > qint64(n)) std::abort();
  if (o.kind == PollOutcome::Kind::Reading &&
      (!std::isfinite(o.value) || o.value < s.validMin || o.value > s.validMax))
    std::abort();
  return 0;
}
