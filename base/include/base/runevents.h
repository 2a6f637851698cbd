#pragma once
// What happens in a run besides its records. The acquisition logic reports
// it to the run's listeners (RunListeners): the run's log first, then any
// other capability that plugs in. A capability that needs a new kind of event
// adds it here with a no-op default, and the acquisition logic reports it;
// listeners override only what they use. A listener does not throw: the
// listeners after it would miss the event.
#include <QByteArray>
#include <QString>
#include <vector>

#include "base/datafiles.h"

struct MainState;
struct Station;

// The controller answers with a value that means a broken sensor (a
// sentinel, NaN or a value outside the valid range), or does so no more.
struct SensorFaultChange {
  bool begins = true;
  QString raw;     // the raw value of the tick: the fault's, or the reading that ended it
  QString fault;   // begins: "sentinel", "not a number", "outside the valid range"
  int ticks = 0;   // ends: the ticks it lasted
};

class RunEvents {
 public:
  virtual ~RunEvents() = default;
  // The serial device went away during the run (`reason` says how: a
  // hang-up, an I/O error, the device node removed).
  virtual void linkLost(const QString& reason) = 0;
  // The run's port was opened again after it was lost, or, after a silence,
  // the controller answered again on `device`.
  virtual void linkBack(const QString& device) = 0;
  // The controller gave no valid answer for kSilentTicks ticks in a row
  // while its device stayed (`reason`: "no answer for 3 s"). It is one
  // episode with what follows until its linkBack at the first valid answer:
  // a device lost meanwhile brings no linkLost, nor its reopening a linkBack.
  virtual void linkSilent(const QString& reason) { (void)reason; }
  // A sensor fault began or ended (see SensorFaultChange): the link stays
  // healthy while the readings are missing.
  virtual void sensorFault(const SensorFaultChange& change) { (void)change; }

  // The run's own steps, in the order they happen. A listener that keeps no
  // log leaves them as they are.
  // A new data file is about to be made under `path`.
  virtual void creatingDataFile(const QString& path) { (void)path; }
  virtual void runStarted(Station& st) { (void)st; }
  // Stop was chosen, before any listener closes anything: what a listener
  // still has to say about the run goes into its log here.
  virtual void runEnding(Station& st) { (void)st; }
  // Before the port closes; the records still being flushed are awaited.
  virtual void runStopping(Station& st) { (void)st; }
  // At the start of every sampling tick, with the lines whose flush finished.
  virtual void ticked(Station& st, const std::vector<FlushedLine>& flushed) { (void)st, (void)flushed; }
  // A reading (or a tick without one) was stored for the interval: from the
  // run's first answer on, every tick brings this, with the tick's reading in
  // `s.CurrentTemperature` (0 for none).
  virtual void sampled(const MainState& s) { (void)s; }
  // A record of the interval now in `s` was appended (its flush still runs).
  virtual void recordAppended(const MainState& s, const QByteArray& line) { (void)s, (void)line; }
  // The data file did not end in a line end at byte `offset` when a record
  // was appended: the record joined an unfinished line.
  virtual void dataFileTorn(qint64 offset) { (void)offset; }
  // Appending a record or flushing one failed.
  virtual void dataWriteFailed(const QString& message) { (void)message; }
  // The run's data file `lost` was gone when a record was appended, while
  // its folder stayed: the run goes on in the new, empty data file
  // `replacement` (now s.DataFile), under the next automatic name of that
  // folder, and the record is appended to it next. `reason` says what the
  // append found. The records of `lost` still being flushed are awaited
  // through `st.files`, as at a stop.
  virtual void dataFileReplaced(Station& st, const QString& lost, const QString& replacement, const QString& reason) {
    (void)st, (void)lost, (void)replacement, (void)reason;
  }
};

// The listeners of a run, each told every event in the order they were
// added; the one that writes the run's log is added first, so its entries
// are made before any other listener acts on the same event. It does not own
// them.
class RunListeners {
 public:
  RunListeners() = default;
  // One listener, or none for a null pointer.
  RunListeners(RunEvents* only) {
    if (only) add(*only);
  }
  void add(RunEvents& listener) { listeners_.push_back(&listener); }
  bool empty() const { return listeners_.empty(); }

  // Tells every listener, in order: report(&RunEvents::linkLost, reason).
  template <typename... Params, typename... Args>
  void report(void (RunEvents::*event)(Params...), Args&&... args) const {
    for (RunEvents* l : listeners_) (l->*event)(args...);
  }

 private:
  std::vector<RunEvents*> listeners_;
};
