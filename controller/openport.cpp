#include "controller/openport.h"

namespace controller {

bool OpenPort(MainState& s, CommDriver& comm) { return OpenPort(s, comm, s.PortName); }

namespace {

// Keeps the open's result and applies the protocol's line when it worked;
// a port that refuses the line is closed again.
bool settle(MainState& s, CommDriver& comm, std::int16_t id) {
  s.CommId = id;
  if (s.CommId < 0) return false;
  if (ProtocolOf(s).applyLine(comm, s.CommId)) return true;
  comm.CloseComm(s.CommId);
  s.CommId = -1;
  return false;
}

}  // namespace

bool OpenPort(MainState& s, CommDriver& comm, const QString& portName) {
  return settle(s, comm, comm.OpenComm(portName, 512, 512));
}

bool ReopenRunPort(MainState& s, CommDriver& comm, bool& stayed) {
  return settle(s, comm, comm.ReopenComm(s.Link.runPort, s.Link.runDevice, 512, 512, stayed));
}

bool OpenPortWithRetry(MainState& s, CommDriver& comm, Operator& op) {
  while (!OpenPort(s, comm)) {
    QString text = QStringLiteral("Unable To Open COM0 !\r\nChange Comm?");
    // The digit after "COM" names the port; a short name leaves the 0.
    if (s.PortName.size() >= 4) text[18] = s.PortName[3];
    if (op.ask(BoxKind::Error, text, Button::Yes | Button::No) != Button::Yes) return false;
    op.editOptions();
  }
  return true;
}

}  // namespace controller
