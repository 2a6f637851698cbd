/*
 * Plays a Modbus device on the master side of a pseudo-terminal that the program under test opens
 * through the symbolic link link_. Bytes read from the master gather in in_: request() cuts whole
 * requests off its front, pending() counts them in place and forget() drops them. serve() chains
 * one request, the slave's answer to it and the write back. replug() puts a new pty behind the
 * same link.
 */
#include "support/modbuspeer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <stdexcept>

#include "support/eventwait.h"

ModbusPeer::ModbusPeer(const QString& linkPath, int slave, int first, int count)
    : link_(linkPath), slave_(std::make_unique<ModbusSlave>(slave, first, count)) {
  open();
}

ModbusPeer::~ModbusPeer() {
  if (kept_ >= 0) ::close(kept_);
  if (master_ >= 0) ::close(master_);
  QFile::remove(link_);
}

void ModbusPeer::open() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
  char name[256];
  if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pty name");
  // Held open, so that each close by the program does not hang the pty up.
  kept_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  ::tcgetattr(kept_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(kept_, TCSANOW, &t);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Built under a second name and renamed over link_, so that during a replug the path goes from
  // the old pty to the new one with no moment at which it is missing.
  const QString tmp = link_ + QStringLiteral(".new");
  QFile::remove(tmp);
  if (!QFile::link(QString::fromLocal8Bit(name), tmp) || ::rename(QFile::encodeName(tmp), QFile::encodeName(link_)) != 0)
    throw std::runtime_error("no link to the pty");
  // Half a request from the old pty must not be joined to bytes from the new one.
  in_.clear();
}

void ModbusPeer::replug() {
  const int oldMaster = master_, oldKept = kept_;
  open();  // the new one first, so the old number is not handed out again
  ::close(oldKept);
  ::close(oldMaster);
}

bool ModbusPeer::readSome(int timeoutMs) {
  std::uint8_t buf[512];
  const ssize_t n = ::read(master_, buf, sizeof buf);
  if (n > 0) {
    in_.insert(in_.end(), buf, buf + n);
    return true;
  }
  // A timeout of 0, as pending() and forget() pass it, returns at once when nothing is there.
  if (timeoutMs > 0) runFor(std::min(timeoutMs, 5));
  return false;
}

Bytes ModbusPeer::request(int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    const int length = RequestLength(in_.data(), in_.size());
    // A negative length drops one byte and tries again from the next; 0, or a length beyond the
    // bytes held, waits for more.
    if (length < 0) {
      in_.erase(in_.begin());
      continue;
    }
    if (length > 0 && in_.size() >= std::size_t(length)) {
      Bytes r(in_.begin(), in_.begin() + length);
      in_.erase(in_.begin(), in_.begin() + length);
      return r;
    }
    // Checked after the parse, so a request already in in_ is returned even with a timeout of 0.
    if (deadline.hasExpired()) return {};
    readSome(int(std::max<qint64>(1, deadline.remainingTime())));
  }
}

int ModbusPeer::pending() {
  while (readSome(0)) {
  }
  int n = 0;
  std::size_t at = 0;
  // With two 8-byte requests and 4 bytes of a third, at goes 0, 8, 16 and the count is 2.
  while (at < in_.size()) {
    const int length = RequestLength(in_.data() + at, in_.size() - at);
    if (length <= 0 || at + std::size_t(length) > in_.size()) break;
    at += std::size_t(length);
    ++n;
  }
  return n;
}

void ModbusPeer::forget() {
  while (readSome(0)) {
  }
  in_.clear();
}

void ModbusPeer::send(const Bytes& bytes) {
  if (bytes.empty()) return;
  if (::write(master_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) throw std::runtime_error("pty write");
}

Bytes ModbusPeer::serve(int timeoutMs) {
  const Bytes r = request(timeoutMs);
  if (r.empty()) return {};
  const ModbusSlave::Answer a = slave_->answer(r);
  send(a.bytes);
  return a.bytes;
}

termios ModbusPeer::line() const {
  // On a pty master the terminal calls reach the slave side's settings.
  termios t{};
  ::tcgetattr(master_, &t);
  return t;
}
