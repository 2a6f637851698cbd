#pragma once
// The set-point download: send the set point, wait two AnswerTime ticks for
// the controller's echo, and tell the operator when it did not come.
#include <cstdint>

#include "base/station.h"

namespace controller {

inline constexpr std::uint16_t kMilkSetPoint = 75;
inline constexpr std::uint16_t kYogurtSetPoint = 92;

void menuMilkClick(Station& st);
void SendSetPoint(Station& st, std::uint16_t setPoint);
void AnswerTimeTimer(Station& st);

}  // namespace controller
