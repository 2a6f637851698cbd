#pragma once
// What calvor.controller says of a station's controller: which protocol it
// speaks and, for Modbus RTU, where and how it keeps its process value.
// Plain data: config/ reads and writes the file, controller/ builds the
// protocol from it, and the run's log names it.
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// PROTOCOL=ORIGINAL is the controller's own 8-byte reply at 4800 8E1, the
// program's behaviour without the file; MODBUS-RTU reads a register.
enum class ProtocolKind { Original, ModbusRtu };

// How the process value lies in its register(s).
enum class ValueType { Int16, UInt16, Int32, UInt32, Float32 };

// The order of the value's bytes on the wire, A being the most significant:
// CDAB sends the low word first. For 16-bit types BADC and DCBA swap the
// two bytes, ABCD and CDAB keep them.
enum class WordOrder { ABCD, CDAB, BADC, DCBA };

struct ControllerSettings {
  ProtocolKind protocol = ProtocolKind::Original;
  std::uint32_t baud = 9600;
  char parity = 'E';  // 'N', 'E' or 'O'; 8 data bits always
  int stopBits = 1;
  int slave = 1;
  int function = 3;  // 3: holding registers, 4: input registers
  int reg = 0;       // the 0-based address sent on the wire
  ValueType type = ValueType::Int16;
  WordOrder order = WordOrder::ABCD;
  double scale = 1, offset = 0;  // value = raw × scale + offset
  char valueUnit = 'C';          // what the controller reports: 'C' or 'F'
  QList<qint64> sensorFault;     // raw values that mean a broken sensor
  double validMin = -50, validMax = 200;  // °C after scaling
  int responseTimeoutMs = 400;            // from the request's last byte
  int retries = 0;
  std::optional<int> setPointRegister;  // none: no set-point download
  bool rs485 = false;
  friend bool operator==(const ControllerSettings&, const ControllerSettings&) = default;
};

// "INT16", "UINT16", "INT32", "UINT32", "FLOAT32".
const char* ValueTypeName(ValueType t);
// "ABCD", "CDAB", "BADC", "DCBA".
const char* WordOrderName(WordOrder o);
// Registers the value takes: 1 or 2.
int RegistersOf(ValueType t);
// The line as people write it: "9600 8E1".
QString SerialLineText(const ControllerSettings& s);

// The time one character takes on the line, in milliseconds: a start bit,
// 8 data bits, the parity bit if any and the stop bits.
double CharacterMs(const ControllerSettings& s);
// The silence that ends a frame: 3.5 characters, and 1.75 ms from 19200
// baud up.
double FrameGapMs(const ControllerSettings& s);
// The request (8 bytes) and the reply (5 bytes and 2 a register) on the line.
double RequestMs(const ControllerSettings& s);
double ReplyMs(const ControllerSettings& s);
