/*
 * Turns a poll's outcome into the run's link state, its displayed status and its events.
 * JudgeAnswer sorts the outcome into reading, sensor fault or no reply; the latter two store a
 * temperature of 0. Flags in LinkRecovery outlive the tick, so a fault or refusal is announced
 * once an episode, not at each poll. The first reply, even a sensor fault, starts the run's clock.
 */
#include "acquisition/linkstate.h"

#include <cmath>

#include "acquisition/sampling.h"
#include "records/itemtexts.h"

namespace acquisition {

namespace {

void firstAnswer(Station& st, qint64 now) {
  MainState& s = st.s;
  if (s.Connected) return;
  s.Connected = true;
  // Backdated by InitialTime: with the clock at 5,000,000 ms and InitialTime 3,600,000, StartTime
  // becomes 1,400,000 and elapsed time begins at one hour.
  s.StartTime = st.clock.steadyMs() - s.InitialTime;
  s.LastSaveSecond = 0;
  s.LastSaveDay = dayNumber(now);
  s.SampleCount = 0;
}

// A controller that refuses the request refuses it until someone changes
// something: the operator hears it once an episode, with what was asked.
void tellRefusal(Station& st, const PollOutcome& got) {
  LinkRecovery& link = st.s.Link;
  if (link.refusalTold) return;
  link.refusalTold = true;
  QString asked = QStringLiteral("the request");
  if (const ControllerSettings* c = st.s.Protocol ? st.s.Protocol->settings() : nullptr)
    asked = QStringLiteral("function %1 for register %2 of slave %3").arg(c->function).arg(c->reg).arg(c->slave);
  st.op.reportError(QStringLiteral("The controller refuses %1: %2. Check SLAVE, FUNCTION, REGISTER and TYPE in "
                                   "calvor.controller.")
                        .arg(asked, got.problem));
}

}  // namespace

void EndSensorFault(Station& st, const QString& raw) {
  LinkRecovery& link = st.s.Link;
  if (!link.sensorFault) return;
  link.sensorFault = false;
  // The count goes out before it is reset: three faulty polls, then a reading, report 3.
  st.events.report(&RunEvents::sensorFault, SensorFaultChange{false, raw, QString(), link.sensorFaultTicks});
  link.sensorFaultTicks = 0;
}

void JudgeAnswer(Station& st, const PollOutcome& got, qint64 now) {
  MainState& s = st.s;
  LinkRecovery& link = s.Link;
  // An infinite reading cannot be averaged or shown: it counts as no reply.
  const bool reading = got.kind == PollOutcome::Kind::Reading && std::isfinite(got.value);
  const bool fault = got.kind == PollOutcome::Kind::SensorFault;
  s.LinkAnswered = reading || fault;
  // Done before silence or link-back is handled, so the fault's end is reported first.
  if (!fault) EndSensorFault(st, reading ? got.raw : QString());

  if (!s.LinkAnswered) {
    if (s.Connected) st.view.setComState(QStringLiteral("Break"));
    s.CurrentTemperature = 0;
    // An outcome without a text keeps the earlier reason.
    if (!got.problem.isEmpty()) link.silentProblem = got.problem;
    if (got.kind == PollOutcome::Kind::Exception) tellRefusal(st, got);
    NoteSilence(st);
    return;
  }
  if (link.silent) {
    link.silent = false;
    st.events.report(&RunEvents::linkBack, st.comm.DeviceName(s.CommId));
  }
  link.silentTicks = 0;
  link.silentProblem.clear();
  // A reply ends the refusal episode, so a later refusal is told again.
  link.refusalTold = false;
  firstAnswer(st, now);
  if (fault) {
    st.view.setComState(QStringLiteral("Sensor fault"));
    s.CurrentTemperature = 0;
    if (!link.sensorFault) {
      link.sensorFault = true;
      st.events.report(&RunEvents::sensorFault, SensorFaultChange{true, got.raw, got.fault, 0});
    }
    ++link.sensorFaultTicks;
    return;
  }
  st.view.setComState(QStringLiteral("Running..."));
  s.CurrentTemperature = got.value;
}

QString CountersNotice(const ControllerSettings& settings, const LinkCounters& c) {
  // Both texts go in with one arg call, so a percent sign in the first cannot pass for a
  // placeholder.
  return QStringLiteral("Modbus RTU, slave %1, %2:\n%3")
      .arg(settings.slave)
      .arg(SerialLineText(settings), records::linkCountersText(c));
}

}  // namespace acquisition
