#pragma once
// The clock, value and temperature texts. They never depend on the locale:
// the decimal point is always '.'.
#include <QString>
#include <QtGlobal>

#include "base/temperature.h"

class MainView;
struct MainState;

namespace acquisition {

// Characters the seven-segment face draws as the digits 0..9 with the point lit.
inline constexpr char DotDigits[] = ")!@#$%^&*(";

// hh:mm:ss of an amount of time, cut to whole seconds. Hours take as many
// digits as they need beyond two; a negative amount counts as 0.
QString ClockText(qint64 ms);

// A data record's value field: one decimal, exact halves away from zero on
// the float's binary value, right-aligned in 10 characters and never cut.
QString ValueText(float v);

// The Temperature panel's caption for a reading in °C, shown in `unit`;
// empty for 0 °C (no reading).
QString TemperatureCaption(double t, temperature::Unit unit);

void ShowTemperature(MainState& s, MainView& view, temperature::Unit unit);

}  // namespace acquisition
