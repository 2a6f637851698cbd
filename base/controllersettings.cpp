/*
 * Gives value types and word orders their names and works out serial timing in milliseconds, where
 * request, reply and slower frame gaps are all multiples of CharacterMs().
 */
#include "base/controllersettings.h"

const char* ValueTypeName(ValueType t) {
  switch (t) {
    case ValueType::Int16: return "INT16";
    case ValueType::UInt16: return "UINT16";
    case ValueType::Int32: return "INT32";
    case ValueType::UInt32: return "UINT32";
    case ValueType::Float32: return "FLOAT32";
  }
  return "";
}

const char* WordOrderName(WordOrder o) {
  switch (o) {
    case WordOrder::ABCD: return "ABCD";
    case WordOrder::CDAB: return "CDAB";
    case WordOrder::BADC: return "BADC";
    case WordOrder::DCBA: return "DCBA";
  }
  return "";
}

int RegistersOf(ValueType t) { return t == ValueType::Int16 || t == ValueType::UInt16 ? 1 : 2; }

QString SerialLineText(const ControllerSettings& s) {
  return QStringLiteral("%1 8%2%3").arg(s.baud).arg(QLatin1Char(s.parity)).arg(s.stopBits);
}

// At 9600 baud with even parity and one stop bit, 11 bits take about 1.146 ms. The baud rate must
// not be zero.
double CharacterMs(const ControllerSettings& s) {
  const int bits = 1 + 8 + (s.parity == 'N' ? 0 : 1) + s.stopBits;
  return 1000.0 * bits / double(s.baud);
}

double FrameGapMs(const ControllerSettings& s) { return s.baud > 19200 ? 1.75 : 3.5 * CharacterMs(s); }

double RequestMs(const ControllerSettings& s) { return 8 * CharacterMs(s); }

// A Float32 fills two registers, hence 5 + 4 = 9 characters.
double ReplyMs(const ControllerSettings& s) { return (5 + 2 * RegistersOf(s.type)) * CharacterMs(s); }
