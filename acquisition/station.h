#pragma once
// Everything one acquisition handler works on, bundled so the handlers keep
// the one-argument shape of window event handlers.
#include "clock.h"
#include "comm.h"
#include "mainstate.h"
#include "mainview.h"
#include "operator.h"

class DataFileWriter;

struct Station {
  MainState& s;
  CommDriver& comm;
  const Clock& clock;
  Operator& op;
  MainView& view;
  DataFileWriter& files;
};
