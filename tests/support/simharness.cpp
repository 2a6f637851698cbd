/*
 * Runs the simulator as a child process and turns its log into values a test can compare with what
 * the program read. start() takes the device path from the child's first output line and points it
 * at a log file; logLines() rereads that file on each call, and waitForLog() polls it. The parsing
 * functions work on those lines alone, without the process: ParseSimLogLine() makes one event, and
 * SimExpectedReadings() replays the events against a model of the port's input queue.
 */
#include "support/simharness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <bit>
#include <deque>

#include "controller/codec.h"
#include "support/unprivileged.h"

SimProcess::~SimProcess() { stop(); }

QString SimProcess::program() { return qEnvironmentVariable("CALVOR_SIM"); }

// Each false return leaves its reason in error_. With unprivileged set, workDir is used only to
// place the log, so the user the child runs as must be able to write there.
bool SimProcess::start(const QStringList& args, const QString& workDir, bool unprivileged) {
  const QString program = SimProcess::program();
  if (program.isEmpty()) {
    error_ = QStringLiteral("CALVOR_SIM is not set");
    return false;
  }
  logPath_ = QDir(workDir).filePath(QStringLiteral("sim.log"));
  const QStringList all = QStringList(args) << QStringLiteral("--log") << logPath_;
  if (unprivileged) {
    if (!setUpUnprivileged(process_, program, all)) {
      error_ = QStringLiteral("calvor-sim cannot be run as nobody here (no setpriv)");
      return false;
    }
  } else {
    process_.setWorkingDirectory(workDir);
    process_.setProgram(program);
    process_.setArguments(all);
  }
  // Standard output carries the device path and standard error the reason for a failed start, so
  // the two must not be mixed.
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  process_.start();
  if (!process_.waitForStarted(10000)) {
    error_ = program + QStringLiteral(": ") + process_.errorString();
    return false;
  }
  const QDeadlineTimer deadline(10000);
  // Waits for a whole line, as a part of one would give a cut-off path. A child that has exited
  // ends the wait early, but a line it left behind still counts.
  while (!process_.canReadLine()) {
    if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) break;
    process_.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
  }
  if (!process_.canReadLine()) {
    error_ = QStringLiteral("calvor-sim gave no device path: ") +
             QString::fromLocal8Bit(process_.readAllStandardError()).trimmed();
    stop();
    return false;
  }
  devicePath_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
  return true;
}

QStringList SimProcess::logLines() const {
  QFile f(logPath_);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList lines;
  // Only whole lines: the simulator may be writing the last one right now.
  const QByteArray data = f.readAll();
  const qsizetype end = data.lastIndexOf('\n');
  if (end < 0) return {};
  for (const QByteArray& l : data.left(end).split('\n')) lines << QString::fromUtf8(l);
  return lines;
}

bool SimProcess::waitForLog(const QString& text, int timeoutMs) const {
  const QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    for (const QString& l : logLines())
      if (l.contains(text)) return true;
    if (deadline.hasExpired()) return false;
    QThread::msleep(10);
  }
}

bool SimProcess::waitForExit(int timeoutMs) {
  // waitForFinished() returns false for a process that has already ended, so that case is answered
  // first.
  if (process_.state() == QProcess::NotRunning) return true;
  return process_.waitForFinished(timeoutMs);
}

// A crash or kill gives -1, apart from the codes the simulator exits with itself.
int SimProcess::exitCode() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }

bool SimProcess::running() const { return process_.state() != QProcess::NotRunning; }

void SimProcess::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  // SIGTERM first, so that the simulator can log its stop and remove its link; it is killed only
  // after 3 seconds.
  process_.terminate();
  if (!process_.waitForFinished(3000)) {
    process_.kill();
    process_.waitForFinished(3000);
  }
}

