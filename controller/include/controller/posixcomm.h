#pragma once
// The serial layer over termios. A port is used by one holder at a time, also
// against root and against a second open in this process: flock on the
// descriptor, TIOCEXCL, and the LCK..name files other serial programs use.
#include <termios.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "base/comm.h"
#include "controller/portmap.h"

namespace controller {

enum class PortStatus { Present, Missing, InUse, NotPermitted, InUseHere };

// Looks at a device without opening it: an open raises DTR and RTS and can
// disturb a controller that is wired to it.
PortStatus ProbePort(const QString& device);
PortStatus ProbePort(const QString& device, const QStringList& lockDirs);
QString PortStatusText(PortStatus status);

// Result codes of OpenComm and SetCommState. Callers only test for a
// negative value; the numbers tell the causes apart in tests.
inline constexpr std::int16_t kCommBadId = -1;      // no such port or device
inline constexpr std::int16_t kCommInUse = -2;      // held by someone else
inline constexpr std::int16_t kCommNoMemory = -4;   // id table full
inline constexpr std::int16_t kCommByteSize = -11;  // unsupported data bits
inline constexpr std::int16_t kCommBaudRate = -12;  // unsupported speed

// Bits of LineSettings::Flags that this layer honours.
inline constexpr std::uint16_t kFlagBinary = 0x0001;
inline constexpr std::uint16_t kFlagRtsDisable = 0x0002;
inline constexpr std::uint16_t kFlagParityCheck = 0x0004;
inline constexpr std::uint16_t kFlagCtsFlow = 0x0008;
inline constexpr std::uint16_t kFlagDtrDisable = 0x0080;
inline constexpr std::uint16_t kFlagXonOutput = 0x0100;
inline constexpr std::uint16_t kFlagXonInput = 0x0200;

// Builds the termios for a settings record on top of the port's current one.
// 0, or kCommBaudRate / kCommByteSize with `t` unusable.
int ApplyLineSettings(termios& t, const LineSettings& s);

class PosixComm : public CommDriver {
 public:
  explicit PosixComm(PortMap map);
  PosixComm(PortMap map, QStringList lockDirs);
  ~PosixComm() override;
  PosixComm(const PosixComm&) = delete;
  PosixComm& operator=(const PosixComm&) = delete;

  // $CALVOR_LOCK_DIR alone when it is set, otherwise /var/lock and /run/lock.
  static QStringList defaultLockDirs();

  std::int16_t OpenComm(const QString& portName, int inQueue, int outQueue) override;
  int SetCommState(const LineSettings& settings) override;
  int ReadComm(std::int16_t id, std::uint8_t* buffer, int max) override;
  int GetCommError(std::int16_t id) override;
  int WriteComm(std::int16_t id, const std::uint8_t* bytes, int length) override;
  int CloseComm(std::int16_t id) override;

  // Bytes waiting in the input queue, or negative for an unknown id.
  int inQueue(std::int16_t id) const;
  const PortMap& portMap() const { return map_; }
  const QStringList& lockDirs() const { return lockDirs_; }

 private:
  struct Port {
    int fd = -1;  // -1: free slot
    QByteArray lockFile;  // ours, to remove on close; empty when none was made
  };
  const Port* find(std::int16_t id) const;

  PortMap map_;
  QStringList lockDirs_;
  std::vector<Port> ports_;
};

}  // namespace controller
