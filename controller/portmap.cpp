/*
 * Finds the device path behind a COM name. PortMap::load fills a table from NAME=/path lines,
 * deviceFor looks there before it falls back to the numbered ttyS node, and reloaded takes a fresh
 * table only if the file gave no error. StableDeviceLink works apart from the table, on a folder
 * of symlinks.
 */
#include "controller/portmap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace controller {

namespace {

// A COM name with its number, or -1. Case does not matter.
int comNumber(const QString& name) {
  // Three digits at most keep toInt in range. COM0 matches too, so a file may map it although it
  // has no default device.
  static const QRegularExpression re(QStringLiteral("^COM([0-9]{1,3})$"),
                                     QRegularExpression::CaseInsensitiveOption);
  const auto m = re.match(name);
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

constexpr qint64 kMaxFileSize = 64 * 1024;  // a port map is a few lines
constexpr int kMaxPath = 4095;

}  // namespace

PortMap PortMap::load(const QString& filePath) {
  PortMap map;
  map.file_ = filePath;
  QFile file(filePath);
  // A missing file leaves error_ empty, so reloaded accepts the empty map and the defaults apply.
  if (!QFileInfo::exists(filePath)) return map;
  if (!file.open(QIODevice::ReadOnly)) {
    map.error_ = QStringLiteral("%1: %2").arg(filePath, file.errorString());
    return map;
  }
  const QByteArray data = file.read(kMaxFileSize);
  if (file.error() != QFileDevice::NoError) {
    map.error_ = QStringLiteral("%1: %2").arg(filePath, file.errorString());
    return map;
  }
  for (QByteArray line : data.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    line = line.trimmed();
    // A NUL would cut the path short when it reaches the system.
    if (line.isEmpty() || line.startsWith('#') || line.contains('\0')) continue;
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0) continue;
    const QString key = QString::fromUtf8(line.left(eq)).trimmed();
    const QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
    if (comNumber(key) < 0 || !value.startsWith(u'/') || value.size() > kMaxPath) continue;
    // A later line for the same port replaces the earlier one.
    map.overrides_.insert(key.toUpper(), value);
  }
  return map;
}

PortMap PortMap::reloaded() const {
  if (file_.isEmpty()) return *this;
  PortMap now = load(file_);
  return now.error_.isEmpty() ? now : *this;
}

QString PortMap::deviceFor(const QString& portName) const {
  // The table goes by spelling, not number: COM07 misses a line for COM7, yet its default is the
  // same /dev/ttyS6.
  const QString key = portName.toUpper();
  if (const auto it = overrides_.constFind(key); it != overrides_.constEnd()) return *it;
  const int n = comNumber(portName);
  if (n < 1) return {};
  return QStringLiteral("/dev/ttyS%1").arg(n - 1);
}

QString StableDeviceLink(const QString& device, const QString& linkDir) {
  static const QRegularExpression numbered(QStringLiteral("^tty(USB|ACM)[0-9]+$"));
  if (!numbered.match(QFileInfo(device).fileName()).hasMatch()) return {};
  const QString node = QDir::cleanPath(QFileInfo(device).absoluteFilePath());
  const QDir dir(linkDir);
  // QDir::System is needed to list links that lead to device nodes. symLinkTarget gives an
  // absolute path, so ../../ttyUSB0 seen from /dev/serial/by-id compares as /dev/ttyUSB0. If
  // several links lead to the node, the first by name wins.
  for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
    if (link.isSymLink() && QDir::cleanPath(link.symLinkTarget()) == node) return link.filePath();
  return {};
}

void PortMap::set(const QString& portName, const QString& device) {
  overrides_.insert(portName.toUpper(), device);
}

}  // namespace controller
