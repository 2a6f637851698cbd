#include "tools/simmodbus.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

bool wideType(const std::string& type) { return type != "INT16" && type != "UINT16"; }

// The four bytes A (most significant) to D in the order they go on the wire.
Bytes onWire(std::uint32_t bits, const std::string& order, bool wide) {
  const std::uint8_t a = std::uint8_t(bits >> 24), b = std::uint8_t(bits >> 16), c = std::uint8_t(bits >> 8),
                     d = std::uint8_t(bits);
  if (!wide) {
    const bool swap = order == "BADC" || order == "DCBA";
    return swap ? Bytes{d, c} : Bytes{c, d};
  }
  if (order == "CDAB") return {c, d, a, b};
  if (order == "BADC") return {b, a, d, c};
  if (order == "DCBA") return {d, c, b, a};
  return {a, b, c, d};
}

// The tables: the value's registers and two on either side, and the
// set-point register's.
int tableFirst(const SimOptions& o) {
  const int low = o.setPointRegister >= 0 ? std::min(o.reg, o.setPointRegister) : o.reg;
  return std::max(0, low - 2);
}

int tableEnd(const SimOptions& o) {
  const int registers = wideType(o.type) ? 2 : 1;
  return std::min(65536, std::max(o.reg, o.setPointRegister) + registers + 2);
}

std::string numberText(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
  return std::string(buf, r.ptr);
}

}  // namespace

SimModbus::SimModbus(const SimOptions& o)
    : SimPlayer(o), registers_(wideType(o.type) ? 2 : 1), slave_(o.slave, tableFirst(o), tableEnd(o) - tableFirst(o)) {
  slave_.fill(kDecoy);
}

SimModbus::Encoded SimModbus::encode(float reading) const {
  const double raw = (double(reading) - o_.offset) / o_.scale;
  Encoded e;
  std::uint32_t bits = 0;
  if (o_.type == "FLOAT32") {
    const float f = float(raw);
    bits = std::bit_cast<std::uint32_t>(f);
    e.value = std::isnan(f) ? f : float(double(f) * o_.scale + o_.offset);
  } else {
    double lo = -32768, hi = 32767;
    if (o_.type == "UINT16") lo = 0, hi = 65535;
    if (o_.type == "INT32") lo = -2147483648.0, hi = 2147483647.0;
    if (o_.type == "UINT32") lo = 0, hi = 4294967295.0;
    const double r = std::clamp(std::round(raw), lo, hi);
    bits = std::uint32_t(std::int64_t(r));
    e.value = float(r * o_.scale + o_.offset);
  }
  const Bytes wire = onWire(bits, o_.wordOrder, registers_ == 2);
  for (std::size_t i = 0; i + 1 < wire.size(); i += 2) e.words.push_back(std::uint16_t(wire[i] << 8 | wire[i + 1]));
  return e;
}

void SimModbus::put(const std::vector<std::uint16_t>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const int address = o_.reg + int(i);
    if (o_.function == 4) slave_.setInput(address, words[i]);
    else slave_.setHolding(address, words[i]);
  }
}

void SimModbus::scan(std::int64_t nowMs, std::vector<SimAction>& out) {
  while (!in_.empty() && !hungUp_) {
    const int length = RequestLength(in_.data(), in_.size());
    if (length < 0) {
      skip(1);
      continue;
    }
    if (length == 0 || in_.size() < std::size_t(length)) break;  // its rest is still coming
    const Bytes request(in_.begin(), in_.begin() + length);
    ModbusSlave::Answer check = slave_.answer(request);
    if (check.kind == ModbusSlave::Answer::BadFrame) {
      // Not a frame after all (or a damaged one): the line moves on by a byte.
      if (request[0] == o_.slave) {
        flushSkipped(out);
        out.push_back({SimAction::Send, {}, "bad-request rx=" + SimHex(request) + " " + check.error});
        in_.erase(in_.begin(), in_.begin() + length);
      } else {
        skip(1);
      }
      continue;
    }
    flushSkipped(out);
    in_.erase(in_.begin(), in_.begin() + length);
    if (check.kind == ModbusSlave::Answer::OtherSlave) {
      out.push_back({SimAction::Send, {}, "ignored rx=" + SimHex(request)});
      continue;
    }
    if (check.function == 6 || check.function == 16) {
      answerWrite(request, out);
      continue;
    }
    answerRead(nowMs, request, out);
  }
  flushSkipped(out);
}

