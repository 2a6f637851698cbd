#pragma once
// One text for each item of the pasteurization record, shared by
// `calvor --report`, the printed pages and the chart, so that paper and
// terminal say the same thing about the same entry. Each medium only lays
// the texts out (headings, indents, the time column). Temperatures come
// from the one formatter (base/temperature.h), in the unit passed.
//
//   eventText(LinkLost{"no answer for 3 s"})   // "link lost: no answer for 3 s"
//   batchText(b, Unit::Celsius)  // "batch details B2, correcting B1: product \"vat milk\" (63.0 °C for 30 min), ..."
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "base/temperature.h"

#include "base/holdlimit.h"
#include "records/hold.h"
#include "records/runlog.h"
#include "records/verify.h"

namespace records {

// A text as printed or shown: the characters the log escapes (controls,
// line separators, bidirectional and zero-width characters) escaped the
// same way (\u202e, \n), so that what a log holds reads the same, in the
// same order, on paper and screen as in an editor.
QString printable(const QString& text);

// 2026-12-22 10:00:05 UTC+01:00
QString stampText(const Stamp& t);

// "data line 5", "data lines 1–3", or "none".
QString lineRangeText(const LineRange& r);

// "the data file", "the run log".
QString fileText(FileRole f);

// s, or "not given" when it is empty.
QString orNotGiven(const QString& s);

// The product of a batch entry with what it stood for then:
// "vat milk, holding temperature 63.0 °C, holding time 30 min (batch details B1)";
// "not given" without a product. The limit is the one used, in both units
// where it was entered in °F (temperature::limitText).
QString productText(const BatchEntry& b, temperature::Unit unit);

// The indicating thermometer of a batch entry: "64.2 °C, read at
// 2026-12-22 10:00:35 UTC+01:00", or "not given".
QString thermometerText(const BatchEntry& b, temperature::Unit unit);
// The reading that stands for the file: the latest entry that gave one,
// with its id and when it was entered ("74.0 °C, read at ..., given by B1
// at 2026-12-22 17:17:51 UTC+01:00"); "cleared by B4 at ..." when a later
// entry cleared it; "not given".
QString thermometerText(const HoldReport& h, temperature::Unit unit);

// A batch entry or its correction as an event, with only what was given.
QString batchText(const BatchEntry& b, temperature::Unit unit);

// What decided the verdict, in one sentence, when the judging entry is a
// correction or was entered after its run: "judged by B3, entered after
// the run at 2026-12-22 17:25:00 UTC+01:00 by Anna, correcting B1: product
// Long milk (72.0 °C for 5 min) → Test milk (72.0 °C for 1 min)". Empty
// otherwise.
QString judgingText(const HoldReport& h, temperature::Unit unit);
// Each entry that names another product and stands uncorrected beside the
// judging one: "conflicting entry: B2 (log line 40) names Long milk (72.0 °C
// for 5 min) and stands uncorrected beside B3".
QStringList conflictTexts(const HoldReport& h, temperature::Unit unit);

// The batch details of the header, as the judging entry gives them:
// "Product: ...", the judgingText sentence (when there is one),
// "Quantity: ...", "Operator: ...", "Indicating thermometer: ...".
QStringList batchHeaderLines(const HoldReport& h, temperature::Unit unit);

// Why the record breaks: "link lost", "run stopped", ...
QString breakCauseText(BreakCause c);

// A break inside a run: "between data lines 2 and 3 (<stamp> to <stamp>):
// link lost (log line 7)".
QString breakText(const Break& b);

// The alarm's own name: "Hold lost", "Link lost", "Not recording", "Hold met".
QString alarmName(AlarmKind k);

// An alarm's value or limit in its unit: a reading as the hold compares it
// ("61.8 °C"), a limit exactly ("68.333 °C"), "12 s" for the link.
QString alarmValueText(AlarmKind k, double v, temperature::Unit unit);
QString alarmLimitText(AlarmKind k, double v, temperature::Unit unit);
// A Hold lost reading below its limit, and the limit, with decimals enough
// not to print alike.
temperature::BelowTexts alarmBelowTexts(double value, double limit, temperature::Unit unit);

// What raised an alarm: Hold lost by its cause ("no reading", "72.4 °C
// below 73.0 °C", "link lost"), otherwise its value and limit ("12 s, limit
// 10 s"); "" when there is neither.
QString alarmRaiseText(AlarmKind k, std::optional<AlarmCause> cause, std::optional<double> value,
                       std::optional<double> limit, temperature::Unit unit);

// An alarm entry as an event: "alarm Hold lost raised: 72.4 °C below
// 73.0 °C", "alarm Hold lost acknowledged by JB (the raises at 10:20:15 and
// 10:22:40)", "alarm Hold lost cleared, worst 61.2 °C", "notice Hold met:
// limit 63.0 °C".
QString alarmText(const AlarmEntry& a, temperature::Unit unit);
// A batch entry made after its run ended: "entered after the run, at
// 2026-12-22 11:05:00 UTC+01:00"; one stamped before the entry that ended
// the run says so: "entered after the run (after log line 64, which ended
// it at ... 17:19:25 ...), stamped 2026-12-22 17:19:20 UTC+01:00".
QString afterRunText(const AfterRun& a, const Stamp& t);

// The product that judges the file (productText), and when its entry was
// made after the run, that too; "not given" without one.
QString judgingProductText(const HoldReport& h, temperature::Unit unit);

// An event of the log as eventText says it, a batch entry made after its
// run ended with afterRunText added.
QString entryText(const Entry& e, const HoldReport& h, temperature::Unit unit);

// A change of the clock's offset: "clock back 1 h at 02:00 (UTC-05:00 to
// UTC-06:00)", "clock forward 1 h at 02:00 (...)"; the time is that of the
// first entry on the new clock, read on the old one.
QString clockChangeText(const ClockChange& c);
// The same, short, for the chart: "clock back 1 h at 02:00".
QString clockChangeNote(const ClockChange& c);

// The events of a run in log order, each with its time (the date, and the
// offset from UTC where it differs from the line before), its text, its log
// line and, where it does not count, why: "2026-12-22 10:00:30 UTC+01:00
// link lost: no answer for 3 s (log line 7)". The clock's changes are
// listed where they come.
QStringList runEventLines(const RunSection& run, const RunLog& events, const HoldReport& all,
                          const VerifyResult& verified, temperature::Unit unit);
// The breaks inside run `index` of `all` (those between runs are the runs
// themselves) for a data file of `records` lines: breakText of each.
QStringList runBreakLines(const HoldReport& all, std::size_t index, qint64 records);

// A reading below the holding temperature inside a run's hold, its lowest
// reading exactly as the log holds it (one decimal could round it up to
// the limit): "a reading fell to 64.97 °C, below 70.0 °C, at 10:15:20
// (data line 42)". In °F: "a reading fell to 148.9 °F (64.97 °C), below
// 158.0 °F (70.0 °C), ...", the exact °C beside the rounded °F; where the
// two round alike, both have more decimals.
QString dipText(const Dip& d, const temperature::HoldLimit& limit, temperature::Unit unit);

// The alarms raised in the file's runs, as unusual occurrences with their
// times: "alarm Hold lost raised at 2026-12-22 10:20:15 UTC+01:00: 62.9 °C,
// limit 70.0 °C".
QStringList alarmOccurrences(const RunLog& log, const HoldReport& h, temperature::Unit unit);

// The controller of a run on a protocol of calvor.controller: "Modbus RTU,
// 9600 8E1, slave 1, function 3 (holding), register 4096, FLOAT32 CDAB,
// value = raw x 1.0 + 0.0 in °C".
QString controllerText(const ControllerLink& c);
// A protocol's counters: "120 polls, 118 valid, 1 timeout, 1 CRC error, 0
// replies from other slaves, no exceptions, 0 sensor faults, 3 bytes
// discarded".
QString linkCountersText(const LinkCounters& c);

// For a run that went on in this new data file: "Went on in this new data
// file from 261222a.dat, which was lost (File not found); elapsed time of the
// run then 01:02:03". Empty for any other run.
QString replacesText(const RunHeader& h);

// One line for an event of the log, without its time: "link lost: no answer
// for 3 s". Empty for entries that are no event (records, seals, version).
QString eventText(const Payload& p, temperature::Unit unit);

// The lowest and highest reading of one run: of its data lines' values, and
// of the minima and maxima its log entries give (the readings between two
// records, which the averages hide). Unset where the run has none.
ReadingRange readingRange(const std::vector<JoinedRecord>& records, int run);

// "62.0 °C and 64.0 °C in the records, 61.85 °C and 64.3 °C by the log's
// minima and maxima", or "none": the records' tenths as the data lines
// give them, the log's readings as the log writes them.
QString readingRangeText(const ReadingRange& r, temperature::Unit unit);

}  // namespace records
