#pragma once
// A file layer over the real one that counts its operations, fails a chosen
// one (once, or from then on), records which files it flushed, and models a
// power cut: every file goes back to what its last flush made durable.
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <map>
#include <mutex>

#include "base/filelayer.h"

class FaultyFiles : public SystemFileLayer {
 public:
  // The operations that count: opening (a file or a folder), writing,
  // flushing and closing.
  enum class Op { Open, Write, Sync, Close };

  // Fails the n-th counted operation (from 1) with `error`, and with
  // `onwards` every one after it too.
  void failAt(int n, bool onwards = false, int error = EIO) {
    std::lock_guard lock(m_);
    failAt_ = n;
    onwards_ = onwards;
    error_ = error;
  }
  // Fails every flush with `error` (0: none) from now on.
  void failSyncs(int error) {
    std::lock_guard lock(m_);
    syncError_ = error;
  }
  int operations() const {
    std::lock_guard lock(m_);
    return count_;
  }
  // The files and folders flushed, in order.
  QStringList synced() const {
    std::lock_guard lock(m_);
    return synced_;
  }
  // Cuts every file this layer has written back to its size at its last
  // good flush (or its size when first opened here).
  void powerCut() {
    std::lock_guard lock(m_);
    for (auto it = durable_.cbegin(); it != durable_.cend(); ++it)
      if (::truncate(it.key().constData(), it.value()) != 0 && errno != ENOENT) perror("truncate");
  }

  int open(const QByteArray& path, int flags, posix::FileKind accept, int mode = 0) override {
    if (fails(Op::Open)) return -1;
    const int fd = SystemFileLayer::open(path, flags, accept, mode);
    if (fd >= 0) noteOpen(fd, path);
    return fd;
  }
  int openFolder(const QByteArray& path) override {
    if (fails(Op::Open)) return -1;
    const int fd = SystemFileLayer::openFolder(path);
    if (fd >= 0) noteOpen(fd, path);
    return fd;
  }
  ssize_t write(int fd, const char* data, std::size_t size) override {
    if (fails(Op::Write)) return -1;
    return SystemFileLayer::write(fd, data, size);
  }
  int duplicate(int fd) override {
    const int copy = SystemFileLayer::duplicate(fd);
    std::lock_guard lock(m_);
    if (copy >= 0) paths_[copy] = paths_[fd];
    return copy;
  }
  int sync(int fd) override {
    if (fails(Op::Sync)) return -1;
    {
      std::lock_guard lock(m_);
      if (syncError_) {
        errno = syncError_;
        return -1;
      }
    }
    const int r = SystemFileLayer::sync(fd);
    if (r == 0) {
      std::lock_guard lock(m_);
      const QByteArray path = paths_[fd];
      synced_ << QString::fromLocal8Bit(path);
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) durable_[path] = st.st_size;
    }
    return r;
  }
  int close(int fd) override {
    const bool failed = fails(Op::Close);
    const int r = SystemFileLayer::close(fd);  // the descriptor goes either way
    {
      std::lock_guard lock(m_);
      paths_.erase(fd);
    }
    if (failed) {
      errno = error_;
      return -1;
    }
    return r;
  }

 protected:
  QByteArray pathOf(int fd) const {
    std::lock_guard lock(m_);
    const auto it = paths_.find(fd);
    return it == paths_.end() ? QByteArray() : it->second;
  }

 private:
  bool fails(Op) {
    std::lock_guard lock(m_);
    ++count_;
    if (failAt_ > 0 && (count_ == failAt_ || (onwards_ && count_ > failAt_))) {
      errno = error_;
      return true;
    }
    return false;
  }
  void noteOpen(int fd, const QByteArray& path) {
    std::lock_guard lock(m_);
    paths_[fd] = path;
    struct stat st {};
    if (!durable_.contains(path) && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) durable_[path] = st.st_size;
  }

  mutable std::mutex m_;
  int count_ = 0;
  int failAt_ = 0;
  bool onwards_ = false;
  int error_ = EIO;
  int syncError_ = 0;
  QStringList synced_;
  std::map<int, QByteArray> paths_;
  QHash<QByteArray, off_t> durable_;
};
