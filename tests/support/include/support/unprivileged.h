#pragma once
// Running a helper program as the unprivileged user nobody. File modes do not
// bind root, and CI runs as root, so faults made with chmod need another user.
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

inline constexpr uid_t kNobody = 65534;

// Sets `p` up to run `program` with `args` as nobody when this process is
// root, or as this user otherwise. False when root has no setpriv to drop to
// nobody with; the caller then skips with that reason.
inline bool setUpUnprivileged(QProcess& p, const QString& program, const QStringList& args) {
  if (::geteuid() != 0) {
    p.setProgram(program);
    p.setArguments(args);
    return true;
  }
  const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
  if (setpriv.isEmpty()) return false;
  p.setProgram(setpriv);
  p.setArguments(QStringList{QStringLiteral("--reuid=%1").arg(kNobody), QStringLiteral("--regid=%1").arg(kNobody),
                             QStringLiteral("--clear-groups"), program} +
                 args);
  return true;
}
