#pragma once
// What happens in a run besides its records, for the run's log. The
// acquisition logic reports it; the run log writes it down.
#include <QByteArray>
#include <QString>
#include <vector>

#include "base/datafiles.h"

struct MainState;
struct Station;

class RunEvents {
 public:
  virtual ~RunEvents() = default;
  // The serial device went away during the run (`reason` says how: a
  // hang-up, an I/O error, the device node removed).
  virtual void linkLost(const QString& reason) = 0;
  // The run's port was opened again after it was lost.
  virtual void linkBack(const QString& device) = 0;

  // The run's own steps, in the order they happen. A listener that keeps no
  // log leaves them as they are.
  // A new data file is about to be made under `path`.
  virtual void creatingDataFile(const QString& path) { (void)path; }
  virtual void runStarted(Station& st) { (void)st; }
  // Before the port closes; the records still being flushed are awaited.
  virtual void runStopping(Station& st) { (void)st; }
  // At the start of every sampling tick, with the lines whose flush finished.
  virtual void ticked(Station& st, const std::vector<FlushedLine>& flushed) { (void)st, (void)flushed; }
  // A reading (or a tick without one) was stored for the interval.
  virtual void sampled(const MainState& s) { (void)s; }
  // A record of the interval now in `s` was appended (its flush still runs).
  virtual void recordAppended(const MainState& s, const QByteArray& line) { (void)s, (void)line; }
  // The data file did not end in a line end at byte `offset` when a record
  // was appended: the record joined an unfinished line.
  virtual void dataFileTorn(qint64 offset) { (void)offset; }
  // Appending a record or flushing one failed.
  virtual void dataWriteFailed(const QString& message) { (void)message; }
};
