// The hold rule as a table, and the join of data-file records with their
// log entries.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "records/hold.h"
#include "records/itemtexts.h"
#include "support/recording.h"

using namespace records;

namespace {

// A data file and its log written line by line (no seals: the hold does
// not depend on them).
class FileBuilder {
 public:
  // The first log entry is LogStart, stamped with the start time. Tests that later assign `now`
  // move what follows, not this entry.
  explicit FileBuilder(Stamp start = at("2026-12-22T10:00:00.000+01:00")) : now(start) { add(LogStart{}); }

  Stamp now;
  QByteArray data, log;
  int sample = 10;
  qint64 lines = 0;

  void run(int sampleTime, bool continues = false) {
    sample = sampleTime;
    RunHeader h;
    h.sampleTime = sampleTime;
    h.continues = continues;
    h.dataLines = lines;
    add(h);
  }
  // A record dt seconds after the previous one (default: the sample time),
  // its interval having `valid` and `invalid` ticks (default: dt ticks).
  void rec(float min, int dt = 0, int valid = -1, int invalid = 0) {
    // The interval must be settled first, as the valid ticks are derived from it. With a sample
    // time of 10, rec(min) has 10 valid ticks, and rec(min, 10, 9, 1) has 9 valid and 1 invalid.
    if (dt == 0) dt = sample;
    if (valid < 0) valid = dt - invalid;
    now.utcMs += dt * 1000LL;
    // The data file gets a value half a degree above the minimum, and the log gets the minimum
    // itself. A record with a minimum of 62.9 therefore shows 63.4 in the data file, which lets
    // the tests tell which of the two the rule judges by.
    data += recordLine(now, min + 0.5);
    RecordEntry r;
    r.line = ++lines;
    // Ticks are one second apart and the last falls on the record's own time, so ten ticks ending
    // at 10:00:10 begin at 10:00:01. If dt exceeds the tick count, the difference is left as a
    // hole before the first tick.
    r.firstTick = Stamp{now.utcMs - (valid + invalid - 1) * 1000LL, now.offsetMinutes};
    r.sampleTime = sample;
    r.valid = valid;
    r.invalid = invalid;
    r.min = min;
    r.max = min + 1.0f;
    add(r);
  }
  void recs(int count, float min) {
    for (int i = 0; i < count; ++i) rec(min);
  }
  // A record written without a log (an older run, or the log was down).
  void bareRecord(double v) {
    now.utcMs += sample * 1000LL;
    data += recordLine(now, v);
    ++lines;
  }
  void batch(const char* product, double temp, int seconds, const char* id = "B1", const char* corrects = "") {
    BatchEntry b;
    b.id = QString::fromUtf8(id);
    b.corrects = QString::fromUtf8(corrects);
    b.product = QString::fromUtf8(product);
    b.holdTemperature = temp;
    b.holdSeconds = seconds;
    add(b);
  }
  // Each entry takes `now` as its time, so a test places an entry by moving `now` before the call.
  void add(const Payload& p) { log += formatLine(now, p, kFirstPrev); }
  void offset(int minutes) { now.offsetMinutes = minutes; }  // same instant, new local clock

