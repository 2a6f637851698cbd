#pragma once
// calvor.ports beside calvor.cfg: which device stands behind a port name,
// one line a port, for instance for a USB adapter:
//   COM1=/dev/ttyUSB0
// Blanks around the name and the device are ignored, the name's case does
// not matter, and lines beginning with '#' and blank lines are comments. A
// line that names no port (COM1 to COM999) or no device path from '/' is
// not taken: its port keeps its default device (or an earlier line's), and
// the line is named with its reason. The serial layer's port map is made
// from this reading.
#include <QHash>
#include <QString>
#include <optional>
#include <vector>

#include "config/settingsreport.h"

namespace config {

// The number of a port name "COM1".."COM999" in any case, or none.
std::optional<int> PortNumber(const QString& name);

struct PortsFile {
  QString path;
  QHash<QString, QString> devices;  // by port name in upper case
  std::vector<UntakenLine> untaken;
  // "PATH: why" when the file exists but cannot be read; no devices then.
  QString error;
};

// A missing file maps nothing.
PortsFile ReadPortsFile(const QString& path);

}  // namespace config
