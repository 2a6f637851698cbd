#pragma once
// Opening the port named in the main state, once or with the operator's retry.
#include "base/comm.h"
#include "base/mainstate.h"
#include "base/operator.h"
#include "controller/protocols.h"

namespace controller {

// Stores the open's result in CommId; applies the line of the state's
// protocol (ProtocolOf) when it worked.
bool OpenPort(MainState& s, CommDriver& comm);
// The same for another port name than PortName (a run's own port).
bool OpenPort(MainState& s, CommDriver& comm, const QString& portName);
// A run's reopen of its own port (s.Link.runPort) on the device it last
// resolved unless calvor.ports names another (CommDriver::ReopenComm);
// updates s.Link.runDevice.
bool ReopenRunPort(MainState& s, CommDriver& comm, bool& stayed);
// Asks "Unable To Open COMn !" / "Change Comm?" until the port opens or the
// operator answers No; Yes shows the options dialog first.
bool OpenPortWithRetry(MainState& s, CommDriver& comm, Operator& op);

}  // namespace controller
