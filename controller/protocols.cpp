/*
 * Decides how the controller on the port is spoken to, and supplies the built-in eight-byte
 * protocol. LoadStationProtocol reads the controller settings that go with a configuration and
 * returns a protocol object, a null one meaning the built-in protocol, or a problem text.
 * ProtocolOf turns that null into a real object, so code that polls need not test for it.
 */
#include "controller/protocols.h"

#include <QFileInfo>

#include "base/ioerror.h"
#include "config/controllerfile.h"
#include "controller/codec.h"
#include "controller/modbusrtu.h"

namespace controller {

LineSettings MakeLineSettings(std::int16_t commId) {
  LineSettings s;
  // Only the low byte is kept: id 3 stays 3, while -1 becomes 255.
  s.Id = std::uint8_t(commId & 0xFF);
  s.BaudRate = 4800;
  s.ByteSize = 8;
  s.Parity = 2;
  s.StopBits = 0;
  s.Flags = 1;
  return s;
}

bool EightByteProtocol::applyLine(CommDriver& comm, std::int16_t id) {
  comm.SetCommState(MakeLineSettings(id));
  return true;
}

void EightByteProtocol::request(CommDriver& comm, std::int16_t id) {
  comm.WriteComm(id, PollRequest.data(), int(PollRequest.size()));
}

PollOutcome EightByteProtocol::take(CommDriver& comm, std::int16_t id) {
  std::uint8_t reply[kReadSize] = {};
  const int count = comm.ReadComm(id, reply, kReadSize);
  PollOutcome o;
  o.errorWord = comm.GetCommError(id);
  const MeasurementCheck check = CheckMeasurementReply(reply, count);
  if (check.valid) {
    o.kind = PollOutcome::Kind::Reading;
    o.value = check.value;
  }
  // A damaged reply reads as no answer: the link-lost reason stays "no answer for 3 s".
  return o;
}

ControllerProtocol& ProtocolOf(const MainState& s) {
  static EightByteProtocol own;
  // The fallback is one static object shared by all states.
  return s.Protocol ? *s.Protocol : own;
}

std::shared_ptr<ControllerProtocol> MakeProtocol(const ControllerSettings& settings) {
  if (settings.protocol == ProtocolKind::Original) return nullptr;
  return std::make_shared<modbus::RtuProtocol>(settings, std::make_unique<modbus::QtResponseTimer>());
}

// A failure also returns a null protocol, so callers must look at the problem text before taking
// null as the built-in one.
StationProtocol LoadStationProtocol(const QString& configPath) {
  if (configPath.isEmpty()) return {};
  const QString path = config::ControllerSettingsPathFor(configPath);
  config::ControllerFile file;
  try {
    file = config::ReadControllerFile(path);
  } catch (const IoError& e) {
    return {nullptr, QStringLiteral("%1 cannot be read: %2").arg(path, e.message())};
  }
  if (!file.problems.isEmpty())
    return {nullptr, QStringLiteral("%1 cannot be used:\n%2").arg(path, file.problems.join(u'\n'))};
  return {MakeProtocol(file.settings), {}};
}

}  // namespace controller
