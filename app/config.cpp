// Placeholder until the configuration reader lands.
#include "config.h"

// Plain joining of text: "/opt/x" gives "/opt/x/calvor.cfg", and an empty programDir gives
// "/calvor.cfg" in the root folder.
QString ConfigPathFor(const QString& programDir) { return programDir + QStringLiteral("/calvor.cfg"); }
void ReadConfiguration(MainState& s, Operator&, const QString& configPath) { s.ConfigPath = configPath; }
void WriteConfiguration(const MainState&) {}
bool DirectoryExists(const QString&) { return false; }
