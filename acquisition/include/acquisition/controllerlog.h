#pragma once
// What the run's log says of a protocol of calvor.controller: the run
// entry's controller fields, the stop entry's counters, the sensor faults.
// Nothing for the controller's own protocol, whose log stays as it is.
#include <optional>

#include "base/mainstate.h"
#include "base/runevents.h"
#include "records/runlog.h"

namespace acquisition {

std::optional<records::ControllerLink> ControllerLinkOf(const MainState& s);
std::optional<LinkCounters> LinkCountersOf(const MainState& s);
records::SensorFault SensorFaultEntryOf(const SensorFaultChange& change);

}  // namespace acquisition
