#pragma once
// What one tick's answer makes of the link: the state panel (Running...,
// Break, Sensor fault), the silence rule (link-lost after kSilentTicks
// ticks without a valid answer, its reason naming what the ticks found),
// the operator's notice of a refusal (once an episode) and the sensor
// fault's episodes. A sensor fault is a healthy link without a reading: it
// brings no link-lost and no reading for the averaging.
#include <QString>

#include "base/protocol.h"
#include "base/station.h"

namespace acquisition {

// The tick's answer (a take, or nothing while the device is gone) into the
// state; CurrentTemperature holds the tick's reading afterwards (0: none).
// `now` is the tick's local time.
void JudgeAnswer(Station& st, const PollOutcome& got, qint64 now);

// A sensor fault under way ends (the run stops): its end entry is told.
void EndSensorFault(Station& st, const QString& raw = {});

// The protocol's counters for the state panel's tooltip: "Modbus RTU,
// slave 1, 9600 8E1:" and on a line of its own "120 polls, 118 valid, ...".
QString CountersNotice(const ControllerSettings& settings, const LinkCounters& c);

}  // namespace acquisition
