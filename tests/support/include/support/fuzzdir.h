#pragma once
// The folder the fuzz targets write their files in: in memory where the
// system has one. On a disk's file system a rewrite that truncates a file
// with data can force it to the disk at once (ext4 does so to keep the new
// contents safe), and a wait for the disk at every input keeps a target to
// a few hundred inputs a second.
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdlib>

inline QString fuzzDirTemplate() {
  const QFileInfo shm(QStringLiteral("/dev/shm"));
  const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
  return base + QStringLiteral("/calvor-fuzz-XXXXXX");
}

inline QTemporaryDir& fuzzDir() {
  static QTemporaryDir dir(fuzzDirTemplate());
  return dir;
}

// A file in that folder opened once for the whole run: each input empties it
// and writes its bytes in place, without an open and a close of its own.
class FuzzFile {
 public:
  explicit FuzzFile(const QString& name)
      : path_(fuzzDir().filePath(name)), fd_(::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0) std::abort();
  }
  FuzzFile(const FuzzFile&) = delete;
  FuzzFile& operator=(const FuzzFile&) = delete;

  const QString& path() const { return path_; }
  std::size_t size() const { return size_; }

  void clear() {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    size_ = 0;
  }
  void append(const char* data, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
      const ssize_t got = ::pwrite(fd_, data + done, n - done, off_t(size_ + done));
      if (got <= 0) std::abort();
      done += std::size_t(got);
    }
    size_ += n;
  }

 private:
  QString path_;
  int fd_;
  std::size_t size_ = 0;
};
