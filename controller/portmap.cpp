/*
 * Resolves a port name to a device path, with the ports file's entries ahead of the numbered
 * default, and finds a lasting link for USB devices.
 */
#include "controller/portmap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "config/ports.h"

namespace controller {

PortMap PortMap::load(const QString& filePath) { return of(config::ReadPortsFile(filePath)); }

PortMap PortMap::of(const config::PortsFile& file) {
  PortMap map;
  map.file_ = file.path;
  map.overrides_ = file.devices;
  map.error_ = file.error;
  return map;
}

PortMap PortMap::reloaded() const {
  if (file_.isEmpty()) return *this;
  return updatedFrom(config::ReadPortsFile(file_));
}

PortMap PortMap::updatedFrom(const config::PortsFile& file) const {
  // A failed read or another file's content leaves the current map standing, so its overrides
  // survive.
  if (file_.isEmpty() || file.path != file_ || !file.error.isEmpty()) return *this;
  return of(file);
}

QString PortMap::deviceFor(const QString& portName) const {
  const QString key = portName.toUpper();
  if (const auto it = overrides_.constFind(key); it != overrides_.constEnd()) return *it;
  const std::optional<int> n = config::PortNumber(portName);
  if (!n || *n < 1) return {};
  // Ports count from 1 and ttyS from 0: port 1 gives /dev/ttyS0.
  return QStringLiteral("/dev/ttyS%1").arg(*n - 1);
}

QString StableDeviceLink(const QString& device, const QString& linkDir) {
  static const QRegularExpression numbered(QStringLiteral("^tty(USB|ACM)[0-9]+$"));
  if (!numbered.match(QFileInfo(device).fileName()).hasMatch()) return {};
  const QString node = QDir::cleanPath(QFileInfo(device).absoluteFilePath());
  const QDir dir(linkDir);
  // System is needed to list links to device nodes; by name order, the first match wins.
  for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
    if (link.isSymLink() && QDir::cleanPath(link.symLinkTarget()) == node) return link.filePath();
  return {};
}

// Upper-cased to match deviceFor's lookup; a successful reload drops the entry, since it rebuilds
// from the file alone.
void PortMap::set(const QString& portName, const QString& device) {
  overrides_.insert(portName.toUpper(), device);
}

}  // namespace controller
