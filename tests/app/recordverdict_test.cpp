// What the record says, a row a case: a correction after the run, a
// conflicting entry, limits entered in °F, the thermometer reading kept,
// an entry stamped before the stop it follows, both daylight-saving changes,
// an older entry. Each row's sentence and verdict as `calvor --report`
// prints them, and the same sentence among the texts the printed pages draw.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>
#include <functional>

#include "app/report.h"
#include "chart/recordpages.h"
#include "records/itemtexts.h"
#include "support/recording.h"
#include "support/recordingcanvas.h"

namespace {

using namespace records;
using temperature::Unit;

BatchEntry product(const char* id, const char* name, double kept, int seconds, const char* corrects = "") {
  BatchEntry b = productEntry(id, name, kept, seconds);
  b.corrects = QLatin1String(corrects);
  b.operatorName = QStringLiteral("Anna");
  return b;
}

// A limit typed in °F, as the Batch dialog writes it: its hundredth rounded up and the limit as typed.
BatchEntry fahrenheit(const char* id, const char* name, long long tenths, int seconds) {
  const temperature::Entered e{{tenths, -1}, Unit::Fahrenheit};
  BatchEntry b = product(id, name, double(*temperature::keptHundredths(e)) / 100, seconds);
  b.entered = e;
  return b;
}

// Batch details entered in the chart window after the run: the files opened
// again, the entry sealed in the write that makes it.
void afterTheRun(Recording& rec, const Payload& p, qint64 laterMs = 60000) {
  rec.now.utcMs += laterMs;
  rec.open(QString());
  rec.event(p);
}

// Records of `seconds` with their lowest reading at `min`.
void hold(Recording& rec, int seconds, float average, float min) {
  for (int s = 0; s < seconds; s += rec.sample) rec.record(average, min, average + 0.5f);
}

// The detail and chart pages' texts as drawn, wrapped lines joined again.
QString drawnTexts(const chart::ChartRecord& record, Unit unit) {
  static const std::vector<TMyPoint> none;
  RecordingCanvas measure;
  const chart::RecordPages pages(measure, 2400, 3400, {QStringLiteral("t"), QStringLiteral("x"), QStringLiteral("y"), &none, unit},
                                 &record);
  QStringList texts;
  for (int i = 0; i < pages.count(); ++i) {
    RecordingCanvas c;
    pages.draw(c, i);
    for (const auto& t : c.texts) texts << t.text;
  }
  return texts.join(u' ');
}

struct Row {
  const char* name;
  std::function<Recording()> make;
  Unit unit;
  Proof proof;
  std::vector<const char*> says;     // in the report and on the pages, each
  std::vector<const char*> saysNot;  // in neither
};

// Vat milk with a thermometer reading of 74.0 °C in B1, then after
// `seconds` of records B2 (without a reading) as `second` makes it, and
// 40 seconds of records in all.
Recording readingThen(const std::function<void(BatchEntry&)>& second, int seconds) {
  Recording rec;
  rec.begin(10);
  BatchEntry b1 = product("B1", "Vat milk", 63.0, 30);
  b1.thermometer = 74.0;
  b1.thermometerAt = rec.now;
  rec.event(b1);
  hold(rec, seconds, 64.0f, 63.5f);
  BatchEntry b2 = product("B2", "Vat milk", 63.0, 30);
  second(b2);
  rec.event(b2);
  hold(rec, 40 - seconds, 64.0f, 63.5f);
  rec.stop();
  return rec;
}

// A run of vat milk from `start` to `end` whose clock's offset changed to
// `offset` minutes at `change`.
Recording acrossAChange(const char* start, const char* change, int offset, const char* end) {
  Recording rec(testKey(1), at(start));
  rec.begin(10);
  rec.event(product("B1", "Vat milk", 63.0, 1800));
  recordAcrossAChange(rec, change, offset, end, 64.0f);
  rec.stop();
  return rec;
}

const Row kRows[] = {
    {"a correction after the run that flips the verdict",
     [] {
       Recording rec;
       rec.begin(10);
       rec.event(product("B1", "Long milk", 72.0, 300));
       hold(rec, 120, 73.0f, 72.5f);
       rec.stop();
       afterTheRun(rec, product("B2", "Test milk", 72.0, 60, "B1"));
       return rec;
     },
     Unit::Celsius, Proof::Met,
     {": met; judged by B2, entered after the run, at 2026-12-22 10:03:00 UTC+01:00 by Anna, correcting B1: product "
      "Long milk (72.0 °C for 5 min) → Test milk (72.0 °C for 1 min)"},
     {"conflicting entry"}},

    {"a standing conflicting entry",
     [] {
       Recording rec;
       rec.begin(10);
       rec.event(product("B1", "Long milk", 72.0, 300));
       hold(rec, 120, 73.0f, 72.5f);
       rec.stop();
       afterTheRun(rec, product("B2", "Long milk", 72.0, 300));
       afterTheRun(rec, product("B3", "Test milk", 72.0, 60, "B1"));
       return rec;
     },
     Unit::Celsius, Proof::Met,
     {"judged by B3, entered after the run, at 2026-12-22 10:04:00 UTC+01:00 by Anna, correcting B1: product Long "
      "milk (72.0 °C for 5 min) → Test milk (72.0 °C for 1 min); conflicting entry: B2 (log line",
      ") names Long milk (72.0 °C for 5 min), entered after the run, at 2026-12-22 10:03:00 UTC+01:00, and stands "
      "uncorrected beside B3"},
     {}},

    {"155 °F held with readings of 68.335 °C",
     [] {
       Recording rec;
       rec.begin(10);
       rec.event(fahrenheit("B1", "US vat", 1550, 60));
       hold(rec, 80, 68.5f, 68.335f);  // 155.003 °F: at or above 155 °F as entered
       rec.stop();
       return rec;
     },
     Unit::Fahrenheit, Proof::Met,
     {"Product: US vat, holding temperature 155.0 °F (68.333 °C), holding time 1 min",
      "Hold: held at or above 155.0 °F (68.333 °C) from 10:00:01 to 10:01:20, for 1 min 19 s, required 1 min: met"},
     {"68.34", "fell to"}},

    {"161 °F held with readings of 71.667 °C",
     [] {
       Recording rec;
       rec.begin(10);
       rec.event(fahrenheit("B1", "HTST", 1610, 15));
       hold(rec, 30, 72.0f, 71.667f);  // 161.0006 °F
       rec.stop();
       return rec;
     },
     Unit::Fahrenheit, Proof::Met,
     {"Hold: held at or above 161.0 °F (71.667 °C) from 10:00:01 to 10:00:30, for 29 s, required 15 s: met"},
     {"fell to"}},

    {"a dip just below 155 °F prints apart from the limit",
     [] {
       Recording rec;
       rec.begin(10);
       rec.event(fahrenheit("B1", "US vat", 1550, 60));
       hold(rec, 30, 68.5f, 68.34f);
       rec.record(68.5f, 68.333f, 69.0f);  // 154.9994 °F
       hold(rec, 30, 68.5f, 68.34f);
       rec.stop();
       return rec;
     },
     Unit::Fahrenheit, Proof::NotMet,
     {"a reading fell to 154.999 °F (68.333 °C), below 155.000 °F (68.3333 °C), at 10:00:40 (data line 4)",
      "(68.333 °C) and 156.2 °F (69.0 °C) by the log's minima and maxima"},
     {}},

    {"a note after a thermometer reading",
     [] { return readingThen([](BatchEntry& b) { b.notes = QStringLiteral("valve 3 checked"); }, 20); },
     Unit::Celsius, Proof::Met,
     {"Indicating thermometer: 74.0 °C, read at 2026-12-22 10:00:00 UTC+01:00, given by B1 at 2026-12-22 10:00:00 "
      "UTC+01:00"},
     {"Indicating thermometer: not given"}},

    {"a reading cleared on purpose", [] { return readingThen([](BatchEntry& b) { b.thermometerCleared = true; }, 40); },
     Unit::Celsius, Proof::Met,
     {"Indicating thermometer: cleared by B2 at 2026-12-22 10:00:40 UTC+01:00",
      "batch details B2: product \"Vat milk\" (63.0 °C for 30 s), operator Anna, the indicating thermometer's "
      "reading cleared"},
     {"given by B1"}},

    {"an entry stamped before the stop but written after it",
     [] {
       Recording rec;
       rec.begin(10);
       rec.event(product("B1", "Vat milk", 63.0, 30));
       hold(rec, 40, 64.0f, 63.5f);
       rec.stop();
       afterTheRun(rec, BatchEntry(product("B2", "Vat milk", 63.0, 30)), -5000);  // a clock 5 s behind
       return rec;
     },
     Unit::Celsius, Proof::Met,
     {"run stopped (log line", "batch details B2: product \"Vat milk\" (63.0 °C for 30 s), operator Anna, entered "
                               "after the run (after log line",
      ", which ended it at 2026-12-22 10:00:40 UTC+01:00), stamped 2026-12-22 10:00:35 UTC+01:00 (log line",
      "judged by B2, entered after the run (after log line"},
     {}},

    {"the autumn change in America/Chicago",
     // 02:00 CDT is 07:00 UTC: the clock goes back to 01:00 CST.
     [] { return acrossAChange("2026-11-01T01:40:00.000-05:00", "2026-11-01T07:00:00.000Z", -360, "2026-11-01T07:31:50.000Z"); },
     Unit::Celsius, Proof::Met,
     {"clock back 1 h at 02:00 (UTC-05:00 to UTC-06:00) (log line",
      "Hold: held at or above 63.0 °C from 01:40:01 UTC-05:00 to 01:31:50 UTC-06:00, for 51 min 49 s, required 30 "
      "min: met",
      "2026-11-01 01:31:50  run stopped (log line"},
     {}},

    {"the spring change in America/Chicago",
     // 02:00 CST is 08:00 UTC: the clock goes on to 03:00 CDT.
     [] { return acrossAChange("2026-03-08T01:40:00.000-06:00", "2026-03-08T08:00:00.000Z", -300, "2026-03-08T08:20:00.000Z"); },
     Unit::Celsius, Proof::Met,
     {"clock forward 1 h at 02:00 (UTC-06:00 to UTC-05:00) (log line",
      "Hold: held at or above 63.0 °C from 01:40:01 UTC-06:00 to 03:20:00 UTC-05:00, for 39 min 59 s, required 30 "
      "min: met"},
     {}},

    {"an older entry without the new fields, judged as today",
     [] {
       Recording rec;
       rec.begin(10);
       rec.event(product("B1", "US vat", 68.34, 60));  // 155.0 °F as an older Calvor kept it
       hold(rec, 80, 68.5f, 68.335f);
       rec.stop();
       return rec;
     },
     Unit::Fahrenheit, Proof::NotMet,
     {"Product: US vat, holding temperature 155.0 °F as entered, judged at 68.34 °C, holding time 1 min",
      "Hold: never held at or above 155.0 °F as entered, judged at 68.34 °C, required 1 min: not met"},
     {"68.333"}},
};

TEST(RecordVerdict, EachCaseSaysWhatDecidedItInTheReportAndOnThePages) {
  // Spaces as wrapping leaves them: a line broken at a blank is joined with one.
  const auto flat = [](QString s) { return s.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")); };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const Recording rec = row.make();
    const records::ReadingOptions keys{rec.key()->publicKey()};
    const report::Summary summary = report::summarize(QStringLiteral("x.dat"), QStringLiteral("x.dat.log"), rec.data, rec.log, keys);
    ASSERT_TRUE(summary.log() && summary.log()->complete()) << summary.log()->summary().toStdString();
    const chart::ChartRecord record = chart::makeChartRecord(QStringLiteral("x.dat"), rec.data, rec.log, keys);
    const Verdict v = summary.verdict(row.unit);
    EXPECT_EQ(v.proof, row.proof) << v.statement.toStdString();
    EXPECT_EQ(record.verdict(row.unit).statement, v.statement);
    const QString reportText = flat(report::summaryText(summary, row.unit));
    const QString pagesText = flat(drawnTexts(record, row.unit));
    for (const char* s : row.says) {
      const QString want = flat(QString::fromUtf8(s));
      EXPECT_TRUE(reportText.contains(want)) << "the report lacks: " << s << "\n" << reportText.toStdString();
      EXPECT_TRUE(pagesText.contains(want)) << "the pages lack: " << s << "\n" << pagesText.toStdString();
    }
    for (const char* s : row.saysNot) {
      EXPECT_FALSE(reportText.contains(QString::fromUtf8(s))) << s << "\n" << reportText.toStdString();
      EXPECT_FALSE(pagesText.contains(QString::fromUtf8(s))) << s << "\n" << pagesText.toStdString();
    }
  }
}

}  // namespace
