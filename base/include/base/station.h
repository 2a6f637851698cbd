#pragma once
// Everything one handler of the run or of the set-point download works on,
// bundled so the handlers keep the one-argument shape of window event
// handlers.
#include "base/clock.h"
#include "base/comm.h"
#include "base/datafiles.h"
#include "base/mainstate.h"
#include "base/mainview.h"
#include "base/operator.h"
#include "base/runevents.h"
#include "base/temperature.h"

struct Station {
  MainState& s;
  CommDriver& comm;
  const Clock& clock;
  Operator& op;
  MainView& view;
  DataFiles& files;
  // Who hears the run's events, the run's log first; none where a caller
  // keeps no log (the set-point download).
  RunListeners events{};
  // The unit the panel shows (the plant settings'); files stay in °C.
  temperature::Unit unit = temperature::Unit::Celsius;
};
