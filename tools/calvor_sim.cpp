// calvor-sim: a pasteurization controller on a pseudo-terminal (or a real
// serial device) for trying out and testing Calvor without the hardware.
//
// The first line on standard output is the device path to open. While no
// program holds the pty's slave side, the simulator holds it itself, so the
// pty stays up between a program's close and its next open. Once another
// process opens it (inotify tells), the simulator lets go, so that the last
// holder's close shows as a hang-up on the master; it then takes the side
// back as a serial device is after its last close: no exclusive mark
// (TIOCEXCL, which a killed program leaves behind), no bytes from before,
// the line reset. Where the mark keeps it out (it is not root), it makes a
// new pty, and its link and ports file follow.
//
// Log format (--log PATH), one line per event, flushed at once. MS is the
// monotonic clock in milliseconds, N the number of the poll request (from 1),
// VALUE the reading as %.9g, BITS its single-precision bits in hex, and tx=
// the exact bytes sent, in the order they went out:
//   MS start DEVICE seed=S
//   MS poll N reply VALUE BITS tx=HEX          a good reply
//   MS poll N bad-checksum VALUE BITS tx=HEX
//   MS poll N zero VALUE BITS tx=HEX           reading 0.0
//   MS poll N nan VALUE BITS tx=HEX
//   MS poll N split VALUE BITS tx=HEX          first part of a good reply
//   MS poll N split-rest VALUE BITS tx=HEX     its rest, sent just ahead of the
//                                              answer to poll N
//   MS poll N surplus K tx=HEX                 K junk bytes after that reply
//   MS poll N silent
//   MS poll N hangup
//   MS poll N unplug NEWDEVICE                 a new pty opened, then the old
//                                              one closed; N gets no answer
//   MS replug LINK NEWDEVICE                   LINK points at NEWDEVICE now
//   MS freed DEVICE                            the last other holder closed
//                                              the device; DEVICE is free again
//   MS setpoint DEGREES echo|refuse|silent [tx=HEX]
//   MS empty-frame
//   MS skip rx=HEX                             unknown bytes received, skipped
//   MS stop REASON
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/simcontroller.h"
#if CALVOR_SIM_MODBUS
#include "tools/simmodbus.h"
#endif


namespace {

volatile sig_atomic_t g_signal = 0;

void onSignal(int sig) { g_signal = sig; }

std::int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "calvor-sim: %s\n", what.c_str());
  std::exit(1);
}

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) die(errnoText("getcwd"));
  return std::string(cwd) + "/" + path;
}

class Log {
 public:
  void open(const std::string& path) {
    if (path.empty()) return;
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) die(errnoText(path));
  }
  void line(const std::string& text) {
    if (!file_) return;
    std::fprintf(file_, "%lld %s\n", static_cast<long long>(nowMs()), text.c_str());
    std::fflush(file_);
  }
  ~Log() {
    if (file_) std::fclose(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

// The line as the controller has it: 4800 baud, 8 data bits, even parity, one
// stop bit (a Modbus slave: its own rate, parity and stop bits), no flow
// control, every byte passed unchanged.
struct LineSpec {
  speed_t speed = B4800;
  char parity = 'N';
  int stopBits = 1;
};

speed_t speedOf(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
  }
}

void configureLine(int fd, const LineSpec& line) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) die(errnoText("tcgetattr"));
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | CSTOPB | CRTSCTS | PARODD | PARENB);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  if (line.parity != 'N') t.c_cflag |= PARENB | (line.parity == 'O' ? PARODD : 0);
  if (line.stopBits == 2) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, line.speed);
  cfsetospeed(&t, line.speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) die(errnoText("tcsetattr"));
}

struct Line {
  int fd = -1;        // what the simulator reads and writes
  int keptFd = -1;    // the pty slave, held while no one else holds it
  std::string path;   // the device the program opens
};

Line openPty() {
  Line line;
  line.fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (line.fd < 0) die(errnoText("posix_openpt"));
  if (grantpt(line.fd) != 0 || unlockpt(line.fd) != 0) die(errnoText("grantpt/unlockpt"));
  char name[256];
  if (ptsname_r(line.fd, name, sizeof name) != 0) die(errnoText("ptsname"));
  line.path = name;
  line.keptFd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line.keptFd < 0) die(errnoText(line.path));
  // Raw on the slave, so nothing is echoed back before the program sets it up.
  configureLine(line.keptFd, LineSpec{});
  fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) | O_NONBLOCK);
  fcntl(line.fd, F_SETFD, FD_CLOEXEC);
  return line;
}

Line openDevice(const std::string& path, const LineSpec& spec) {
  Line line;
  line.path = path;
  line.fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line.fd < 0) die(errnoText(path));
  if (!isatty(line.fd)) die(path + ": not a serial device");
  configureLine(line.fd, spec);
  tcflush(line.fd, TCIOFLUSH);
  return line;
}

