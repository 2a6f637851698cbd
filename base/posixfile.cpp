/*
 * Wraps the POSIX file calls so that callers get owned descriptors, errno-style errors and opens
 * that do not hang. openChecked is the base: readPlainFile reads through it, flockHeld reads the
 * lock table through readPlainFile, and SystemFileLayer::open hands its descriptor out raw.
 * xdgFolder falls back on homeFolder when its variable gives no absolute path. The SystemFileLayer
 * methods keep no state of their own, so one shared object serves every caller of systemFiles.
 */
#include "base/posixfile.h"

#include "base/filelayer.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <array>

namespace posix {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  // The field is emptied before the call, so the destructor cannot close the same number again
  // after another open has been given it.
  const int r = ::close(std::exchange(fd_, -1));
  return r == 0 ? 0 : errno;
}

UniqueFd openChecked(const QByteArray& path, int flags, FileKind accept, int mode) {
  UniqueFd fd(retryEintr([&] { return ::open(path.constData(), flags | O_NONBLOCK | O_CLOEXEC, mode); }));
  if (!fd) return fd;
  int refuse = 0;
  if (accept == FileKind::Terminal) {
    termios t{};
    if (::tcgetattr(fd.get(), &t) != 0) refuse = ENOTTY;
  } else {
    struct stat st {};
    // A directory passes for NoFifoOrSocket; the two Regular tests come first so that it gets
    // EISDIR there and not the general EACCES.
    if (::fstat(fd.get(), &st) != 0)
      refuse = errno;
    else if (accept == FileKind::Regular && S_ISDIR(st.st_mode))
      refuse = EISDIR;
    else if (accept == FileKind::Regular && !S_ISREG(st.st_mode))
      refuse = EACCES;
    else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
      refuse = EACCES;
  }
  if (refuse) {
    // Close first, then set errno: the close may overwrite it.
    fd.reset();
    errno = refuse;
  }
  return fd;
}

namespace {
std::int64_t nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }
}  // namespace

FileStamp stampOf(const struct stat& st) {
  // A negative size counts as 0, as the cast to unsigned would make it huge.
  return {st.st_dev, st.st_ino, st.st_size > 0 ? std::uint64_t(st.st_size) : 0, nanoseconds(st.st_mtim),
          nanoseconds(st.st_ctim)};
}

std::optional<FileStamp> stampOfPath(const QByteArray& path) {
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return std::nullopt;
  return stampOf(st);
}

bool nameTaken(const QByteArray& path) {
  struct stat st {};
  return ::lstat(path.constData(), &st) == 0;
}

std::optional<QByteArray> readPlainFile(const QByteArray& path) {
  const UniqueFd fd = openChecked(path, O_RDONLY, FileKind::Regular);
  if (!fd) return std::nullopt;
  QByteArray out;
  struct stat st {};
  // The size is only a hint for the reserve: files under /proc report 0 yet have content, so the
  // loop reads until read gives 0.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(qsizetype(st.st_size));
  constexpr qsizetype kBlock = qsizetype(1) << 20;
  for (;;) {
    const qsizetype at = out.size();
    // Grow by 1 MiB, read, then cut to what came: a 3-byte file goes 0, 1048576, 3, and the next
    // read returns 0 and ends it.
    out.resize(at + kBlock);
    const ssize_t n = retryEintr([&] { return ::read(fd.get(), out.data() + at, std::size_t(kBlock)); });
    if (n < 0) return std::nullopt;
    out.resize(at + n);
    if (n == 0) return out;
  }
}

bool flockHeld(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const std::optional<QByteArray> locks = readPlainFile("/proc/locks");
  if (!locks) return false;
  // "1: FLOCK  ADVISORY  WRITE 24501 fe:00:10953227 0 EOF": the device's
  // major and minor in hex, the inode in decimal.
  const QByteArray id = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                        QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                        QByteArray::number(qulonglong(st.st_ino));
  // simplified() folds the padding blanks, so the fields have fixed places: 1 the kind, 3 the
  // mode, 5 the device and inode.
  for (const QByteArray& line : locks->split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    // A waiting lock ("-> FLOCK ...") is held by no one yet.
    if (f.size() >= 6 && f[1] == "FLOCK" && f[3] == "WRITE" && f[5] == id) return true;
  }
  return false;
}

QString homeFolder() {
  QString home = QFile::decodeName(qgetenv("HOME"));
  // An unset HOME reads as empty, which is not absolute, so it takes this branch too.
  if (!QDir::isAbsolutePath(home)) {
    home.clear();
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 16384> buf{};
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
      home = QFile::decodeName(found->pw_dir);
    if (!QDir::isAbsolutePath(home)) return {};
  }
  return QDir::cleanPath(home);
}

QString xdgFolder(const char* variable, const QString& underHome) {
  const QString xdg = QFile::decodeName(qgetenv(variable));
  if (QDir::isAbsolutePath(xdg)) return QDir::cleanPath(xdg);
  const QString home = homeFolder();
  if (home.isEmpty()) return {};
  // A home of "/" is dropped before joining, giving "/.config" and not "//.config".
  return (home == QLatin1StringView("/") ? QString() : home) + u'/' + underHome;
}

}  // namespace posix

namespace {

bool isFolder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int SystemFileLayer::open(const QByteArray& path, int flags, posix::FileKind accept, int mode) {
  // release() passes ownership to the caller, who must close the number; a failed open gives -1.
  return posix::openChecked(path, flags, accept, mode).release();
}

int SystemFileLayer::openFolder(const QByteArray& path) {
  return posix::retryEintr([&] { return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

ssize_t SystemFileLayer::write(int fd, const char* data, std::size_t size) {
  // Only an interrupted call is repeated; a short write returns its count, and the caller has to
  // write the rest.
  return posix::retryEintr([&] { return ::write(fd, data, size); });
}

off_t SystemFileLayer::offset(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

int SystemFileLayer::truncate(int fd, off_t size) { return posix::retryEintr([&] { return ::ftruncate(fd, size); }); }

int SystemFileLayer::duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// A folder gets the full fsync; a file gets fdatasync, which may leave out metadata not needed to
// read the data back, such as its times.
int SystemFileLayer::sync(int fd) { return isFolder(fd) ? ::fsync(fd) : ::fdatasync(fd); }

// LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting.
int SystemFileLayer::lock(int fd) { return posix::retryEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }); }

int SystemFileLayer::close(int fd) { return ::close(fd); }

FileLayer& systemFiles() {
  static SystemFileLayer layer;
  return layer;
}
