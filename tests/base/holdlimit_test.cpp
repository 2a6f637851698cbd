// The limit as entered, judged exactly: the texts of the log's readings
// against the digits the operator typed, and the one float per limit the
// judges compare with instead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "base/holdlimit.h"
#include "base/temperature.h"

namespace {

using namespace temperature;

Decimal dec(const char* text) {
  const std::optional<Decimal> d = decimalOf(std::string_view(text));
  EXPECT_TRUE(d) << text;
  return d.value_or(Decimal{});
}

HoldLimit entered(const char* value, Unit unit) {
  const Entered e{dec(value), unit};
  return {double(*keptHundredths(e)) / 100, e};
}

TEST(HoldLimit, DecimalTextsReadExactly) {
  const struct {
    const char* text;
    std::optional<Decimal> value;
  } cases[] = {
      {"155", Decimal{155, 0}},
      {"155.0", Decimal{1550, -1}},
      {"-68.335", Decimal{-68335, -3}},
      {"1e-05", Decimal{1, -5}},
      {"6.8e+01", Decimal{68, 0}},
      {"0.0001", Decimal{1, -4}},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+1", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1e", std::nullopt},
      {"12 ", std::nullopt},
      {"1234567890123456789", std::nullopt},  // more digits than are kept exactly
  };
  for (const auto& c : cases) EXPECT_EQ(decimalOf(std::string_view(c.text)), c.value) << c.text;
  EXPECT_EQ(decimalText(dec("155")), "155.0");
  EXPECT_EQ(decimalText(dec("1e-05")), "0.00001");
  EXPECT_EQ(decimalText(dec("-68.335")), "-68.335");
  EXPECT_EQ(floatDigits(63.7f), "63.7");
  EXPECT_EQ(floatDigits(64.0f), "64.0");
  EXPECT_FALSE(decimalOf(std::numeric_limits<float>::quiet_NaN()));
}

// The hundredth kept for older readers is the one calvor.plant kept: every
// tenth an operator may type.
TEST(HoldLimit, KeptHundredthIsTheSettingsOne) {
  for (long long t = -580; t <= 3920; ++t) {
    EXPECT_EQ(keptHundredths({Decimal{t, -1}, Unit::Fahrenheit}), limitHundredths(t, Unit::Fahrenheit)) << t;
    EXPECT_EQ(keptHundredths({Decimal{t, -1}, Unit::Celsius}), limitHundredths(t, Unit::Celsius)) << t;
  }
}

