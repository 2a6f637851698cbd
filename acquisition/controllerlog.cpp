/*
 * Copies the protocol's settings and counters and a sensor-fault change into plain values; both
 * link functions yield nullopt when the protocol, or what it would supply, is null.
 */
#include "acquisition/controllerlog.h"

#include "base/protocol.h"

namespace acquisition {

std::optional<records::ControllerLink> ControllerLinkOf(const MainState& s) {
  const ControllerSettings* c = s.Protocol ? s.Protocol->settings() : nullptr;
  if (!c) return std::nullopt;
  records::ControllerLink l;
  l.protocol = QStringLiteral("modbus-rtu");
  l.line = SerialLineText(*c);
  l.slave = c->slave;
  l.function = c->function;
  l.reg = c->reg;
  l.type = QString::fromLatin1(ValueTypeName(c->type));
  l.order = QString::fromLatin1(WordOrderName(c->order));
  l.scale = c->scale;
  l.offset = c->offset;
  // One Latin-1 character becomes a one-character string: 'C' gives "C", and a zero character
  // would still not give an empty string.
  l.unit = QString(QLatin1Char(c->valueUnit));
  return l;
}

std::optional<LinkCounters> LinkCountersOf(const MainState& s) {
  const LinkCounters* c = s.Protocol ? s.Protocol->counters() : nullptr;
  if (!c) return std::nullopt;
  // Returned as a copy, so later counting leaves the caller's figures unchanged.
  return *c;
}

records::SensorFault SensorFaultEntryOf(const SensorFaultChange& change) {
  return {change.begins, change.raw, change.fault, change.ticks};
}

}  // namespace acquisition
