#pragma once
// The six communications operations the link is built on, as one interface:
// the real one drives a termios device, tests use a scripted fake.
#include <QString>
#include <cstdint>

// The device control block handed to SetCommState. Only the fields the
// program sets are kept; every other field of the block is zero.
struct LineSettings {
  std::uint8_t Id = 0;
  std::uint16_t BaudRate = 0;
  std::uint8_t ByteSize = 0;
  std::uint8_t Parity = 0;    // 2 = even
  std::uint8_t StopBits = 0;  // 0 = one stop bit
  std::uint16_t Flags = 0;    // 1 = binary transfer only
};

// The error word GetCommError returns: Windows 3.1's CE_ bits for the line
// errors this layer can see.
inline constexpr int kCommRxOver = 0x0001;   // the input queue overflowed
inline constexpr int kCommOverrun = 0x0002;  // a character lost by the hardware
inline constexpr int kCommFrame = 0x0008;    // framing error
inline constexpr int kCommBreak = 0x0010;    // break on the line

class CommDriver {
 public:
  virtual ~CommDriver() = default;
  // >= 0: the device id for the other calls; negative: not available.
  virtual std::int16_t OpenComm(const QString& portName, int inQueue, int outQueue) = 0;
  virtual int SetCommState(const LineSettings& settings) = 0;
  // Returns at once: the number of bytes moved (at most max), 0 when none
  // arrived, negative on a pending line error or a vanished device (minus
  // the bytes it still moved, or -1).
  virtual int ReadComm(std::int16_t id, std::uint8_t* buffer, int max) = 0;
  // Clears a pending line error and returns the error word (the bits above,
  // 0 for none), negative for an unknown id.
  virtual int GetCommError(std::int16_t id) = 0;
  virtual int WriteComm(std::int16_t id, const std::uint8_t* bytes, int length) = 0;
  virtual int CloseComm(std::int16_t id) = 0;
};
