#pragma once
// One main window a station: the program holds an flock on a file in the
// station's state folder while its main window runs, so that a second copy
// of the same station (which would share its port, its data files and its
// run markers) is refused with the station's name, while two stations run
// side by side. The lock goes with the process, also when it crashes; the
// descriptor is closed on exec, so the alarm command does not inherit it.
// The command-line modes, the office window and a chart opened while the
// station runs take no lock.
#include <QString>
#include <optional>

#include "base/posixfile.h"

class StationLock {
 public:
  // The lock of the station whose state folder is `stateFolder` (made when
  // missing). `holder` tells who has it when it is taken: "process 1234".
  // A folder or file that cannot be made gives a lock that holds nothing:
  // the program runs as it did before there was a lock.
  static std::optional<StationLock> take(const QString& stateFolder, QString* holder = nullptr);
  // The lock file's name in the state folder.
  static QString fileIn(const QString& stateFolder);
  bool held() const { return bool(fd_); }

 private:
  explicit StationLock(posix::UniqueFd fd) : fd_(std::move(fd)) {}
  posix::UniqueFd fd_;
};

// The message for a station already running: "Calvor is already running for
// station vat1 on this PC (process 1234); ...".
QString stationRunningText(const QString& station, const QString& holder);
