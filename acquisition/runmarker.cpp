/*
 * Keeps a small locked file on disk for as long as a run records, so that a run cut short can be
 * found later. The file holds the log's path, and its open descriptor holds the lock. An orderly
 * end removes the file; when the process dies, the system drops the lock but the file stays. A
 * later scan takes each marker it can lock as abandoned, collects its path and deletes it.
 */
#include "acquisition/runmarker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "base/posixfile.h"

namespace acquisition {

namespace {

const QString kSuffix = QStringLiteral(".run");
constexpr int kMaxMarker = 4096;  // a path and a line end

}  // namespace

QString StateFolder() {
  // Without any home folder, the root's.
  const QString base = posix::xdgFolder("XDG_STATE_HOME", QStringLiteral(".local/state"));
  return (base.isEmpty() ? QStringLiteral("/.local/state") : base) + QStringLiteral("/calvor");
}

QString StateFolder(const QString& station) {
  return station.isEmpty() ? StateFolder() : StateFolder() + QStringLiteral("/stations/") + station;
}

bool RunMarker::leave(const QString& folder, const QString& logPath) {
  release();
  if (!QDir().mkpath(folder)) return false;
  // One name per process and run: several programs may record at once.
  static int runs = 0;
  // Process 812 names its second marker 812-2.run.
  const QString path = QStringLiteral("%1/%2-%3%4").arg(folder).arg(::getpid()).arg(++runs).arg(kSuffix);
  const QByteArray name = QFile::encodeName(path);
  posix::UniqueFd fd(::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  const QByteArray text = QFile::encodeName(logPath) + '\n';
  // A short write counts as a failure too, since a cut path would name the wrong log.
  if (posix::retryEintr([&] { return ::write(fd.get(), text.constData(), std::size_t(text.size())); }) != text.size() ||
      ::fsync(fd.get()) != 0) {
    ::unlink(name.constData());
    return false;
  }
  fd_ = std::move(fd);
  path_ = path;
  return true;
}

void RunMarker::release() {
  if (!fd_) return;
  ::unlink(QFile::encodeName(path_).constData());
  // Unlocked only after the name is gone: in the other order a scan could take this run for an
  // abandoned one.
  fd_.reset();
  path_.clear();
}

QStringList TakeAbandonedRuns(const QString& folder) {
  QStringList logs;
  const QDir dir(folder);
  for (const QString& entry : dir.entryList({QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name)) {
    const QByteArray name = QFile::encodeName(dir.filePath(entry));
    posix::UniqueFd fd(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // A locked marker belongs to a program that is still recording.
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    char buf[kMaxMarker];
    const ssize_t n = posix::retryEintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    QByteArray text = n > 0 ? QByteArray(buf, int(n)) : QByteArray();
    if (text.endsWith('\n')) text.chop(1);
    // An empty or multi-line marker yields no path, yet is deleted like the others.
    if (!text.isEmpty() && !text.contains('\n')) logs << QFile::decodeName(text);
    ::unlink(name.constData());
  }
  return logs;
}

}  // namespace acquisition
