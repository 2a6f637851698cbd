/*
 * Compares the texts for run times, measured values and temperature captions with tables of
 * expected strings, and probes them where rounding is easiest to get wrong. ClockText is also read
 * back for each second of a day, and ValueText is compared with ref::valueField over a large set
 * of floats. Two tests share one value table, so the same strings must come out under a German
 * locale too. That locale test changes process-wide settings and puts them back at its end.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <bit>
#include <clocale>
#include <cmath>
#include <limits>
#include <random>

#include "acquisition/texts.h"
#include "base/clock.h"
#include "support/reference.h"

using namespace acquisition;

namespace {

TEST(ClockText, WholeSecondsOfAnAmountOfTime) {
  const struct {
    qint64 ms;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},
      {999, "00:00:00"},  // cut, not rounded
      {kMsPerDay / 2, "12:00:00"},
      {kMsPerDay * 3 / 2, "36:00:00"},
      {(14 * 3600 + 5 * 60 + 9) * 1000LL + 999, "14:05:09"},
      {(8 * 3600 + 5 * 60 + 9) * 1000LL, "08:05:09"},
      {(99 * 3600 + 59 * 60 + 59) * 1000LL, "99:59:59"},
      {100 * 3600 * 1000LL, "100:00:00"},  // runs may last days
      {-1, "00:00:00"},
      {-kMsPerDay, "00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClockText(c.ms), QLatin1String(c.text)) << c.ms;
}

// Every whole second of the day comes out exactly (a fraction-of-day
// conversion loses a second for thousands of them).
TEST(ClockText, EverySecondOfTheDay) {
  for (int s = 0; s < 86400; ++s) {
    const QString t = ClockText(qint64(s) * 1000);
    const int back = t.mid(0, 2).toInt() * 3600 + t.mid(3, 2).toInt() * 60 + t.mid(6, 2).toInt();
    ASSERT_EQ(back, s) << t.toStdString();
  }
}

struct ValueCase {
  float v;
  const char* text;
};
// The field is ten characters wide. 75.25 and 17.25 are exact in binary, so they are true ties and
// show the direction: 75.3 and 17.3, and -0.25 gives -0.3. A negative value that rounds to zero
// keeps its sign.
const ValueCase kValues[] = {
    {75.25f, "      75.3"}, {-0.25f, "      -0.3"}, {-0.04f, "      -0.0"}, {9.96f, "      10.0"},
    {7.0f, "       7.0"},   {105.5f, "     105.5"}, {17.25f, "      17.3"}, {75.5f, "      75.5"},
    {0.05f, "       0.1"},  {-999999.9f, " -999999.9"},  // nine characters still leave a blank
    {9999999.0f, " 9999999.0"},
};

void expectValueTable() {
  for (const auto& c : kValues) EXPECT_EQ(ValueText(c.v), QLatin1String(c.text)) << c.v;
}

TEST(ValueText, HalvesAwayFromZeroRightAligned) { expectValueTable(); }

TEST(ValueText, PointStaysADotUnderACommaLocale) {
  const QLocale saved;
  // A null result means the locale is missing; skipping here comes before QLocale is touched, so
  // nothing is left to restore.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
  QLocale::setDefault(QLocale::German);
  expectValueTable();
  EXPECT_EQ(ClockText(3723000), QLatin1String("01:02:03"));
  EXPECT_EQ(TemperatureCaption(75.3, temperature::Unit::Celsius), QLatin1String("7%3"));
  // The checks above are EXPECTs, so a mismatch still reaches these two lines and later tests
  // don't inherit the comma locale.
  std::setlocale(LC_ALL, "C.UTF-8");
  QLocale::setDefault(saved);
}

TEST(ValueText, WideValuesAreNeverCut) {
  EXPECT_EQ(ValueText(12345678.0f), QLatin1String("12345678.0"));
  EXPECT_EQ(ValueText(-12345678.0f), QLatin1String("-12345678.0"));
  // Huge floats are whole numbers written with every digit.
  EXPECT_EQ(ValueText(1e20f), QLatin1String("100000002004087734272.0"));
  EXPECT_EQ(ValueText(std::numeric_limits<float>::max()),
            QLatin1String("340282346638528859811704183484516925440.0"));
}

// Random bit patterns cover every exponent; the floats nearest to each
// halfway point below 10000 and their neighbours cover the rounding edge.
TEST(ValueText, MatchesExactReference) {
  // The fixed seed gives the same floats on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  std::vector<float> values;
  for (int i = 0; i < 300000; ++i) {
    const float f = std::bit_cast<float>(std::uint32_t(rng()));
    if (std::isfinite(f)) values.push_back(f);
  }
  for (int k = 0; k < 100000; ++k) {
    // For k = 752 this is the float nearest 75.25; the last k gives about 9999.95.
    const float half = float((k + 0.5) / 10.0);
    for (float f : {half, std::nextafter(half, 0.0f), std::nextafter(half, 1e9f)}) {
      values.push_back(f);
      values.push_back(-f);
    }
  }
  for (float f : values)
    ASSERT_EQ(ValueText(f).toStdString(), ref::valueField(f)) << std::hexfloat << f;
}

// The units digit and the point share one symbol: 75.3 is 7, % for "5.", then 3. A 7 in that place
// gives two ampersands, as 17.25, rounded to 17.3, shows.
TEST(TemperatureCaption, SevenSegmentCaptions) {
  const struct {
    double t;
    const char* text;
  } cases[] = {
      {75.3, "7%3"},    {7.0, "&&0"},       {17.25, "1&&3"}, {100.0, "10)0"},       {0.5, ")5"},
      {-5.0, "-%0"},    {0.0, ""},          {-0.04, "-)0"},  {9.96, "1)0"},         {double(75.25f), "7%3"},
      {123.45, "12#5"},  // the double is 123.4500000000000028...
      {std::numeric_limits<double>::infinity(), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TemperatureCaption(c.t, temperature::Unit::Celsius), QLatin1String(c.text)) << c.t;

  // In °F the reading is converted first; 0 °C is still no reading.
  const struct {
    double t;
    const char* text;
  } fahrenheit[] = {
      {63.0, "14%4"}, {75.3, "16&&5"}, {-20.0, "-$0"}, {-17.8, "-)0"}, {0.0, ""}, {62.25, "14$1"},
  };
  // 63.0 °C is 145.4 °F, hence 14%4; 62.25 °C is 144.05 °F and rounds up to 144.1.
  for (const auto& c : fahrenheit)
    EXPECT_EQ(TemperatureCaption(c.t, temperature::Unit::Fahrenheit), QLatin1String(c.text)) << c.t;
}

}  // namespace
