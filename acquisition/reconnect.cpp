#include "acquisition/reconnect.h"

#include <algorithm>

#include "acquisition/texts.h"
#include "controller/openport.h"

namespace acquisition {

namespace {

// A tick may come a little early: an attempt due within this is made now,
// so a 1-second step does not slip to every other tick.
constexpr qint64 kTickSlackMs = 250;

QString timeOfDay(qint64 local) { return ClockText(msOfDay(local)); }

void showNotice(Station& st) {
  const LinkRecovery& link = st.s.Link;
  st.view.setComStateNotice(OutageNotice(link, link.runPort, st.clock.steadyMs(), st.clock.localMs()));
}

}  // namespace

qint64 ReopenDelay(qint64 outageMs) { return outageMs < kFastRetryPeriodMs ? kFastRetryMs : kSlowRetryMs; }

void BeginLinkRecovery(Station& st) {
  st.s.Link = LinkRecovery{};
  st.s.Link.runPort = st.s.PortName;
  st.s.Link.runDevice = st.comm.DevicePath(st.s.CommId);
}

void EndLinkRecovery(Station& st) {
  if (st.s.Link.gone) st.view.setComStateNotice(QString());
  st.s.Link.gone = false;
}

void LoseLink(Station& st, int errorWord) {
  MainState& s = st.s;
  LinkRecovery& link = s.Link;
  link.device = st.comm.DeviceName(s.CommId);
  link.reason = CommLostReason(errorWord);
  st.comm.CloseComm(s.CommId);
  // No id stands open now: Stop has nothing to close.
  s.CommId = -1;
  link.gone = true;
  link.attempts = 0;
  link.goneSteady = st.clock.steadyMs();
  link.goneLocal = st.clock.localMs();
  link.nextTry = link.goneSteady + ReopenDelay(0);
  link.silentTicks = 0;
  // Lost during a silence: the episode the silence began goes on.
  if (!link.silent) st.events.report(&RunEvents::linkLost, link.reason);
  showNotice(st);
}

bool ReopenIfDue(Station& st) {
  MainState& s = st.s;
  LinkRecovery& link = s.Link;
  const qint64 now = st.clock.steadyMs();
  if (!link.gone || now < link.nextTry - kTickSlackMs) return false;
  ++link.attempts;
  // The same open as at Start, without its question: a port that is missing
  // or held by another program (its locks are respected) is tried later.
  bool stayed = false;
  const bool open = controller::ReopenRunPort(s, st.comm, stayed);
  if (stayed && !link.stayNoticed)
    st.op.reportError(QStringLiteral("calvor.ports cannot be read: the run stays on ") + link.runDevice);
  link.stayNoticed = stayed;
  if (open) {
    link.gone = false;
    // After a silence the link is back with the first valid answer, not here.
    if (!link.silent) st.events.report(&RunEvents::linkBack, st.comm.DeviceName(s.CommId));
    st.view.setComStateNotice(QString());
    return true;
  }
  link.nextTry = now + ReopenDelay(now - link.goneSteady);
  showNotice(st);
  return false;
}

QString OutageNotice(const LinkRecovery& link, const QString& portName, qint64 steadyNow, qint64 localNow) {
  const QString device = link.device.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(link.device);
  const qint64 wait = std::max<qint64>(0, link.nextTry - steadyNow);
  return QStringLiteral("The serial device of %1%2 is gone since %3 (%4).\nNext try to reopen it at %5.")
      .arg(portName, device, timeOfDay(link.goneLocal), link.reason, timeOfDay(localNow + wait));
}

}  // namespace acquisition
