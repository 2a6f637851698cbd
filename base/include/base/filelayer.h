#pragma once
// The system calls the data file and the run log are written with. The real
// layer calls the system; tests put a layer in between that fails any one
// operation or models a power cut (bytes not yet flushed are lost).
#include <sys/types.h>

#include <QByteArray>
#include <cstddef>

#include "base/posixfile.h"

class FileLayer {
 public:
  virtual ~FileLayer() = default;
  // Each returns what its system call returns: -1 with errno set on failure.
  // open() is posix::openChecked: non-blocking, then checked to be `accept`.
  virtual int open(const QByteArray& path, int flags, posix::FileKind accept, int mode = 0) = 0;
  virtual int openFolder(const QByteArray& path) = 0;
  virtual ssize_t write(int fd, const char* data, std::size_t size) = 0;
  // The end of what was written through fd, for taking a partial line back.
  virtual off_t offset(int fd) = 0;
  virtual int truncate(int fd, off_t size) = 0;
  virtual int duplicate(int fd) = 0;
  // fdatasync on a file, fsync on a folder.
  virtual int sync(int fd) = 0;
  // flock(LOCK_EX | LOCK_NB): held until the descriptor is closed.
  virtual int lock(int fd) = 0;
  virtual int close(int fd) = 0;
};

// The system's own calls.
class SystemFileLayer : public FileLayer {
 public:
  int open(const QByteArray& path, int flags, posix::FileKind accept, int mode = 0) override;
  int openFolder(const QByteArray& path) override;
  ssize_t write(int fd, const char* data, std::size_t size) override;
  off_t offset(int fd) override;
  int truncate(int fd, off_t size) override;
  int duplicate(int fd) override;
  int sync(int fd) override;
  int lock(int fd) override;
  int close(int fd) override;
};

// The one system layer of the program.
FileLayer& systemFiles();
