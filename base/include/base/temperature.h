#pragma once
// The one formatter of temperatures for people: the panel, the chart's
// read-out and marks, the dialogs, the hold statement, the report and the
// printed pages all take their figures and the unit sign from here, so the
// unit shown is decided in this one place. The files (data file, run log,
// calvor.cfg, calvor.plant) keep degrees Celsius in their own formats and
// do not use these texts.
//
//   temperature::degreesText(63.0)        // "63.0 °C"
//   temperature::rangeText(-50, 200)      // "from -50 to 200 °C"
#include <QString>
#include <string>

namespace temperature {

// The lowest and highest temperature, °C, a holding temperature or an
// indicating thermometer's reading may be given as.
inline constexpr int kLowest = -50;
inline constexpr int kHighest = 200;

// v to one decimal, exact halves away from zero on the double's binary
// value, without blanks: "75.3" for 75.25, "-0.0" for -0.04 (the sign stays
// on a value that rounds to zero), "nan", "inf", "-inf". Huge values keep
// every digit. Unit-free: the data file's value field is made from it too.
std::string tenths(double v);

// The sign written after a temperature: "°C".
QString unitSign();

// A temperature in degrees Celsius as shown, without the unit: "63.0".
QString valueText(double celsius);

// The same with its unit: "63.0 °C".
QString degreesText(double celsius);

// A range of whole degrees Celsius as shown: "from -50 to 200 °C".
QString rangeText(int lowest, int highest);

}  // namespace temperature
