/*
 * Turns Modbus RTU bytes into temperatures and back, with no state kept between calls. On the way
 * in, TakeFrame finds a whole frame in the drained bytes, DecodeRaw reads register bytes as a raw
 * value, and Evaluate makes that a °C reading or a named fault. On the way out, RawFor finds the
 * raw bits for a temperature, EncodeRaw lays them out in wire order, and WriteRequest frames the
 * registers. Both directions use the same kLayout table, so a word order reads and writes alike.
 */
#include "controller/modbusframe.h"

#include <bit>
#include <charconv>
#include <cmath>

namespace modbus {

namespace {

// Where each of the value's bytes A..D stands on the wire, per order.
constexpr const char* kLayout[] = {"ABCD", "CDAB", "BADC", "DCBA"};

// Needs a size of at least 2. TakeFrame passes 5 or more, and only after checking that many bytes
// are there.
bool crcHolds(const std::uint8_t* frame, std::size_t size) {
  const std::uint16_t crc = Crc16(frame, size - 2);
  return frame[size - 2] == (crc & 0xFF) && frame[size - 1] == (crc >> 8);
}

// Covers everything in the frame so far, so it has to be the last step of building one.
void appendCrc(std::vector<std::uint8_t>& frame) {
  const std::uint16_t crc = Crc16(frame.data(), frame.size());
  frame.push_back(std::uint8_t(crc & 0xFF));
  frame.push_back(std::uint8_t(crc >> 8));
}

bool wide(ValueType t) { return RegistersOf(t) == 2; }

}  // namespace

std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t size) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
  }
  return crc;
}

std::array<std::uint8_t, 8> ReadRequest(int slave, int function, int address, int count) {
  std::array<std::uint8_t, 8> r{std::uint8_t(slave),        std::uint8_t(function), std::uint8_t(address >> 8),
                                std::uint8_t(address & 0xFF), std::uint8_t(count >> 8), std::uint8_t(count & 0xFF)};
  const std::uint16_t crc = Crc16(r.data(), 6);
  r[6] = std::uint8_t(crc & 0xFF);
  r[7] = std::uint8_t(crc >> 8);
  return r;
}

// Function 6 carries no register count or byte count; both are added only for function 16. The
// byte count is a single byte, so more than 127 words would wrap it.
std::vector<std::uint8_t> WriteRequest(int slave, int address, const std::vector<std::uint16_t>& words) {
  std::vector<std::uint8_t> r{std::uint8_t(slave), std::uint8_t(words.size() == 1 ? 6 : 16), std::uint8_t(address >> 8),
                              std::uint8_t(address & 0xFF)};
  if (words.size() != 1) {
    r.push_back(std::uint8_t(words.size() >> 8));
    r.push_back(std::uint8_t(words.size() & 0xFF));
    r.push_back(std::uint8_t(words.size() * 2));
  }
  for (std::uint16_t w : words) {
    r.push_back(std::uint8_t(w >> 8));
    r.push_back(std::uint8_t(w & 0xFF));
  }
  appendCrc(r);
  return r;
}

Taken TakeFrame(const std::uint8_t* b, std::size_t size, const Expect& e) {
  Taken t;
  const std::size_t replySize = 5 + 2 * std::size_t(e.registers);
  const int refused = e.function | 0x80;
  // Five bytes is the shortest frame, an exception. The bound therefore keeps b[i + 2] and the
  // exception's CRC inside the buffer; a reply is longer and checks `left` before its own CRC.
  for (std::size_t i = 0; i + 5 <= size; ++i) {
    const std::size_t left = size - i;
    const int slave = b[i], function = b[i + 1];
    const bool reply = function == e.function && left >= replySize && b[i + 2] == 2 * e.registers &&
                       crcHolds(b + i, replySize);
    const bool exception = !reply && function == refused && crcHolds(b + i, 5);
    if (!reply && !exception) continue;
    if (slave == e.slave) {
      t.kind = reply ? Taken::Kind::Reply : Taken::Kind::Exception;
      t.at = i;
      t.exception = exception ? b[i + 2] : 0;
      // Counts bytes on both sides of the frame: a 7-byte reply found in 10 bytes leaves 3.
      t.discarded = size - (reply ? replySize : 5);
      return t;
    }
    // Another slave's whole frame: passed over, never read as ours.
    if (t.otherSlave == 0) t.otherSlave = slave;
    // One less than the frame's length, because the loop's ++i adds the last step.
    i += (reply ? replySize : 5) - 1;
  }
  t.kind = t.otherSlave ? Taken::Kind::OtherSlave : size > 0 ? Taken::Kind::Damaged : Taken::Kind::Nothing;
  t.discarded = size;
  return t;
}

// Reads 2 or 4 bytes by type without a length check, so the caller must have that many.
Raw DecodeRaw(const std::uint8_t* data, ValueType type, WordOrder order) {
  Raw r;
  if (!wide(type)) {
    // With one register there are no words to swap, only its two bytes, so CDAB reads like ABCD
    // and DCBA like BADC.
    const bool swap = order == WordOrder::BADC || order == WordOrder::DCBA;
    r.bits = swap ? std::uint32_t(data[1]) << 8 | data[0] : std::uint32_t(data[0]) << 8 | data[1];
    r.integer = type == ValueType::Int16 ? std::int64_t(std::int16_t(r.bits)) : std::int64_t(r.bits);
    return r;
  }
  std::uint8_t v[4] = {};
  // The order's numeric value picks the row of kLayout. With CDAB, wire bytes 00 00 42 91 land as
  // A=42, B=91, C=00, D=00, giving $42910000, which is 72.5 as a float.
  for (int p = 0; p < 4; ++p) v[kLayout[int(order)][p] - 'A'] = data[p];
  r.bits = std::uint32_t(v[0]) << 24 | std::uint32_t(v[1]) << 16 | std::uint32_t(v[2]) << 8 | v[3];
  switch (type) {
    case ValueType::Int32: r.integer = std::int32_t(r.bits); break;
    case ValueType::UInt32: r.integer = r.bits; break;
    default:
      r.isFloat = true;
      r.real = std::bit_cast<float>(r.bits);
      break;
  }
  return r;
}

