#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/temperature.h"

namespace {

using temperature::Unit;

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
    EXPECT_EQ(temperature::degreesText(c.v, Unit::Celsius), QString::fromUtf8(c.text)) << c.v;
    // The figure alone is the same text without its unit, and the record's
    // figure in °C has nothing in parentheses.
    EXPECT_EQ(temperature::valueText(c.v, Unit::Celsius) + QStringLiteral(" ") + temperature::unitSign(Unit::Celsius),
              temperature::degreesText(c.v, Unit::Celsius));
    EXPECT_EQ(temperature::recordText(c.v, Unit::Celsius), temperature::degreesText(c.v, Unit::Celsius));
  }
  // The largest double: every one of its 309 digits, and the tenth.
  const QString max = temperature::valueText(DBL_MAX, Unit::Celsius);
  EXPECT_EQ(max.size(), 309 + 2);
  EXPECT_TRUE(max.startsWith(QStringLiteral("17976931348623157"))) << max.toStdString();
  EXPECT_TRUE(max.endsWith(QStringLiteral(".0")));
  EXPECT_EQ(temperature::valueText(-DBL_MAX, Unit::Celsius), QStringLiteral("-") + max);
}

// °F is rounded from the exact value of 9/5 × celsius + 32, by the same rule:
// the quarter degrees Celsius that a float average often is are exact halves
// of a tenth in °F.
TEST(TemperatureText, FahrenheitOnTheExactValue) {
  const struct {
    double celsius;
    const char* text;
  } cases[] = {
      {0.0, "32.0"},
      {100.0, "212.0"},
      {63.0, "145.4"},                           // 145.4 exactly
      {62.78, "145.0"},                          // 145.004
      {71.67, "161.0"},                          // 161.006
      {62.25, "144.1"},                          // exactly 144.05: away from zero
      {std::nextafter(62.25, 0.0), "144.0"},     // just below it
      {-18.25, "-0.9"},                          // exactly -0.85
      {-17.75, "0.1"},                           // exactly 0.05
      {-17.8, "-0.0"},                           // -0.04: the sign stays
      {-40.0, "-40.0"},
      {-50.0, "-58.0"},
      {200.0, "392.0"},
      {double(63.2f), "145.8"},                  // a float reading: 145.7600...
      {1e-300, "32.0"},                          // far below a hundredth
      {-1e-300, "32.0"},
      {1e20, "180000000000000000000.0"},         // huge values keep their digits
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(temperature::tenthsIn(c.celsius, Unit::Fahrenheit), c.text) << c.celsius;
    EXPECT_EQ(temperature::degreesText(c.celsius, Unit::Fahrenheit), QString::fromUtf8(c.text) + QString::fromUtf8(" °F"));
  }
  EXPECT_EQ(temperature::recordText(62.78, Unit::Fahrenheit), QString::fromUtf8("145.0 °F (62.8 °C)"));
  EXPECT_EQ(temperature::recordText(-17.8, Unit::Fahrenheit), QString::fromUtf8("-0.0 °F (-17.8 °C)"));
}

TEST(TemperatureText, CaptionsRangesAndScaleLabels) {
  EXPECT_EQ(temperature::captionText(Unit::Celsius), QString::fromUtf8("Temperature, °C"));
  EXPECT_EQ(temperature::captionText(Unit::Fahrenheit), QString::fromUtf8("Temperature, °F"));
  EXPECT_EQ(temperature::rangeText(temperature::kLowest, temperature::kHighest, Unit::Celsius),
            QString::fromUtf8("from -50 to 200 °C"));
  EXPECT_EQ(temperature::rangeText(temperature::kLowest, temperature::kHighest, Unit::Fahrenheit),
            QString::fromUtf8("from -58 to 392 °F"));
  EXPECT_EQ(temperature::rangeText(1, 2, Unit::Fahrenheit), QString::fromUtf8("from 33.8 to 35.6 °F"));
  // The chart's scale: its ends, and each 10 °C grid line an 18 °F line.
  for (int c = 0; c <= 100; c += 10) {
    EXPECT_EQ(temperature::scaleText(c, Unit::Celsius), QString::number(c));
    EXPECT_EQ(temperature::scaleText(c, Unit::Fahrenheit), QString::number(32 + c / 10 * 18));
  }
  EXPECT_EQ(temperature::scaleText(100, Unit::Fahrenheit), QStringLiteral("212"));
  const struct {
    const char* text;
    std::optional<Unit> unit;
  } letters[] = {{"C", Unit::Celsius}, {"f", Unit::Fahrenheit}, {"F", Unit::Fahrenheit}, {"", std::nullopt},
                 {"K", std::nullopt},  {"FF", std::nullopt},    {" F", std::nullopt}};
  for (const auto& l : letters) EXPECT_EQ(temperature::unitFromLetter(QString::fromUtf8(l.text)), l.unit) << l.text;
  for (Unit u : {Unit::Celsius, Unit::Fahrenheit})
    EXPECT_EQ(temperature::unitFromLetter(QString(QLatin1Char(temperature::unitLetter(u)))), u);
}

