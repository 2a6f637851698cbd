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

class CommDriver {
 public:
  virtual ~CommDriver() = default;
  // >= 0: the device id for the other calls; negative: not available.
  virtual std::int16_t OpenComm(const QString& portName, int inQueue, int outQueue) = 0;
  virtual int SetCommState(const LineSettings& settings) = 0;
  // Returns at once: the number of bytes moved (at most max), 0 when none
  // arrived, negative on a pending line error or a vanished device.
  virtual int ReadComm(std::int16_t id, std::uint8_t* buffer, int max) = 0;
  // Clears a pending line error.
  virtual int GetCommError(std::int16_t id) = 0;
  virtual int WriteComm(std::int16_t id, const std::uint8_t* bytes, int length) = 0;
  virtual int CloseComm(std::int16_t id) = 0;
};
