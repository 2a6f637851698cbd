#pragma once
// The protocols a station's controller may speak, and the run's own: the
// controller's own 8-byte reply, or what calvor.controller names.
#include <QString>
#include <memory>

#include "base/comm.h"
#include "base/controllersettings.h"
#include "base/mainstate.h"
#include "base/protocol.h"

namespace controller {

// The line settings of the controller's own protocol for every port it
// opens: 4800 baud, 8 data bits, even parity, one stop bit, binary
// transfer only.
LineSettings MakeLineSettings(std::int16_t commId);

// The controller's own protocol: the 4-byte poll request, the 8-byte
// measurement reply read in one read of at most 10 bytes, at 4800 8E1.
class EightByteProtocol : public ControllerProtocol {
 public:
  bool applyLine(CommDriver& comm, std::int16_t id) override;
  void request(CommDriver& comm, std::int16_t id) override;
  PollOutcome take(CommDriver& comm, std::int16_t id) override;
};

// The run's protocol: MainState's, or the controller's own where it has none.
ControllerProtocol& ProtocolOf(const MainState& s);

// The protocol for settings read from calvor.controller: none (null) for
// the controller's own.
std::shared_ptr<ControllerProtocol> MakeProtocol(const ControllerSettings& settings);

// The station's protocol from the calvor.controller beside `configPath`:
// null for no file (or no configuration path) and for PROTOCOL=ORIGINAL.
// `problem` says why the file cannot be used (unreadable, or its problems,
// each naming line and key), and the protocol is then null too.
struct StationProtocol {
  std::shared_ptr<ControllerProtocol> protocol;
  QString problem;
};
StationProtocol LoadStationProtocol(const QString& configPath);

}  // namespace controller
