/*
 * Keeps one status per alarm kind and moves it between normal, unacknowledged, acknowledged and
 * cleared but unacknowledged. Raises, clears and answers change that status first and then pass it
 * to the sinks with a log entry, so a sink sees the new state. Raises and notices also play the
 * sound, and poll() repeats it while an answer is due, so it has to be called regularly. The free
 * functions at the end turn the list from shown() into the alarm line and the texts naming what an
 * answer covers.
 */
#include "alarms/board.h"

#include <QStringList>
#include <QTime>
#include <algorithm>
#include <utility>

namespace alarms {

namespace {

// Lower is worse for the hold, longer is worse for the link.
bool worse(AlarmKind k, double candidate, double than) {
  // Equal values are not worse. For HoldLost 3 is worse than 5; for the other kinds 5 is worse
  // than 3.
  return k == AlarmKind::HoldLost ? candidate < than : candidate > than;
}

// A time of the local time line as the log states it.
records::Stamp stampOfLocal(qint64 localMs) {
  return records::Stamp::fromDateTime(
      QDateTime(dateOf(localMs), QTime::fromMSecsSinceStartOfDay(int(msOfDay(localMs))), Qt::LocalTime));
}

QString clockOf(qint64 localMs) {
  return QTime::fromMSecsSinceStartOfDay(int(msOfDay(localMs))).toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

AlarmBoard::AlarmBoard(const Clock& clock, AlarmSound& sound) : clock_(clock), sound_(sound) {
  // A status travels to sinks and lists apart from its slot, so it carries its own kind;
  // acknowledgeAll() finds the alarm again by it.
  for (AlarmKind k : kAlarms) at(k).kind = k;
}

void AlarmBoard::tell(const records::AlarmEntry& e, const AlarmStatus& s) {
  for (AlarmSink* sink : sinks_) sink->alarmChanged(e, s);
}

void AlarmBoard::sound() {
  // Each sound restarts the interval poll() measures, in steady time, so setting the clock neither
  // hurries nor delays a repeat.
  lastSound_ = clock_.steadyMs();
  sound_.play();
}

void AlarmBoard::raise(AlarmKind k, std::optional<double> value, std::optional<double> limit,
                       std::optional<records::AlarmCause> cause) {
  AlarmStatus& a = at(k);
  // A raise of an alarm still up only feeds its worst value: the first value, limit, cause and
  // time stay, with no entry and no sound.
  if (isActive(a.state)) {
    if (value) update(k, *value);
    return;
  }
  // A raise over one still unanswered adds to it: the answer covers both.
  if (a.state == AlarmState::Normal) a.raises.clear();
  a.state = AlarmState::Unacknowledged;
  a.value = value;
  a.limit = limit;
  a.cause = cause;
  a.worst = value;
  a.raisedAt = clock_.localMs();
  a.raises.push_back(a.raisedAt);
  // A counter gives the order, not the time: the local clock can be set back between two raises.
  a.order = ++raises_;
  records::AlarmEntry e{records::AlarmChange::Raised, k, value, limit, {}, {}, {}, {}};
  e.cause = cause;
  tell(e, a);
  sound();
}

void AlarmBoard::update(AlarmKind k, double value) {
  AlarmStatus& a = at(k);
  if (!isActive(a.state)) return;
  // An alarm raised without a value takes its first update as the worst.
  if (!a.worst || worse(k, value, *a.worst)) a.worst = value;
}

void AlarmBoard::clear(AlarmKind k) {
  AlarmStatus& a = at(k);
  if (!isActive(a.state)) return;
  // An unanswered alarm stays listed after it ends until acknowledge() takes it to Normal; an
  // answered one leaves the list at once.
  a.state = a.state == AlarmState::Unacknowledged ? AlarmState::ClearedUnacknowledged : AlarmState::Normal;
  tell({records::AlarmChange::Cleared, k, {}, {}, {}, a.worst, {}, {}}, a);
}

bool AlarmBoard::acknowledge(AlarmKind k, const QString& by) {
  AlarmStatus& a = at(k);
  if (!needsAnswer(a.state)) return false;
  a.state = a.state == AlarmState::Unacknowledged ? AlarmState::Acknowledged : AlarmState::Normal;
  records::AlarmEntry e{records::AlarmChange::Acknowledged, k, {}, {}, by, {}, {}, {}};
  // The raise times move out of the status into the entry, so sinks find them in covers and not in
  // the status. A raise at 10:00, a clear and a raise at 10:05 give one entry covering both.
  for (const qint64 r : std::exchange(a.raises, {})) e.covers.push_back(stampOfLocal(r));
  tell(e, a);
  return true;
}

int AlarmBoard::acknowledgeAll(const QString& by) {
  int n = 0;
  // shown() returns a copy, so answers that take alarms to Normal do not disturb the loop. Alarms
  // already acknowledged return false and are not counted.
  for (const AlarmStatus& s : shown()) n += acknowledge(s.kind, by) ? 1 : 0;
  return n;
}

void AlarmBoard::notice(AlarmKind k, std::optional<double> value, std::optional<double> limit) {
  // A notice gets a status of its own and leaves the board as it was: it is not listed, needs no
  // answer and causes no repeated sound.
  AlarmStatus s;
  s.kind = k;
  s.value = value;
  s.limit = limit;
  s.raisedAt = clock_.localMs();
  tell({records::AlarmChange::Notice, k, value, limit, {}, {}, {}, {}}, s);
  sound();
}

void AlarmBoard::poll() {
  if (anyNeedsAnswer() && clock_.steadyMs() - lastSound_ >= kRepeatMs) sound();
}

bool AlarmBoard::anyNeedsAnswer() const {
  return std::any_of(alarms_.begin(), alarms_.end(), [](const AlarmStatus& a) { return needsAnswer(a.state); });
}

std::vector<AlarmStatus> AlarmBoard::shown() const {
  std::vector<AlarmStatus> v;
  for (const AlarmStatus& a : alarms_)
    if (a.state != AlarmState::Normal) v.push_back(a);
  std::sort(v.begin(), v.end(), [](const AlarmStatus& x, const AlarmStatus& y) { return x.order > y.order; });
  return v;
}

// Only the first status is described, so the list must come newest first, as shown() sorts it.
// With two alarms, the newest over after two raises, its name is followed by " at 10:05:00 (2
// raises), over: not acknowledged (+1 more)".
PartedText alarmLineParts(const std::vector<AlarmStatus>& shown, temperature::Unit unit) {
  if (shown.empty()) return {};
  const AlarmStatus& a = shown.front();
  const QString at = clockOf(a.raisedAt);
  PartedText t{{records::alarmName(a.kind), 0}};
  const QString raises = a.raises.size() > 1 ? QStringLiteral(" (%1 raises)").arg(a.raises.size()) : QString();
  if (a.state == AlarmState::ClearedUnacknowledged) {
    t.push_back({QStringLiteral(" at ") + at + raises, 2});
    t.push_back({QStringLiteral(", over: not acknowledged"), 3});
  } else {
    t.push_back({(a.state == AlarmState::Acknowledged ? QStringLiteral(" since ") : QStringLiteral(" at ")) + at + raises, 2});
    if (a.cause == records::AlarmCause::Below && a.value && a.limit) {
      const temperature::BelowTexts below = records::alarmBelowTexts(*a.value, *a.limit, unit);
      t.push_back({QStringLiteral(": ") + below.reading, 0});
      t.push_back({QStringLiteral(" below ") + below.limit, 1});
    } else if (a.cause) {
      t.push_back({QStringLiteral(": ") + records::alarmRaiseText(a.kind, a.cause, {}, {}, unit), 0});
    } else {
      if (a.value) t.push_back({QStringLiteral(": ") + records::alarmValueText(a.kind, *a.value, unit), 0});
      if (a.limit)
        t.push_back({(a.value ? QStringLiteral(", limit ") : QStringLiteral(": limit ")) +
                         records::alarmLimitText(a.kind, *a.limit, unit),
                     1});
    }
    t.push_back({a.state == AlarmState::Acknowledged ? QStringLiteral(": acknowledged") : QStringLiteral(": not acknowledged"), 3});
  }
  if (shown.size() > 1) t.push_back({QStringLiteral(" (+%1 more)").arg(shown.size() - 1), 3});
  return t;
}

QString alarmLineText(const std::vector<AlarmStatus>& shown, temperature::Unit unit) {
  return joined(alarmLineParts(shown, unit));
}

// Call this before acknowledging, which empties the raise times: times.back() needs at least one.
// raise() adds a time whenever it makes an alarm need an answer, so lists from shown() meet that.
QStringList acknowledgedLines(const std::vector<AlarmStatus>& shown, temperature::Unit unit) {
  QStringList out;
  for (const AlarmStatus& a : shown) {
    if (!needsAnswer(a.state)) continue;
    QStringList times;
    for (const qint64 r : a.raises) times << clockOf(r);
    // The cause shown is the latest raise's: the board keeps one.
    const QString why = records::alarmRaiseText(a.kind, a.cause, a.value, a.limit, unit);
    if (!why.isEmpty()) times.back() += QStringLiteral(" (%1)").arg(why);
    const QString last = times.takeLast();
    out << QStringLiteral("%1: raised at %2%3, %4")
               .arg(records::alarmName(a.kind), times.isEmpty() ? last : times.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last,
                    QString(), a.state == AlarmState::ClearedUnacknowledged ? QStringLiteral("over") : QStringLiteral("still up"));
  }
  return out;
}

}  // namespace alarms
