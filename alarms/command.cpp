/*
 * Runs the configured command for alarm changes, one slot per alarm kind. alarmChanged() starts a
 * job if the slot's process pointer is null and queues it otherwise; start() sets up the process
 * and its signals, and each of its ends (failed start, time limit, crash, exit) leads to done(),
 * which frees the slot, notes the run and starts the next waiting job. This depends on a running
 * event loop, as nothing here waits except the destructor.
 */
#include "alarms/command.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include "records/runlog.h"

namespace alarms {

namespace {

QString number(const std::optional<double>& v) {
  return v ? QString::fromLatin1(records::doubleText(*v)) : QString();
}

QString firstLine(const QByteArray& output) {
  QByteArray line = output.left(output.indexOf('\n') < 0 ? output.size() : output.indexOf('\n'));
  if (line.endsWith('\r')) line.chop(1);
  return QString::fromUtf8(line).trimmed();
}

}  // namespace

AlarmCommand::AlarmCommand(CommandSetup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {}

AlarmCommand::~AlarmCommand() {
  // The program ends: what still runs is stopped, not left behind.
  for (Slot& s : slots_)
    if (s.process) {
      // Disconnected first, or the kill would lead to done(), which could start a waiting job
      // during destruction.
      s.process->disconnect(this);
      s.process->kill();
      s.process->waitForFinished(1000);
    }
}

void AlarmCommand::setCommand(const QString& command) {
  if (command == command_) return;
  command_ = command;
  reported_ = false;
}

int AlarmCommand::running() const {
  int n = 0;
  for (const Slot& s : slots_) n += s.process ? 1 : 0;
  return n;
}

int AlarmCommand::waiting() const {
  int n = 0;
  for (const Slot& s : slots_) n += int(s.queue.size());
  return n;
}

void AlarmCommand::alarmChanged(const records::AlarmEntry& entry, const AlarmStatus& status) {
  if (command_.isEmpty()) return;
  Slot& slot = slots_[std::size_t(entry.alarm)];
  // The time is taken now, so a job that waits still reports when its alarm changed, not when it
  // ran.
  Job job{entry, status, setup_.clock.localMs()};
  if (!slot.process) {
    start(slot, std::move(job));
    return;
  }
  // Collapsed to the latest state; a clear waiting stays.
  const auto isClear = [](const Job& j) { return j.entry.change == records::AlarmChange::Cleared; };
  // At most two jobs wait, a clear and one later change. With a command running, acknowledged then
  // cleared leaves the clear; a raise goes behind it, and its acknowledgement replaces the raise.
  // A second clear takes the place of the first.
  if (!slot.queue.empty() && !isClear(slot.queue.back())) slot.queue.pop_back();
  if (!slot.queue.empty() && isClear(slot.queue.back()) && isClear(job))
    slot.queue.back() = std::move(job);
  else
    slot.queue.push_back(std::move(job));
}

void AlarmCommand::start(Slot& slot, Job job) {
  QStringList words = QProcess::splitCommand(command_);
  if (words.isEmpty()) return;
  slot.job = std::move(job);
  slot.killed = false;
  slot.output.clear();
  auto* p = new QProcess(this);
  slot.process = p;
  p->setProgram(words.takeFirst());
  p->setArguments(words);
  p->setProcessChannelMode(QProcess::MergedChannels);
  p->setStandardInputFile(QProcess::nullDevice());
  const records::AlarmEntry& e = slot.job.entry;
  const auto [recorder, dataFile] = setup_.recorderAndDataFile ? setup_.recorderAndDataFile() : std::pair<QString, QString>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CALVOR_ALARM"), QLatin1String(records::alarmToken(e.alarm)));
  env.insert(QStringLiteral("CALVOR_ALARM_STATE"), QLatin1String(records::changeToken(e.change)));
  // Taken from the status, as the entry of a clear or an acknowledgement has no value or limit.
  env.insert(QStringLiteral("CALVOR_ALARM_VALUE"), number(slot.job.status.value));
  env.insert(QStringLiteral("CALVOR_ALARM_LIMIT"), number(slot.job.status.limit));
  env.insert(QStringLiteral("CALVOR_ALARM_WORST"), number(slot.job.status.worst));
  env.insert(QStringLiteral("CALVOR_ALARM_BY"), e.by);
  const qint64 at = slot.job.localMs;
  const QDateTime when(dateOf(at), QTime::fromMSecsSinceStartOfDay(int(msOfDay(at))), Qt::LocalTime);
  env.insert(QStringLiteral("CALVOR_ALARM_TIME"), QString::fromLatin1(records::Stamp::fromDateTime(when).text()));
  env.insert(QStringLiteral("CALVOR_RECORDER"), recorder);
  env.insert(QStringLiteral("CALVOR_DATA_FILE"), dataFile);
  p->setProcessEnvironment(env);

  connect(p, &QProcess::readyRead, this, [this, &slot] {
    // Read even when the buffer is full, so the process's output does not pile up unread; beyond
    // kMaxOutput it is thrown away.
    const QByteArray more = slot.process->readAll();
    if (slot.output.size() < kMaxOutput) slot.output += more.left(kMaxOutput - slot.output.size());
  });
  connect(p, &QProcess::errorOccurred, this, [this, &slot](QProcess::ProcessError error) {
    // A process that failed to start never emits finished(), so it must end here; a crash does,
    // and is left to the handler below.
    if (error == QProcess::FailedToStart)
      done(slot, std::nullopt, QStringLiteral("not started: ") + slot.process->errorString(), true);
  });
  connect(p, &QProcess::finished, this, [this, &slot](int code, QProcess::ExitStatus status) {
    slot.output += slot.process->readAll().left(qMax(0, kMaxOutput - int(slot.output.size())));
    // Asked first, as a killed process also reports CrashExit.
    if (slot.killed)
      done(slot, std::nullopt, QStringLiteral("killed after %1 s").arg(limitMs_ / 1000.0), true);
    else if (status == QProcess::CrashExit)
      done(slot, std::nullopt, QStringLiteral("ended by a signal"), true);
    else
      done(slot, code, QStringLiteral("exit status %1").arg(code), code != 0);
  });
  slot.timer = new QTimer(p);
  slot.timer->setSingleShot(true);
  connect(slot.timer, &QTimer::timeout, p, [&slot] {
    slot.killed = true;
    slot.process->kill();
  });
  slot.timer->start(int(limitMs_));
  // Last, since a failed start may be reported from inside this call, and done() then clears
  // slot.timer.
  p->start();
}

void AlarmCommand::done(Slot& slot, std::optional<int> exitCode, const QString& outcome, bool failed) {
  // The slot is emptied before anything else so that start() can refill it below; deleteLater()
  // because this runs inside a signal of the process.
  QProcess* p = std::exchange(slot.process, nullptr);
  slot.timer = nullptr;
  p->disconnect(this);
  p->deleteLater();
  const records::AlarmCommandRan ran{slot.job.entry.alarm, slot.job.entry.change, exitCode, outcome,
                                     firstLine(slot.output)};
  if (setup_.note) setup_.note(ran);
  if (failed && !reported_) {
    reported_ = true;
    setup_.op.reportError(QStringLiteral("The alarm command %1 failed: %2. Further failures are only noted in the log.")
                              .arg(command_, outcome));
  }
  if (!slot.queue.empty()) {
    Job next = std::move(slot.queue.front());
    slot.queue.pop_front();
    start(slot, std::move(next));
  }
  emit finished();
}

}  // namespace alarms
