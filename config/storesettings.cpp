/*
 * Reads the one connection line of the upload settings and stops at the first line that breaks the
 * format. `connection` may be filled even when there is a problem, so callers should ask enabled()
 * and not test the string alone.
 */
#include "config/storesettings.h"

#include <QFile>
#include <QFileInfo>

#include "base/posixfile.h"

namespace config {

QString StoreSettingsPathFor(const QString& configPath) {
  return QFileInfo(configPath).path() + QStringLiteral("/calvor.store");
}

StoreSettings ReadStoreSettings(const QString& path, const ConnectionCheck& check) {
  StoreSettings s;
  const std::optional<QByteArray> bytes = posix::readPlainFile(QFile::encodeName(path));
  if (!bytes) {
    // errno still belongs to the failed read here; another call in between could change it.
    if (errno != ENOENT) s.problem = QStringLiteral("%1 cannot be read").arg(path);
    return s;
  }
  int number = 0, connectionLine = 0;
  for (QByteArray line : bytes->split('\n')) {
    ++number;
    if (line.endsWith('\r')) line.chop(1);
    if (line.trimmed().isEmpty()) continue;
    if (!line.startsWith("CONNECTION=")) {
      s.problem = QStringLiteral("%1: a line that is not CONNECTION=...").arg(path);
      s.problemLine = number;
      return s;
    }
    if (!s.connection.isEmpty()) {
      s.problem = QStringLiteral("%1: more than one CONNECTION= line").arg(path);
      s.problemLine = number;
      return s;
    }
    // 11 is the length of "CONNECTION="; any further '=' belongs to the value.
    s.connection = line.mid(11).trimmed();
    connectionLine = number;
  }
  if (!s.connection.isEmpty() && check) {
    const QString bad = check(s.connection);
    if (!bad.isEmpty()) {
      s.problem = QStringLiteral("%1: %2").arg(path, bad);
      s.problemLine = connectionLine;
    }
  }
  return s;
}

QByteArray StoreSettingsText(const QByteArray& connection) { return "CONNECTION=" + connection + "\r\n"; }

}  // namespace config
