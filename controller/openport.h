#pragma once
// Opening the port named in the main state, once or with the operator's retry.
#include "comm.h"
#include "mainstate.h"
#include "operator.h"

// Stores the open's result in CommId; applies the line settings when it worked.
bool OpenPort(MainState& s, CommDriver& comm);
// Asks "Unable To Open COMn !" / "Change Comm?" until the port opens or the
// operator answers No; Yes shows the options dialog first.
bool OpenPortWithRetry(MainState& s, CommDriver& comm, Operator& op);
