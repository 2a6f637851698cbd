// One data-file line, read two ways: the chart reads the file as a stream of
// numbers across line ends, the record reads it line by line. Both take
// their numbers from one grammar; this table says, case by case, what each
// makes of a line, and so is the one definition of "not a record".
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <random>

#include "acquisition/sampling.h"
#include "base/ioerror.h"
#include "chart/loader.h"
#include "records/datalines.h"
#include "support/files.h"

namespace {

using records::LineKind;

struct Time {
  int h, m, s;
  double degrees;
};

struct LineCase {
  const char* name;
  QByteArray line;  // the file's second line, after a writer's record
  // The chart: the points it makes after the first record's (the line read
  // with what follows it), or an error for the whole load.
  bool chartError;
  std::vector<Time> chart;
  // The record: what its reader makes of that line alone.
  LineKind kind;
  bool cut;
  Time record;      // with kind Record
  const char* why;  // with kind NotARecord
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

const QByteArray kLead = "08 00 00      60.0\r\n";

std::vector<LineCase> lineCases() {
  const QByteArray longText = "63." + QByteArray(4093, '0');  // 4096 bytes: still a temperature
  constexpr LineKind R = LineKind::Record, B = LineKind::Blank, N = LineKind::NotARecord;
  return {
      {"WritersLine", "12 34 56      63.0\r\n", false, {{12, 34, 56, 63.0}}, R, false, {12, 34, 56, 63.0}, nullptr},
      {"WritersNegative", "12 34 56      -5.5\r\n", false, {{12, 34, 56, -5.5}}, R, false, {12, 34, 56, -5.5}, nullptr},
      {"PlusSign", "12 00 00 +63.0\r\n", false, {{12, 0, 0, 63.0}}, R, false, {12, 0, 0, 63.0}, nullptr},
      {"PlusSignedHour", "+7 00 00 63.0\r\n", false, {{7, 0, 0, 63.0}}, R, false, {7, 0, 0, 63.0}, nullptr},
      {"LeadingZeros", "000000000000000000012 00 00 063.0\r\n", false, {{12, 0, 0, 63.0}}, R, false,
       {12, 0, 0, 63.0}, nullptr},
      {"Exponent", "12 00 00 6.3e1\r\n", false, {{12, 0, 0, 63.0}}, R, false, {12, 0, 0, 63.0}, nullptr},
      {"TabsAndLeadingBlanks", "  12\t00\t00\t63.0\r\n", false, {{12, 0, 0, 63.0}}, R, false, {12, 0, 0, 63.0},
       nullptr},
      {"BareLf", "12 00 00 63.0\n", false, {{12, 0, 0, 63.0}}, R, false, {12, 0, 0, 63.0}, nullptr},
      {"TextAfterTheFourthNumber", "12 00 00 63.0 pump 2 on\r\n", false, {{12, 0, 0, 63.0}}, R, false,
       {12, 0, 0, 63.0}, nullptr},
      {"LongestTemperature", "12 00 00 " + longText + "\r\n", false, {{12, 0, 0, 63.0}}, R, false, {12, 0, 0, 63.0},
       nullptr},
      // The chart's points carry what the file says; the record's times have ranges.
      {"Hour25InTheWritersForm", "25 00 00      63.0\r\n", false, {{25, 0, 0, 63.0}}, N, false, {},
       "the hour is not 0 to 23"},
      {"Hour25", "25 0 0 63\r\n", false, {{25, 0, 0, 63.0}}, N, false, {}, "the hour is not 0 to 23"},
      {"Minute60", "12 60 00 63.0\r\n", false, {{12, 60, 0, 63.0}}, N, false, {}, "the minute is not 0 to 59"},
      {"Second60", "12 00 60 63.0\r\n", false, {{12, 0, 60, 63.0}}, N, false, {}, "the second is not 0 to 59"},
      {"Hour300KeptInEightBits", "300 00 00 63.0\r\n", false, {{44, 0, 0, 63.0}}, N, false, {},
       "the hour is not 0 to 23"},
      {"NegativeHour", "-1 00 00 63.0\r\n", false, {{255, 0, 0, 63.0}}, N, false, {}, "the hour is not 0 to 23"},
      {"HugeHour", "99999999999999999999 00 00 63.0\r\n", false, {{255, 0, 0, 63.0}}, N, false, {},
       "the hour is not 0 to 23"},
      // No number by the grammar: the chart's load stops, the record has none.
      {"Inf", "12 00 00 inf\r\n", true, {}, N, false, {}, "the temperature is not a number"},
      {"Nan", "12 00 00 nan\r\n", true, {}, N, false, {}, "the temperature is not a number"},
      {"MinusInfinity", "12 00 00 -infinity\r\n", true, {}, N, false, {}, "the temperature is not a number"},
      {"OutOfRange", "12 00 00 1e400\r\n", true, {}, N, false, {}, "the temperature is not a number"},
      {"Hexadecimal", "12 00 00 0x3F\r\n", true, {}, N, false, {}, "the temperature is not a number"},
      {"DecimalComma", "12 00 00 63,0\r\n", true, {}, N, false, {}, "the temperature is not a number"},
      {"UnitGlued", "12 00 00 63.0C\r\n", true, {}, N, false, {}, "the temperature is not a number"},
      {"TemperatureTooLong", "12 00 00 " + longText + "0\r\n", true, {}, N, false, {},
       "the temperature is not a number"},
      {"DecimalHour", "12.5 00 00 63.0\r\n", true, {}, N, false, {}, "the hour is not a whole number"},
      {"ClockTime", "12:00:00 63.0\r\n", true, {}, N, false, {}, "the hour is not a whole number"},
      {"Word", "pump on\r\n", true, {}, N, false, {}, "the hour is not a whole number"},
      // Lines the stream passes over or reads across.
      {"BlankLine", "\r\n", false, {}, B, false, {}, nullptr},
      {"BlanksAndTabs", " \t \r\n", false, {}, B, false, {}, nullptr},
      {"MissingTemperatureAtTheEnd", "12 00 00\r\n", false, {{12, 0, 0, 0.0}}, N, false, {},
       "the temperature is missing"},
      {"ShortLineJoinsTheNext", "12 00\r\n13 00 00 64.0\r\n", false, {{12, 0, 13, 0.0}}, N, false, {},
       "the second is missing"},
      {"BareCrParts", "12 00 00 63.0\r13 00 00 64.0\r\n", false, {{12, 0, 0, 63.0}, {13, 0, 0, 64.0}}, R, false,
       {12, 0, 0, 63.0}, nullptr},
      {"EndOfTextMark", "\x1A" "12 00 00 63.0\r\n", false, {}, N, false, {}, "the hour is missing"},
      // A cut last line: the writer may have stopped inside it ("6" of "63.0").
      {"CutInTheTemperature", "12 00 00 6", false, {{12, 0, 0, 6.0}}, R, true, {12, 0, 0, 6.0}, nullptr},
      {"CutInTheTime", "12 00", false, {{12, 0, 0, 0.0}}, N, true, {}, "the second is missing"},
      {"CutBlanks", "  ", false, {}, B, true, {}, nullptr},
  };
}

class DataLineTable : public ::testing::TestWithParam<LineCase> {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.filePath(QStringLiteral("run.dat")); }
};

TEST_P(DataLineTable, ChartAndRecordRead) {
  const LineCase& c = GetParam();
  const QByteArray file = kLead + c.line;
  writeFile(path(), file);
  for (const bool general : {false, true}) {
    SCOPED_TRACE(general ? "chart, general reader" : "chart, fast path");
    std::vector<TMyPoint> points;
    try {
      general ? chart::LoadPointsGeneral(path(), points) : chart::LoadPoints(path(), points);
      EXPECT_FALSE(c.chartError) << "the load did not stop";
    } catch (const IoError& e) {
      EXPECT_TRUE(c.chartError) << e.message().toStdString();
      EXPECT_EQ(e.message(), "Invalid numeric format");
      EXPECT_EQ(points.size(), 1u);
      continue;
    }
    ASSERT_EQ(points.size(), c.chart.size() + 1);
    for (std::size_t i = 0; i < c.chart.size(); ++i) {
      const TMyPoint& p = points[i + 1];
      const Time& t = c.chart[i];
      EXPECT_EQ(std::tuple(int(p.Hour), int(p.Minute), int(p.Second)), std::tuple(t.h, t.m, t.s)) << "point " << i;
      EXPECT_DOUBLE_EQ(p.Degrees, t.degrees) << "point " << i;
    }
  }

  const std::vector<records::DataRecord> recs = records::readDataRecords(file);
  ASSERT_GE(recs.size(), 2u);
  EXPECT_EQ(recs[0].kind, LineKind::Record);
  const records::DataRecord& r = recs[1];
  EXPECT_EQ(r.line, 2);
  EXPECT_EQ(r.kind, c.kind);
  EXPECT_EQ(r.parsed, c.kind == LineKind::Record);
  if (c.kind == LineKind::Record) {
    EXPECT_EQ(std::tuple(r.hour, r.minute, r.second), std::tuple(c.record.h, c.record.m, c.record.s));
    EXPECT_DOUBLE_EQ(r.temperature, c.record.degrees);
  }
  const records::LineIndex idx = records::indexLines(file);
  const records::DataLine d = records::readDataLine(idx.line(file, 2));
  EXPECT_EQ(d.kind, c.kind);
  EXPECT_EQ(d.cut, c.cut);
  EXPECT_STREQ(d.why, c.why);
}

INSTANTIATE_TEST_SUITE_P(Lines, DataLineTable, ::testing::ValuesIn(lineCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// The writer's lines, whatever the value, are records to both readers, and
// both read the same numbers.
TEST(DataLineAgreement, WritersLinesReadAlikeByBoth) {
  const float values[] = {0.0f, 0.04f, 0.05f, 63.0f, 72.45f, -0.05f, -17.25f, 999.95f, 123456.7f, -99999.9f};
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("w.dat"));
  qint64 ms = 0;
  for (const float v : values) {
    ms = (ms + 3'723'456) % 86'400'000;
    const QByteArray line = acquisition::RecordLine(ms, v);
    const records::DataLine d = records::readDataLine(line);
    ASSERT_EQ(d.kind, LineKind::Record) << line.constData();
    EXPECT_FALSE(d.cut);
    writeFile(path, line);
    std::vector<TMyPoint> fast, general;
    chart::LoadPoints(path, fast);
    chart::LoadPointsGeneral(path, general);
    ASSERT_EQ(fast.size(), 1u);
    ASSERT_EQ(general.size(), 1u);
    for (const TMyPoint& p : {fast[0], general[0]}) {
      EXPECT_EQ(std::tuple(int(p.Hour), int(p.Minute), int(p.Second)),
                std::tuple(d.numbers.hour, d.numbers.minute, d.numbers.second))
          << line.constData();
      EXPECT_EQ(p.Degrees, d.numbers.temperature) << line.constData();
    }
  }
}

// Lines of random bytes from the grammar's alphabet: whatever the record
// reads as a record, the chart reads as the same point; whatever stops the
// chart's load is no record. (A bare CR is a line end to the chart only,
// as the table shows; it stays out of the alphabet.)
TEST(DataLineAgreement, RandomLinesNeverReadTwoWays) {
  std::mt19937 rng(21);
  const char fieldBytes[] = "0123456789012345678901234567890123456789012.+-eEx";
  const char blanks[] = " \t";
  std::uniform_int_distribution<int> fieldByte(0, int(sizeof fieldBytes) - 2), blank(0, 1), fields(3, 5),
      fieldLength(1, 3);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("r.dat"));
  int read = 0, errors = 0;
  for (int i = 0; i < 2000; ++i) {
    QByteArray line;
    for (int f = fields(rng); f > 0; --f) {
      for (int n = blank(rng) + 1; n > 0; --n) line += blanks[blank(rng)];
      for (int n = fieldLength(rng); n > 0; --n) line += fieldBytes[fieldByte(rng)];
    }
    line += blank(rng) ? "\r\n" : "\n";
    const records::DataLine d = records::readDataLine(line);
    writeFile(path, line);
    std::vector<TMyPoint> points;
    try {
      chart::LoadPoints(path, points);
    } catch (const IoError&) {
      ++errors;
      EXPECT_NE(d.kind, LineKind::Record) << line.constData();
      continue;
    }
    if (d.kind != LineKind::Record) continue;
    ++read;
    ASSERT_EQ(points.size(), 1u) << line.constData();
    EXPECT_EQ(std::tuple(int(points[0].Hour), int(points[0].Minute), int(points[0].Second)),
              std::tuple(d.numbers.hour, d.numbers.minute, d.numbers.second))
        << line.constData();
    EXPECT_EQ(points[0].Degrees, d.numbers.temperature) << line.constData();
  }
  // The alphabet makes both outcomes common enough to mean something.
  EXPECT_GT(read, 50);
  EXPECT_GT(errors, 50);
}

}  // namespace
