#pragma once
// The serial layer over termios. A port is used by one holder at a time, also
// against root and against a second open in this process: flock on the
// descriptor, TIOCEXCL (and a port another program made exclusive is refused,
// which root would otherwise open), and the LCK..name files other serial
// programs use. It keeps an input queue of its own of the size OpenComm asks
// for (512 bytes), as the Part's driver has: the kernel keeps about 4 KB, and
// a queue that long after a burst of noise would take half an hour to drain
// at the two bytes a tick that the sampling reads gain on the replies.
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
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

// The kernel's line-error counters that the layer compares across reads
// (from struct serial_icounter_struct). Parity errors count only on a line
// set to check parity (SerialLine::parityCheck): the UART driver counts
// them even with input parity checking off, and the controller's own line
// leaves parity unchecked.
struct LineErrorCounts {
  int frame = 0, overrun = 0, brk = 0, bufOverrun = 0, parity = 0;
};

// Builds the termios for a settings record on top of the port's current one.
// 0, or kCommBaudRate / kCommByteSize with `t` unusable.
int ApplyLineSettings(termios& t, const LineSettings& s);
// The same for a protocol's own line: 8 data bits, its parity (checked on
// input with parityCheck: INPCK), its stop bits, raw.
int ApplySerialLine(termios& t, const SerialLine& line);

// The system calls the layer makes on an open port, in one place a test can
// replace: a fake can script the line-error counters, read errors and
// hang-ups that a pseudo-terminal cannot show. The default makes the calls.
class SerialSystem {
 public:
  virtual ~SerialSystem() = default;
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t write(int fd, const void* bytes, std::size_t size);
  virtual int ioctl(int fd, unsigned long request, void* arg);
  virtual int poll(pollfd* fds, nfds_t count, int timeoutMs);
  virtual int stat(const char* path, struct stat* st);
  // Sets a protocol's own line (SetSerialLine).
  virtual int tcsetattr(int fd, const termios& t);
  // The one every PosixComm uses unless given another.
  static SerialSystem& real();
};

class PosixComm : public CommDriver {
 public:
  explicit PosixComm(PortMap map);
  PosixComm(PortMap map, QStringList lockDirs);
  // `sys` must outlive the layer.
  PosixComm(PortMap map, QStringList lockDirs, SerialSystem& sys);
  ~PosixComm() override;
  PosixComm(const PosixComm&) = delete;
  PosixComm& operator=(const PosixComm&) = delete;

  // $CALVOR_LOCK_DIR alone when it is set, otherwise /var/lock and /run/lock.
  static QStringList defaultLockDirs();

  // A map read from a calvor.ports file is read again at every open, and
  // its device path resolved again, so a port opened anew (a run's
  // reconnection, the next Start) follows an edited file or a link that
  // now points at another device. A map built by hand stays as it is.
  std::int16_t OpenComm(const QString& portName, int inQueue, int outQueue) override;
  // The file is read afresh for a run's reopen: only a valid line for the
  // port moves the run to another device.
  std::int16_t ReopenComm(const QString& portName, QString& runDevice, int inQueue, int outQueue,
                          bool& stayed) override;
  int SetCommState(const LineSettings& settings) override;
  // Also asks for the kernel's RS-485 mode (TIOCSRS485) where the line says
  // so: kCommRs485Refused when the driver refuses it.
  int SetSerialLine(std::int16_t id, const SerialLine& line) override;
  int ReadComm(std::int16_t id, std::uint8_t* buffer, int max) override;
  int GetCommError(std::int16_t id) override;
  int WriteComm(std::int16_t id, const std::uint8_t* bytes, int length) override;
  int CloseComm(std::int16_t id) override;
  // The device as named in the port map, with the one it resolved to at the
  // open when that differs (a by-id link and its ttyUSB node).
  QString DeviceName(std::int16_t id) const override;
  QString DevicePath(std::int16_t id) const override;

  // Bytes waiting in the input queue, after taking in what the kernel has
  // received (as a driver would have by now); negative for an unknown id.
  int inQueue(std::int16_t id);
  // Bytes the kernel holds that the queue has not taken in yet: tests wait
  // on it for what they wrote to a pseudo-terminal to arrive.
  int kernelQueued(std::int16_t id) const;
  const PortMap& portMap() const { return map_; }
  const QStringList& lockDirs() const { return lockDirs_; }

 private:
  struct Port {
    int fd = -1;  // -1: free slot
    QByteArray lockFile;  // ours, to remove on close; empty when none was made
    bool madeExclusive = false;  // TIOCEXCL is ours to clear at close
    QByteArray device;           // as the port map names it
    QByteArray real;             // the node it resolved to at the open
    dev_t rdev = 0;              // that node's device number
    int lost = 0;                // kCommLost... bits: stays until the close
    QByteArray queue;            // the input queue, oldest byte first
    int queueSize = 0;           // its capacity, as OpenComm was asked
    int errors = 0;              // pending CE_ bits, cleared by GetCommError
    bool counted = false;        // the driver gives TIOCGICOUNT
    bool parityChecked = false;  // the line checks parity: its errors count
    LineErrorCounts counts{};    // the counters at the last read
  };
  std::int16_t openDevice(const QByteArray& device, int inQueue);
  const Port* find(std::int16_t id) const;
  Port* find(std::int16_t id);
  // Moves what the kernel has received into the queue: the oldest bytes
  // while there is room, the rest dropped with an overrun; then notes the
  // line errors the kernel counted meanwhile.
  struct TakeIn {
    int taken = 0;    // bytes read from the kernel, kept or not
    int failure = 0;  // the errno of a failed read, or 0
  };
  TakeIn takeIn(Port& p);
  // Notes how the device went when this read shows that it did.
  void checkLost(Port& p, const TakeIn& in);

  PortMap map_;
  QStringList lockDirs_;
  SerialSystem& sys_;
  std::vector<Port> ports_;
};

}  // namespace controller
