#pragma once
// Small helpers for the system calls on files, shared by the configuration
// file, the data-file writer, the chart loader and the serial layer, and the
// user's home folder.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QString>

namespace posix {

// Repeats a system call that a signal interrupted.
template <typename Call>
auto retryEintr(Call call) {
  decltype(call()) r;
  do r = call();
  while (r < 0 && errno == EINTR);
  return r;
}

// Owns one file descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  // Closes now and tells whether the close reported an error (0, or the
  // errno). Linux releases the descriptor even then; it is never retried.
  int close();

 private:
  int fd_ = -1;
};

// What an opened path must be for its caller.
enum class FileKind {
  Regular,         // a plain file: no directory, device, FIFO or socket
  NoFifoOrSocket,  // anything that keeps what is written to it, /dev/null too
  Terminal,        // a serial device or pseudo-terminal
};

// Opens `path` with O_NONBLOCK and O_CLOEXEC added to `flags`, so that a FIFO
// without a peer or a device cannot hang the open, and then checks what was
// opened. An empty descriptor with errno set when the open failed or what it
// opened is not of the kind asked for: EISDIR for a directory where a plain
// file is wanted, ENOTTY for a non-terminal where a terminal is, EACCES for
// anything else refused.
UniqueFd openChecked(const QByteArray& path, int flags, FileKind accept, int mode = 0);

// What tells one state of a file from another.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0, changed = 0;  // nanoseconds
  bool operator==(const FileStamp&) const = default;
};
FileStamp stampOf(const struct stat& st);
// The stamp of what `path` names (links followed); none when stat fails.
std::optional<FileStamp> stampOfPath(const QByteArray& path);

// Whether something holds the name: lstat, so a dangling link counts too.
bool nameTaken(const QByteArray& path);

// The whole of a plain file, opened as openChecked does, so that no path can
// make the reader wait for ever; none with errno set when it cannot be read.
std::optional<QByteArray> readPlainFile(const QByteArray& path);

// Whether some process holds an exclusive flock on the file open as `fd`
// (a run writing its log holds one). Read from /proc/locks, so it neither
// waits nor takes a lock that would keep a writer out; false when that
// cannot be read.
bool flockHeld(int fd);

// The user's home folder, cleaned: $HOME when it is an absolute path, else
// the home of the user's entry in the password database; "" when neither
// gives one. The per-user folders of the XDG rules lie under it.
QString homeFolder();

// A per-user folder of the XDG rules: $`variable` when it is an absolute
// path (a relative one is ignored), else `underHome` (".config") below the
// home folder, never a "//" path; "" when there is no home folder at all.
QString xdgFolder(const char* variable, const QString& underHome);

}  // namespace posix
