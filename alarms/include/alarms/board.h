#pragma once
// The alarms that need an answer, each in one of four states:
//
//   Normal --raise--> Unacknowledged --acknowledge--> Acknowledged --clear--> Normal
//                     Unacknowledged --clear--> ClearedUnacknowledged --acknowledge--> Normal
//                     ClearedUnacknowledged --raise--> Unacknowledged
//
// An alarm that went away before anyone answered it stays shown until it is
// acknowledged; a raise of an alarm still active only keeps its worst value.
// Every change is one entry for the run's log (records::AlarmEntry), told to
// the sinks in the order added. While any alarm is unacknowledged the sound
// is asked for at the raise and again every kRepeatMs (poll()); the Hold met
// notice asks for it once and needs no answer.
//
//   AlarmBoard board(clock, sound);
//   board.addSink(logSink);
//   board.raise(AlarmKind::HoldLost, 62.4, 63.0);
//   board.acknowledge(AlarmKind::HoldLost, "JB");
//   board.clear(AlarmKind::HoldLost);  // Normal again; the entry names the worst value
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/partedtext.h"
#include "records/itemtexts.h"
#include "records/runlog.h"

namespace alarms {

using records::AlarmKind;

enum class AlarmState { Normal, Unacknowledged, Acknowledged, ClearedUnacknowledged };

struct AlarmStatus {
  AlarmKind kind = AlarmKind::HoldLost;
  AlarmState state = AlarmState::Normal;
  std::optional<double> value, limit;  // as raised
  std::optional<records::AlarmCause> cause;  // Hold lost: why, as raised
  std::optional<double> worst;         // the worst value while active
  qint64 raisedAt = 0;                 // on the clock's local time line
  qint64 order = 0;                    // raises counted, for the order shown
  // Every raise since the alarm was last acknowledged, on the local time
  // line: a raise, a clear and a raise again before anyone answered are two,
  // and one acknowledgement answers both.
  std::vector<qint64> raises;
};

// True for the states in which the condition itself is there.
inline bool isActive(AlarmState s) { return s == AlarmState::Unacknowledged || s == AlarmState::Acknowledged; }
inline bool needsAnswer(AlarmState s) {
  return s == AlarmState::Unacknowledged || s == AlarmState::ClearedUnacknowledged;
}

// Hears every change: the run's log, the alarm command, the window.
class AlarmSink {
 public:
  virtual ~AlarmSink() = default;
  // `status` is the alarm as it stands after the change (for a notice: its
  // values, state Normal).
  virtual void alarmChanged(const records::AlarmEntry& entry, const AlarmStatus& status) = 0;
};

// The sound of an alarm; the window's plays it where there is an audio device.
class AlarmSound {
 public:
  virtual ~AlarmSound() = default;
  virtual void play() = 0;
  // Whether a play can be heard (a sound device is there); it may look for
  // the device the first time it is asked.
  virtual bool heard() { return true; }
};

class AlarmBoard {
 public:
  static constexpr qint64 kRepeatMs = 5000;
  // The three alarms that need an answer; Hold met is a notice.
  static constexpr std::array<AlarmKind, 3> kAlarms{AlarmKind::HoldLost, AlarmKind::LinkLost, AlarmKind::NotRecording};

  AlarmBoard(const Clock& clock, AlarmSound& sound);
  void addSink(AlarmSink& sink) { sinks_.push_back(&sink); }

  void raise(AlarmKind k, std::optional<double> value = {}, std::optional<double> limit = {},
             std::optional<records::AlarmCause> cause = {});
  // A new value of an active alarm: kept when it is worse.
  void update(AlarmKind k, double value);
  void clear(AlarmKind k);
  // False when the alarm needed no answer.
  bool acknowledge(AlarmKind k, const QString& by);
  // One acknowledgement for each alarm that needs one; how many.
  int acknowledgeAll(const QString& by);
  void notice(AlarmKind k, std::optional<double> value, std::optional<double> limit);
  // Repeats the sound while an alarm needs an answer; call it often (each tick).
  void poll();

  const AlarmStatus& status(AlarmKind k) const { return alarms_[index(k)]; }
  bool active(AlarmKind k) const { return isActive(status(k).state); }
  bool anyNeedsAnswer() const;
  // The alarms not Normal, the latest raise first.
  std::vector<AlarmStatus> shown() const;

 private:
  static std::size_t index(AlarmKind k) { return std::size_t(k); }
  AlarmStatus& at(AlarmKind k) { return alarms_[index(k)]; }
  void tell(const records::AlarmEntry& e, const AlarmStatus& s);
  void sound();

  const Clock& clock_;
  AlarmSound& sound_;
  std::vector<AlarmSink*> sinks_;
  std::array<AlarmStatus, 3> alarms_{};
  qint64 raises_ = 0;
  qint64 lastSound_ = 0;
};

// The status line's text for the alarms shown, the latest raise first:
// "Hold lost at 10:20:15: 72.4 °C below 73.0 °C: not acknowledged", "Hold
// lost at 10:20:15: no reading: not acknowledged", "Link lost at 10:21:02,
// over: not acknowledged", "Not recording since 10:22:40: acknowledged",
// "Hold lost at 10:22:40 (2 raises): ...", with "(+1 more)" after it. Empty
// when none is shown. In parts: the alarm's name and its value never give
// way; the limit first, then the time and the rest.
PartedText alarmLineParts(const std::vector<AlarmStatus>& shown, temperature::Unit unit);
QString alarmLineText(const std::vector<AlarmStatus>& shown, temperature::Unit unit);
// One line per alarm an acknowledgement of `shown` answers (those that need
// one): "Hold lost: raised at 10:20:15 (no reading) and 10:22:40 (72.4 °C
// below 73.0 °C), over".
QStringList acknowledgedLines(const std::vector<AlarmStatus>& shown, temperature::Unit unit);

}  // namespace alarms