  // Goes through the text of both files: the log is parsed, the data records are joined to it, and
  // the joined list is judged. An incomplete log is reported as a failure, but the evaluation
  // still goes on.
  HoldReport evaluate() const {
    const RunLog l = readRunLog(log);
    EXPECT_TRUE(l.complete()) << l.summary().toStdString();
    return evaluateHold(l, joinRecords(readDataRecords(data), l));
  }
};

struct HoldCase {
  const char* name;
  std::function<void(FileBuilder&)> build;
  bool met;
  qint64 first, last;  // data lines of the hold; 0: none
  qint64 seconds;
  // Empty means that the hold must contain no break; breaks elsewhere are allowed.
  std::optional<BreakCause> breakBetween;  // between lines first-1 and first
};

const float kAt = 63.0f;
const float kAbove = 63.5f;

// The expected seconds run from the first tick of the first record to the last tick of the last
// one, so a stretch of n ticks lasts n - 1 seconds: eight 10 s records run from 10:00:01 to
// 10:01:20, which is 79 s. Where no stretch reaches the required 60 s, the longest one is still
// expected, with met false.
std::vector<HoldCase> holdCases() {
  auto milk = [](FileBuilder& f) {
    f.batch("vat milk", 63.0, 60);
    f.run(10);
  };
  return {
      {"just at the limit", [&](FileBuilder& f) { milk(f), f.recs(8, kAt); }, true, 1, 8, 79, {}},
      {"one float below the limit",
       [&](FileBuilder& f) {
         milk(f);
         f.recs(3, kAt);
         f.rec(std::nextafter(kAt, 0.0f));
         f.recs(4, kAt);
       },
       false, 5, 8, 39, {}},
      {"the limit converted to the nearest float",
       [&](FileBuilder& f) {
         f.batch("vat milk", 63.05, 60);
         f.run(10);
         // The float nearest to 63.05 lies slightly below the double 63.05, at about 63.049999.
         // Against the unconverted limit these records would fail, so the limit has to be
         // converted to float before the comparison.
         f.recs(8, static_cast<float>(63.05));
       },
       true, 1, 8, 79, {}},
      {"one float below the converted limit",
       [&](FileBuilder& f) {
         f.batch("vat milk", 63.05, 60);
         f.run(10);
         f.recs(3, static_cast<float>(63.05));
         f.rec(std::nextafter(static_cast<float>(63.05), 0.0f));
         f.recs(4, static_cast<float>(63.05));
       },
       false, 5, 8, 39, {}},
      {"a one-tick dip inside a record, shown by its minimum",
       [&](FileBuilder& f) {
         milk(f);
         f.recs(4, kAbove);
         f.rec(62.9f);
         f.recs(3, kAbove);
       },
       false, 1, 4, 39, {}},
      {"an invalid tick inside a record",
       [&](FileBuilder& f) {
         milk(f);
         f.recs(4, kAbove);
         f.rec(kAbove, 10, 9, 1);
         f.recs(3, kAbove);
       },
       false, 1, 4, 39, {}},
      {"a gap: more than 2 s beyond the ticks",
       [&](FileBuilder& f) {
         milk(f);
         f.recs(4, kAbove);
         f.rec(kAbove, 13, 10);
         f.recs(4, kAbove);
       },
       false, 5, 9, 49, BreakCause::Gap},
      {"2 s beyond the ticks is no gap",
       [&](FileBuilder& f) {
         milk(f);
         f.recs(4, kAbove);
         // The 2 s without ticks stay part of the hold's duration: 40 + 12 + 30 is 82 s, less the
         // one before the first tick, which gives 81.
         f.rec(kAbove, 12, 10);
         f.recs(3, kAbove);
       },
       true, 1, 8, 81, {}},
      {"a sample-time change",
       [&](FileBuilder& f) {
         milk(f);
         f.recs(4, kAbove);
         // No new run header is written, so this stays one run, and the duration adds up as 4 x 10
         // + 4 x 20 - 1 = 119 s.
         f.add(SampleTimeChanged{10, 20});
         f.sample = 20;
         f.recs(4, kAbove);
       },
       true, 1, 8, 119, {}},
      {"a link loss",
       [&](FileBuilder& f) {
         milk(f);
         f.recs(4, kAbove);
         f.add(LinkLost{QStringLiteral("no answer")});
         f.add(LinkBack{});
         f.recs(5, kAbove);
       },
       false, 5, 9, 49, BreakCause::LinkLost},
      {"a link lost while a record was under way breaks after that record",
       [&](FileBuilder& f) {
         milk(f);
         f.recs(4, kAbove);
         f.now.utcMs += 5000;  // the link goes 5 s into the fifth record's interval
         f.add(LinkLost{QStringLiteral("no answer for 3 s")});
         f.now.utcMs -= 5000;
         f.rec(kAbove, 10, 5, 5);  // written after the entry, begun before it
         // The 20 s of silence would also be long enough for a gap, but the case expects the link
         // loss as the cause.
         f.now.utcMs += 20000;
         f.add(LinkBack{});
         f.rec(kAbove, 10);
         f.recs(4, kAbove);
       },
       false, 6, 10, 49, BreakCause::LinkLost},
      {"a run stopped in the middle",
       [&](FileBuilder& f) {
         milk(f);
         f.recs(4, kAbove);
         f.add(RunStopped{});
         f.run(10, true);
         f.recs(5, kAbove);
       },
       false, 5, 9, 49, BreakCause::Stopped},
      {"a run that ended without a stop",
       [&](FileBuilder& f) {
         milk(f);
         f.recs(4, kAbove);
         f.add(EndedWithoutStop{});
         f.run(10, true);
         f.recs(5, kAbove);
       },
       false, 5, 9, 49, BreakCause::EndedWithoutStop},
      {"a continued file: records from before the log have no log data",
       [&](FileBuilder& f) {
         f.bareRecord(70.0);
         f.bareRecord(70.0);
         f.bareRecord(70.0);
         milk(f);
         f.recs(7, kAbove);
       },
       true, 4, 10, 69, BreakCause::NextRun},
      {"midnight",
       [&](FileBuilder& f) {
         f.now = at("2026-12-22T23:59:00.000+01:00");
         milk(f);
         f.recs(8, kAbove);
       },
       true, 1, 8, 79, {}},
      {"a daylight-saving change",
       [&](FileBuilder& f) {
         f.now = at("2026-10-25T02:59:30.000+02:00");
         milk(f);
         f.recs(3, kAbove);
         f.offset(60);  // 03:00 summer time is 02:00 winter time
         f.recs(5, kAbove);
       },
       true, 1, 8, 79, {}},
      {"nothing at or above the limit", [&](FileBuilder& f) { milk(f), f.recs(8, 62.0f); }, false, 0, 0, 0, {}},
  };
}

TEST(HoldRule, Table) {
  for (const HoldCase& c : holdCases()) {
    FileBuilder f;
    c.build(f);
    const HoldReport r = f.evaluate();
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(r.judged);
    EXPECT_EQ(r.met, c.met) << r.statement.toStdString();
    if (!c.first) {
      EXPECT_FALSE(r.hold);
      continue;
    }
    ASSERT_TRUE(r.hold) << r.statement.toStdString();
    EXPECT_EQ(r.hold->firstLine, c.first);
    EXPECT_EQ(r.hold->lastLine, c.last);
    EXPECT_EQ(r.hold->durationMs, c.seconds * 1000) << r.statement.toStdString();
    if (c.breakBetween) {
      const auto br = std::find_if(r.breaks.begin(), r.breaks.end(), [&](const Break& b) { return b.afterLine == c.first; });
      ASSERT_NE(br, r.breaks.end());
      EXPECT_EQ(br->beforeLine, c.first - 1);
      EXPECT_EQ(br->cause, *c.breakBetween);
    } else {
      // A break ahead of the hold's first line or after its last is allowed; one between two of
      // its lines is not.
      EXPECT_TRUE(std::none_of(r.breaks.begin(), r.breaks.end(), [&](const Break& b) {
        return b.afterLine > c.first && b.afterLine <= c.last;
      }));
    }
  }
}

TEST(HoldStatement, MetWithTheTimesOfTheStretch) {
  FileBuilder f(at("2026-12-22T10:01:54.000+01:00"));
  f.batch("vat milk", 63.0, 30 * 60);
  f.run(5);
  f.rec(61.0f, 10);                              // 10:02:04, still heating
  f.rec(kAbove, 5);                              // 10:02:09, first tick 10:02:05
  for (int i = 0; i < 384; ++i) f.rec(kAbove);   // to 10:34:09
  // A one-tick record has its first tick at its own time, so the stretch ends at 10:34:10. Counted
  // from the first tick at 10:02:05, that is 32 min 5 s.
  f.rec(kAbove, 1, 1);                           // 10:34:10
  f.rec(60.0f);
  const HoldReport r = f.evaluate();
  EXPECT_EQ(r.statement, QStringLiteral("held at or above 63.0 °C from 10:02:05 to 10:34:10, for 32 min 5 s, "
                                        "required 30 min: met"));
  EXPECT_EQ(r.limit, 63.0f);
  EXPECT_EQ(r.requiredMs, 30 * 60 * 1000);
}

TEST(HoldStatement, NotMetNeverAndNoProductAreSaidPlainly) {
  const struct {
    const char* name;
    std::function<void(FileBuilder&)> build;
    const char* statement;
  } cases[] = {
      {"too short",
       [](FileBuilder& f) {
         f.batch("vat milk", 63.0, 30 * 60);
         f.run(10);
         f.recs(3, kAbove);
       },
       "held at or above 63.0 °C from 10:00:01 to 10:00:30, for 29 s, required 30 min: not met"},
      {"never",
       [](FileBuilder& f) {
         f.batch("yogurt milk", 85.0, 30 * 60);
         f.run(10);
         f.recs(3, kAbove);
       },
       "never held at or above 85.0 °C, required 30 min: not met"},
      {"no batch entry",
       [](FileBuilder& f) {
         f.run(10);
         f.recs(3, kAbove);
       },
       "no product was given, so the hold was not judged: not met"},
      {"a batch entry without product",
       [](FileBuilder& f) {
         f.batch("", 0, 0);
         f.run(10);
         f.recs(3, kAbove);
       },
       "no product was given, so the hold was not judged: not met"},
      {"midnight inside the stretch",
       [](FileBuilder& f) {
         // The two ends fall on different local dates, so the statement writes the date with each
         // time; the cases within one day show the time alone.
         f.now = at("2026-12-22T23:59:00.000+01:00");
         f.batch("vat milk", 63.0, 60);
         f.run(10);
         f.recs(8, kAbove);
       },
       "held at or above 63.0 °C from 2026-12-22 23:59:01 to 2026-12-23 00:00:20, for 1 min 19 s, required 1 min: met"},
      {"a daylight-saving change inside the stretch",
       [](FileBuilder& f) {
         // The end, 02:00:50 local time, reads earlier than the start, 02:59:31, so the statement
         // adds the UTC offset to each.
         f.now = at("2026-10-25T02:59:30.000+02:00");
         f.batch("vat milk", 63.0, 60);
         f.run(10);
         f.recs(3, kAbove);
         f.offset(60);
         f.recs(5, kAbove);
       },
       "held at or above 63.0 °C from 02:59:31 UTC+02:00 to 02:00:50 UTC+01:00, for 1 min 19 s, required 1 min: met"},
  };
  for (const auto& c : cases) {
    FileBuilder f;
    c.build(f);
    const HoldReport r = f.evaluate();
    EXPECT_EQ(r.statement, QString::fromUtf8(c.statement)) << c.name;
    // Whether a case was judged is read off its expected text, so a new unjudged case must begin
    // with "no product".
    EXPECT_EQ(r.judged, !QByteArray(c.statement).startsWith("no product")) << c.name;
  }
}

TEST(HoldProduct, TheLatestBatchEntryJudgesAndOtherProductsAreListed) {
  {
    FileBuilder f;
    f.batch("yogurt milk", 85.0, 60, "B1");
    // Naming B1 as corrected is what keeps yogurt milk out of otherProducts; the second block adds
    // its entry without a correction, and there the earlier product is listed.
    f.batch("vat milk", 63.0, 60, "B2", "B1");  // a correction: yogurt was a slip
    f.run(10);
    f.recs(8, kAbove);
    const HoldReport r = f.evaluate();
    ASSERT_TRUE(r.batch);
    EXPECT_EQ(r.batch->product, QStringLiteral("vat milk"));
    EXPECT_TRUE(r.met);
    EXPECT_TRUE(r.otherProducts.isEmpty());
  }
  {
    FileBuilder f;
    f.batch("vat milk", 63.0, 60, "B1");
    f.run(10);
    f.recs(8, kAbove);
    f.batch("yogurt milk", 85.0, 60, "B2");  // a second product, not a correction
    const HoldReport r = f.evaluate();
    EXPECT_EQ(r.batch->product, QStringLiteral("yogurt milk"));
    EXPECT_FALSE(r.met);
    EXPECT_EQ(r.otherProducts, QStringList{QStringLiteral("vat milk")});
  }
}

TEST(HoldDips, ReadingsBelowTheLimitBetweenARunsFirstAndLastQualifyingRecord) {
  FileBuilder f;
  f.batch("test milk", 70.0, 20);
  f.run(10);
  f.rec(50.0f);          // heating: no dip
  f.recs(2, 71.1f);
  f.rec(64.97f);         // line 4: one tick fell to 64.97 °C, the average stays above
  f.rec(71.0f, 10, 9, 1);  // an invalid tick, but no reading below: no dip
  f.rec(69.9f);          // line 6
  f.rec(73.0f);
  f.rec(40.0f);          // cooling: no dip
  const HoldReport r = f.evaluate();
  ASSERT_EQ(r.dips.size(), 2u);
  EXPECT_EQ(r.dips[0].line, 4);
  EXPECT_EQ(r.dips[0].lowest, 64.97f);
  EXPECT_EQ(r.dips[1].line, 6);
  const temperature::HoldLimit seventy{70.0, std::nullopt};
  EXPECT_EQ(dipText(r.dips[0], seventy, temperature::Unit::Celsius),
            QStringLiteral("a reading fell to 64.97 °C, below 70.0 °C, at 10:00:40 (data line 4)"));
  // In °F the exact °C stays beside the rounded °F.
  EXPECT_EQ(dipText(r.dips[0], seventy, temperature::Unit::Fahrenheit),
            QStringLiteral("a reading fell to 148.9 °F (64.97 °C), below 158.0 °F (70.0 °C), at 10:00:40 (data line 4)"));

  FileBuilder none;  // not judged: nothing is below anything
  none.run(10);
  none.recs(2, 71.0f);
  none.rec(10.0f);
  none.recs(2, 71.0f);
  EXPECT_TRUE(none.evaluate().dips.empty());
}

TEST(HoldProduct, BatchEntriesMadeAfterTheRunEndedAreKnownAsSuch) {
  FileBuilder f;
  f.run(10);
  f.batch("vat milk", 63.0, 60, "B1");
  f.recs(3, kAbove);
  f.add(RunStopped{});
  f.now.utcMs += 3600 * 1000;
  f.batch("vat milk", 63.0, 60, "B2");
  const RunLog l = readRunLog(f.log);
  const HoldReport r = evaluateHold(l, joinRecords(readDataRecords(f.data), l));
  ASSERT_EQ(r.afterRun.size(), 1u);
  EXPECT_EQ(r.batchLogLine, r.afterRun[0].logLine);
  EXPECT_TRUE(r.enteredAfterRun(r.batchLogLine));
  // Entries 0 and 1 are LogStart and the run header, so entry 2 is B1.
  EXPECT_FALSE(r.enteredAfterRun(l.entries[2].line));  // B1, during the run
  EXPECT_EQ(afterRunText(r.afterRun[0], l.entries.back().time),
            QStringLiteral("entered after the run, at 2026-12-22 11:00:30 UTC+01:00"));
}

TEST(HoldRuns, SectionsEventsAndBreaksForTheChart) {
  FileBuilder f;
  f.bareRecord(20.0);
  f.batch("vat milk", 63.0, 60);
  f.run(10);
  f.recs(3, kAbove);
  f.add(LinkLost{QStringLiteral("no answer")});
  f.add(LinkBack{});
  f.recs(2, kAbove);
  f.add(RunStopped{});
  f.run(20, true);
  f.recs(2, kAbove);
  const HoldReport r = f.evaluate();
  ASSERT_EQ(r.runs.size(), 3u);
  EXPECT_FALSE(r.runs[0].header);
  EXPECT_EQ(r.runs[0].records, (LineRange{1, 1}));
  EXPECT_EQ(r.runs[1].records, (LineRange{2, 6}));
  EXPECT_TRUE(r.runs[1].stopped);
  EXPECT_EQ(r.runs[1].events.size(), 3u);  // link lost, back, stopped
  EXPECT_EQ(r.runs[2].header->sampleTime, 20);
  EXPECT_EQ(r.runs[2].records, (LineRange{7, 8}));
  ASSERT_EQ(r.breaks.size(), 3u);
  EXPECT_EQ(r.breaks[0].cause, BreakCause::NextRun);  // the record from before the log
  EXPECT_EQ(r.breaks[1].cause, BreakCause::LinkLost);
  EXPECT_EQ(r.breaks[1].beforeLine, 4);
  EXPECT_EQ(r.breaks[1].afterLine, 5);
  ASSERT_TRUE(r.breaks[1].from && r.breaks[1].to);
  EXPECT_EQ(r.breaks[2].cause, BreakCause::Stopped);
}

// A run that went on in a new data file ends in this one: no hold runs on
// across a later continuation, and a batch entered afterwards is after the run.
TEST(HoldRuns, ARunThatWentOnInAnotherFileEndsHere) {
  FileBuilder f;
  f.batch("vat milk", 63.0, 60);
  f.run(10);
  f.recs(4, kAbove);
  f.add(ContinuedIn{QStringLiteral("261222b.dat"), QStringLiteral("File not found")});
  // B2 counts as entered after the run although a continued run follows it: ContinuedIn ends the
  // first run as a stop would, while its `stopped` stays false.
  f.batch("vat milk", 63.0, 60, "B2");
  f.run(10, true);
  f.recs(4, kAbove);
  const HoldReport r = f.evaluate();
  ASSERT_EQ(r.runs.size(), 2u);
  EXPECT_EQ(r.runs[0].continuedIn, "261222b.dat");
  EXPECT_FALSE(r.runs[0].stopped);
  ASSERT_EQ(r.breaks.size(), 1u);
  EXPECT_EQ(r.breaks[0].cause, BreakCause::ContinuedIn);
  EXPECT_EQ(r.breaks[0].afterLine, 5);
  EXPECT_EQ(r.afterRun.size(), 1u);
  ASSERT_TRUE(r.hold);
  EXPECT_EQ(r.hold->lastLine - r.hold->firstLine, 3) << "the hold does not run across the move";
}

TEST(JoinRecords, ByLineNumberFirstEntryWins) {
  FileBuilder f;
  f.run(10);
  f.recs(2, kAbove);
  f.bareRecord(70.0);
  RecordEntry twice;  // a hostile log naming line 1 again, and a line beyond the end
  twice.line = 1;
  twice.valid = 1;
  twice.min = 1.0f;
  f.add(twice);
  twice.line = 99;
  f.add(twice);
  const RunLog l = readRunLog(f.log);
  const auto j = joinRecords(readDataRecords(f.data), l);
  ASSERT_EQ(j.size(), 3u);
  ASSERT_TRUE(j[0].log);
  EXPECT_EQ(j[0].log->min, kAbove);
  EXPECT_TRUE(j[1].log);
  EXPECT_FALSE(j[2].log);
  EXPECT_TRUE(j[2].data.parsed);
  EXPECT_DOUBLE_EQ(j[2].data.temperature, 70.0);
}

TEST(HoldText, Durations) {
  EXPECT_EQ(durationText(0), QStringLiteral("0 s"));
  // Part seconds are dropped, not rounded up.
  EXPECT_EQ(durationText(999), QStringLiteral("0 s"));
  EXPECT_EQ(durationText(45000), QStringLiteral("45 s"));
  EXPECT_EQ(durationText(30 * 60000), QStringLiteral("30 min"));
  EXPECT_EQ(durationText(32 * 60000 + 5000), QStringLiteral("32 min 5 s"));
  // A unit that is zero is left out, so no "0 min" stands between the hour and the seconds.
  EXPECT_EQ(durationText(3600000 + 5000), QStringLiteral("1 h 5 s"));
}

}  // namespace
