#pragma once
// One run of a program in a session, and so a process group, of its own,
// for the alarm command: started without a shell, standard input from
// /dev/null, standard output and error into one pipe, and no other
// descriptor of this program. Its end is seen on a pidfd in the event loop;
// nothing waits for it.
//
// At the time limit the whole group is killed, whether the program still
// runs (then its end says so) or has ended and left children behind. Its
// leader is collected only then: an uncollected leader keeps its process
// number, which is the group's, so the kill cannot reach another program's
// processes that were given that number meanwhile.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace alarms {

// Whether a program can be started, found without starting it: no
// descriptor is opened and no process made. A name without a '/' is looked
// up on PATH.
struct ProgramCheck {
  QString path;      // what it resolved to
  QString problem;   // why it cannot start; empty when it can
  QByteArray stamp;  // changes when the program's file changes (made, mode, content)
};
ProgramCheck CheckProgram(const QString& program);

class GroupProcess : public QObject {
  Q_OBJECT
 public:
  struct End {
    std::optional<int> exitCode;  // none: ended by a signal
    int signal = 0;
    bool killedAtLimit = false;   // the limit came first
  };

  explicit GroupProcess(qint64 limitMs, int maxOutput, QObject* parent = nullptr);
  // Kills what is left of the group and collects the leader.
  ~GroupProcess() override;

  // `environment`: "NAME=value" entries, the whole environment. False with
  // `why` when it did not start; then nothing of it is left open.
  bool start(const QString& path, const QStringList& arguments, const QStringList& environment, QString& why);
  // What it wrote so far, at most maxOutput bytes.
  QByteArray output() const { return output_; }
  pid_t pid() const { return pid_; }

 signals:
  // The program ended (or was killed at the limit); its output is in.
  void ended(alarms::GroupProcess::End end);
  // The group was killed and the leader collected: nothing of it is left.
  void gone();

 private:
  void readOutput();
  void leaderEvent();
  void limitReached();
  void collect();
  void closeOutput();

  qint64 limitMs_;
  int maxOutput_;
  pid_t pid_ = -1;
  int pidFd_ = -1;
  int outFd_ = -1;
  QSocketNotifier* exitNotifier_ = nullptr;
  QSocketNotifier* outNotifier_ = nullptr;
  QTimer* exitPoll_ = nullptr;  // where the kernel gives no pidfd
  QTimer* limit_ = nullptr;
  QByteArray output_;
  bool ended_ = false;
  bool limitPassed_ = false;
};

}  // namespace alarms