// 9·r + 160 ≥ 5·L on the digits: the readings between 155.000 °F and
// 155.012 °F count, as do those just at 161 °F; an older entry judges by
// its hundredth as before.
TEST(HoldLimit, ReadingsAreJudgedAgainstTheLimitAsEntered) {
  const struct {
    const char* reading;
    HoldLimit limit;
    bool meets;
  } cases[] = {
      {"68.335", entered("155.0", Unit::Fahrenheit), true},   // 155.003 °F
      {"68.334", entered("155.0", Unit::Fahrenheit), true},   // 155.0012 °F
      {"68.333", entered("155.0", Unit::Fahrenheit), false},  // 154.9994 °F
      {"68.33334", entered("155", Unit::Fahrenheit), true},
      {"71.667", entered("161.0", Unit::Fahrenheit), true},   // 161.0006 °F
      {"71.666", entered("161.0", Unit::Fahrenheit), false},
      {"72.0", entered("72.0", Unit::Celsius), true},
      {"71.99999", entered("72.0", Unit::Celsius), false},
      {"-17.7777", entered("0.0", Unit::Fahrenheit), true},
      {"-17.77778", entered("0.0", Unit::Fahrenheit), false},
      {"1e-30", entered("32.0", Unit::Fahrenheit), true},
      {"-1e-30", entered("32.0", Unit::Fahrenheit), false},
      {"3.4e38", entered("155.0", Unit::Fahrenheit), true},
      {"68.335", HoldLimit{68.34, std::nullopt}, false},      // an older entry: as today
      {"68.34", HoldLimit{68.34, std::nullopt}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(atOrAbove(dec(c.reading), c.limit), c.meets) << c.reading;
}

// The judges compare each record's float with one float per limit: exactly
// what comparing each float's text with the limit decides, for every float
// around the threshold and for floats from all over the range.
TEST(HoldLimit, TheThresholdDecidesAsTheTextsDo) {
  const HoldLimit limits[] = {
      entered("155.0", Unit::Fahrenheit), entered("161.0", Unit::Fahrenheit), entered("145.0", Unit::Fahrenheit),
      entered("32.0", Unit::Fahrenheit),  entered("-40.1", Unit::Fahrenheit), entered("72.0", Unit::Celsius),
      entered("0.0", Unit::Celsius),      entered("-0.5", Unit::Celsius),     entered("63.25", Unit::Celsius),
  };
  std::mt19937 random(7);
  std::uniform_real_distribution<float> anywhere(-300.0f, 400.0f);
  for (const HoldLimit& l : limits) {
    const float t = thresholdOf(l);
    SCOPED_TRACE(floatDigits(t));
    ASSERT_TRUE(std::isfinite(t));
    float f = t;
    for (int i = 0; i < 3000; ++i) f = std::nextafter(f, -1000.0f);
    for (int i = 0; i < 6000; ++i, f = std::nextafter(f, 1000.0f))
      ASSERT_EQ(f >= t, atOrAbove(*decimalOf(f), l)) << floatDigits(f);
    for (int i = 0; i < 20000; ++i) {
      const float r = anywhere(random);
      ASSERT_EQ(r >= t, atOrAbove(*decimalOf(r), l)) << floatDigits(r);
    }
  }
  // An older entry: the hundredth's float, as it was always compared.
  EXPECT_EQ(thresholdOf(HoldLimit{68.34, std::nullopt}), 68.34f);
}

TEST(HoldLimit, EveryPrintedLimitIsTheOneUsed) {
  const struct {
    HoldLimit limit;
    Unit unit;
    const char* text;
    const char* label;
  } cases[] = {
      {entered("155.0", Unit::Fahrenheit), Unit::Fahrenheit, "155.0 °F (68.333 °C)", "155.0 °F"},
      {entered("155.0", Unit::Fahrenheit), Unit::Celsius, "155.0 °F (68.333 °C)", "68.333 °C"},
      {entered("72.0", Unit::Celsius), Unit::Celsius, "72.0 °C", "72.0 °C"},
      {entered("72.0", Unit::Celsius), Unit::Fahrenheit, "161.6 °F (72.0 °C)", "161.6 °F"},
      {entered("68.3", Unit::Celsius), Unit::Fahrenheit, "154.94 °F (68.3 °C)", "154.94 °F"},
      {HoldLimit{68.34, std::nullopt}, Unit::Fahrenheit, "155.0 °F as entered, judged at 68.34 °C", "155.0 °F"},
      {HoldLimit{68.34, std::nullopt}, Unit::Celsius, "68.34 °C", "68.34 °C"},
      {HoldLimit{63.0, std::nullopt}, Unit::Celsius, "63.0 °C", "63.0 °C"},
      {HoldLimit{63.0, std::nullopt}, Unit::Fahrenheit, "145.4 °F (63.0 °C)", "145.4 °F"},
      {HoldLimit{63.25, std::nullopt}, Unit::Fahrenheit, "145.85 °F (63.25 °C)", "145.85 °F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(limitText(c.limit, c.unit), QString::fromUtf8(c.text));
    EXPECT_EQ(limitLabel(c.limit, c.unit), QString::fromUtf8(c.label));
  }
}

// A reading below the limit never prints as the limit: where they round
// alike, both get more decimals.
TEST(HoldLimit, AReadingBelowNeverPrintsAsTheLimit) {
  const struct {
    const char* reading;
    HoldLimit limit;
    Unit unit;
    const char* readingText;
    const char* limitText;
  } cases[] = {
      {"68.333", entered("155.0", Unit::Fahrenheit), Unit::Fahrenheit, "154.999 °F (68.333 °C)",
       "155.000 °F (68.3333 °C)"},
      {"68.333", entered("155.0", Unit::Fahrenheit), Unit::Celsius, "68.333 °C", "155.0 °F (68.3333 °C)"},
      {"68.335", HoldLimit{68.34, std::nullopt}, Unit::Fahrenheit, "155.00 °F (68.335 °C)", "155.01 °F (68.34 °C)"},
      {"68.335", HoldLimit{68.34, std::nullopt}, Unit::Celsius, "68.335 °C", "68.34 °C"},
      {"64.97", HoldLimit{70.0, std::nullopt}, Unit::Celsius, "64.97 °C", "70.0 °C"},
      {"64.97", HoldLimit{70.0, std::nullopt}, Unit::Fahrenheit, "148.9 °F (64.97 °C)", "158.0 °F (70.0 °C)"},
      {"71.99", entered("72.0", Unit::Celsius), Unit::Celsius, "71.99 °C", "72.0 °C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reading);
    const BelowTexts t = belowTexts(dec(c.reading), c.limit, c.unit);
    EXPECT_EQ(t.reading, QString::fromUtf8(c.readingText));
    EXPECT_EQ(t.limit, QString::fromUtf8(c.limitText));
  }
  EXPECT_EQ(readingText(dec("68.335"), Unit::Fahrenheit), QString::fromUtf8("155.0 °F (68.335 °C)"));
}

}  // namespace
