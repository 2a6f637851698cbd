#include "acquisition/datafile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "base/ioerror.h"
#include "base/posixfile.h"

namespace acquisition {

namespace {

// Special files such as /dev/null cannot be flushed; nothing is lost there.
bool flushRefused(int err) { return err == EINVAL || err == EROFS; }

}  // namespace

DataFileWriter::DataFileWriter(SyncFn dataSync, SyncFn dirSync)
    : dataSync_(dataSync ? std::move(dataSync) : SyncFn(::fdatasync)),
      dirSync_(dirSync ? std::move(dirSync) : SyncFn(::fsync)) {}

DataFileWriter::~DataFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void DataFileWriter::create(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  // O_EXCL: should another program take the name meanwhile, its file is
  // never truncated.
  posix::UniqueFd fd = posix::openChecked(name, O_WRONLY | O_CREAT | O_EXCL, posix::FileKind::Regular, 0666);
  if (!fd) {
    if (errno == EEXIST) throw IoError(QStringLiteral("File already exists: ") + path);
    throwErrno(errno);
  }
  if (const int err = fd.close()) throwErrno(err);

  // Without a synced folder a power cut can lose the new entry.
  const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
  const posix::UniqueFd dfd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd) throwErrno(errno);
  const int r = dirSync_(dfd.get());
  const int err = r == 0 ? 0 : errno;
  if (r != 0 && !flushRefused(err)) throwErrno(err);
}

void DataFileWriter::append(const QString& path, const QByteArray& line) {
  QString earlier;
  if (takeFlushError(earlier)) throw IoError(earlier);

  const QByteArray name = QFile::encodeName(path);
  // A FIFO under the name must not hang the tick in open(), and a FIFO or a
  // socket would swallow the record and keep nothing; a link to /dev/null is
  // the operator's choice.
  posix::UniqueFd fd = posix::openChecked(name, O_WRONLY | O_APPEND, posix::FileKind::NoFifoOrSocket);
  if (!fd) throwErrno(errno == ENXIO ? EACCES : errno);

  const ssize_t n = posix::retryEintr([&] { return ::write(fd.get(), line.constData(), size_t(line.size())); });
  if (n != line.size()) {
    int err = n < 0 ? errno : ENOSPC;  // a short write to a file means no room
    if (n > 0) {
      // Take the partial record back so the file keeps whole lines only.
      const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
      if (end >= n && ::ftruncate(fd.get(), end - n) != 0) err = errno;
    }
    throwErrno(err);
  }

  // The flush can take seconds on slow media: a duplicate descriptor goes to
  // the worker so the tick does not wait for it.
  const int flushFd = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
  if (flushFd < 0) {
    const int r = dataSync_(fd.get());
    const int err = r == 0 ? 0 : errno;
    const int closeErr = fd.close();
    if (r != 0 && !flushRefused(err)) throwErrno(err);
    if (closeErr) throwErrno(closeErr);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (!worker_.joinable()) worker_ = std::thread([this] { flushLoop(); });
    pending_.push_back(flushFd);
  }
  wake_.notify_one();
  if (const int err = fd.close()) throwErrno(err);
}

bool DataFileWriter::takeFlushError(QString& message) {
  std::lock_guard lock(mutex_);
  if (flushError_.isEmpty()) return false;
  message = flushError_;
  flushError_.clear();
  return true;
}

void DataFileWriter::waitForFlushes() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return pending_.empty() && !busy_; });
}

void DataFileWriter::noteFlushResult(int result, int err) {
  if (result == 0 || flushRefused(err)) return;
  std::lock_guard lock(mutex_);
  // The first failure is the one worth reporting; later ones share its cause.
  if (flushError_.isEmpty()) flushError_ = ioErrorText(err);
}

void DataFileWriter::flushLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) break;  // stopping, and every flush is done
    const int fd = pending_.front();
    pending_.pop_front();
    busy_ = true;
    lock.unlock();
    const int r = dataSync_(fd);
    int err = r == 0 ? 0 : errno;
    const int closeErr = posix::UniqueFd(fd).close();
    if (r == 0 && closeErr) err = closeErr;
    noteFlushResult(r == 0 && !closeErr ? 0 : -1, err);
    lock.lock();
    busy_ = false;
    if (pending_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}

}  // namespace acquisition
