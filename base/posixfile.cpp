#include "base/posixfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace posix {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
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
    fd.reset();
    errno = refuse;
  }
  return fd;
}

}  // namespace posix
