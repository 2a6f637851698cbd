#pragma once
// Counts every call into a serial layer it passes on to, so a test can show
// how often the program touches the port (once a tick, never in a loop)
// without measuring time.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "base/comm.h"

class CountingComm : public CommDriver {
 public:
  explicit CountingComm(CommDriver& real) : real_(real) {}
  int opens = 0;     // successful ones
  QStringList openAttempts;  // every port name asked for
  int reads = 0;
  qint64 bytesRead = 0;  // moved by the reads
  int errorChecks = 0;
  int closes = 0;
  std::vector<QByteArray> writes;

  std::int16_t OpenComm(const QString& name, int in, int out) override {
    openAttempts << name;
    const std::int16_t id = real_.OpenComm(name, in, out);
    if (id >= 0) ++opens;
    return id;
  }
  std::int16_t ReopenComm(const QString& name, QString& runDevice, int in, int out, bool& stayed) override {
    openAttempts << name;
    const std::int16_t id = real_.ReopenComm(name, runDevice, in, out, stayed);
    if (id >= 0) ++opens;
    return id;
  }
  int SetCommState(const LineSettings& s) override { return real_.SetCommState(s); }
  int ReadComm(std::int16_t id, std::uint8_t* b, int max) override {
    ++reads;
    const int n = real_.ReadComm(id, b, max);
    if (n > 0) bytesRead += n;
    return n;
  }
  int GetCommError(std::int16_t id) override {
    ++errorChecks;
    return real_.GetCommError(id);
  }
  int WriteComm(std::int16_t id, const std::uint8_t* b, int len) override {
    writes.emplace_back(reinterpret_cast<const char*>(b), len);
    return real_.WriteComm(id, b, len);
  }
  int CloseComm(std::int16_t id) override {
    ++closes;
    return real_.CloseComm(id);
  }
  QString DeviceName(std::int16_t id) const override { return real_.DeviceName(id); }
  QString DevicePath(std::int16_t id) const override { return real_.DevicePath(id); }

 private:
  CommDriver& real_;
};
