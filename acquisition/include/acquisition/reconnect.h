#pragma once
// A run that survives its serial device going away: the port is closed at
// once and reopened by itself at the ticks of a back-off, while the run,
// its data file and its elapsed time go on.
#include <QString>
#include <QtGlobal>

#include "base/station.h"

namespace acquisition {

// Reopen attempts come once a second for the first 10 seconds of an
// outage, then every 5 seconds, for as long as the run lasts.
inline constexpr qint64 kFastRetryMs = 1000;
inline constexpr qint64 kFastRetryPeriodMs = 10000;
inline constexpr qint64 kSlowRetryMs = 5000;

// The wait after an attempt made `outageMs` into the outage.
qint64 ReopenDelay(qint64 outageMs);

// At the start of a run: no outage, and the port the run reopens.
void BeginLinkRecovery(Station& st);
// At its stop: the outage, if any, ends with the run.
void EndLinkRecovery(Station& st);

// The tick's read found the device gone (errorWord from GetCommError): the
// port is closed at once, which drops its lock, and the outage begins.
void LoseLink(Station& st, int errorWord);

// During an outage: one cheap open of the run's port when an attempt is
// due, with the run's line settings. True when the port is open again; the
// caller then sends the poll request at once.
bool ReopenIfDue(Station& st);

// The ComState tooltip's notice during an outage.
QString OutageNotice(const LinkRecovery& link, const QString& portName, qint64 steadyNow, qint64 localNow);

}  // namespace acquisition