// Takes the slave side of a pty back once its last other holder is gone.
// False when a mark left on it refuses the open. Only what was sent to the
// holder that went is dropped: a poll that a new holder sent already is the
// controller's to answer.
bool takeBack(Line& line) {
  const int fd = open(line.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ioctl(fd, TIOCNXCL);
  tcflush(fd, TCIFLUSH);
  configureLine(fd, LineSpec{});
  line.keptFd = fd;
  return true;
}

// Tells that some process opened the pty's slave side. Only that one did
// counts, not how many: the kernel merges like events.
class OpenWatch {
 public:
  OpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  void watch(const std::string& path) {
    if (fd_ < 0) return;
    if (wd_ >= 0) inotify_rm_watch(fd_, wd_);
    wd_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  // Whether an open came since the last call.
  bool opened() {
    bool any = false;
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0)
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += ssize_t(sizeof(inotify_event) + e->len);
        any = any || (e->wd == wd_ && (e->mask & IN_OPEN));
      }
    return any;
  }

 private:
  int fd_;
  int wd_ = -1;
};

void makeLink(const std::string& link, const std::string& target) {
  struct stat st{};
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
    die(link + ": exists and is not a symbolic link; not replaced");
  // Made beside it and renamed over it, so an old link is replaced in one step.
  const std::string tmp = link + ".calvor-sim." + std::to_string(getpid());
  unlink(tmp.c_str());
  if (symlink(target.c_str(), tmp.c_str()) != 0) die(errnoText(link));
  if (rename(tmp.c_str(), link.c_str()) != 0) {
    const std::string err = errnoText(link);
    unlink(tmp.c_str());
    die(err);
  }
}

// Removes the link only while it is still ours: another run may have taken it over.
void removeLink(const std::string& link, const std::string& target) {
  if (link.empty()) return;
  char buf[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n >= 0 && std::string(buf, std::size_t(n)) == target) unlink(link.c_str());
}

void writePortsFile(const std::string& path, const std::string& portName, const std::string& device) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) die(errnoText(path));
  const std::string text = portName + "=" + device + "\r\n";
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) die(errnoText(path));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto parsed = ParseSimArgs(args, error);
  if (!parsed) {
    std::fprintf(stderr, "calvor-sim: %s\nTry calvor-sim --help.\n", error.c_str());
    return 2;
  }
  SimOptions o = *parsed;
  if (o.help) {
    std::fputs(SimUsage(), stdout);
    return 0;
  }
  if (!o.seedGiven) o.seed = std::random_device{}() ^ std::uint64_t(nowMs());

  // Signals are blocked except inside ppoll, so none is missed between the
  // check of the flag and the wait.
  sigset_t blocked, waitMask;
  sigemptyset(&blocked);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&blocked, s);
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Log log;
  log.open(o.log);
  LineSpec spec{B4800, 'E', 1};
  if (o.protocol == SimProtocol::ModbusRtu) spec = {speedOf(o.baud), o.parity, o.stopBits};
#if !CALVOR_SIM_MODBUS
  if (o.protocol == SimProtocol::ModbusRtu) {
    std::fprintf(stderr, "calvor-sim: --protocol modbus-rtu: this calvor-sim was built without libmodbus\n");
    return 2;
  }
#endif
  Line line = o.device.empty() ? openPty() : openDevice(o.device, spec);
  const std::string link = absolutePath(o.link);
  std::string linkTarget;  // what our link points at, so that only ours is removed
  if (!link.empty()) makeLink(link, linkTarget = line.path);
  if (!o.portsFile.empty()) writePortsFile(o.portsFile, o.portName, link.empty() ? absolutePath(line.path) : link);

  const bool pty = o.device.empty();
  OpenWatch opens;
  if (pty) opens.watch(line.path);

  std::printf("%s\n", line.path.c_str());
  std::fflush(stdout);
  log.line("start " + line.path + " seed=" + std::to_string(o.seed));

  std::unique_ptr<SimDevice> device;
#if CALVOR_SIM_MODBUS
  if (o.protocol == SimProtocol::ModbusRtu) device = std::make_unique<SimModbus>(o);
