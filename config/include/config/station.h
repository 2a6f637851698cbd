#pragma once
// Several stations on one PC: `calvor --station NAME` keeps the settings of
// station NAME (calvor.cfg, calvor.ports, calvor.plant and whatever else
// lives beside calvor.cfg) in a folder of its own. The signing key stays one
// per installation.
#include <QString>

namespace config {

inline constexpr int kMaxStationName = 32;

// 1 to 32 characters of A-Z a-z 0-9 - _: a name that is safe as a folder
// name and in a window title.
bool IsStationName(const QString& name);

// The station's calvor.cfg: $XDG_CONFIG_HOME/calvor/stations/NAME/calvor.cfg
// (~/.config/... by default). Without any home folder the stations' folders
// go beside the program: programDir/stations/NAME/calvor.cfg.
QString StationConfigPath(const QString& name, const QString& programDir);

}  // namespace config
