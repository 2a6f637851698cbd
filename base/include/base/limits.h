#pragma once
// Limits and marks that several subsystems share.
#include <QString>

#include "base/ioerror.h"

// Every text the program keeps (paths, names, lines of its text files) is
// at most this many characters long.
inline constexpr int kMaxText = 255;

// Readings gathered for one record: as many as the longest sample time
// gathers at one tick a second.
inline constexpr int kMaxSamples = 300;

// Ctrl-Z: in the program's text files it ends the file; nothing after it counts.
inline constexpr char kCtrlZ = 0x1A;

// A path longer than kMaxText is refused where it enters, never cut: a cut
// path names another file. Throws IoError.
inline void requireTextLimit(const QString& path) {
  if (path.size() > kMaxText) throw IoError(QStringLiteral("File name too long: ") + path);
}