// A limit entered in °F is kept in °C rounded up to the hundredth. Each of
// these lies exactly on a hundredth, where (F - 32) * 500 / 9 in doubles
// gives a little more and rounds up one hundredth too many.
TEST(TemperatureLimits, FahrenheitRoundsUpToTheHundredthInIntegers) {
  const struct {
    long long tenths;
    Unit unit;
    long long hundredths;
  } cases[] = {
      {1450, Unit::Fahrenheit, 6278},   // 145.0 °F: 62.777... °C
      {1610, Unit::Fahrenheit, 7167},   // 161.0 °F: 71.666... °C
      {1463, Unit::Fahrenheit, 6350},   // 146.3 °F: 63.5 °C exactly
      {1283, Unit::Fahrenheit, 5350},   // 128.3 °F: 53.5 °C
      {1328, Unit::Fahrenheit, 5600},   // 132.8 °F: 56.0 °C
      {1373, Unit::Fahrenheit, 5850},   // 137.3 °F: 58.5 °C
      {1418, Unit::Fahrenheit, 6100},   // 141.8 °F: 61.0 °C
      {2120, Unit::Fahrenheit, 10000},
      {320, Unit::Fahrenheit, 0},
      {321, Unit::Fahrenheit, 6},       // 0.0555... °C
      {0, Unit::Fahrenheit, -1777},     // -17.777... °C: up is toward zero
      {-1, Unit::Fahrenheit, -1783},    // -17.833... °C
      {-400, Unit::Fahrenheit, -4000},  // -40 is -40
      {-580, Unit::Fahrenheit, -5000},
      {635, Unit::Celsius, 6350},
      {-5, Unit::Celsius, -50},
  };
  for (const auto& c : cases)
    EXPECT_EQ(temperature::limitHundredths(c.tenths, c.unit), c.hundredths) << c.tenths;
}

// Every tenth an operator may enter from 100.0 to 212.0 °F: the °C kept is the
// smallest hundredth at or above the limit, and it shows as entered.
TEST(TemperatureLimits, EveryTenthShowsBackAsEntered) {
  for (long long t = 1000; t <= 2120; ++t) {
    const long long h = temperature::limitHundredths(t, Unit::Fahrenheit);
    const long long exact = (t - 320) * 50;  // 9 × the limit in hundredths of °C
    EXPECT_GE(9 * h, exact) << t;
    EXPECT_LT(9 * (h - 1), exact) << t;
    const std::string entered = std::to_string(t / 10) + '.' + char('0' + t % 10);
    EXPECT_EQ(temperature::tenthsIn(double(h) / 100, Unit::Fahrenheit), entered) << t;
  }
  // Readings (the indicating thermometer) go to the nearest hundredth and
  // show back too, also below zero.
  for (long long t = -580; t <= 3920; ++t) {
    const long long h = temperature::readingHundredths(t, Unit::Fahrenheit);
    const long long exact = (t - 320) * 50;
    EXPECT_LE(std::llabs(9 * h - exact), 4) << t;  // the nearest hundredth
    const bool negative = t < 0;
    const long long a = negative ? -t : t;
    std::string shown = negative ? "-" : "";
    shown += std::to_string(a / 10) + '.' + char('0' + a % 10);
    // 0.0 °F is kept as -17.78 °C, a little below: it shows with the sign
    // of a value that rounds to zero from below.
    EXPECT_EQ(temperature::tenthsIn(double(h) / 100, Unit::Fahrenheit), t == 0 ? "-0.0" : shown) << t;
  }
}

}  // namespace
