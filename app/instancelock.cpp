/*
 * Lets one program at a time hold a station, by an flock on a file in the station's state folder.
 * The lock lasts while the returned StationLock keeps the descriptor. An empty optional means
 * another process holds it; a StationLock without a descriptor means the lock could not be tried,
 * and main then starts as if it had it.
 */
#include "app/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

QString StationLock::fileIn(const QString& stateFolder) { return stateFolder + QStringLiteral("/running.lock"); }

std::optional<StationLock> StationLock::take(const QString& stateFolder, QString* holder) {
  QDir().mkpath(stateFolder);
  const QByteArray name = QFile::encodeName(fileIn(stateFolder));
  posix::UniqueFd fd(posix::retryEintr([&] { return ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); }));
  if (!fd) return StationLock(posix::UniqueFd());
  if (posix::retryEintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    // Only EWOULDBLOCK tells of another holder; other errors do not stop the start.
    if (errno != EWOULDBLOCK) return StationLock(posix::UniqueFd());
    if (holder) {
      char pid[32] = {};
      const ssize_t got = ::pread(fd.get(), pid, sizeof pid - 1, 0);
      const QByteArray text = QByteArray(pid, got > 0 ? int(got) : 0).trimmed();
      *holder = text.isEmpty() ? QStringLiteral("another process") : QStringLiteral("process ") + QString::fromLatin1(text);
    }
    return std::nullopt;
  }
  // Who holds it, for the message of a second copy.
  const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
  // Emptied first: "678\n" written over "12345\n" would otherwise read "678\n5\n". Written only
  // under the lock, so a refused copy leaves the holder's number alone.
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), pid.constData(), std::size_t(pid.size()), 0) < 0) {
    // The lock holds all the same; a second copy's message then names no process.
  }
  return StationLock(std::move(fd));
}

QString stationRunningText(const QString& station, const QString& holder) {
  const QString who = station.isEmpty() ? QStringLiteral("Calvor is already running on this PC")
                                        : QStringLiteral("Calvor is already running for station %1 on this PC").arg(station);
  return QStringLiteral("%1 (%2). A second copy of one station would share its port and its data files; "
                        "switch to the window that runs, or start another station with calvor --station NAME.")
      .arg(who, holder);
}
