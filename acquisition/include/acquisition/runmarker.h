#pragma once
// A run leaves a marker naming its log in the program's state folder and
// holds it locked while it lasts. A program that ended without Stop (a crash,
// a kill, a power cut) leaves its marker behind unlocked: the next start
// finds it, tells that log the run ended without a stop, and removes it.
#include <QString>
#include <QStringList>

#include "base/posixfile.h"

namespace acquisition {

// $XDG_STATE_HOME/calvor, or ~/.local/state/calvor; a relative
// XDG_STATE_HOME is ignored, as the XDG rules say.
QString StateFolder();
// The state folder of station `station` (calvor --station NAME):
// StateFolder()/stations/NAME; StateFolder() itself for "".
QString StateFolder(const QString& station);

class RunMarker {
 public:
  RunMarker() = default;
  RunMarker(RunMarker&&) = default;
  RunMarker& operator=(RunMarker&&) = default;
  ~RunMarker() { release(); }

  // Leaves a locked marker for `logPath` in `folder` (made when missing).
  // False when it cannot: recording goes on, only a crash would then go
  // unnoticed in the log.
  bool leave(const QString& folder, const QString& logPath);
  // The run stopped: the marker goes.
  void release();
  bool active() const { return bool(fd_); }

 private:
  posix::UniqueFd fd_;
  QString path_;
};

// The logs of runs that ended without a stop: the markers in `folder` that
// no running program holds. Each is removed once it has been read.
QStringList TakeAbandonedRuns(const QString& folder);

}  // namespace acquisition
