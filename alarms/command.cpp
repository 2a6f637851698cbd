/*
 * Runs the configured command for alarm changes, one at a time per alarm, with the change
 * described in environment variables. A change that arrives while its alarm's command runs waits
 * in the slot's queue, and the end of that run starts the next. The slot is free as soon as the
 * command itself ends, while its process group is counted until it is gone. Outcomes go to the
 * note callback; the operator is told of failures more sparingly.
 */
#include "alarms/command.h"

#include <QProcess>
#include <QProcessEnvironment>

#include "alarms/groupprocess.h"

#include "records/runlog.h"

namespace alarms {

namespace {

// A missing number gives an empty text, so its variable is still set, only empty.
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
  for (GroupProcess* p : findChildren<GroupProcess*>(Qt::FindDirectChildrenOnly)) {
    // Disconnected first, so that no late signal reaches done() and starts a waiting job during
    // destruction. Deleting the process kills its whole group.
    p->disconnect(this);
    delete p;
  }
}

void AlarmCommand::setCommand(const QString& command) {
  // Setting the same text again keeps the failures already reported as reported. Jobs still
  // waiting run with the new command, since start() reads it only then.
  if (command == command_) return;
  command_ = command;
  reported_ = false;
  cannotStartKey_.clear();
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
  Job job{entry, status, setup_.clock.localMs()};
  if (!slot.process) {
    // A job that did not start sends no signal later, so finished() is emitted here.
    if (!start(slot, std::move(job))) emit finished();
    return;
  }
  // Collapsed to the latest state; a clear waiting stays.
  const auto isClear = [](const Job& j) { return j.entry.change == records::AlarmChange::Cleared; };
  // At most two jobs wait, a clear and one later change. With a raise running, a clear, a raise
  // and an acknowledgement leave the clear and the acknowledgement; a further clear drops the
  // latter and replaces the older clear.
  if (!slot.queue.empty() && !isClear(slot.queue.back())) slot.queue.pop_back();
  if (!slot.queue.empty() && isClear(slot.queue.back()) && isClear(job))
    slot.queue.back() = std::move(job);
  else
    slot.queue.push_back(std::move(job));
}

QStringList AlarmCommand::environment(const Job& job) const {
  const records::AlarmEntry& e = job.entry;
  const auto [recorder, dataFile] = setup_.recorderAndDataFile ? setup_.recorderAndDataFile() : std::pair<QString, QString>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CALVOR_ALARM"), QLatin1String(records::alarmToken(e.alarm)));
  env.insert(QStringLiteral("CALVOR_ALARM_STATE"), QLatin1String(records::changeToken(e.change)));
  // Taken from the status, not the entry: the entry of a clear has no value or limit, while the
  // status still holds those of the raise.
  env.insert(QStringLiteral("CALVOR_ALARM_VALUE"), number(job.status.value));
  env.insert(QStringLiteral("CALVOR_ALARM_LIMIT"), number(job.status.limit));
  env.insert(QStringLiteral("CALVOR_ALARM_WORST"), number(job.status.worst));
  env.insert(QStringLiteral("CALVOR_ALARM_BY"), e.by);
  const qint64 at = job.localMs;
  const QDateTime when(dateOf(at), QTime::fromMSecsSinceStartOfDay(int(msOfDay(at))), Qt::LocalTime);
  env.insert(QStringLiteral("CALVOR_ALARM_TIME"), QString::fromLatin1(records::Stamp::fromDateTime(when).text()));
  env.insert(QStringLiteral("CALVOR_RECORDER"), recorder);
  env.insert(QStringLiteral("CALVOR_DATA_FILE"), dataFile);
  return env.toStringList();
}

bool AlarmCommand::start(Slot& slot, Job job) {
  // Quotes group words but no shell is involved: beep "room 1" runs beep with the single argument
  // room 1, and pipes or variables are not interpreted.
  QStringList words = QProcess::splitCommand(command_);
  if (words.isEmpty()) return false;
  const ProgramCheck check = CheckProgram(words.takeFirst());
  // The stamp changes with the program file, so repairing the program is enough to have it tried
  // again under the same command text.
  const QByteArray key = command_.toUtf8() + '\n' + check.stamp;
  // Still the command and the program that could not start: said already.
  if (key == cannotStartKey_) return false;
  if (!check.problem.isEmpty()) {
    cannotStart(job, check.problem, key);
    return false;
  }
  auto* p = new GroupProcess(limitMs_, kMaxOutput, this);
  QString why;
  if (!p->start(check.path, words, environment(job), why)) {
    delete p;
    cannotStart(job, QStringLiteral("%1 cannot be run: %2").arg(check.path, why), key);
    return false;
  }
  cannotStartKey_.clear();
  ++groups_;
  slot.process = p;
  slot.job = std::move(job);
  // The lambda keeps a reference to the slot, so the elements of slots_ must stay in place.
  // Connecting after the start loses nothing, as the process signals its end only from the event
  // loop.
  connect(p, &GroupProcess::ended, this, [this, &slot, p](const GroupProcess::End& end) {
    const QString output = firstLine(p->output());
    if (end.killedAtLimit)
      done(slot, std::nullopt, QStringLiteral("killed after %1 s").arg(limitMs_ / 1000.0), true, output);
    else if (!end.exitCode)
      done(slot, std::nullopt, QStringLiteral("ended by a signal"), true, output);
    else
      done(slot, end.exitCode, QStringLiteral("exit status %1").arg(*end.exitCode), *end.exitCode != 0, output);
  });
  // This can come well after ended: a command that exits early keeps its group counted until the
  // time limit, when whatever it left running is killed. The process is emitting this signal
  // itself, so it is deleted later.
  connect(p, &GroupProcess::gone, this, [this, p] {
    --groups_;
    p->deleteLater();
    emit finished();
  });
  return true;
}

void AlarmCommand::cannotStart(const Job& job, const QString& why, const QByteArray& key) {
  cannotStartKey_ = key;
  if (setup_.note) setup_.note({job.entry.alarm, job.entry.change, std::nullopt, QStringLiteral("not started: ") + why, {}});
  setup_.op.reportError(
      QStringLiteral("The alarm command %1 cannot start: %2. It is not tried again until the alarm settings or the "
                     "program change")
          .arg(command_, why));
}

void AlarmCommand::done(Slot& slot, std::optional<int> exitCode, const QString& outcome, bool failed,
                        const QString& output) {
  // The slot is freed before anything else, or the loop below would start nothing.
  slot.process = nullptr;
  const records::AlarmCommandRan ran{slot.job.entry.alarm, slot.job.entry.change, exitCode, outcome, output};
  if (setup_.note) setup_.note(ran);
  if (failed && !reported_) {
    reported_ = true;
    setup_.op.reportError(QStringLiteral("The alarm command %1 failed: %2. Further failures are only noted in the log")
                              .arg(command_, outcome));
  }
  // A job that cannot start is dropped and the next one tried, until one runs or the queue is
  // empty.
  while (!slot.process && !slot.queue.empty()) {
    Job next = std::move(slot.queue.front());
    slot.queue.pop_front();
    start(slot, std::move(next));
  }
  // Emitted even when a next job has just started, so a listener has to ask running() and
  // waiting() whether all is done.
  emit finished();
}

}  // namespace alarms
