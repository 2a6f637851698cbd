#pragma once
// The one-second sampling cycle of a communication run.
#include <QByteArray>
#include <QString>

#include "base/station.h"

namespace acquisition {

// One tick of SysTimer. An append failure throws IoError; the interval then
// stays open, so the next tick tries again with one more reading.
void SysTimerTimer(Station& st);

// The mean of the non-zero readings stored since the last record, summed as
// 32-bit floats; 0 when there is none.
float AverageSamples(const MainState& s);

// A tick without a valid answer: kSilentTicks of them in a row, the device
// staying, report a silence (once, until the next valid answer).
void NoteSilence(Station& st);
// "no answer for 3 s"
QString SilenceReason();
// The same when the silent ticks found something ("CRC errors", "replies
// from slave 2"): "no valid answer for 3 s (CRC errors)".
QString SilenceReason(const QString& problem);

// One data record: time of day "hh mm ss", the value field and CR LF.
QByteArray RecordLine(qint64 msInDay, float average);

}  // namespace acquisition
