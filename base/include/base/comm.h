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

// The error word GetCommError returns. The low bits are the line errors
// this layer can see; the high ones tell a device that went away (an
// adapter unplugged or re-enumerated) from noise and bad replies.
inline constexpr int kCommRxOver = 0x0001;   // the input queue overflowed
inline constexpr int kCommOverrun = 0x0002;  // a character lost by the hardware
inline constexpr int kCommParity = 0x0004;   // parity error (only where the line checks parity)
inline constexpr int kCommFrame = 0x0008;    // framing error
inline constexpr int kCommBreak = 0x0010;    // break on the line
inline constexpr int kCommLostHangUp = 0x10000;       // hang-up (POLLHUP)
inline constexpr int kCommLostIoError = 0x20000;      // EIO
inline constexpr int kCommLostNoDevice = 0x40000;     // ENXIO, ENODEV
inline constexpr int kCommLostNodeRemoved = 0x80000;  // the device node is gone
inline constexpr int kCommDeviceLost = kCommLostHangUp | kCommLostIoError | kCommLostNoDevice | kCommLostNodeRemoved;

// True when an error word (GetCommError's result) says the device is gone.
inline bool CommDeviceLost(int errorWord) { return errorWord > 0 && (errorWord & kCommDeviceLost) != 0; }

// How the device went, in words for the operator and the run log.
inline QString CommLostReason(int errorWord) {
  if (errorWord & kCommLostHangUp) return QStringLiteral("hang-up");
  if (errorWord & kCommLostNoDevice) return QStringLiteral("no such device");
  if (errorWord & kCommLostIoError) return QStringLiteral("I/O error");
  if (errorWord & kCommLostNodeRemoved) return QStringLiteral("device node removed");
  return {};
}

// A line of a protocol's own (Modbus RTU): any of the usual rates as a
// 32-bit number, 8 data bits. LineSettings stays the controller's own.
struct SerialLine {
  std::uint32_t baud = 9600;
  char parity = 'E';  // 'N', 'E' or 'O'
  int stopBits = 1;
  bool parityCheck = false;  // input parity checked: a byte with an error spoils its read
  bool rs485 = false;        // the kernel's RS-485 mode asked for
};

// SetSerialLine applied the line but the driver refused the RS-485 mode:
// the adapter's own direction control stays in charge.
inline constexpr int kCommRs485Refused = 1;

class CommDriver {
 public:
  virtual ~CommDriver() = default;
  // >= 0: the device id for the other calls; negative: not available.
  virtual std::int16_t OpenComm(const QString& portName, int inQueue, int outQueue) = 0;
  virtual int SetCommState(const LineSettings& settings) = 0;
  // 0, kCommRs485Refused, or negative when the line cannot be set (a layer
  // without it refuses every line).
  virtual int SetSerialLine(std::int16_t id, const SerialLine& line) {
    (void)id, (void)line;
    return -1;
  }
  // Returns at once: the number of bytes moved (at most max), 0 when none
  // arrived, negative on a pending line error or a vanished device (minus
  // the bytes it still moved, or -1).
  virtual int ReadComm(std::int16_t id, std::uint8_t* buffer, int max) = 0;
  // Clears a pending line error and returns the error word (the bits above,
  // 0 for none), negative for an unknown id. A lost device stays lost: its
  // bits come back at every call until the port is closed.
  virtual int GetCommError(std::int16_t id) = 0;
  virtual int WriteComm(std::int16_t id, const std::uint8_t* bytes, int length) = 0;
  virtual int CloseComm(std::int16_t id) = 0;
  // The device behind an open id, for messages and the run log; empty when
  // unknown.
  virtual QString DeviceName(std::int16_t) const { return {}; }
  // The device path the port's name resolved to at the open of `id` (a
  // by-id link rather than the node behind it); empty when unknown.
  virtual QString DevicePath(std::int16_t) const { return {}; }
  // A run's reopen of its port after its device went away. As OpenComm,
  // except that a port the port map has no line for just now (its file
  // missing, unreadable, or without a valid line for the port) is opened on
  // `runDevice`, the device the run last resolved, never on a default it
  // did not start on; `stayed` is then true when that default is another
  // device. `runDevice` becomes the device a line names when there is one.
  // A layer without a port map opens the name as OpenComm does.
  virtual std::int16_t ReopenComm(const QString& portName, [[maybe_unused]] QString& runDevice, int inQueue, int outQueue,
                                  bool& stayed) {
    stayed = false;
    return OpenComm(portName, inQueue, outQueue);
  }
};
