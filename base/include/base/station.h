#pragma once
// Everything one acquisition handler works on, bundled so the handlers keep
// the one-argument shape of window event handlers.
#include "base/clock.h"
#include "base/comm.h"
#include "base/mainstate.h"
#include "base/mainview.h"
#include "base/operator.h"

class DataFileWriter;

struct Station {
  MainState& s;
  CommDriver& comm;
  const Clock& clock;
  Operator& op;
  MainView& view;
  DataFileWriter& files;
};
