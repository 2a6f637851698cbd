#pragma once
// A real libmodbus slave on a pseudo-terminal, for the program's Modbus RTU
// against an independent other end: the program opens device() (a link to
// the pty's slave side, which can be pointed at a new pty to play an
// unplug), the test reads what the program sent on the master side and
// answers with what libmodbus built, as it is or damaged.
#include <termios.h>

#include <QString>
#include <memory>
#include <vector>

#include "tools/modbusslave.h"

class ModbusPeer {
 public:
  // The slave `slave` with registers [first, first + count) in both tables;
  // device() is the link `linkPath` to the pty.
  ModbusPeer(const QString& linkPath, int slave, int first, int count);
  ~ModbusPeer();
  ModbusPeer(const ModbusPeer&) = delete;
  ModbusPeer& operator=(const ModbusPeer&) = delete;

  const QString& device() const { return link_; }
  ModbusSlave& slave() { return *slave_; }

  // The next whole request the program sent, waiting up to `timeoutMs`
  // (while the event loop runs, so the program's timers may fire); empty
  // when none came.
  Bytes request(int timeoutMs = 2000);
  // Requests waiting, without waiting.
  int pending();
  // Drops what the program sent so far (the request of a run that stopped).
  void forget();
  // Sends `bytes` to the program (they reach its side a moment later).
  void send(const Bytes& bytes);
  // The next request answered by libmodbus; its reply (empty: none came).
  Bytes serve(int timeoutMs = 2000);
  // The line the program set, as its side of the pty holds it.
  termios line() const;
  // The pty goes (the program sees a hang-up) and a new one comes up behind
  // the same link.
  void replug();

 private:
  void open();
  bool readSome(int timeoutMs);
  QString link_;
  std::unique_ptr<ModbusSlave> slave_;
  int master_ = -1, kept_ = -1;
  Bytes in_;
};

// The request's register address and count, for checks.
inline int addressOf(const Bytes& r) { return r.size() >= 4 ? r[2] << 8 | r[3] : -1; }
