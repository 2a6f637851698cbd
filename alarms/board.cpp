/*
 * Holds the state machine behind the alarms: raise, clear and acknowledge each look up the stored
 * status, drop out if the step does not apply, and otherwise change the state before telling the
 * sinks, so a sink sees the result. Raises and notices also sound and reset the one time that
 * poll() measures its repeats from. alarmLineText() turns the list from shown() into one line and
 * relies on its order, latest raise first.
 */
#include "alarms/board.h"

#include <QStringList>
#include <QTime>
#include <algorithm>

namespace alarms {

namespace {

// Lower is worse for the hold, longer is worse for the link.
bool worse(AlarmKind k, double candidate, double than) {
  return k == AlarmKind::HoldLost ? candidate < than : candidate > than;
}

}  // namespace

AlarmBoard::AlarmBoard(const Clock& clock, AlarmSound& sound) : clock_(clock), sound_(sound) {
  // The kind's enum value is its array index, so the kinds in kAlarms must be numbered 0 to 2. A
  // default status says HoldLost, hence each is given its own kind.
  for (AlarmKind k : kAlarms) at(k).kind = k;
}

void AlarmBoard::tell(const records::AlarmEntry& e, const AlarmStatus& s) {
  for (AlarmSink* sink : sinks_) sink->alarmChanged(e, s);
}

void AlarmBoard::sound() {
  lastSound_ = clock_.steadyMs();
  sound_.play();
}

void AlarmBoard::raise(AlarmKind k, std::optional<double> value, std::optional<double> limit) {
  AlarmStatus& a = at(k);
  // ClearedUnacknowledged is not active, so a returning alarm goes on below with a new time, order
  // and worst value; an active one keeps its time and order, tells no sink and makes no sound.
  if (isActive(a.state)) {
    if (value) update(k, *value);
    return;
  }
  a.state = AlarmState::Unacknowledged;
  a.value = value;
  a.limit = limit;
  a.worst = value;
  a.raisedAt = clock_.localMs();
  a.order = ++raises_;
  tell({records::AlarmChange::Raised, k, value, limit, {}, {}}, a);
  sound();
}

void AlarmBoard::update(AlarmKind k, double value) {
  AlarmStatus& a = at(k);
  if (!isActive(a.state)) return;
  // Hold lost raised at 62.4: 62.1 becomes the worst, 62.8 is ignored. Without a value at the
  // raise, the first one given here is taken.
  if (!a.worst || worse(k, value, *a.worst)) a.worst = value;
}

void AlarmBoard::clear(AlarmKind k) {
  AlarmStatus& a = at(k);
  if (!isActive(a.state)) return;
  a.state = a.state == AlarmState::Unacknowledged ? AlarmState::ClearedUnacknowledged : AlarmState::Normal;
  tell({records::AlarmChange::Cleared, k, {}, {}, {}, a.worst}, a);
}

bool AlarmBoard::acknowledge(AlarmKind k, const QString& by) {
  AlarmStatus& a = at(k);
  if (!needsAnswer(a.state)) return false;
  a.state = a.state == AlarmState::Unacknowledged ? AlarmState::Acknowledged : AlarmState::Normal;
  tell({records::AlarmChange::Acknowledged, k, {}, {}, by, {}}, a);
  return true;
}

int AlarmBoard::acknowledgeAll(const QString& by) {
  int n = 0;
  // shown() returns copies, so acknowledging, which changes the stored states, does not disturb
  // the loop.
  for (const AlarmStatus& s : shown()) n += acknowledge(s.kind, by) ? 1 : 0;
  return n;
}

void AlarmBoard::notice(AlarmKind k, std::optional<double> value, std::optional<double> limit) {
  // A local status, never stored: shown() does not list a notice and poll() does not repeat it.
  AlarmStatus s;
  s.kind = k;
  s.value = value;
  s.limit = limit;
  s.raisedAt = clock_.localMs();
  tell({records::AlarmChange::Notice, k, value, limit, {}, {}}, s);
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

QString alarmLineText(const std::vector<AlarmStatus>& shown, temperature::Unit unit) {
  if (shown.empty()) return {};
  const AlarmStatus& a = shown.front();
  const QString at = QTime::fromMSecsSinceStartOfDay(int(msOfDay(a.raisedAt))).toString(QStringLiteral("HH:mm:ss"));
  const QString name = records::alarmName(a.kind);
  QString t;
  if (a.state == AlarmState::ClearedUnacknowledged) {
    t = QStringLiteral("%1 at %2, over: not acknowledged").arg(name, at);
  } else {
    QStringList values;
    if (a.value) values << records::alarmValueText(a.kind, *a.value, unit);
    if (a.limit) values << QStringLiteral("limit ") + records::alarmValueText(a.kind, *a.limit, unit);
    t = a.state == AlarmState::Acknowledged ? QStringLiteral("%1 since %2").arg(name, at)
                                            : QStringLiteral("%1 at %2").arg(name, at);
    if (!values.isEmpty()) t += QStringLiteral(": ") + values.join(QStringLiteral(", "));
    t += a.state == AlarmState::Acknowledged ? QStringLiteral(": acknowledged") : QStringLiteral(": not acknowledged");
  }
  if (shown.size() > 1) t += QStringLiteral(" (+%1 more)").arg(shown.size() - 1);
  return t;
}

}  // namespace alarms
