#pragma once
// Which device stands behind a port name. COMn is /dev/ttyS(n-1) unless the
// optional file calvor.ports says otherwise (USB adapters, symlinks by udev).
#include <QHash>
#include <QString>

namespace config {
struct PortsFile;
}

namespace controller {

class PortMap {
 public:
  PortMap() = default;
  // A missing file gives the defaults; a line not taken leaves its port as
  // it was (calvor.ports as config::ReadPortsFile reads it).
  static PortMap load(const QString& filePath);

  // Empty when the name stands for no device (empty, "COM0", not a COM name).
  QString deviceFor(const QString& portName) const;
  // True when the map has a line of its own for the port (a valid line of
  // its file, or one set by hand), not just the default.
  bool maps(const QString& portName) const { return overrides_.contains(portName.toUpper()); }
  void set(const QString& portName, const QString& device);
  // Non-empty when the file exists but could not be read; the defaults apply.
  const QString& error() const { return error_; }

  // The map as its file says now; a map built by hand, or one whose file
  // cannot be read just now, stays as it is (a half-written file must not
  // send a run to the default device).
  PortMap reloaded() const;
  // The same for a reading of the file made elsewhere (the station's
  // settings hub): taken only when it is this map's own file.
  PortMap updatedFrom(const config::PortsFile& file) const;
  // The calvor.ports file the map was read from; empty for one built by hand.
  const QString& file() const { return file_; }

 private:
  static PortMap of(const config::PortsFile& file);

  QHash<QString, QString> overrides_;  // keys upper-case
  QString error_;
  QString file_;
};

// Where udev keeps the names of serial adapters that stay the same when an
// adapter comes back under another number.
inline const QString kStableLinkDir = QStringLiteral("/dev/serial/by-id");

// For a USB adapter's numbered node (ttyUSBn, ttyACMn): the link in
// `linkDir` that resolves to it, or empty (another kind of device, or no
// such link). Numbers go to adapters in the order they are plugged in, so a
// run's reconnection finds its adapter for sure only under that link.
QString StableDeviceLink(const QString& device, const QString& linkDir = kStableLinkDir);

}  // namespace controller
