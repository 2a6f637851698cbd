#pragma once
// An alarm sound that counts how often it was asked for.
#include "alarms/board.h"

struct CountingSound : alarms::AlarmSound {
  int played = 0;
  void play() override { ++played; }
};
