#pragma once
// The one formatter of temperatures for people: the panel, the chart's
// caption, scale, read-out and marks, the dialogs, the hold statement, the
// report and the printed pages all take their figures and the unit sign
// from here, in the unit the caller passes (the plant settings choose it).
// The files (data file, run log, calvor.cfg, calvor.plant) keep degrees
// Celsius in their own formats and do not use these texts.
//
//   temperature::degreesText(63.0, Unit::Celsius)      // "63.0 °C"
//   temperature::degreesText(63.0, Unit::Fahrenheit)   // "145.4 °F"
//   temperature::recordText(62.78, Unit::Fahrenheit)   // "145.0 °F (62.8 °C)"
//   temperature::rangeText(-50, 200, Unit::Celsius)    // "from -50 to 200 °C"
#include <QString>
#include <QStringView>
#include <optional>
#include <string>

namespace temperature {

enum class Unit { Celsius, Fahrenheit };
struct Decimal;    // base/holdlimit.h
struct HoldLimit;  // base/holdlimit.h

// The lowest and highest temperature, °C, a holding temperature or an
// indicating thermometer's reading may be given as.
inline constexpr int kLowest = -50;
inline constexpr int kHighest = 200;

// 'C' or 'F', as calvor.plant and --unit write the unit.
char unitLetter(Unit unit);
// "C" or "F" (also in lower case); none for anything else.
std::optional<Unit> unitFromLetter(QStringView text);

// v to one decimal, exact halves away from zero on the double's binary
// value, without blanks: "75.3" for 75.25, "-0.0" for -0.04 (the sign stays
// on a value that rounds to zero), "nan", "inf", "-inf". Huge values keep
// every digit. Unit-free: the data file's value field is made from it too.
std::string tenths(double v);

// A temperature in degrees Celsius shown in `unit` to one decimal, by the
// same rule on the exact value: in °F the exact value of 9/5 × celsius + 32
// is rounded (62.25 °C is exactly 144.05 °F: "144.1").
std::string tenthsIn(double celsius, Unit unit);

// The sign written after a temperature: "°C" or "°F".
QString unitSign(Unit unit);

// A temperature in degrees Celsius as shown, without the unit: "63.0", "145.4".
QString valueText(double celsius, Unit unit);

// The same with its unit: "63.0 °C", "145.4 °F".
QString degreesText(double celsius, Unit unit);

// A figure of the pasteurization record: in °C as degreesText; in °F with
// the °C in parentheses, so that the file's own value stays in sight:
// "145.0 °F (62.8 °C)".
QString recordText(double celsius, Unit unit);

// A holding temperature as the record judges by it, in both units wherever
// the figure given is not °C: as entered, with its exact °C to three
// decimals ("155.0 °F (68.333 °C)"); an entry that kept only the hundredth
// of °C shows that ("68.34 °C"), in °F with the tenth it was entered as
// where the hundredth is rounded from one ("155.0 °F as entered, judged at
// 68.34 °C"), else exactly ("161.6 °F (72.0 °C)").
QString limitText(const HoldLimit& limit, Unit unit);
// The same in `unit` alone, for a label: the text entered in that unit (or
// the tenth of °F an older entry's hundredth was rounded from), else the
// exact value to at most three decimals ("155.0 °F", "68.333 °C").
QString limitLabel(const HoldLimit& limit, Unit unit);
// A reading from the run log (°C, the log's text): "68.335 °C", in °F
// "155.0 °F (68.335 °C)" with the °F rounded from the exact value.
QString readingText(const Decimal& celsius, Unit unit);
// A reading below a limit, and the limit, each with as many decimals as
// they need not to print alike ("154.999 °F (68.333 °C)" below "155.000 °F
// (68.3333 °C)"): paper never shows a reading below a limit it equals.
struct BelowTexts {
  QString reading, limit;
};
BelowTexts belowTexts(const Decimal& readingCelsius, const HoldLimit& limit, Unit unit);

// The caption of the panel and of the chart's scale: "Temperature, °C".
QString captionText(Unit unit);

// A range of whole degrees Celsius as shown: "from -50 to 200 °C",
// "from -58 to 392 °F" (one decimal where the °F value is not whole).
QString rangeText(int lowest, int highest, Unit unit);

// A label of the chart's scale for a whole number of degrees Celsius:
// "0" and "100", or "32" and "212".
QString scaleText(int celsius, Unit unit);

// A limit given in tenths of a degree of `unit`, as hundredths of a degree
// Celsius rounded up (never lower than the limit given): tenths × 10 for °C,
// ⌈(F − 32) × 500 / 9⌉ for °F, exact in integers (1450 tenths of °F, 145.0 °F,
// give 6278 hundredths, 62.78 °C, which shows as 145.0 °F again).
long long limitHundredths(long long tenths, Unit unit);

// A reading given in tenths of a degree of `unit`, as the nearest hundredth
// of a degree Celsius (halves away from zero); it shows as given again.
long long readingHundredths(long long tenths, Unit unit);

}  // namespace temperature
