#pragma once
// The holding temperature a record is judged by, kept as the operator
// entered it, and the exact rule a reading meets it by.
//
// A limit entered as 155.0 °F is the limit: a reading counts when it is at
// or above it, compared as the decimal texts say, 9·r + 160 ≥ 5·L in
// integers of the digits given (r the reading in °C as the run log writes
// it, L the limit in °F as entered). No binary floating point decides it.
// Entries made before the entered limit was kept have only the °C hundredth
// (`kept`), and are judged by it as they always were: the reading's float
// against the hundredth's float.
//
//   HoldLimit l{68.34, Entered{*decimalOf("155.0"), Unit::Fahrenheit}};
//   atOrAbove(*decimalOf("68.335"), l)   // true: 155.003 °F
//   thresholdOf(l)                       // the least float whose text is at or above 155.0 °F
#include <optional>
#include <string>
#include <string_view>

#include "base/temperature.h"

namespace temperature {

// A number exactly as its decimal text gives it: digits × 10^exponent.
struct Decimal {
  long long digits = 0;
  int exponent = 0;
  // The same digits and exponent: "155" and "155.0" are two texts.
  friend bool operator==(const Decimal&, const Decimal&) = default;
};

// "155", "-68.335", "1e-05", "6.8e+01": an optional '-', digits with an
// optional '.' and more digits, an optional exponent; at most 18
// significant digits. None for anything else ("inf", "nan", "", "+1").
std::optional<Decimal> decimalOf(std::string_view text);
// A float as the run log writes it: the shortest text that reads back as
// the same float. None for an infinity or NaN.
std::optional<Decimal> decimalOf(float v);
// The shortest text of a float, as the run log writes it ("63.699997", "64.0").
std::string floatDigits(float v);
// In fixed notation with at least `minDecimals` decimals: "155.0", "68.335".
std::string decimalText(const Decimal& d, int minDecimals = 1);
// The decimals a text gives (0 for "155", 3 for "68.335").
int decimalsOf(const Decimal& d);

// A holding temperature as entered, in the unit it was typed in.
struct Entered {
  Decimal value;
  Unit unit = Unit::Celsius;
  friend bool operator==(const Entered&, const Entered&) = default;
};

// The limit of a batch entry: the °C hundredth every reader knows
// (`hold-temp`), and the limit as entered where the entry keeps it.
struct HoldLimit {
  double kept = 0;                 // °C
  std::optional<Entered> entered;  // none: an entry from before they were kept
};

// The hundredths of °C an entered limit is kept as for readers that know
// only those: rounded up, so such a reader never judges below the limit
// (155.0 °F: 6834, 68.34 °C). None when it is too large to say.
std::optional<long long> keptHundredths(const Entered& e);

// Whether a reading in °C (its decimal text) is at or above the limit: the
// entered one, exactly; for an older entry, the reading's float against
// the float of the kept hundredth, as such entries were always judged.
bool atOrAbove(const Decimal& readingCelsius, const HoldLimit& limit);

// The least float a record's lowest reading must reach: for an entered
// limit, the least float whose text is at or above it (the texts of floats
// rise with them, so comparing the float with this one decides exactly as
// comparing its text with the limit); for an older entry the kept
// hundredth's float.
float thresholdOf(const HoldLimit& limit);

// The limit in °C as the nearest double (68.33333333333333 for 155.0 °F).
double celsiusValue(const HoldLimit& limit);

// The limit in `unit` to `decimals` decimals, halves away from zero,
// computed from the entered text (or the kept hundredth) exactly:
// "68.333" for 155.0 °F in °C to 3 decimals.
std::string limitDigits(const HoldLimit& limit, Unit unit, int decimals);
// The least decimals, from one to `most`, that give the limit in `unit`
// exactly; `most` when none does (155.0 °F in °C).
int exactDecimals(const HoldLimit& limit, Unit unit, int most);
// A reading in °C in `unit` to `decimals` decimals, exactly: 68.335 °C is
// "155.003" °F to 3.
std::string readingDigits(const Decimal& celsius, Unit unit, int decimals);

// How many decimals a limit text needs so that a reading below it does not
// print as equal to it: the least d from `from` on (at most 12) at which the
// limit, rounded, lies above the reading printed with d decimals (or, where
// `readingExact`, the reading as written).
int decimalsApart(const Decimal& readingCelsius, const HoldLimit& limit, Unit unit, int from, bool readingExact);

// For an older entry shown in °F: the tenths of °F it was entered as, when
// its hundredth is what such an entry keeps (62.78 for 145.0 °F); none when
// it is exact in tenths of °F or was no °F entry.
std::optional<long long> fahrenheitAsEntered(double kept);

}  // namespace temperature
