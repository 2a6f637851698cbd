#pragma once
// Raises and clears the alarms from the run's events, as a listener after
// the run's log:
//
// - Hold lost: after the hold began and before it was met, the first tick
//   whose reading is below the product's holding temperature (as the float
//   the record compares) or that brings no reading, or a lost link; each of
//   these keeps the record under way from counting, so the hold as the
//   record judges it starts again. It clears at the first tick at or above
//   the limit again, its worst value the lowest reading meanwhile.
// - Link lost: no valid answer for the link-lost delay (10 s unless set),
//   whether the device went away or the controller fell silent; from Start
//   on, so a controller that never answers raises it too. It clears at the
//   next valid answer. A controller that answers with a sensor fault
//   answers: that raises Hold lost (no reading), not Link lost.
// - Not recording: a data-file write failed, or the run's log cannot be
//   written; it clears when both take their lines again.
// - Hold met: a notice once the hold is met.
//
// At Stop every active alarm clears (the run is over); an alarm that was
// not acknowledged stays shown until it is. Nothing here changes how the
// hold is judged: the watch only reads it.
#include <functional>
#include <optional>

#include "alarms/board.h"
#include "base/clock.h"
#include "base/runevents.h"

namespace alarms {

// The hold as the record judges it just now, for a run with a product.
struct HoldProgress {
  float limit = 0;     // the holding temperature as the float compared
  bool begun = false;  // a stretch of counting records is under way
  bool met = false;
  // Met, and a seal on the disk covers the record that met it: what the
  // Hold met notice waits for, so that a crash cannot take it back.
  bool announced = false;
  // The limit in °C as the alarms state it: the nearest double of the limit
  // as entered (68.33333333333333 for 155.0 °F); none: the float compared.
  std::optional<double> stated = {};
  double statedLimit() const { return stated.value_or(double(limit)); }
};

struct WatchSetup {
  qint64 linkLostDelayMs = 10000;
  // The live hold; none while the run names no product.
  std::function<std::optional<HoldProgress>()> hold;
  // True while the run's data file or log does not take its lines.
  std::function<bool()> notRecording;
};

class AlarmWatch : public RunEvents {
 public:
  AlarmWatch(AlarmBoard& board, const Clock& clock, WatchSetup setup);

  void setLinkLostDelay(qint64 ms) { setup_.linkLostDelayMs = ms; }
  void setHold(std::function<std::optional<HoldProgress>()> hold) { setup_.hold = std::move(hold); }
  qint64 linkLostDelay() const { return setup_.linkLostDelayMs; }

  void linkLost(const QString& reason) override;
  void linkBack(const QString& device) override;
  void runStarted(Station& st) override;
  void runEnding(Station& st) override;
  void ticked(Station& st, const std::vector<FlushedLine>& flushed) override;
  void sampled(const MainState& s) override;
  void recordAppended(const MainState& s, const QByteArray& line) override;
  void dataWriteFailed(const QString& message) override;
  // Each data file has its hold, and its notice when the hold is met.
  void dataFileReplaced(Station& st, const QString& lost, const QString& replacement, const QString& reason) override;
  // The Hold met notice, once the hold is announced met (each tick looks;
  // the run-log writer asks before a data file's log ends).
  void noticeIfMet();

 private:
  // The hold while it is under way and not yet met.
  std::optional<HoldProgress> holding() const;

  AlarmBoard& board_;
  const Clock& clock_;
  WatchSetup setup_;
  bool running_ = false;
  qint64 lastAnswer_ = 0;  // steady time of the last valid answer (or of Start)
  bool metNoticed_ = false;
};

}  // namespace alarms
