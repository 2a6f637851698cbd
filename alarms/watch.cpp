/*
 * Turns the events of a run into raise, update and clear calls on the alarm board. Samples drive
 * Hold lost and end Link lost, while ticks measure the silence, look at the recording state and
 * let the board repeat its sound. The two meet in lastAnswer_, which sampled() moves forward and
 * ticked() measures from. The handlers that raise alarms act only between runStarted() and
 * runEnding().
 */
#include "alarms/watch.h"

#include "base/mainstate.h"

namespace alarms {

AlarmWatch::AlarmWatch(AlarmBoard& board, const Clock& clock, WatchSetup setup)
    : board_(board), clock_(clock), setup_(std::move(setup)) {}

std::optional<HoldProgress> AlarmWatch::holding() const {
  if (!setup_.hold) return std::nullopt;
  std::optional<HoldProgress> p = setup_.hold();
  if (!p || !p->begun || p->met) return std::nullopt;
  return p;
}

void AlarmWatch::noticeIfMet() {
  if (metNoticed_ || !setup_.hold) return;
  const std::optional<HoldProgress> p = setup_.hold();
  if (!p || !p->announced) return;
  // Set before the board is told, so a sink that leads back here finds the notice given.
  metNoticed_ = true;
  board_.notice(AlarmKind::HoldMet, std::nullopt, p->statedLimit());
}

void AlarmWatch::runStarted(Station&) {
  running_ = true;
  // Start counts as an answer; otherwise the first tick would measure the silence from an earlier
  // run.
  lastAnswer_ = clock_.steadyMs();
  metNoticed_ = false;
}

void AlarmWatch::runEnding(Station&) {
  running_ = false;
  for (AlarmKind k : AlarmBoard::kAlarms) board_.clear(k);
}

void AlarmWatch::ticked(Station&, const std::vector<FlushedLine>&) {
  if (!running_) return;
  const qint64 silent = clock_.steadyMs() - lastAnswer_;
  if (silent >= setup_.linkLostDelayMs) {
    // Whole seconds, rounded down: 12700 ms of silence is stated as 12.
    const double seconds = double(silent / 1000);
    if (board_.active(AlarmKind::LinkLost))
      board_.update(AlarmKind::LinkLost, seconds);
    else
      board_.raise(AlarmKind::LinkLost, seconds, double(setup_.linkLostDelayMs / 1000));
  }
  if (setup_.notRecording) {
    if (setup_.notRecording())
      board_.raise(AlarmKind::NotRecording);
    else
      board_.clear(AlarmKind::NotRecording);
  }
  noticeIfMet();
  board_.poll();
}

void AlarmWatch::sampled(const MainState& s) {
  if (!running_) return;
  const bool reading = s.CurrentTemperature != 0;
  // A sensor fault is an answer: the link is not what is lost.
  if (reading || s.LinkAnswered) {
    lastAnswer_ = clock_.steadyMs();
    board_.clear(AlarmKind::LinkLost);
  }
  // The record compares the float of its readings with the float limit: a
  // reading below it, or a tick without one, keeps the record under way
  // from counting.
  const std::optional<HoldProgress> p = setup_.hold ? setup_.hold() : std::nullopt;
  // With 68.33333333333333 entered, the float limit is about 68.3333359; a reading of 68.333334
  // rounds to the same float and is not below.
  const bool below = !reading || (p && float(s.CurrentTemperature) < p->limit);
  const std::optional<double> value = reading ? std::optional<double>(s.CurrentTemperature) : std::nullopt;
  // Once the stretch is broken, begun can be false while the alarm is active, so lower readings go
  // through update(). With a limit of 73.0, 72.4 raises, 71.9 then updates and 73.0 clears.
  if (p && p->begun && !p->met && below)
    board_.raise(AlarmKind::HoldLost, value, p->statedLimit(),
                 reading ? records::AlarmCause::Below : records::AlarmCause::NoReading);
  else if (below && value)
    board_.update(AlarmKind::HoldLost, *value);
  else if (!below)
    board_.clear(AlarmKind::HoldLost);
}

void AlarmWatch::recordAppended(const MainState&, const QByteArray&) { noticeIfMet(); }

void AlarmWatch::dataFileReplaced(Station&, const QString&, const QString&, const QString&) { metNoticed_ = false; }

void AlarmWatch::linkLost(const QString&) {
  if (!running_) return;
  if (const std::optional<HoldProgress> p = holding())
    board_.raise(AlarmKind::HoldLost, std::nullopt, p->statedLimit(), records::AlarmCause::LinkLost);
}

void AlarmWatch::linkBack(const QString&) {}

void AlarmWatch::dataWriteFailed(const QString&) {
  if (running_) board_.raise(AlarmKind::NotRecording);
}

}  // namespace alarms