std::vector<std::uint8_t> EncodeRaw(std::uint32_t bits, ValueType type, WordOrder order) {
  if (!wide(type)) {
    const std::uint8_t hi = std::uint8_t(bits >> 8), lo = std::uint8_t(bits);
    const bool swap = order == WordOrder::BADC || order == WordOrder::DCBA;
    return swap ? std::vector<std::uint8_t>{lo, hi} : std::vector<std::uint8_t>{hi, lo};
  }
  const std::uint8_t v[4] = {std::uint8_t(bits >> 24), std::uint8_t(bits >> 16), std::uint8_t(bits >> 8), std::uint8_t(bits)};
  std::vector<std::uint8_t> out(4);
  for (int p = 0; p < 4; ++p) out[std::size_t(p)] = v[kLayout[int(order)][p] - 'A'];
  return out;
}

QString RawText(const Raw& raw, ValueType type) {
  const int digits = wide(type) ? 8 : 4;
  const QString hex = QStringLiteral("$%1").arg(raw.bits, digits, 16, QLatin1Char('0')).toUpper();
  if (!raw.isFloat) return QStringLiteral("%1 (%2)").arg(raw.integer).arg(hex);
  if (!std::isfinite(raw.real))
    return QStringLiteral("%1 (%2)").arg(std::isnan(raw.real) ? QStringLiteral("nan")
                                                               : raw.real > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"),
                                         hex);
  char buf[32];
  // Without a precision, to_chars writes the shortest text that reads back as the same float. It
  // adds no terminator, hence the explicit length below.
  const auto r = std::to_chars(buf, buf + sizeof buf, raw.real);
  return QString::fromLatin1(buf, int(r.ptr - buf));
}

Value Evaluate(const Raw& raw, const ControllerSettings& s) {
  if (raw.isFloat && std::isnan(raw.real)) return {true, 0, QStringLiteral("not a number")};
  if (raw.isFloat && std::isinf(raw.real)) return {true, 0, QStringLiteral("infinite")};
  const std::uint64_t mask = wide(s.type) ? 0xFFFFFFFFu : 0xFFFFu;
  // Sentinels are compared with the raw value, before scale and offset. The masked comparison lets
  // either spelling match: 65535 in the settings catches an INT16 register holding $FFFF, although
  // its integer is -1.
  for (qint64 v : s.sensorFault) {
    const bool same = raw.isFloat ? double(v) == double(raw.real) : v == raw.integer;
    if (same || (std::uint64_t(v) & mask) == raw.bits) return {true, 0, QStringLiteral("sentinel")};
  }
  double x = (raw.isFloat ? double(raw.real) : double(raw.integer)) * s.scale + s.offset;
  if (s.valueUnit == 'F') x = (x - 32) * 5 / 9;
  const float c = float(x);
  // Both limits are inclusive, and they are compared with the narrowed float that is returned.
  if (!std::isfinite(c) || c < s.validMin || c > s.validMax) return {true, 0, QStringLiteral("outside the valid range")};
  return {false, c, {}};
}

// Runs Evaluate's arithmetic backwards: 75 °C with unit F, scale 0.1 and offset 0 becomes 167,
// then raw 1670. Use `bits` only when the result is true, since the float branch writes it before
// its check.
bool RawFor(double celsius, const ControllerSettings& s, std::uint32_t& bits) {
  double x = s.valueUnit == 'F' ? celsius * 9 / 5 + 32 : celsius;
  x = (x - s.offset) / s.scale;
  if (!std::isfinite(x)) return false;
  if (s.type == ValueType::Float32) {
    bits = std::bit_cast<std::uint32_t>(float(x));
    return std::isfinite(float(x));
  }
  const double r = std::round(x);
  double lo = 0, hi = 0;
  switch (s.type) {
    case ValueType::Int16: lo = -32768, hi = 32767; break;
    case ValueType::UInt16: lo = 0, hi = 65535; break;
    case ValueType::Int32: lo = -2147483648.0, hi = 2147483647.0; break;
    default: lo = 0, hi = 4294967295.0; break;
  }
  if (r < lo || r > hi) return false;
  // The range check above must come first. Going through a signed 64-bit integer keeps negatives
  // in two's complement, so -5 as INT16 becomes $FFFB.
  bits = std::uint32_t(std::int64_t(r)) & (wide(s.type) ? 0xFFFFFFFFu : 0xFFFFu);
  return true;
}

QString ExceptionName(int code) {
  switch (code) {
    case 1: return QStringLiteral("illegal function");
    case 2: return QStringLiteral("illegal data address");
    case 3: return QStringLiteral("illegal data value");
    case 4: return QStringLiteral("server device failure");
    case 5: return QStringLiteral("acknowledge");
    case 6: return QStringLiteral("server device busy");
    case 8: return QStringLiteral("memory parity error");
    case 10: return QStringLiteral("gateway path unavailable");
    case 11: return QStringLiteral("gateway target device failed to respond");
  }
  return QStringLiteral("exception %1").arg(code);
}

}  // namespace modbus
