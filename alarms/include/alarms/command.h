#pragma once
// The alarm command: a program the plant names (calvor.alarms'
// ALARM_COMMAND) that is run at each raise, acknowledgement, clear and
// notice, to drive a stack light, a relay board, a mail or an SMS gateway.
//
// It is run directly with the setting's words as its argument list, never
// through a shell, and nothing from the data or the wire reaches its
// command line. Its environment tells the event:
//   CALVOR_ALARM        hold-lost, link-lost, not-recording, hold-met
//   CALVOR_ALARM_STATE  raised, acknowledged, cleared, notice
//   CALVOR_ALARM_VALUE, CALVOR_ALARM_LIMIT, CALVOR_ALARM_WORST  (°C, or s for the link; empty if none)
//   CALVOR_ALARM_BY     who acknowledged
//   CALVOR_ALARM_TIME   2026-12-22T10:00:05.000+01:00
//   CALVOR_RECORDER, CALVOR_DATA_FILE
// At most one runs at a time for each alarm; later events of that alarm
// wait, collapsed to its latest state, except that a clear is never
// dropped. Each runs in a session of its own (GroupProcess): at the time
// limit (10 s) its whole process group is killed, the command itself if it
// still runs and whatever it left running. Each run's exit status and first
// line of output go to the log, and a command that fails is reported once.
//
// A command that cannot start (missing, not executable, refused by exec)
// is found before a start is tried, reported once and noted in the log
// once; it is not tried again until the setting or the program's file
// changes. Every check is a stat: a failing command costs no descriptor and
// no process however many alarms come.
#include <QObject>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <memory>

#include "alarms/board.h"
#include "base/clock.h"
#include "base/operator.h"

namespace alarms {

class GroupProcess;

struct CommandSetup {
  const Clock& clock;
  Operator& op;
  // The alarm-command entry for the run's log.
  std::function<void(const records::AlarmCommandRan&)> note;
  // The recorder's ID and the run's data file as they stand.
  std::function<std::pair<QString, QString>()> recorderAndDataFile;
};

class AlarmCommand : public QObject, public AlarmSink {
  Q_OBJECT
 public:
  static constexpr qint64 kTimeLimitMs = 10000;
  static constexpr int kMaxOutput = 4096;  // of its output, read for the first line

  explicit AlarmCommand(CommandSetup setup, QObject* parent = nullptr);
  ~AlarmCommand() override;

  // The setting; empty: none. A new command may fail anew and is reported.
  void setCommand(const QString& command);
  QString command() const { return command_; }
  void setTimeLimit(qint64 ms) { limitMs_ = ms; }

  void alarmChanged(const records::AlarmEntry& entry, const AlarmStatus& status) override;

  // Commands running and waiting, over all alarms, and the process groups
  // not yet killed and collected (those of ended commands last until the limit).
  int running() const;
  int waiting() const;
  int groups() const { return groups_; }

 signals:
  // A command finished (or could not start); tests wait for it.
  void finished();

 private:
  struct Job {
    records::AlarmEntry entry;
    AlarmStatus status;
    qint64 localMs = 0;
  };
  struct Slot {
    GroupProcess* process = nullptr;
    Job job;
    std::deque<Job> queue;
  };

  // Starts the slot's job, or the next that can start; false when the
  // command cannot start (then the job is dropped, said once).
  bool start(Slot& slot, Job job);
  void cannotStart(const Job& job, const QString& why, const QByteArray& key);
  void done(Slot& slot, std::optional<int> exitCode, const QString& outcome, bool failed, const QString& output);
  QStringList environment(const Job& job) const;

  CommandSetup setup_;
  QString command_;
  qint64 limitMs_ = kTimeLimitMs;
  bool reported_ = false;
  // The command and its program's stamp when it could not start; empty
  // while it can.
  QByteArray cannotStartKey_;
  int groups_ = 0;
  std::array<Slot, 4> slots_;
};

}  // namespace alarms
