#include "controller/posixcomm.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "base/posixfile.h"

namespace controller {

namespace {

constexpr int kMaxRead = 10;     // one read never moves more than the caller's buffer
constexpr int kMaxPorts = 256;   // ids must fit the settings record's Id byte
constexpr int kDefaultQueue = 512;   // the Part's driver queue
constexpr int kMaxQueue = 65536;
// One take-in reads at most this much from the kernel, so that a line that
// never stops sending cannot hold a tick: 4800 baud gives 480 bytes a second.
constexpr int kMaxTakeIn = 64 * 1024;

using posix::retryEintr;
using posix::UniqueFd;

QByteArray realPath(const QByteArray& path) {
  char buf[PATH_MAX];
  return ::realpath(path.constData(), buf) ? QByteArray(buf) : QByteArray();
}

QByteArray baseName(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? path : path.mid(slash + 1);
}

// Ours: a live lock of this very process (the port is open here).
enum class LockState { None, Stale, Live, Ours };

// The fields of /proc/PID/stat after the command's name (which may hold
// blanks and parentheses): [0] is the state, [19] the start time in clock
// ticks since boot. Empty when it cannot be read.
QList<QByteArray> procStat(long pid) {
  const std::optional<QByteArray> stat = posix::readPlainFile("/proc/" + QByteArray::number(qlonglong(pid)) + "/stat");
  if (!stat) return {};
  const qsizetype close = stat->lastIndexOf(')');
  return close < 0 ? QList<QByteArray>() : stat->mid(close + 2).split(' ');
}

// When the process started, in seconds of the wall clock; 0 when unknown.
double startedAt(const QList<QByteArray>& stat) {
  const std::optional<QByteArray> all = posix::readPlainFile("/proc/stat");
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (!all || stat.size() < 20 || ticks <= 0) return 0;
  const qsizetype at = all->indexOf("\nbtime ");
  if (at < 0) return 0;
  const qsizetype end = all->indexOf('\n', at + 1);
  return all->mid(at + 7, end - at - 7).trimmed().toDouble() + stat[19].toDouble() / double(ticks);
}

// Whether the process holds a descriptor of the device; nothing when its
// descriptors cannot be looked at (another user's process).
std::optional<bool> holdsDevice(long pid, dev_t device) {
  const QByteArray dir = "/proc/" + QByteArray::number(qlonglong(pid)) + "/fd";
  DIR* d = ::opendir(dir.constData());
  if (!d) return std::nullopt;
  bool holds = false;
  while (const dirent* e = ::readdir(d)) {
    struct stat st {};
    if (e->d_name[0] != '.' && ::stat((dir + '/' + e->d_name).constData(), &st) == 0 && S_ISCHR(st.st_mode) &&
        st.st_rdev == device)
      holds = true;
  }
  ::closedir(d);
  return holds;
}

// HDB lock files hold the pid as ASCII; very old ones as a binary int.
// Anything we cannot read as a pid counts as live: never take a port on a
// guess. `device` (0: unknown) is the device number the lock stands for.
LockState lockState(const QByteArray& path, dev_t device) {
  const UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return errno == ENOENT ? LockState::None : LockState::Live;
  char buf[64];
  const int n = retryEintr([&] { return int(::read(fd.get(), buf, sizeof buf - 1)); });
  if (n <= 0) return LockState::Live;
  long pid = 0;
  if (n == 4 && (buf[0] < ' ' || buf[3] < ' ')) {
    int raw;
    std::memcpy(&raw, buf, 4);
    pid = raw;
  } else {
    buf[n] = '\0';
    char* end = nullptr;
    pid = std::strtol(buf, &end, 10);
    if (end == buf) return LockState::Live;
  }
  if (pid <= 0 || pid > INT_MAX) return LockState::Live;
  if (pid == ::getpid()) return LockState::Ours;
  if (::kill(pid_t(pid), 0) != 0 && errno != EPERM) return errno == ESRCH ? LockState::Stale : LockState::Live;
  const QList<QByteArray> stat = procStat(pid);
  // A program killed and not yet collected by its parent still answers to
  // kill(), but it has ended: its descriptors are closed and it holds nothing.
  if (!stat.isEmpty() && (stat[0] == "Z" || stat[0] == "X")) return LockState::Stale;
  // A pid given to another process since: it started after the lock was
  // written and holds no descriptor of the device. Either alone can mislead
  // (a clock set forward; a program that locks and lets a child hold the
  // port), both together do not.
  struct stat lock {};
  const double started = startedAt(stat);
  if (device != 0 && started > 0 && ::fstat(fd.get(), &lock) == 0 && started > double(lock.st_mtim.tv_sec) + 2 &&
      holdsDevice(pid, device) == false)
    return LockState::Stale;
  return LockState::Live;
}

// The lock folders as real paths, each once (/var/lock is usually /run/lock).
QList<QByteArray> existingDirs(const QStringList& dirs) {
  QList<QByteArray> out;
  for (const QString& d : dirs) {
    const QByteArray real = realPath(QFile::encodeName(d));
    if (!real.isEmpty() && !out.contains(real)) out << real;
  }
  return out;
}

// A symlink and its target are one port: look under both names.
QList<QByteArray> lockNames(const QByteArray& device, const QByteArray& real) {
  QList<QByteArray> names{baseName(real)};
  if (const QByteArray b = baseName(device); !names.contains(b)) names << b;
  return names;
}

// Live when another process holds a lock, else Ours when this one does.
LockState heldState(const QList<QByteArray>& dirs, const QList<QByteArray>& names, dev_t device) {
  LockState held = LockState::None;
  for (const QByteArray& dir : dirs)
    for (const QByteArray& name : names) {
      const LockState st = lockState(dir + "/LCK.." + name, device);
      if (st == LockState::Live) return st;
      if (st == LockState::Ours) held = st;
    }
  return held;
}


// Creates our lock file in the first writable folder. Returns false only when
// a live one turned up meanwhile; an unwritable folder is no reason to refuse.
bool createLock(const QList<QByteArray>& dirs, const QByteArray& name, dev_t device, QByteArray& made) {
  for (const QByteArray& dir : dirs) {
    const QByteArray path = dir + "/LCK.." + name;
    for (int attempt = 0; attempt < 2; ++attempt) {
      UniqueFd fd(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
      if (fd) {
        char text[16];
        const int len = std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
        const bool ok = retryEintr([&] { return int(::write(fd.get(), text, len)); }) == len && fd.close() == 0;
        if (!ok) {
          ::unlink(path.constData());
          break;
        }
        made = path;
        return true;
      }
      if (errno != EEXIST) break;  // not writable here: try the next folder
      const LockState st = lockState(path, device);
      if (st == LockState::Live) return false;
      // Its owner is gone, or it names this process, which holds no open of
      // the port (flock just said so): a leftover whose pid was reused.
      if (st == LockState::Stale || st == LockState::Ours) ::unlink(path.constData());
    }
  }
  return true;
}

// Removes the lock file only while it still carries our pid.
void removeOwnLock(const QByteArray& path) {
  if (path.isEmpty()) return;
  const UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return;
  char buf[32];
  const int n = retryEintr([&] { return int(::read(fd.get(), buf, sizeof buf - 1)); });
  if (n <= 0) return;
  buf[n] = '\0';
  if (std::strtol(buf, nullptr, 10) == ::getpid()) ::unlink(path.constData());
}

speed_t speedFor(unsigned baud) {
  switch (baud) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
  }
}

// The counters, or nothing where the driver refuses TIOCGICOUNT (a
// pseudo-terminal, some USB adapters).
bool readCounts(SerialSystem& sys, int fd, LineErrorCounts& out) {
  serial_icounter_struct c{};
  if (sys.ioctl(fd, TIOCGICOUNT, &c) != 0) return false;
  out = {c.frame, c.overrun, c.brk, c.buf_overrun, c.parity};
  return true;
}

void setModemLines(int fd, bool dtr, bool rts) {
  int up = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int down = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  // A pseudo-terminal has no modem lines: failure is expected there.
  if (up) ::ioctl(fd, TIOCMBIS, &up);
  if (down) ::ioctl(fd, TIOCMBIC, &down);
}

}  // namespace

PortStatus ProbePort(const QString& device) { return ProbePort(device, PosixComm::defaultLockDirs()); }

PortStatus ProbePort(const QString& device, const QStringList& lockDirs) {
  const QByteArray path = QFile::encodeName(device);
  if (path.isEmpty()) return PortStatus::Missing;
  struct stat st;
  if (::stat(path.constData(), &st) != 0)
    return errno == EACCES ? PortStatus::NotPermitted : PortStatus::Missing;
  if (::access(path.constData(), R_OK | W_OK) != 0) return PortStatus::NotPermitted;
  switch (heldState(existingDirs(lockDirs), lockNames(path, realPath(path)), st.st_rdev)) {
    case LockState::Live: return PortStatus::InUse;
    case LockState::Ours: return PortStatus::InUseHere;
    default: return PortStatus::Present;
  }
}

QString PortStatusText(PortStatus status) {
  switch (status) {
    case PortStatus::Present: return QStringLiteral("present");
    case PortStatus::Missing: return QStringLiteral("missing");
    case PortStatus::InUse: return QStringLiteral("in use by another program");
    case PortStatus::InUseHere: return QStringLiteral("in use by this program");
    case PortStatus::NotPermitted: return QStringLiteral("not permitted (join the dialout group)");
  }
  return {};
}

ssize_t SerialSystem::read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
ssize_t SerialSystem::write(int fd, const void* bytes, std::size_t size) { return ::write(fd, bytes, size); }
int SerialSystem::ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int SerialSystem::poll(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }
int SerialSystem::stat(const char* path, struct stat* st) { return ::stat(path, st); }
int SerialSystem::tcsetattr(int fd, const termios& t) { return ::tcsetattr(fd, TCSANOW, &t); }

SerialSystem& SerialSystem::real() {
  static SerialSystem sys;
  return sys;
}

PosixComm::PosixComm(PortMap map) : PosixComm(std::move(map), defaultLockDirs()) {}

PosixComm::PosixComm(PortMap map, QStringList lockDirs)
    : PosixComm(std::move(map), std::move(lockDirs), SerialSystem::real()) {}

PosixComm::PosixComm(PortMap map, QStringList lockDirs, SerialSystem& sys)
    : map_(std::move(map)), lockDirs_(std::move(lockDirs)), sys_(sys) {}

PosixComm::~PosixComm() {
  for (std::size_t i = 0; i < ports_.size(); ++i)
    if (ports_[i].fd >= 0) CloseComm(std::int16_t(i));
}

QStringList PosixComm::defaultLockDirs() {
  const QString env = qEnvironmentVariable("CALVOR_LOCK_DIR");
  if (!env.isEmpty()) return {env};
  return {QStringLiteral("/var/lock"), QStringLiteral("/run/lock")};
}

const PosixComm::Port* PosixComm::find(std::int16_t id) const {
  if (id < 0 || std::size_t(id) >= ports_.size() || ports_[id].fd < 0) return nullptr;
  return &ports_[id];
}

PosixComm::Port* PosixComm::find(std::int16_t id) {
  return const_cast<Port*>(std::as_const(*this).find(id));
}

std::int16_t PosixComm::OpenComm(const QString& portName, int inQueue, int) {
  map_ = map_.reloaded();
  return openDevice(QFile::encodeName(map_.deviceFor(portName)), inQueue);
}

std::int16_t PosixComm::ReopenComm(const QString& portName, QString& runDevice, int inQueue, int, bool& stayed) {
  stayed = false;
  if (!map_.file().isEmpty()) {
    const PortMap now = PortMap::load(map_.file());
    if (!now.error().isEmpty() || !now.maps(portName)) {
      // The default would be a device the run may never have been on: a
      // removed or half-written file must not move the run there.
      const QString fallback = PortMap().deviceFor(portName);
      const QString device = runDevice.isEmpty() ? fallback : runDevice;
      stayed = device != fallback;
      return openDevice(QFile::encodeName(device), inQueue);
    }
    map_ = now;
  }
  const QString device = map_.deviceFor(portName);
  if (!device.isEmpty()) runDevice = device;
  return openDevice(QFile::encodeName(device), inQueue);
}

std::int16_t PosixComm::openDevice(const QByteArray& device, int inQueue) {
  if (device.isEmpty()) return kCommBadId;
  const QByteArray real = realPath(device);
  if (real.isEmpty()) return kCommBadId;
  const QList<QByteArray> dirs = existingDirs(lockDirs_);
  struct stat node {};
  const dev_t rdev = ::stat(real.constData(), &node) == 0 && S_ISCHR(node.st_mode) ? node.st_rdev : 0;
  // A lock in this process's name is settled by flock below.
  if (heldState(dirs, lockNames(device, real), rdev) == LockState::Live) return kCommInUse;

  UniqueFd port = posix::openChecked(real, O_RDWR | O_NOCTTY, posix::FileKind::Terminal);
  if (!port) return errno == EBUSY ? kCommInUse : kCommBadId;
  const int fd = port.get();
  // Root opens a terminal that another program made exclusive, where
  // everyone else gets EBUSY: refuse it as they would be refused.
  int exclusive = 0;
  if (sys_.ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return kCommInUse;
  termios t{};
  ::tcgetattr(fd, &t);
  // TIOCEXCL does not bind root; flock does, also against our own second open.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return kCommInUse;

  std::size_t slot = 0;
  while (slot < ports_.size() && ports_[slot].fd >= 0) ++slot;
  if (slot >= std::size_t(kMaxPorts)) return kCommNoMemory;

  QByteArray lockFile;
  if (!createLock(dirs, baseName(real), rdev, lockFile)) return kCommInUse;
  // Exclusive only once the open cannot fail any more: a device left
  // exclusive by a refused open would lock out its other holder.
  const bool madeExclusive = sys_.ioctl(fd, TIOCEXCL, nullptr) == 0;

  // Raw from the start: a terminal's cooked mode would echo the controller's
  // bytes back to it and hold them back until a line end.
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &t);

  // A port opened for a run or a download starts with empty queues: nothing
  // from before belongs to its first exchange.
  ::tcflush(fd, TCIOFLUSH);
  setModemLines(fd, true, true);
  if (slot == ports_.size()) ports_.emplace_back();
  Port& p = ports_[slot];
  p = Port{};
  p.lockFile = lockFile;
  p.madeExclusive = madeExclusive;
  p.device = device;
  p.real = real;
  struct stat st {};
  if (::fstat(fd, &st) == 0) p.rdev = st.st_rdev;
  p.queueSize = inQueue > 0 ? std::min(inQueue, kMaxQueue) : kDefaultQueue;
  p.queue.reserve(p.queueSize);
  // Errors counted before the open are not this port's.
  p.counted = readCounts(sys_, fd, p.counts);
  p.fd = port.release();
  return std::int16_t(slot);
}

namespace {

// The termios of a raw line at `speed` with the settings record's byte
// size, parity, stop bits and flags.
int rawLine(termios& t, speed_t speed, const LineSettings& s) {
  static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  if (s.ByteSize < 5 || s.ByteSize > 8) return kCommByteSize;
  // Raw: every byte delivered unchanged, zero bytes kept, no translation.
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= sizes[s.ByteSize - 5] | CLOCAL | CREAD | HUPCL;
  switch (s.Parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (s.StopBits != 0) t.c_cflag |= CSTOPB;
  // Parity is generated on output but, unless asked, not checked on input.
  t.c_iflag &= ~(INPCK | PARMRK | IGNPAR | IXON | IXOFF | IXANY);
  if (s.Flags & kFlagParityCheck) t.c_iflag |= INPCK;
  if (s.Flags & kFlagCtsFlow) t.c_cflag |= CRTSCTS;
  if (s.Flags & kFlagXonOutput) t.c_iflag |= IXON;
  if (s.Flags & kFlagXonInput) t.c_iflag |= IXOFF;
  // Reads return at once with what is there.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  return 0;
}

}  // namespace

int ApplyLineSettings(termios& t, const LineSettings& s) {
  const speed_t speed = speedFor(s.BaudRate);
  if (speed == B0) return kCommBaudRate;
  return rawLine(t, speed, s);
}

int ApplySerialLine(termios& t, const SerialLine& line) {
  const speed_t speed = speedFor(line.baud);
  if (speed == B0) return kCommBaudRate;
  LineSettings s;
  s.ByteSize = 8;
  s.Parity = line.parity == 'E' ? 2 : line.parity == 'O' ? 1 : 0;
  s.StopBits = line.stopBits == 2 ? 2 : 0;
  s.Flags = kFlagBinary | (line.parityCheck ? kFlagParityCheck : 0);
  return rawLine(t, speed, s);
}

int PosixComm::SetSerialLine(std::int16_t id, const SerialLine& line) {
  Port* port = find(id);
  if (!port) return kCommBadId;
  termios t{};
  if (::tcgetattr(port->fd, &t) != 0) return kCommBadId;
  if (const int r = ApplySerialLine(t, line); r != 0) return r;
  if (sys_.tcsetattr(port->fd, t) != 0) {
    // A device that has no parity (a pseudo-terminal) drops PARENB, and the C
    // library then reports the whole call as failed: the rest of the line
    // stands, and a frame the missing parity spoils fails its CRC.
    termios now{};
    const tcflag_t kept = CSIZE | CSTOPB | CREAD | CLOCAL;
    if (errno != EINVAL || ::tcgetattr(port->fd, &now) != 0 || (now.c_cflag & kept) != (t.c_cflag & kept) ||
        now.c_iflag != t.c_iflag || cfgetospeed(&now) != cfgetospeed(&t))
      return kCommBadId;
  }
  setModemLines(port->fd, true, true);
  port->parityChecked = line.parityCheck;
  // Counting starts now: errors of the line before are not this one's.
  port->counted = readCounts(sys_, port->fd, port->counts);
  if (!line.rs485) return 0;
  serial_rs485 rs485{};
  rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
  return sys_.ioctl(port->fd, TIOCSRS485, &rs485) == 0 ? 0 : kCommRs485Refused;
}

int PosixComm::SetCommState(const LineSettings& s) {
  Port* port = find(s.Id);
  if (!port) return kCommBadId;
  termios t{};
  if (::tcgetattr(port->fd, &t) != 0) return kCommBadId;
  if (const int r = ApplyLineSettings(t, s); r != 0) return r;
  if (::tcsetattr(port->fd, TCSANOW, &t) != 0) return kCommBadId;
  setModemLines(port->fd, !(s.Flags & kFlagDtrDisable), !(s.Flags & kFlagRtsDisable));
  port->parityChecked = false;
  return 0;
}

PosixComm::TakeIn PosixComm::takeIn(Port& p) {
  TakeIn in;
  if (p.lost) return in;
  char buf[512];
  while (in.taken < kMaxTakeIn) {
    const int r = retryEintr([&] { return int(sys_.read(p.fd, buf, sizeof buf)); });
    if (r < 0 && errno != EAGAIN) in.failure = errno;
    if (r <= 0) break;  // nothing more, or an error
    in.taken += r;
    const int room = p.queueSize - int(p.queue.size());
    const int kept = std::min(r, std::max(room, 0));
    p.queue.append(buf, kept);
    // A full queue drops what arrives, as a driver does, and says so.
    if (kept < r) p.errors |= kCommRxOver;
    if (r < int(sizeof buf)) break;
  }
  LineErrorCounts now;
  if (p.counted && readCounts(sys_, p.fd, now)) {
    if (now.frame != p.counts.frame) p.errors |= kCommFrame;
    if (now.brk != p.counts.brk) p.errors |= kCommBreak;
    if (now.overrun != p.counts.overrun) p.errors |= kCommOverrun;
    if (now.bufOverrun != p.counts.bufOverrun) p.errors |= kCommRxOver;
    if (p.parityChecked && now.parity != p.counts.parity) p.errors |= kCommParity;
    p.counts = now;
  }
  return in;
}

void PosixComm::checkLost(Port& p, const TakeIn& in) {
  if (p.lost) return;
  if (in.failure == EIO) {
    p.lost = kCommLostIoError;
    return;
  }
  if (in.failure == ENXIO || in.failure == ENODEV) {
    p.lost = kCommLostNoDevice;
    return;
  }
  if (in.failure) {
    p.lost = kCommLostIoError;  // no read error of a live port is known
    return;
  }
  if (in.taken > 0) return;  // bytes came: whatever else, it is there
  // A hang-up reads as end of file, which a quiet line gives too.
  pollfd pfd{p.fd, POLLIN, 0};
  if (sys_.poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
    p.lost = kCommLostHangUp;
    return;
  }
  // The node taken away (udev on an unplug) or standing for another device
  // now. Checked only on a quiet line: a port that delivers is never
  // dropped for its name.
  struct stat st {};
  if (sys_.stat(p.real.constData(), &st) != 0 ? (errno == ENOENT || errno == ENOTDIR)
                                               : (!S_ISCHR(st.st_mode) || st.st_rdev != p.rdev))
    p.lost = kCommLostNodeRemoved;
}

int PosixComm::ReadComm(std::int16_t id, std::uint8_t* buffer, int max) {
  Port* port = find(id);
  if (!port || !buffer) return -1;
  Port& p = *port;
  checkLost(p, takeIn(p));
  // What came before the device went is still delivered.
  const int n = std::min({max, kMaxRead, int(p.queue.size())});
  if (n > 0) {
    std::memcpy(buffer, p.queue.constData(), std::size_t(n));
    p.queue.remove(0, n);
  }
  // A pending line error makes the read negative, as the Part's driver
  // does, though it still moves its bytes: a read that left them queued
  // would keep a full queue full and the error pending for ever.
  if (p.errors) return n > 0 ? -n : -1;
  if (n > 0) return n;
  return p.lost ? -1 : 0;
}

int PosixComm::GetCommError(std::int16_t id) {
  Port* port = find(id);
  if (!port) return -1;
  return std::exchange(port->errors, 0) | port->lost;
}

int PosixComm::WriteComm(std::int16_t id, const std::uint8_t* bytes, int length) {
  const Port* port = find(id);
  if (!port || !bytes || length < 0) return -1;
  return retryEintr([&] { return int(sys_.write(port->fd, bytes, std::size_t(length))); });
}

int PosixComm::CloseComm(std::int16_t id) {
  Port* port = find(id);
  if (!port) return -1;
  Port& p = *port;
  // Only our own exclusivity: another holder's would be lifted for everyone.
  if (p.madeExclusive) sys_.ioctl(p.fd, TIOCNXCL, nullptr);
  ::close(p.fd);  // drops the flock; HUPCL lowers DTR
  removeOwnLock(p.lockFile);
  p = Port{};
  return 0;
}

QString PosixComm::DeviceName(std::int16_t id) const {
  const Port* port = find(id);
  if (!port) return {};
  const QString device = QFile::decodeName(port->device);
  if (port->real == port->device) return device;
  return device + QStringLiteral(" (") + QFile::decodeName(port->real) + QStringLiteral(")");
}

QString PosixComm::DevicePath(std::int16_t id) const {
  const Port* port = find(id);
  return port ? QFile::decodeName(port->device) : QString();
}

int PosixComm::inQueue(std::int16_t id) {
  Port* port = find(id);
  if (!port) return -1;
  takeIn(*port);
  return int(port->queue.size());
}

int PosixComm::kernelQueued(std::int16_t id) const {
  const Port* port = find(id);
  int n = 0;
  if (!port || ::ioctl(port->fd, FIONREAD, &n) != 0) return -1;
  return n;
}

}  // namespace controller