#endif
  if (!device) device = std::make_unique<SimController>(o);
  SimDevice& controller = *device;
  std::vector<std::uint8_t> outQueue;
  const std::int64_t exitAt = o.exitAfterSeconds > 0 ? nowMs() + std::int64_t(o.exitAfterSeconds * 1000) : -1;
  std::string stopReason;
  bool hangup = false;
  std::int64_t replugAt = -1;

  auto flushOut = [&] {
    while (!outQueue.empty()) {
      const ssize_t n = write(line.fd, outQueue.data(), outQueue.size());
      if (n > 0) {
        outQueue.erase(outQueue.begin(), outQueue.begin() + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // EAGAIN: nobody reads the other side yet; the rest waits for POLLOUT.
      // The program flushes its queue when it opens the port, so old bytes
      // are of no use to it: keep the queue bounded.
      if (outQueue.size() > 65536) outQueue.erase(outQueue.begin(), outQueue.end() - 4096);
      return;
    }
  };
  auto run = [&](const std::vector<SimAction>& actions) {
    for (const SimAction& a : actions) {
      if (hangup) break;
      if (a.kind == SimAction::Unplug) {
        // The new one first, so the kernel cannot hand out the old number
        // again; closing the old master hangs the program's side up.
        Line fresh = openPty();
        log.line(a.log + " " + fresh.path);
        if (line.keptFd >= 0) close(line.keptFd);
        close(line.fd);
        line = fresh;
        opens.watch(line.path);
        outQueue.clear();
        // The stable link goes with the device, as a by-id link does: left
        // pointing at the closed one, it would lead to whichever program
        // the kernel hands that number to next.
        removeLink(link, linkTarget);
        linkTarget.clear();
        if (o.replugAfterSeconds >= 0) replugAt = nowMs() + std::int64_t(o.replugAfterSeconds * 1000);
        continue;
      }
      log.line(a.log);
      if (a.kind == SimAction::Hangup) {
        hangup = true;
        break;
      }
      outQueue.insert(outQueue.end(), a.bytes.begin(), a.bytes.end());
      flushOut();
    }
  };

  // The last other holder of the pty's slave side closed it. `reopened`:
  // someone opened it meanwhile, so the simulator lets go of it again at
  // once, and that holder's last close hangs the master up in its turn (a
  // new pseudo-terminal has no such holder).
  auto freeLine = [&](bool reopened) {
    outQueue.clear();
    reopened = opens.opened() || reopened;
    if (takeBack(line)) {
      opens.opened();  // its own open
      if (reopened) {
        close(line.keptFd);
        line.keptFd = -1;
      }
    } else {
      Line fresh = openPty();
      close(line.fd);
      line = fresh;
      // The link follows unless it is away for an unplug.
      if (!linkTarget.empty()) makeLink(link, linkTarget = line.path);
      if (!o.portsFile.empty() && link.empty()) writePortsFile(o.portsFile, o.portName, absolutePath(line.path));
      opens.watch(line.path);
    }
    log.line("freed " + line.path);
  };

  while (!hangup) {
    if (g_signal) {
      stopReason = g_signal == SIGINT ? "SIGINT" : g_signal == SIGHUP ? "SIGHUP" : "SIGTERM";
      break;
    }
    std::int64_t now = nowMs();
    if (exitAt >= 0 && now >= exitAt) {
      stopReason = "exit-after-seconds";
      break;
    }
    if (replugAt >= 0 && now >= replugAt) {
      makeLink(link, linkTarget = line.path);
      log.line("replug " + link + " " + line.path);
      replugAt = -1;
    }
    std::int64_t wakeAt = exitAt;
    if (auto d = controller.nextDeadline()) wakeAt = wakeAt < 0 ? *d : std::min(wakeAt, *d);
    if (replugAt >= 0) wakeAt = wakeAt < 0 ? replugAt : std::min(wakeAt, replugAt);
    timespec ts{};
    timespec* timeout = nullptr;
    if (wakeAt >= 0) {
      const std::int64_t wait = std::max<std::int64_t>(0, wakeAt - now);
      ts.tv_sec = time_t(wait / 1000);
      ts.tv_nsec = long(wait % 1000) * 1000000;
      timeout = &ts;
    }
    // The opens are looked at whenever they come: while the simulator holds
    // the slave side, to let go; while others do, so that an open seen with
    // a hang-up is one that came after it.
    const bool watching = pty && line.keptFd >= 0 && opens.fd() >= 0;
    pollfd fds[2] = {{line.fd, short(POLLIN | (outQueue.empty() ? 0 : POLLOUT)), 0}, {opens.fd(), POLLIN, 0}};
    const int r = ppoll(fds, pty && opens.fd() >= 0 ? 2 : 1, timeout, &waitMask);
    if (r < 0) {
      if (errno == EINTR) continue;
      die(errnoText("ppoll"));
    }
    pollfd& pfd = fds[0];
    now = nowMs();
    const bool opened = (fds[1].revents & POLLIN) && opens.opened();
    if (watching && opened) {
      // Someone else holds it now: let go, so that their last close hangs
      // the master up. One that has closed again already shows it at once.
      close(line.keptFd);
      line.keptFd = -1;
      pollfd again{line.fd, 0, 0};
      if (poll(&again, 1, 0) > 0) pfd.revents |= again.revents;
    }
    // On a pty the master hangs up when no one holds the slave side.
    const bool holdersGone = pty && line.keptFd < 0;
    if (pfd.revents & POLLIN) {
      std::uint8_t buf[512];
      const ssize_t n = read(line.fd, buf, sizeof buf);
      if (n > 0) {
        run(controller.receive(now, buf, std::size_t(n)));
      } else if (holdersGone && n < 0 && errno == EIO) {
        freeLine(opened);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        stopReason = "device-error";
        break;
      }
    } else if (holdersGone && (pfd.revents & POLLHUP)) {
      freeLine(opened);
    } else if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      stopReason = "device-error";
      break;
    }
    if (pfd.revents & POLLOUT) flushOut();
    run(controller.expire(now));
  }

  if (hangup) stopReason = "hangup";
  // Closing the master makes the pty vanish: the program's reads then fail.
  if (line.keptFd >= 0) close(line.keptFd);
  close(line.fd);
  removeLink(link, linkTarget);
  log.line("stop " + stopReason);
  return stopReason == "device-error" ? 1 : 0;
}
