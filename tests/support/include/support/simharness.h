#pragma once
// Runs calvor-sim for tests: the binary named by $CALVOR_SIM (the test main
// sets it to the simulator this build made), its device path from the first line of
// its output, and its event log.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QByteArray>
#include <optional>
#include <vector>

class SimProcess {
 public:
  SimProcess() = default;
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess();

  // $CALVOR_SIM.
  static QString program();

  // Starts the simulator in workDir with `--log <workDir>/sim.log` added and
  // waits (up to 10 s) for the device path. False with errorString() set
  // when the binary is missing, fails or says nothing. `unprivileged`: as
  // the user nobody when this is root (workDir must let nobody write).
  bool start(const QStringList& args, const QString& workDir, bool unprivileged = false);
  QString devicePath() const { return devicePath_; }
  QString logPath() const { return logPath_; }
  // The log's lines so far, without line ends.
  QStringList logLines() const;
  // Waits until some log line contains `text`; false after timeoutMs.
  bool waitForLog(const QString& text, int timeoutMs = 5000) const;
  // Waits for the simulator to end by itself (--hangup-after, --exit-after-seconds).
  bool waitForExit(int timeoutMs = 5000);
  int exitCode() const;
  bool running() const;
  // SIGTERM, then SIGKILL if it does not end within 3 s.
  void stop();
  QString errorString() const { return error_; }

 private:
  QProcess process_;
  QString devicePath_;
  QString logPath_;
  QString error_;
};

// One log line, taken apart.
struct SimEvent {
  qint64 ms = 0;
  int poll = -1;      // -1 for events of no poll (setpoint, empty-frame, ...)
  QString kind;       // reply, bad-checksum, zero, nan, split, split-rest, surplus,
                      // silent, hangup, unplug, replug, freed, setpoint, empty-frame,
                      // skip, start, stop
  float value = 0;    // the reading (from its bits) or the set point; 0 when none
  bool hasValue = false;
  QString detail;     // setpoint: echo/refuse/silent; surplus: the count; start: device;
                      // unplug: the new device; replug: the link; freed: the device
  QByteArray sent;    // the bytes sent (tx=), empty when none
};

std::optional<SimEvent> ParseSimLogLine(const QString& line);
std::vector<SimEvent> ParseSimLog(const QStringList& lines);

// The values of the good replies, in order.
std::vector<float> SimRepliedValues(const QStringList& logLines);

// What the program's sampling reads make of the sent bytes, one entry per
// read: the program reads at most 10 bytes just before it sends each next
// poll request, so a read happens ahead of every poll after the first and,
// with finalRead, once more after the last. An entry is the reading a valid
// MeasurementReply gave, or 0 for an invalid read. An unplug loses what the
// old device held, and the first request after it goes out on a port opened
// anew, with no read before it.
std::vector<float> SimExpectedReadings(const QStringList& logLines, bool finalRead = true);
