/*
 * Turns the text of a port map into a table from COM names to device paths. A missing file gives
 * an empty table without an error, an unreadable one sets `error`, and a bad line goes to
 * `untaken` while the others are still used.
 */
#include "config/ports.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace config {

namespace {
constexpr qint64 kMaxFileSize = 64 * 1024;  // a port map is a few lines
constexpr int kMaxPath = 4095;
}  // namespace

// Takes one to three digits in any case of letters: "com12" gives 12. "COM0" gives 0, not an empty
// result, so callers must test for a value and not for a nonzero number.
std::optional<int> PortNumber(const QString& name) {
  static const QRegularExpression re(QStringLiteral("^COM([0-9]{1,3})$"), QRegularExpression::CaseInsensitiveOption);
  const auto m = re.match(name);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toInt();
}

PortsFile ReadPortsFile(const QString& path) {
  PortsFile r;
  r.path = path;
  if (!QFileInfo::exists(path)) return r;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    r.error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return r;
  }
  const QByteArray data = file.read(kMaxFileSize);
  if (file.error() != QFileDevice::NoError) {
    r.error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return r;
  }
  int number = 0;
  for (QByteArray line : data.split('\n')) {
    ++number;
    if (line.endsWith('\r')) line.chop(1);
    // Trimmed before the test for '#', so an indented comment is skipped too.
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QString text = QString::fromUtf8(line);
    auto refuse = [&](const QString& why) { r.untaken.push_back({number, text, why}); };
    const qsizetype eq = line.indexOf('=');
    // A NUL would cut the path short when it reaches the system.
    if (line.contains('\0')) {
      refuse(QStringLiteral("no NUL characters"));
      continue;
    }
    if (eq <= 0) {
      refuse(QStringLiteral("no KEY=value"));
      continue;
    }
    // Blanks around '=' are allowed. Names are stored in upper case, so "com3" and "COM3" are one
    // port, and the later line replaces the earlier.
    const QString key = QString::fromUtf8(line.left(eq)).trimmed();
    const QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
    if (!PortNumber(key)) refuse(QStringLiteral("no port name (COM1, COM2, ...)"));
    else if (!value.startsWith(u'/')) refuse(QStringLiteral("a device is a path from / (/dev/ttyUSB0)"));
    else if (value.size() > kMaxPath) refuse(QStringLiteral("a device path of at most %1 characters").arg(kMaxPath));
    else r.devices.insert(key.toUpper(), value);
  }
  return r;
}

}  // namespace config
