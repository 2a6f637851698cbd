#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "base/temperature.h"

namespace {

// Halves away from zero on the double's exact value: a decimal that looks
// like a half (0.15, 63.05) is a little below or above it in binary, and
// only the exact halves (63.25) go away from zero.
TEST(TemperatureText, OneDecimalOnTheExactValueWithItsUnit) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {63.0, "63.0 °C"},
      {63.25, "63.3 °C"},                          // an exact half
      {-63.25, "-63.3 °C"},
      {std::nextafter(63.25, 0.0), "63.2 °C"},     // just below it
      {std::nextafter(63.25, 100.0), "63.3 °C"},
      {63.05, "63.0 °C"},                          // 63.04999...
      {63.15, "63.1 °C"},                          // 63.14999...
      {0.05, "0.1 °C"},                            // 0.05000...03
      {9.95, "9.9 °C"},                            // 9.94999...
      {99.95, "100.0 °C"},                         // 99.95000...03, carries into a new digit
      {-99.95, "-100.0 °C"},
      {0.04, "0.0 °C"},
      {-0.04, "-0.0 °C"},                          // the sign stays
      {-0.0, "-0.0 °C"},
      {0.0, "0.0 °C"},
      {-50.0, "-50.0 °C"},
      {1e20, "100000000000000000000.0 °C"},        // huge values keep every digit
      {std::numeric_limits<double>::infinity(), "inf °C"},
      {-std::numeric_limits<double>::infinity(), "-inf °C"},
      {std::numeric_limits<double>::quiet_NaN(), "nan °C"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(temperature::degreesText(c.v), QString::fromUtf8(c.text)) << c.v;
    // The figure alone is the same text without its unit.
    EXPECT_EQ(temperature::valueText(c.v) + QStringLiteral(" ") + temperature::unitSign(), temperature::degreesText(c.v));
  }
  // The largest double: every one of its 309 digits, and the tenth.
  const QString max = temperature::valueText(DBL_MAX);
  EXPECT_EQ(max.size(), 309 + 2);
  EXPECT_TRUE(max.startsWith(QStringLiteral("17976931348623157"))) << max.toStdString();
  EXPECT_TRUE(max.endsWith(QStringLiteral(".0")));
  EXPECT_EQ(temperature::valueText(-DBL_MAX), QStringLiteral("-") + max);
}

TEST(TemperatureText, RangeOfWholeDegrees) {
  EXPECT_EQ(temperature::rangeText(temperature::kLowest, temperature::kHighest),
            QString::fromUtf8("from -50 to 200 °C"));
}

}  // namespace