// Reads "MS [poll N] KIND fields...". For example, "1500 poll 3 reply 20.5 41a40000 tx=060b" gives
// ms 1500, poll 3, kind reply, value 20.5 and two sent bytes. A line without a leading number or a
// kind gives none.
std::optional<SimEvent> ParseSimLogLine(const QString& line) {
  const QStringList f = line.split(u' ', Qt::SkipEmptyParts);
  if (f.size() < 2) return std::nullopt;
  SimEvent e;
  bool ok = false;
  e.ms = f[0].toLongLong(&ok);
  if (!ok) return std::nullopt;
  int i = 1;
  if (f[i] == u"poll") {
    if (f.size() < 4) return std::nullopt;
    e.poll = f[2].toInt(&ok);
    if (!ok) return std::nullopt;
    i = 3;
  }
  e.kind = f[i++];
  for (; i < f.size(); ++i) {
    const QString& x = f[i];
    if (x.startsWith(u"tx=")) {
      e.sent = QByteArray::fromHex(x.mid(3).toLatin1());
    } else if (x.startsWith(u"rx=")) {
      // Received bytes; nothing was sent.
    } else if (e.kind == u"setpoint" && !e.hasValue) {
      e.value = x.toFloat(&ok);
      e.hasValue = ok;
    } else if (e.poll >= 0 && e.kind != u"surplus" && i + 1 < f.size() && !e.hasValue &&
               f[i + 1].size() == 8 && !f[i + 1].startsWith(u"tx=")) {
      // VALUE BITS: the bits are exact, the printed value is for people.
      const uint bits = f[i + 1].toUInt(&ok, 16);
      if (!ok) return std::nullopt;
      e.value = std::bit_cast<float>(quint32(bits));
      e.hasValue = true;
      // Steps over BITS, which would otherwise be taken as the detail.
      ++i;
    } else if (e.detail.isEmpty()) {
      e.detail = x;
    }
  }
  return e;
}

std::vector<SimEvent> ParseSimLog(const QStringList& lines) {
  std::vector<SimEvent> events;
  for (const QString& l : lines)
    if (auto e = ParseSimLogLine(l)) events.push_back(*e);
  return events;
}

std::vector<float> SimRepliedValues(const QStringList& logLines) {
  std::vector<float> values;
  for (const SimEvent& e : ParseSimLog(logLines))
    if (e.kind == u"reply" && e.hasValue) values.push_back(e.value);
  return values;
}

// Predicts the program's readings, one read of at most kReadSize bytes before each new poll. Bytes
// left over move into the next read: with 10 bytes a read, 12 queued bytes leave 2 in front of the
// next reply.
std::vector<float> SimExpectedReadings(const QStringList& logLines, bool finalRead) {
  std::vector<float> readings;
  std::deque<std::uint8_t> queue;
  int lastPoll = 0;
  bool gone = false;
  bool reopened = false;  // unplugged: the next request goes out on a port opened anew
  auto read = [&] {
    std::uint8_t buf[controller::kReadSize];
    int n = 0;
    while (n < controller::kReadSize && !queue.empty()) buf[n++] = queue.front(), queue.pop_front();
    const controller::MeasurementCheck c = gone ? controller::MeasurementCheck{} : controller::CheckMeasurementReply(buf, n);
    // A failed check still adds a 0, which keeps the readings in step with the polls.
    readings.push_back(c.valid ? c.value : 0.0f);
  };
  for (const SimEvent& e : ParseSimLog(logLines)) {
    // Several events may share a poll number; only the first of them triggers the read. It comes
    // before this poll's own bytes are queued, so they count for the next reading.
    if (e.poll > lastPoll) {
      // The program's port was opened (and flushed) before its first
      // request, and opened anew before its first one after an unplug.
      if (lastPoll == 0 || reopened) queue.clear();
      else read();
      reopened = false;
      lastPoll = e.poll;
    }
    if (e.kind == u"hangup") gone = true;
    // What the old device still held is lost with it; a device freed by its
    // last holder is flushed, and the next request comes on a port opened anew.
    if (e.kind == u"unplug" || e.kind == u"freed") queue.clear(), reopened = true;
    if (lastPoll > 0) queue.insert(queue.end(), e.sent.begin(), e.sent.end());
  }
  // The last poll's answer has no later poll to trigger its read. After an unplug or a freed line
  // there is none to add, as the reopening would flush the queue.
  if (finalRead && lastPoll > 0 && !reopened) read();
  return readings;
}