void SimModbus::answerRead(std::int64_t nowMs, const Bytes& request, std::vector<SimAction>& out) {
  // The controller's own protocol's draws first, in its order, then this one's.
  Poll p;
  if (!beginPoll(12, p, out)) return;
  const double* u = p.u.data();
  if (u[9] < o_.exceptionRate) {
    const Bytes e = slave_.exception(request, o_.exceptionCode);
    out.push_back({SimAction::Send, e, p.head + "exception " + std::to_string(o_.exceptionCode) + " tx=" + SimHex(e)});
    return;
  }
  // Only a float register can hold NaN.
  if (p.kind == "nan" && o_.type != "FLOAT32") p.kind = "reply", p.value = p.dipped;
  Encoded enc = encode(p.value);
  std::string kind = p.kind, what = SimValueText(enc.value);
  if (kind == "reply" && u[10] < o_.sentinelRate) {
    const Bytes wire = onWire(std::uint32_t(o_.sentinel), o_.wordOrder, registers_ == 2);
    enc.words.clear();
    for (std::size_t i = 0; i + 1 < wire.size(); i += 2) enc.words.push_back(std::uint16_t(wire[i] << 8 | wire[i + 1]));
    kind = "sentinel";
    what = numberText(double(o_.sentinel));
  }
  put(enc.words);
  if (u[11] < o_.otherSlaveRate) {
    const int other = o_.slave == 247 ? 1 : o_.slave + 1;
    const Bytes r = slave_.replyAs(other, request);
    out.push_back({SimAction::Send, r, p.head + "other-slave " + std::to_string(other) + " tx=" + SimHex(r)});
    return;
  }
  sendReply(nowMs, p, slave_.answer(request).bytes, kind, what, enc.value, out);
}

void SimModbus::answerWrite(const Bytes& request, std::vector<SimAction>& out) {
  const ModbusSlave::Answer a = slave_.answer(request);
  const int sp = o_.setPointRegister;
  std::string log = "write rx=" + SimHex(request);
  if (sp >= 0 && a.address <= sp && sp + registers_ <= a.address + a.count) {
    // The set point in the value's own type, order and scale.
    std::uint32_t bits = 0;
    Bytes wire;
    for (int i = 0; i < registers_; ++i) {
      const std::uint16_t w = slave_.holding(sp + i);
      wire.push_back(std::uint8_t(w >> 8));
      wire.push_back(std::uint8_t(w));
    }
    Bytes abcd(4, 0);
    if (registers_ == 1) {
      const bool swap = o_.wordOrder == "BADC" || o_.wordOrder == "DCBA";
      bits = swap ? std::uint32_t(wire[1]) << 8 | wire[0] : std::uint32_t(wire[0]) << 8 | wire[1];
      if (o_.type == "INT16") bits = std::uint32_t(std::int32_t(std::int16_t(bits)));
    } else {
      // Where each byte went: the order applied to the positions 0 to 3.
      const Bytes probe = onWire(0x00010203u, o_.wordOrder, true);
      for (int p = 0; p < 4; ++p) abcd[probe[std::size_t(p)]] = wire[std::size_t(p)];
      bits = std::uint32_t(abcd[0]) << 24 | std::uint32_t(abcd[1]) << 16 | std::uint32_t(abcd[2]) << 8 | abcd[3];
    }
    double raw = 0;
    if (o_.type == "FLOAT32") raw = double(std::bit_cast<float>(bits));
    else if (o_.type == "INT16" || o_.type == "INT32") raw = double(std::int32_t(bits));
    else raw = double(bits);
    const double degrees = raw * o_.scale + o_.offset;
    curve_.setTarget(degrees);
    log = "setpoint " + numberText(degrees) + " echo";
  }
  out.push_back({SimAction::Send, a.bytes, log + " tx=" + SimHex(a.bytes)});
}
