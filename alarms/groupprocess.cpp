#include "alarms/groupprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/posixfile.h"

namespace alarms {

namespace {

using posix::retryEintr;

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// What identifies the file a name stands for now: a file made, replaced,
// rewritten or given another mode gives another stamp.
QByteArray stampOf(const QByteArray& path) {
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return path + " errno " + QByteArray::number(errno) + '\n';
  return path + ' ' + QByteArray::number(qulonglong(st.st_dev)) + ' ' + QByteArray::number(qulonglong(st.st_ino)) +
         ' ' + QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(qlonglong(st.st_size)) + ' ' +
         QByteArray::number(qlonglong(st.st_ctim.tv_sec)) + '.' + QByteArray::number(qlonglong(st.st_ctim.tv_nsec)) +
         '\n';
}

bool isExecutableFile(const QByteArray& path) {
  struct stat st {};
  return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.constData(), X_OK) == 0;
}

}  // namespace

ProgramCheck CheckProgram(const QString& program) {
  ProgramCheck c;
  if (program.isEmpty()) {
    c.problem = QStringLiteral("no program is named");
    return c;
  }
  const QByteArray name = QFile::encodeName(program);
  if (!name.contains('/')) {
    // As the shell finds it; the stamps of every place it could be, so that
    // one appearing or made executable there counts as a change.
    const QByteArray path = qgetenv("PATH");
    for (const QByteArray& dir : path.split(':')) {
      const QByteArray candidate = (dir.isEmpty() ? QByteArray(".") : dir) + '/' + name;
      c.stamp += stampOf(candidate);
      if (c.path.isEmpty() && isExecutableFile(candidate)) c.path = QFile::decodeName(candidate);
    }
    if (c.path.isEmpty()) c.problem = QStringLiteral("%1 is not found on PATH").arg(program);
    return c;
  }
  c.path = program;
  c.stamp = stampOf(name);
  struct stat st {};
  if (::stat(name.constData(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      c.problem = QStringLiteral("%1 does not exist").arg(program);
    else if (errno == EACCES)
      c.problem = QStringLiteral("%1 cannot be reached: a folder on its way is closed to this user").arg(program);
    else
      c.problem = QStringLiteral("%1: %2").arg(program, errorText(errno));
  } else if (S_ISDIR(st.st_mode)) {
    c.problem = QStringLiteral("%1 is a folder").arg(program);
  } else if (!S_ISREG(st.st_mode)) {
    c.problem = QStringLiteral("%1 is not a file").arg(program);
  } else if (::access(name.constData(), X_OK) != 0) {
    c.problem = QStringLiteral("%1 is not executable").arg(program);
  }
  return c;
}

GroupProcess::GroupProcess(qint64 limitMs, int maxOutput, QObject* parent)
    : QObject(parent), limitMs_(limitMs), maxOutput_(maxOutput) {}

GroupProcess::~GroupProcess() {
  delete outNotifier_;
  delete exitNotifier_;
  if (outFd_ >= 0) ::close(outFd_);
  if (pid_ > 0) {
    // The program ends: nothing of the command stays behind it. A killed
    // leader ends at once; one stuck in the kernel is left to init after a
    // second rather than holding the exit.
    ::kill(-pid_, SIGKILL);
    for (int i = 0; i < 100 && retryEintr([&] { return ::waitpid(pid_, nullptr, WNOHANG); }) == 0; ++i) ::usleep(10000);
  }
  if (pidFd_ >= 0) ::close(pidFd_);
}

bool GroupProcess::start(const QString& path, const QStringList& arguments, const QStringList& environment,
                         QString& why) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    why = QStringLiteral("no pipe for its output: ") + errorText(errno);
    return false;
  }
  posix::UniqueFd readEnd(pipeFds[0]);
  posix::UniqueFd writeEnd(pipeFds[1]);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files, writeEnd.get(), STDERR_FILENO);
  // Whatever this program holds open (a port, a data file, a lock) is not
  // the command's, even where a descriptor lacks close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own is a process group of its own without a terminal;
  // signals come to it as to a program started afresh.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const QByteArray program = QFile::encodeName(path);
  std::vector<QByteArray> words{program}, env;
  for (const QString& a : arguments) words.push_back(a.toLocal8Bit());
  for (const QString& e : environment) env.push_back(e.toLocal8Bit());
  std::vector<char*> argv, envp;
  for (QByteArray& w : words) argv.push_back(w.data());
  for (QByteArray& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The C library reports a failed exec here and collects that child itself.
  const int r = posix_spawn(&pid, program.constData(), &files, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (r != 0) {
    why = errorText(r);
    return false;
  }
  pid_ = pid;
  writeEnd.reset();
  ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
  outFd_ = readEnd.release();
  outNotifier_ = new QSocketNotifier(outFd_, QSocketNotifier::Read, this);
  connect(outNotifier_, &QSocketNotifier::activated, this, &GroupProcess::readOutput);

  // The C library's own declaration lacks C linkage in C++: the call itself.
  pidFd_ = int(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidFd_ >= 0) {
    ::fcntl(pidFd_, F_SETFD, FD_CLOEXEC);
    exitNotifier_ = new QSocketNotifier(pidFd_, QSocketNotifier::Read, this);
    connect(exitNotifier_, &QSocketNotifier::activated, this, &GroupProcess::leaderEvent);
  } else {
    exitPoll_ = new QTimer(this);
    connect(exitPoll_, &QTimer::timeout, this, &GroupProcess::leaderEvent);
    exitPoll_->start(100);
  }
  limit_ = new QTimer(this);
  limit_->setSingleShot(true);
  connect(limit_, &QTimer::timeout, this, &GroupProcess::limitReached);
  limit_->start(int(limitMs_));
  return true;
}

void GroupProcess::readOutput() {
  if (outFd_ < 0) return;
  char buf[4096];
  // A bounded number of reads at a time: a command that writes without end
  // must not hold the event loop.
  for (int i = 0; i < 16; ++i) {
    const ssize_t n = retryEintr([&] { return ::read(outFd_, buf, sizeof buf); });
    if (n > 0) {
      if (output_.size() < maxOutput_) output_.append(buf, qMin<qsizetype>(n, maxOutput_ - output_.size()));
      continue;
    }
    if (n == 0 || errno != EAGAIN) closeOutput();
    return;
  }
}

// Notifiers are let go later: this may run inside their own signal.
void GroupProcess::closeOutput() {
  if (QSocketNotifier* n = std::exchange(outNotifier_, nullptr)) {
    n->setEnabled(false);
    n->deleteLater();
  }
  if (outFd_ >= 0) ::close(std::exchange(outFd_, -1));
}

void GroupProcess::leaderEvent() {
  if (ended_ || pid_ <= 0) return;
  siginfo_t info{};
  // WNOWAIT: the leader stays uncollected, holding the group's number.
  if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) return;
    // Collected by someone else (SIGCHLD ignored): nothing is known of it.
    info.si_pid = pid_;
    info.si_code = CLD_KILLED;
    info.si_status = 0;
    pid_ = -1;
  }
  if (info.si_pid == 0) return;  // not ended yet
  ended_ = true;
  if (QSocketNotifier* n = std::exchange(exitNotifier_, nullptr)) {
    n->setEnabled(false);
    n->deleteLater();
  }
  if (QTimer* t = std::exchange(exitPoll_, nullptr)) {
    t->stop();
    t->deleteLater();
  }
  readOutput();
  // Only the first line is used; children left running do not keep it open.
  closeOutput();
  End end;
  if (info.si_code == CLD_EXITED)
    end.exitCode = info.si_status;
  else
    end.signal = info.si_status;
  end.killedAtLimit = limitPassed_;
  emit ended(end);
  if (limitPassed_ || pid_ <= 0) collect();
}

void GroupProcess::limitReached() {
  limitPassed_ = true;
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
  if (ended_) collect();
}

void GroupProcess::collect() {
  if (pid_ > 0) retryEintr([&] { return ::waitpid(pid_, nullptr, 0); });
  pid_ = -1;
  if (pidFd_ >= 0) ::close(std::exchange(pidFd_, -1));
  if (limit_) limit_->stop();
  emit gone();
}

}  // namespace alarms
