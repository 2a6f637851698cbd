#pragma once
// Running a helper program as the unprivileged user nobody. File modes do not
// bind root, and CI runs as root, so faults made with chmod need another user.
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <mutex>

inline constexpr uid_t kNobody = 65534;

// The folder a program run as nobody starts in, holding a copy of each such
// program. The build lies in the checkout, and a checkout under a folder
// closed to other users (/root, a 0700 home, mktemp -d) lets nobody neither
// start a program there nor enter its folder. Under /tmp, which everyone may
// enter; one copy a program for the whole test process. Empty when it
// cannot be made.
inline QString reachableCopy(const QString& program, QString& folder) {
  static std::mutex m;
  static QTemporaryDir dir(QStringLiteral("/tmp/calvor-unprivileged-XXXXXX"));
  static QHash<QString, QString> copies;
  std::lock_guard lock(m);
  if (!dir.isValid() || ::chmod(QFile::encodeName(dir.path()).constData(), 0755) != 0) return {};
  folder = dir.path();
  if (const auto it = copies.constFind(program); it != copies.constEnd()) return *it;
  const QString copy = dir.filePath(QString::number(copies.size()) + QLatin1Char('-') + QFileInfo(program).fileName());
  if (!QFile::copy(program, copy) || ::chmod(QFile::encodeName(copy).constData(), 0755) != 0) return {};
  copies.insert(program, copy);
  return copy;
}

// Sets `p` up to run `program` with `args` as nobody when this process is
// root (a copy of it, started in reachableCopy's folder), or as this user
// otherwise. False when root has no setpriv to drop to nobody with, or no
// copy could be made; the caller then skips with that reason.
inline bool setUpUnprivileged(QProcess& p, const QString& program, const QStringList& args) {
  if (::geteuid() != 0) {
    p.setProgram(program);
    p.setArguments(args);
    return true;
  }
  const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
  if (setpriv.isEmpty()) return false;
  QString folder;
  const QString copy = reachableCopy(program, folder);
  if (copy.isEmpty()) return false;
  // A suppressions file named for the thread sanitizer lies in the checkout
  // as well; the child reads a copy beside its own.
  QProcessEnvironment env = p.processEnvironment().isEmpty() ? QProcessEnvironment::systemEnvironment() : p.processEnvironment();
  QString tsan = env.value(QStringLiteral("TSAN_OPTIONS"));
  static const QRegularExpression suppressions(QStringLiteral("suppressions=([^:]+)"));
  if (const QRegularExpressionMatch m = suppressions.match(tsan); m.hasMatch()) {
    QString unused;
    const QString supp = reachableCopy(m.captured(1), unused);
    if (supp.isEmpty()) return false;
    tsan.replace(m.capturedStart(1), m.capturedLength(1), supp);
    env.insert(QStringLiteral("TSAN_OPTIONS"), tsan);
    p.setProcessEnvironment(env);
  }
  p.setWorkingDirectory(folder);
  p.setProgram(setpriv);
  p.setArguments(QStringList{QStringLiteral("--reuid=%1").arg(kNobody), QStringLiteral("--regid=%1").arg(kNobody),
                             QStringLiteral("--clear-groups"), copy} +
                 args);
  return true;
}
