#pragma once
// File operations do not handle their own failures: they throw IoError, which
// travels up to the event handler, where the general error report shows it.
#include <QString>
#include <cerrno>
#include <stdexcept>

class IoError : public std::runtime_error {
 public:
  // The message is shown followed by a full stop.
  explicit IoError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// The operator-facing message for a failed system call.
inline QString ioErrorText(int err) {
  switch (err) {
    case ENOENT: return QStringLiteral("File not found");
    case ENOTDIR: return QStringLiteral("Path not found");
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return QStringLiteral("File access denied");
    case ENOSPC:
    case EDQUOT: return QStringLiteral("Disk full");
    case ENAMETOOLONG: return QStringLiteral("File name too long");
    default: return QStringLiteral("I/O error %1").arg(err);
  }
}

// The message for a file that was to be read as a plain file: a folder in
// its place is said as such; a socket or an absent device, which cannot even
// be opened, is no file to read either.
inline QString readErrorText(int err) {
  if (err == EISDIR) return QStringLiteral("is a folder");
  if (err == ENXIO || err == ENODEV) return ioErrorText(EACCES);
  return ioErrorText(err);
}

[[noreturn]] inline void throwErrno(int err) { throw IoError(ioErrorText(err)); }
