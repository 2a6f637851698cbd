#pragma once
// Which device stands behind a port name. COMn is /dev/ttyS(n-1) unless the
// optional file calvor.ports says otherwise (USB adapters, symlinks by udev).
#include <QHash>
#include <QString>

namespace controller {

class PortMap {
 public:
  PortMap() = default;
  // A missing file gives the defaults; bad lines are ignored.
  static PortMap load(const QString& filePath);

  // Empty when the name stands for no device (empty, "COM0", not a COM name).
  QString deviceFor(const QString& portName) const;
  void set(const QString& portName, const QString& device);
  // Non-empty when the file exists but could not be read; the defaults apply.
  const QString& error() const { return error_; }

 private:
  QHash<QString, QString> overrides_;  // keys upper-case
  QString error_;
};

}  // namespace controller
