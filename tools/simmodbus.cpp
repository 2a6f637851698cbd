#include "tools/simmodbus.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

double uniform(std::mt19937_64& rng) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }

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
    : o_(o),
      registers_(wideType(o.type) ? 2 : 1),
      curve_(o),
      faults_(o.seed),
      noise_(o.seed ^ 0x9E3779B97F4A7C15ull),
      slave_(o.slave, tableFirst(o), tableEnd(o) - tableFirst(o)) {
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

std::vector<SimAction> SimModbus::receive(std::int64_t nowMs, const std::uint8_t* data, std::size_t size) {
  std::vector<SimAction> out;
  if (hungUp_) return out;
  in_.insert(in_.end(), data, data + size);
  if (size > 0) lastByteMs_ = nowMs;
  scan(nowMs, out);
  return out;
}

std::vector<SimAction> SimModbus::expire(std::int64_t nowMs) {
  std::vector<SimAction> out;
  if (hungUp_) return out;
  if (split_ && nowMs >= split_->dueMs) flushSplit(polls_, out);
  // A frame whose rest never came: its first byte is given up.
  if (!in_.empty() && nowMs - lastByteMs_ >= SimController::kStaleMs) {
    skip(1);
    lastByteMs_ = nowMs;
    scan(nowMs, out);
    flushSkipped(out);
  }
  return out;
}

std::optional<std::int64_t> SimModbus::nextDeadline() const {
  if (hungUp_) return std::nullopt;
  std::optional<std::int64_t> d;
  if (split_) d = split_->dueMs;
  const std::int64_t stale = lastByteMs_ + SimController::kStaleMs;
  if (!in_.empty()) d = std::min(d.value_or(stale), stale);
  return d;
}

void SimModbus::skip(std::size_t count) {
  skipped_.insert(skipped_.end(), in_.begin(), in_.begin() + std::ptrdiff_t(count));
  in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(count));
}

void SimModbus::flushSkipped(std::vector<SimAction>& out) {
  if (skipped_.empty()) return;
  out.push_back({SimAction::Send, {}, "skip rx=" + SimHex(skipped_)});
  skipped_.clear();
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

void SimModbus::flushSplit(int pollNumber, std::vector<SimAction>& out) {
  if (!split_) return;
  out.push_back({SimAction::Send, split_->rest,
                 "poll " + std::to_string(pollNumber) + " split-rest " + SimValueText(split_->value) +
                     " tx=" + SimHex(split_->rest)});
  split_.reset();
}

void SimModbus::answerRead(std::int64_t nowMs, const Bytes& request, std::vector<SimAction>& out) {
  const int n = ++polls_;
  const std::string head = "poll " + std::to_string(n) + " ";
  flushSplit(n, out);
  if (o_.hangupAfter >= 0 && n > o_.hangupAfter) {
    hungUp_ = true;
    out.push_back({SimAction::Hangup, {}, head + "hangup"});
    return;
  }
  if (o_.unplugAfter >= 0 && n > o_.unplugAfter && !unplugged_) {
    unplugged_ = true;
    in_.clear();
    split_.reset();
    out.push_back({SimAction::Unplug, {}, head + "unplug"});
    return;
  }
  // The same draws at every poll, used or not, keep each fault's choices
  // independent of the others' rates (those of the controller's own
  // protocol first, in its order).
  double u[12];
  for (double& x : u) x = uniform(faults_);
  std::uint8_t junk[3];
  for (auto& j : junk) j = std::uint8_t(faults_() & 0xFF);
  const float reading = curve_.next(uniform(noise_));

  const bool stretch = o_.silentFrom > 0 && n >= o_.silentFrom && n - o_.silentFrom < o_.silentCount;
  if (stretch || u[0] < o_.silentRate) {
    out.push_back({SimAction::Send, {}, head + "silent"});
    return;
  }
  if (u[9] < o_.exceptionRate) {
    const Bytes e = slave_.exception(request, o_.exceptionCode);
    out.push_back({SimAction::Send, e, head + "exception " + std::to_string(o_.exceptionCode) + " tx=" + SimHex(e)});
    return;
  }
  const bool dip = o_.dipFrom > 0 && n >= o_.dipFrom && n - o_.dipFrom < o_.dipCount;
  float value = dip ? float(double(reading) - o_.dip) : reading;
  std::string kind = "reply";
  if (u[1] < o_.zeroRate) value = 0.0f, kind = "zero";
  else if (u[2] < o_.nanRate && o_.type == "FLOAT32") value = std::numeric_limits<float>::quiet_NaN(), kind = "nan";
  Encoded enc = encode(value);
  if (kind == "reply" && u[10] < o_.sentinelRate) {
    const std::uint32_t bits = std::uint32_t(o_.sentinel);
    enc.words = registers_ == 2 ? std::vector<std::uint16_t>{} : std::vector<std::uint16_t>{std::uint16_t(bits)};
    if (registers_ == 2) {
      const Bytes wire = onWire(bits, o_.wordOrder, true);
      for (std::size_t i = 0; i < 4; i += 2) enc.words.push_back(std::uint16_t(wire[i] << 8 | wire[i + 1]));
    }
    kind = "sentinel";
  }
  put(enc.words);
  if (u[11] < o_.otherSlaveRate) {
    const int other = o_.slave == 247 ? 1 : o_.slave + 1;
    const Bytes r = slave_.replyAs(other, request);
    out.push_back({SimAction::Send, r, head + "other-slave " + std::to_string(other) + " tx=" + SimHex(r)});
    return;
  }
  const ModbusSlave::Answer a = slave_.answer(request);
  Bytes bytes = a.bytes;
  const std::string what = kind == "sentinel" ? kind + " " + numberText(double(o_.sentinel)) : kind + " " + SimValueText(enc.value);
  if (kind == "reply" && u[3] < o_.badChecksumRate && !bytes.empty()) {
    bytes.back() = std::uint8_t(bytes.back() + 1 + int(u[8] * 255));  // never a zero change
    out.push_back({SimAction::Send, bytes, head + "bad-checksum " + SimValueText(enc.value) + " tx=" + SimHex(bytes)});
    return;
  }
  if (kind == "reply" && u[4] < o_.splitRate && bytes.size() > 1) {
    const std::size_t first = 1 + std::size_t(u[7] * double(bytes.size() - 1));
    const Bytes now(bytes.begin(), bytes.begin() + std::ptrdiff_t(first));
    const std::int64_t due = o_.splitDelayMs > 0 ? nowMs + o_.splitDelayMs : nowMs + SimController::kSplitFallbackMs;
    split_ = PendingSplit{{bytes.begin() + std::ptrdiff_t(first), bytes.end()}, enc.value, due};
    out.push_back({SimAction::Send, now, head + "split " + SimValueText(enc.value) + " tx=" + SimHex(now)});
    return;
  }
  out.push_back({SimAction::Send, bytes, head + what + " tx=" + SimHex(bytes)});
  if (u[5] < o_.surplusRate) {
    const std::size_t k = 1 + std::size_t(u[6] * 3);
    const Bytes extra(junk, junk + k);
    out.push_back({SimAction::Send, extra, head + "surplus " + std::to_string(k) + " tx=" + SimHex(extra)});
  }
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
