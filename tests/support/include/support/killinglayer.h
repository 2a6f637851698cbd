#pragma once
// A power cut at a named moment of the writes a run makes: every file goes
// back to what its last flush made durable, and the process is killed on
// the spot. The moments, counted once armed:
//   data    before the n-th write of a data line
//   entry   after a data line went in, before the log write with its entry
//   seal    in the n-th log write that carries a seal: the lines before the
//           seal reach the file, the seal does not
//   sealed  once the flush after the n-th log write with a seal returned
// "seal:2" names the moment and n; "seal:2:kill" kills the process alone
// there, and what it wrote stays. The fault tests' driver takes it from
// CALVOR_TEST_KILL_AT. The data file is the file named *.dat, its log *.dat.log.
#include <signal.h>
#include <unistd.h>

#include <QByteArray>
#include <atomic>
#include <mutex>
#include <optional>

#include "support/faultyfiles.h"

class KillingLayer : public FaultyFiles {
 public:
  enum class Moment { Data, Entry, Seal, Sealed };

  // "data:3" and the like; none when the text names no moment.
  static std::optional<KillingLayer::Moment> momentOf(const QByteArray& text, int& n) {
    const QList<QByteArray> f = text.split(':');
    bool ok = false;
    n = f.value(1, "1").toInt(&ok);
    if (!ok || n < 1 || f.size() > 3 || (f.size() == 3 && f[2] != "kill")) return std::nullopt;
    const QByteArray m = f.value(0);
    if (m == "data") return Moment::Data;
    if (m == "entry") return Moment::Entry;
    if (m == "seal") return Moment::Seal;
    if (m == "sealed") return Moment::Sealed;
    return std::nullopt;
  }

  // Whether the text's moment cuts the power too.
  static bool cutsThePower(const QByteArray& text) { return !text.endsWith(":kill"); }

  KillingLayer(Moment m, int n, bool powerCut = true) : moment_(m), n_(n), powerCut_(powerCut) {}
  void arm() { armed_ = true; }

  ssize_t write(int fd, const char* data, std::size_t size) override {
    const QByteArray path = pathOf(fd);
    const QByteArrayView bytes(data, qsizetype(size));
    if (armed_ && path.endsWith(".log")) {
      const qsizetype seal = sealLineAt(bytes);
      std::lock_guard lock(m_);
      if (moment_ == Moment::Entry && dataWritten_ && bytes.contains(QByteArrayView(" record ")) && ++seen_ == n_) cut();
      if (seal >= 0 && moment_ == Moment::Seal && ++seen_ == n_) {
        // The lines before the seal reached the disk; the seal did not.
        if (FaultyFiles::write(fd, data, std::size_t(seal)) == ssize_t(seal)) FaultyFiles::sync(fd);
        cut();
      }
      if (seal >= 0 && moment_ == Moment::Sealed && ++seen_ == n_) killAtSync_ = path;
    } else if (armed_ && path.endsWith(".dat")) {
      std::lock_guard lock(m_);
      if (moment_ == Moment::Data && ++seen_ == n_) cut();
      dataWritten_ = true;
    }
    return FaultyFiles::write(fd, data, size);
  }
  int sync(int fd) override {
    const int r = FaultyFiles::sync(fd);
    std::lock_guard lock(m_);
    if (r == 0 && !killAtSync_.isEmpty() && pathOf(fd) == killAtSync_) cut();
    return r;
  }

 private:
  // Where the first seal line of a write begins, or -1.
  static qsizetype sealLineAt(QByteArrayView bytes) {
    for (qsizetype from = 0; from < bytes.size();) {
      const qsizetype lf = bytes.indexOf('\n', from);
      const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
      const QByteArrayView line = bytes.sliced(from, end - from);
      const qsizetype space = line.indexOf(' ');
      if (space >= 0 && line.sliced(space).startsWith(QByteArrayView(" seal "))) return from;
      from = end;
    }
    return -1;
  }
  [[noreturn]] void cut() {
    if (powerCut_) powerCut();
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
  }

  const Moment moment_;
  const int n_;
  const bool powerCut_;
  std::atomic<bool> armed_{false};
  std::mutex m_;
  int seen_ = 0;
  bool dataWritten_ = false;
  QByteArray killAtSync_;  // the log whose next flush is the moment
};
