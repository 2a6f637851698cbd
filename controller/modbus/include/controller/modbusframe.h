#pragma once
// Modbus RTU frames, pure functions over bytes: the CRC, the requests the
// program sends (03/04 to read, 06/16 to write the set point), the taker
// that finds the reply in what a take drained, and the value's decoding.
//
// A frame is slave, function, data and the CRC-16 (polynomial 0xA001
// reflected, start 0xFFFF) low byte first. A reply to 03/04 is slave,
// function, byte count, the registers high byte first, CRC; an exception is
// slave, function | 0x80, code, CRC.
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/controllersettings.h"

namespace modbus {

std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t size);

// 03 or 04 for `count` registers from `address`.
std::array<std::uint8_t, 8> ReadRequest(int slave, int function, int address, int count);
// 06 for one word, 16 for more.
std::vector<std::uint8_t> WriteRequest(int slave, int address, const std::vector<std::uint16_t>& words);

// What the program waits for: a reply of `registers` registers to
// `function` from `slave`.
struct Expect {
  int slave = 1;
  int function = 3;
  int registers = 1;
};

// What one take's bytes hold. The first whole frame of the right slave,
// function (or function | 0x80), length and CRC is taken, wherever it lies
// in the bytes; everything else is discarded.
struct Taken {
  enum class Kind { Nothing, Reply, Exception, OtherSlave, Damaged };
  Kind kind = Kind::Nothing;
  std::size_t at = 0;         // Reply: where the frame begins
  int exception = 0;          // Exception: its code
  int otherSlave = 0;         // OtherSlave: the first other slave that answered
  std::size_t discarded = 0;  // bytes outside the frame taken
};
Taken TakeFrame(const std::uint8_t* bytes, std::size_t size, const Expect& e);

// The value's register bytes as they came (2 or 4), read by type and order.
struct Raw {
  std::int64_t integer = 0;  // the integer types
  float real = 0;            // FLOAT32
  std::uint32_t bits = 0;    // the bits, A the most significant byte
  bool isFloat = false;
};
Raw DecodeRaw(const std::uint8_t* data, ValueType type, WordOrder order);
// The register bytes that carry `bits` (2 or 4).
std::vector<std::uint8_t> EncodeRaw(std::uint32_t bits, ValueType type, WordOrder order);
// "755", "-32766 ($8002)", "75.5", "nan".
QString RawText(const Raw& raw, ValueType type);

// From raw to °C: the sensor-fault values first (NaN and ±Inf always), then
// scale, offset and unit, then the valid range. The result is the float the
// record averages.
struct Value {
  bool fault = false;
  float celsius = 0;
  QString why;  // "sentinel", "not a number", "outside the valid range"
};
Value Evaluate(const Raw& raw, const ControllerSettings& s);
// The raw bits that make `celsius` through scale, offset and unit (for the
// set point); false when no raw value of the type does.
bool RawFor(double celsius, const ControllerSettings& s, std::uint32_t& bits);

// "illegal function", "illegal data address", ... "exception 12" for others.
QString ExceptionName(int code);
// Busy (5 acknowledge, 6 server busy): asked again later, no refusal.
inline bool IsBusy(int code) { return code == 5 || code == 6; }

}  // namespace modbus
