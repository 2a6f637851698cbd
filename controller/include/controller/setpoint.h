#pragma once
// The set-point download: send the set point, wait two AnswerTime ticks for
// the controller's echo, and tell the operator when it did not come.
#include <cstdint>

#include "base/comm.h"
#include "base/mainstate.h"
#include "base/mainview.h"
#include "base/operator.h"

inline constexpr std::uint16_t kMilkSetPoint = 75;
inline constexpr std::uint16_t kYogurtSetPoint = 92;

void menuMilkClick(MainState& s, CommDriver& comm, Operator& op, MainView& view);
void SendSetPoint(MainState& s, CommDriver& comm, Operator& op, MainView& view, std::uint16_t setPoint);
void AnswerTimeTimer(MainState& s, CommDriver& comm, Operator& op, MainView& view);
