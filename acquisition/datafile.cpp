#include "acquisition/datafile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <utility>

#include "base/ioerror.h"

namespace acquisition {

namespace {

// Closes through the file layer when it goes out of scope.
class LayerFd {
 public:
  LayerFd(FileLayer& files, int fd) : files_(files), fd_(fd) {}
  ~LayerFd() { close(); }
  LayerFd(const LayerFd&) = delete;
  LayerFd& operator=(const LayerFd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // 0, or the errno of a failed close. Linux releases the descriptor even
  // then: it is never retried.
  int close() {
    if (fd_ < 0) return 0;
    const int r = files_.close(std::exchange(fd_, -1));
    return r == 0 ? 0 : errno;
  }

 private:
  FileLayer& files_;
  int fd_;
};

// No name left in a folder that is still there: a dangling link still holds
// the name, and a missing folder is a medium gone, not a file.
bool goneFromItsFolder(const QByteArray& name) {
  if (posix::nameTaken(name)) return false;
  struct stat st {};
  const QByteArray dir = QFile::encodeName(QFileInfo(QFile::decodeName(name)).absolutePath());
  return ::stat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DataFileWriter::DataFileWriter(FileLayer& files) : files_(files), flusher_(files) {}

void DataFileWriter::create(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  // O_EXCL: should another program take the name meanwhile, its file is
  // never truncated.
  LayerFd fd(files_, files_.open(name, O_WRONLY | O_CREAT | O_EXCL, posix::FileKind::Regular, 0666));
  if (!fd) {
    if (errno == EEXIST) throw IoError(QStringLiteral("File already exists: ") + path);
    throwErrno(errno);
  }
  if (const int err = fd.close()) throwErrno(err);

  // Without a synced folder a power cut can lose the new entry.
  const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
  LayerFd dfd(files_, files_.openFolder(dir));
  if (!dfd) throwErrno(errno);
  const int r = files_.sync(dfd.get());
  const int err = r == 0 ? 0 : errno;
  if (r != 0 && !flushRefused(err)) throwErrno(err);
}

qint64 DataFileWriter::tornEndOf(const QString& path, int fd) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const qint64 size = st.st_size;
  if (size == 0 || (path == endPath_ && size == endSize_)) return -1;
  // Read apart from the file layer, which guards the writes; a file that
  // cannot be read here is taken as whole.
  const posix::UniqueFd in = posix::openChecked(QFile::encodeName(path), O_RDONLY, posix::FileKind::Regular);
  if (!in) return -1;
  char end[2] = {};
  const off_t from = size >= 2 ? off_t(size - 2) : 0;
  const ssize_t n = posix::retryEintr([&] { return ::pread(in.get(), end, std::size_t(size - from), from); });
  if (n != size - from) return -1;
  return n == 2 && end[0] == '\r' && end[1] == '\n' ? -1 : size;
}

void DataFileWriter::append(const QString& path, const QByteArray& line) {
  QString earlier;
  if (takeFlushError(earlier)) throw IoError(earlier);

  const QByteArray name = QFile::encodeName(path);
  // A FIFO under the name must not hang the tick in open(), and a FIFO or a
  // socket would swallow the record and keep nothing; a link to /dev/null is
  // the operator's choice.
  LayerFd fd(files_, files_.open(name, O_WRONLY | O_APPEND, posix::FileKind::NoFifoOrSocket));
  if (!fd) {
    const int err = errno;
    if (err == ENOENT && goneFromItsFolder(name)) throw DataFileGone(ioErrorText(err));
    throwErrno(err == ENXIO ? EACCES : err);
  }

  // A record written onto an unfinished line joins it: told, never mended,
  // since the file keeps only what was written to it.
  const qint64 torn = tornEndOf(path, fd.get());
  const ssize_t n = files_.write(fd.get(), line.constData(), std::size_t(line.size()));
  if (n != line.size()) {
    int err = n < 0 ? errno : ENOSPC;  // a short write to a file means no room
    if (n > 0) {
      // Take the partial record back so the file keeps whole lines only.
      const off_t end = files_.offset(fd.get());
      if (end >= n && files_.truncate(fd.get(), end - n) != 0) err = errno;
    }
    endSize_ = -1;
    throwErrno(err);
  }
  tornEnd_ = torn;
  endPath_ = path;
  struct stat st {};
  endSize_ = ::fstat(fd.get(), &st) == 0 ? qint64(st.st_size) : -1;

  // The flush goes to the worker on a duplicate descriptor, so the tick does
  // not wait for it.
  const std::uint64_t tag = nextTag_++;
  const int flushFd = files_.duplicate(fd.get());
  if (flushFd < 0) {
    int err = files_.sync(fd.get()) == 0 ? 0 : errno;
    if (flushRefused(err)) err = 0;
    const int closeErr = fd.close();
    if (err) throwErrno(err);
    if (closeErr) throwErrno(closeErr);
    flushed_.push_back({path, line, true});
    return;
  }
  inFlight_.emplace(tag, FlushedLine{path, line, false});
  flusher_.queue(flushFd, tag);
  if (const int err = fd.close()) throwErrno(err);
}

void DataFileWriter::collect() {
  done_.clear();
  flusher_.takeDone(done_);
  for (const Flusher::Done& d : done_) {
    auto it = inFlight_.find(d.tag);
    if (it == inFlight_.end()) continue;
    it->second.durable = d.error == 0;
    flushed_.push_back(std::move(it->second));
    inFlight_.erase(it);
    // The first failure is the one worth reporting; later ones share its cause.
    if (d.error && flushError_.isEmpty()) flushError_ = ioErrorText(d.error);
  }
}

bool DataFileWriter::takeFlushError(QString& message) {
  collect();
  if (flushError_.isEmpty()) return false;
  message = std::exchange(flushError_, {});
  return true;
}

std::vector<FlushedLine> DataFileWriter::takeFlushed() {
  collect();
  return std::exchange(flushed_, {});
}

void DataFileWriter::waitForFlushes() { flusher_.waitIdle(); }

}  // namespace acquisition
