#pragma once
// A serial port whose input is scripted chunk by chunk and whose output is
// recorded. Bytes pushed with arrive() queue up like a driver's input queue.
// A device can be made to vanish (lost) and to stay away (missing).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "base/comm.h"

class FakeComm : public CommDriver {
 public:
  QStringList opened;             // every port name asked for
  QStringList busy;               // names that fail to open
  std::vector<QByteArray> writes;  // every write, in order
  QByteArray input;               // the input queue
  int pendingError = 0;           // next read returns this negative count
  int closeCount = 0;
  int openCount = 0;
  std::int16_t nextId = 0;
  bool isOpen = false;
  LineSettings lastSettings;
  int settingsCount = 0;
  int reads = 0;
  int lost = 0;          // kCommLost... bits of the open port: reads fail, GetCommError says so
  bool missing = false;  // opens fail: the device is not there
  QString device = QStringLiteral("/dev/ttyUSB0");

  void arrive(const QByteArray& bytes) { input += bytes; }

  std::int16_t OpenComm(const QString& name, int, int) override {
    opened << name;
    if (missing) return -1;
    if (busy.contains(name) || isOpen) return -2;
    ++openCount;
    isOpen = true;
    return nextId;
  }
  int SetCommState(const LineSettings& s) override {
    lastSettings = s;
    ++settingsCount;
    return 0;
  }
  int ReadComm(std::int16_t, std::uint8_t* buf, int max) override {
    ++reads;
    if (lost) return -1;
    if (pendingError < 0) {
      const int e = pendingError;
      pendingError = 0;
      return e;
    }
    const int n = std::min<int>(max, int(input.size()));
    std::copy(input.begin(), input.begin() + n, buf);
    input.remove(0, n);
    return n;
  }
  int GetCommError(std::int16_t) override { return lost; }
  int WriteComm(std::int16_t, const std::uint8_t* b, int len) override {
    writes.emplace_back(reinterpret_cast<const char*>(b), len);
    return len;
  }
  int CloseComm(std::int16_t) override {
    ++closeCount;
    isOpen = false;
    lost = 0;
    return 0;
  }
  QString DeviceName(std::int16_t) const override { return isOpen ? device : QString(); }
  QString DevicePath(std::int16_t id) const override { return DeviceName(id); }
};
