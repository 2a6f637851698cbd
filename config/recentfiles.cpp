/*
 * Keeps a short list of absolute file paths, newest first, one per line in a state folder. Adding
 * a path reads the list again, moves or puts the path at its front and replaces the file.
 */
#include "config/recentfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "base/limits.h"

namespace config {

namespace {
// The list is a few short lines; anything larger is not this list.
constexpr qint64 kMaxBytes = 64 * 1024;
}  // namespace

QString RecentFiles::pathIn(const QString& stateFolder) { return stateFolder + QStringLiteral("/recent-files"); }

// A file that cannot be opened counts as an empty list. Unusable lines and repeats are skipped
// without using up a place among the kKept.
QStringList RecentFiles::read() const {
  QFile f(path_);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.read(kMaxBytes);
  QStringList out;
  for (const QByteArray& line : bytes.split('\n')) {
    const QString p = QString::fromUtf8(line);
    if (p.isEmpty() || !QDir::isAbsolutePath(p) || p.size() > kMaxText || p.contains(QChar(0)) || out.contains(p))
      continue;
    out << p;
    if (out.size() == kKept) break;
  }
  return out;
}

// The flag is true when the path is no regular file now; such entries stay in the list.
std::vector<RecentFiles::Entry> RecentFiles::entries() const {
  std::vector<Entry> out;
  for (const QString& p : read()) out.push_back({p, !QFileInfo(p).isFile()});
  return out;
}

bool RecentFiles::add(const QString& path, QString* why) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  QStringList list = read();
  list.removeAll(absolute);
  list.prepend(absolute);
  while (list.size() > kKept) list.removeLast();
  QDir().mkpath(QFileInfo(path_).absolutePath());
  // QSaveFile replaces the old list only at commit, so a failed write leaves it as it was.
  QSaveFile f(path_);
  QByteArray bytes;
  for (const QString& p : list) bytes += p.toUtf8() + '\n';
  if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit()) return true;
  if (why) *why = QStringLiteral("%1: %2").arg(path_, f.errorString());
  return false;
}

}  // namespace config
