/*
 * Turns the parsed entries and findings of a run's records into English phrases. Small formatters
 * for line ranges, products, thermometers and alarms are the building blocks; batchHeaderLines,
 * runEventLines, runBreakLines and alarmOccurrences put them together into lists of lines. An
 * event travels from its payload through eventText, gains an after-run remark in entryText, and
 * gets its clock time and log line in runEventLines. An empty string from eventText, judgingText
 * or alarmRaiseText means there is nothing to say, and the callers here test for it before they
 * add a separator or a line. No state is kept between calls; what a text needs comes in as
 * arguments.
 */
#include "records/itemtexts.h"

#include "records/lineparse.h"
#include "records/verdict.h"

#include <QStringList>
#include <cmath>

#include "base/temperature.h"

namespace records {

namespace {

QString rangeText(const LineRange& r, const char* what) {
  if (r.empty()) return QStringLiteral("none");
  return r.first == r.last ? QStringLiteral("%1 line %2").arg(QLatin1String(what)).arg(r.first)
                           : QStringLiteral("%1 lines %2–%3").arg(QLatin1String(what)).arg(r.first).arg(r.last);
}

QString sealedLateText(const SealedLate& e) {
  QStringList what;
  // Empty ranges are kept out of the list here, because rangeText would put the word "none" into
  // the joined phrase.
  if (!e.data.empty()) what << rangeText(e.data, "data");
  if (!e.log.empty()) what << rangeText(e.log, "log");
  QString t = QStringLiteral("sealed late: %1").arg(what.isEmpty() ? QStringLiteral("no lines") : what.join(QStringLiteral(" and ")));
  // A cutLine of 0 stands for no cut line, and the clause is dropped.
  if (e.cutLine) t += QStringLiteral(", log line %1 was left cut").arg(e.cutLine);
  if (!e.reason.isEmpty()) t += QStringLiteral(" (%1)").arg(e.reason);
  return t;
}

}  // namespace

// Makes control and hidden characters visible, so that the result stays on one line and shows what
// the text really holds.
QString printable(const QString& text) {
  QString out;
  out.reserve(text.size());
  const auto escape = [&](char32_t u) { out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0')); };
  // Walks whole code points, not UTF-16 units. A character stored as a surrogate pair is judged
  // once and copied or escaped as one.
  for (const char32_t u : text.toUcs4()) {
    if (u == '\n') out += QStringLiteral("\\n");
    else if (u == '\r') out += QStringLiteral("\\r");
    else if (u == '\t') out += QStringLiteral("\\t");
    else if (u < 0x20 || u == 0x7f || detail::hiddenOrControl(u)) escape(u);
    else out += QString::fromUcs4(&u, 1);
  }
  return out;
}

// The long form of a time, with both switches on; alarmText and dipText use the short form with
// both off. The last switch is the one for the UTC offset, which runEventLines sets line by line.
QString stampText(const Stamp& t) { return clockText(t, true, true); }

QString lineRangeText(const LineRange& r) { return rangeText(r, "data"); }

// Any role other than Data reads as the run log, so a further FileRole would need its own case
// here.
QString fileText(FileRole f) { return f == FileRole::Data ? QStringLiteral("the data file") : QStringLiteral("the run log"); }

// The one place for the wording of a missing value; callers pass {} when they have no string at
// all.
QString orNotGiven(const QString& s) { return s.isEmpty() ? QStringLiteral("not given") : s; }

namespace {

// "Long milk (72.0 °C for 5 min)"
QString namedProductText(const BatchEntry& b, temperature::Unit unit) {
  // The strings go in with one arg call, which fills the markers in a single pass, so a product
  // name that itself contains "%2" stays as it was typed. The seconds are widened to 64 bits
  // before the multiplication: 5 min is 300 s and goes to durationText as 300000 ms.
  return QStringLiteral("%1 (%2 for %3)")
      .arg(b.product, temperature::limitText(b.limit(), unit), durationText(qint64(b.holdSeconds) * 1000));
}

}  // namespace

QString productText(const BatchEntry& b, temperature::Unit unit) {
  // Without a product name the limit and the holding time are not shown either, as they would read
  // like a product's figures.
  if (b.product.isEmpty()) return orNotGiven(b.product);
  return QStringLiteral("%1, holding temperature %2, holding time %3 (batch details %4)")
      .arg(b.product, temperature::limitText(b.limit(), unit), durationText(qint64(b.holdSeconds) * 1000), b.id);
}

// The reading's own time is added when the entry gives one; without a reading that time is not
// looked at.
QString thermometerText(const BatchEntry& b, temperature::Unit unit) {
  if (!b.thermometer) return orNotGiven({});
  QString t = temperature::recordText(*b.thermometer, unit);
  if (b.thermometerAt) t += QStringLiteral(", read at %1").arg(stampText(*b.thermometerAt));
  return t;
}

// The clearing is tested first, so it wins over a reading if the report holds both. Otherwise the
// entry's text comes from the overload above, and this one adds which entry gave it and when that
// entry was made. The line can therefore show two times: when the thermometer was read and when
// the reading was entered.
QString thermometerText(const HoldReport& h, temperature::Unit unit) {
  if (h.thermometerCleared)
    return QStringLiteral("cleared by %1 at %2").arg(h.thermometerCleared->entry.id, stampText(h.thermometerCleared->time));
  if (!h.thermometer) return orNotGiven({});
  return QStringLiteral("%1, given by %2 at %3")
      .arg(thermometerText(h.thermometer->entry, unit), h.thermometer->entry.id, stampText(h.thermometer->time));
}

QString batchText(const BatchEntry& b, temperature::Unit unit) {
  QStringList parts;
  // A given name stands in quotes and the placeholder does not, so a product really called "not
  // given" can be told from a missing one.
  QString product = QStringLiteral("product %1").arg(b.product.isEmpty() ? orNotGiven(b.product)
                                                                       : QLatin1Char('"') + b.product + QLatin1Char('"'));
  if (!b.product.isEmpty())
    product += QStringLiteral(" (%1 for %2)")
                   .arg(temperature::limitText(b.limit(), unit), durationText(qint64(b.holdSeconds) * 1000));
  parts << product;
  // From here on a field that is empty is left out. The product part is put in whatever the entry
  // holds, so the colon in the result has something after it.
  if (!b.quantity.isEmpty()) parts << QStringLiteral("quantity %1").arg(b.quantity);
  if (!b.operatorName.isEmpty()) parts << QStringLiteral("operator %1").arg(b.operatorName);
  // The test comes before the call, so thermometerText cannot answer "not given" here.
  if (b.thermometer) parts << QStringLiteral("indicating thermometer %1").arg(thermometerText(b, unit));
  if (b.thermometerCleared) parts << QStringLiteral("the indicating thermometer's reading cleared");
  if (!b.notes.isEmpty()) parts << QStringLiteral("notes: %1").arg(b.notes);
  // corrects holds the id of the entry this one replaces and is empty for an entry that corrects
  // nothing.
  const QString who = b.corrects.isEmpty() ? QStringLiteral("batch details %1").arg(b.id)
                                           : QStringLiteral("batch details %1, correcting %2").arg(b.id, b.corrects);
  return who + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

// Explains why this entry judges the hold when that is not plain: it was entered after the run, or
// it corrects an earlier entry. Where neither holds, the result is empty and batchHeaderLines
// leaves the line out.
QString judgingText(const HoldReport& h, temperature::Unit unit) {
  if (!h.batch) return {};
  const BatchEntry& b = *h.batch;
  // The lookup goes by the entry's log line, and a null answer means that it was not entered after
  // the run.
  const AfterRun* after = h.afterRunOf(h.batchLogLine);
  if (!after && !h.corrected) return {};
  QString t = QStringLiteral("judged by %1, ").arg(b.id);
  t += after ? afterRunText(*after, h.batchTime) : QStringLiteral("entered at %1").arg(stampText(h.batchTime));
  if (!b.operatorName.isEmpty()) t += QStringLiteral(" by %1").arg(b.operatorName);
  if (!h.corrected) return t;
  // What the correction changed, from what to what.
  const BatchEntry& was = h.corrected->entry;
  QStringList changes;
  // Shows the limit and holding time beside the name, so that two entries with the same product
  // name but different figures can be told apart in "old → new".
  const auto product = [&](const BatchEntry& e) { return e.product.isEmpty() ? orNotGiven({}) : namedProductText(e, unit); };
  if (!sameProduct(was, b)) changes << QStringLiteral("product %1 → %2").arg(product(was), product(b));
  if (was.quantity != b.quantity)
    changes << QStringLiteral("quantity %1 → %2").arg(orNotGiven(was.quantity), orNotGiven(b.quantity));
  if (was.operatorName != b.operatorName)
    changes << QStringLiteral("operator %1 → %2").arg(orNotGiven(was.operatorName), orNotGiven(b.operatorName));
  t += QStringLiteral(", correcting %1").arg(was.id);
  // The sentence names the three fields compared here. A correction may have changed something
  // else, such as the notes, so it must not say that nothing changed.
  t += changes.isEmpty() ? QStringLiteral(" without changing its product, quantity or operator")
                         : QStringLiteral(": ") + changes.join(QStringLiteral(", "));
  return t;
}

// Gives one text for each conflicting entry. Each ends by naming the judging batch, so without a
// batch there is nothing to set the conflicts against and the list is empty.
QStringList conflictTexts(const HoldReport& h, temperature::Unit unit) {
  QStringList out;
  if (!h.batch) return out;
  for (const MadeEntry& c : h.conflicts) {
    QString t = QStringLiteral("conflicting entry: %1 (log line %2) names %3").arg(c.entry.id).arg(c.logLine).arg(namedProductText(c.entry, unit));
    if (const AfterRun* after = h.afterRunOf(c.logLine)) t += QStringLiteral(", ") + afterRunText(*after, c.time);
    out << t + QStringLiteral(", and stands uncorrected beside %1").arg(h.batch->id);
  }
  return out;
}

// The product, quantity, operator and thermometer lines appear even without a batch, then with
// "not given" as their value where nothing is known; the judging line is the one that may be
// missing.
QStringList batchHeaderLines(const HoldReport& h, temperature::Unit unit) {
  QStringList out{QStringLiteral("Product: %1").arg(judgingProductText(h, unit))};
  // judgingText begins in lower case, as a phrase for use inside a sentence; here it stands as a
  // line of its own, so "judged by" becomes "Judged by".
  if (const QString j = judgingText(h, unit); !j.isEmpty()) out << j.left(1).toUpper() + j.mid(1);
  out << QStringLiteral("Quantity: %1").arg(orNotGiven(h.batch ? h.batch->quantity : QString()));
  out << QStringLiteral("Operator: %1").arg(orNotGiven(h.batch ? h.batch->operatorName : QString()));
  out << QStringLiteral("Indicating thermometer: %1").arg(thermometerText(h, unit));
  return out;
}

// The switch has no default, which lets a compiler warn when a cause is added without a text. The
// empty return after it catches a value outside the enumeration.
QString breakCauseText(BreakCause c) {
  switch (c) {
    case BreakCause::Gap: return QStringLiteral("gap (no record for longer than its ticks account for)");
    case BreakCause::LinkLost: return QStringLiteral("link lost");
    case BreakCause::Stopped: return QStringLiteral("run stopped");
    case BreakCause::EndedWithoutStop: return QStringLiteral("the program ended without a stop");
    case BreakCause::NextRun: return QStringLiteral("another run began");
    case BreakCause::ContinuedIn: return QStringLiteral("the run went on in another data file");
  }
  return {};
}

QString breakText(const Break& b) {
  QString t = QStringLiteral("between data lines %1 and %2").arg(b.beforeLine).arg(b.afterLine);
  if (b.from && b.to) t += QStringLiteral(" (%1 to %2)").arg(stampText(*b.from), stampText(*b.to));
  t += QStringLiteral(": ") + breakCauseText(b.cause);
  if (b.logLine) t += QStringLiteral(" (log line %1)").arg(b.logLine);
  return t;
}

// alarmOccurrences looks for the first colon in a text that contains this name, so a name must not
// contain one.
QString alarmName(AlarmKind k) {
  switch (k) {
    case AlarmKind::HoldLost: return QStringLiteral("Hold lost");
    case AlarmKind::LinkLost: return QStringLiteral("Link lost");
    case AlarmKind::NotRecording: return QStringLiteral("Not recording");
    case AlarmKind::HoldMet: return QStringLiteral("Hold met");
  }
  return {};
}

QString alarmValueText(AlarmKind k, double v, temperature::Unit unit) {
  // For a lost link the value is a time in seconds, not a temperature, so the unit plays no part:
  // 12.6 gives "13 s".
  if (k == AlarmKind::LinkLost) return QStringLiteral("%1 s").arg(qRound64(v));
  // A reading as the hold compares it: the float, as the log's records write it.
  if (const std::optional<temperature::Decimal> d = temperature::decimalOf(float(v))) return temperature::readingText(*d, unit);
  // Reached when the float has no decimal form to show; the double is then written as a record's
  // value.
  return temperature::recordText(v, unit);
}

// A temperature limit in a unit other than Celsius is followed by its Celsius label in brackets,
// so the reader sees both figures. For a lost link the limit is in seconds and takes the same path
// as the value.
QString alarmLimitText(AlarmKind k, double v, temperature::Unit unit) {
  if (k == AlarmKind::LinkLost) return alarmValueText(k, v, unit);
  const temperature::HoldLimit l{v, std::nullopt};
  const QString celsius = temperature::limitLabel(l, temperature::Unit::Celsius);
  if (unit == temperature::Unit::Celsius) return celsius;
  return QStringLiteral("%1 (%2)").arg(temperature::limitLabel(l, unit), celsius);
}

// Gives the reading and the limit as a pair, made in one call. Formatted apart at one decimal, a
// reading of 71.96 would show as 72.0 and seem equal to the 72.0 it fell below. When the value has
// no decimal form, the two are formatted separately.
temperature::BelowTexts alarmBelowTexts(double value, double limit, temperature::Unit unit) {
  const std::optional<temperature::Decimal> d = temperature::decimalOf(float(value));
  if (!d) return {alarmValueText(AlarmKind::HoldLost, value, unit), alarmLimitText(AlarmKind::HoldLost, limit, unit)};
  return temperature::belowTexts(*d, temperature::HoldLimit{limit, std::nullopt}, unit);
}

// Says why an alarm was raised, from the most definite case to the least: a cause that needs no
// figures, then a reading below its limit, then whatever figures there are. With no cause and no
// figures the result is empty.
QString alarmRaiseText(AlarmKind k, std::optional<AlarmCause> cause, std::optional<double> value,
                       std::optional<double> limit, temperature::Unit unit) {
  // An empty optional compares unequal to each cause, so an entry without a cause falls through
  // these tests without being dereferenced.
  if (cause == AlarmCause::NoReading) return QStringLiteral("no reading");
  if (cause == AlarmCause::LinkLost) return QStringLiteral("link lost");
  if (cause == AlarmCause::Below && value && limit) {
    const temperature::BelowTexts t = alarmBelowTexts(*value, *limit, unit);
    return QStringLiteral("%1 below %2").arg(t.reading, t.limit);
  }
  // A Below cause that lacks its value or its limit ends up here too and shows the one figure it
  // has.
  QStringList parts;
  if (value) parts << alarmValueText(k, *value, unit);
  if (limit) parts << QStringLiteral("limit ") + alarmLimitText(k, *limit, unit);
  return parts.join(QStringLiteral(", "));
}

// The colon put in before the reason is the place where alarmOccurrences later inserts the time,
// so the wording ahead of it must stay free of colons.
QString alarmText(const AlarmEntry& a, temperature::Unit unit) {
  const QString name = alarmName(a.alarm);
  QString t = a.change == AlarmChange::Notice ? QStringLiteral("notice ") + name
                                              : QStringLiteral("alarm %1 %2").arg(name, QLatin1String(changeToken(a.change)));
  // An acknowledgement returns early: it tells who acknowledged and which raises that covers, and
  // leaves out value, limit and worst reading.
  if (a.change == AlarmChange::Acknowledged) {
    t += QStringLiteral(" by ") + orNotGiven(a.by);
    QStringList times;
    for (const Stamp& r : a.covers) times << clockText(r, false, false);
    // With three times A, B and C, mid(0, 2) is joined to "A, B" and back() adds the last: "(the
    // raises at A, B and C)". With no covered raise the bracket is left out.
    if (times.size() == 1) t += QStringLiteral(" (the raise at %1)").arg(times.front());
    else if (times.size() > 1)
      t += QStringLiteral(" (the raises at %1 and %2)").arg(QStringList(times.mid(0, times.size() - 1)).join(QStringLiteral(", ")), times.back());
    return t;
  }
  const QString raised = alarmRaiseText(a.alarm, a.cause, a.value, a.limit, unit);
  if (!raised.isEmpty()) t += QStringLiteral(": ") + raised;
  // The worst value is independent of the reason and is added even when there is no reason text
  // before it.
  if (a.worst) t += QStringLiteral(", worst ") + alarmValueText(a.alarm, *a.worst, unit);
  return t;
}

// What counts is the place in the log, not the stamp. If the run ended at 10:00 and a later log
// line is stamped 09:58, the plain wording would contradict itself, so the text names the ending
// log line and both times. The comparison uses UTC milliseconds, so a change of UTC offset does
// not upset it. Equal times, or an endLogLine of 0, take the plain form.
QString afterRunText(const AfterRun& a, const Stamp& t) {
  if (a.endLogLine && t.utcMs < a.endedAt.utcMs)
    return QStringLiteral("entered after the run (after log line %1, which ended it at %2), stamped %3")
        .arg(a.endLogLine)
        .arg(stampText(a.endedAt), stampText(t));
  return QStringLiteral("entered after the run, at %1").arg(stampText(t));
}

// Adds the same after-run remark as judgingText, so that the product line also shows a late entry
// when it is read alone.
QString judgingProductText(const HoldReport& h, temperature::Unit unit) {
  if (!h.batch) return orNotGiven({});
  QString t = productText(*h.batch, unit);
  if (const AfterRun* a = h.afterRunOf(h.batchLogLine)) t += QStringLiteral(", ") + afterRunText(*a, h.batchTime);
  return t;
}

QString entryText(const Entry& e, const HoldReport& h, temperature::Unit unit) {
  QString t = eventText(e.payload, unit);
  // The remark is added to an existing text and not to an empty one. Otherwise a payload that is
  // meant to stay silent, such as a seal, would become a line beginning with a comma in
  // runEventLines.
  if (const AfterRun* a = h.afterRunOf(e.line); a && !t.isEmpty()) t += QStringLiteral(", ") + afterRunText(*a, e.time);
  return t;
}

namespace {

// The sign comes from the whole number before the split: -330 gives 330, then 5 and 30, so
// "UTC-05:30". Splitting -30 directly would give 0 hours and lose the sign there.
QString offsetText(int minutes) {
  const int off = std::abs(minutes);
  return QStringLiteral("UTC%1%2:%3")
      .arg(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
      .arg(off / 60, 2, 10, QLatin1Char('0'))
      .arg(off % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Going from UTC+02:00 to UTC+01:00 makes by -60, so the clock went "back" by 3600000 ms. A change
// at 01:00 UTC is given as 03:00, the old clock's reading, though the new clock shows 02:00 at
// that moment.
QString clockChangeNote(const ClockChange& c) {
  const int by = c.after.offsetMinutes - c.before.offsetMinutes;
  // The first moment on the new clock, as the old clock would have read it.
  const Stamp onOld{c.after.utcMs, c.before.offsetMinutes};
  return QStringLiteral("clock %1 %2 at %3")
      .arg(by < 0 ? QStringLiteral("back") : QStringLiteral("forward"), durationText(qint64(std::abs(by)) * 60000),
           onOld.toDateTime().toString(QStringLiteral("HH:mm")));
}

// Adds both offsets to the note, for example "(UTC+02:00 to UTC+01:00)", so the new one need not
// be worked out from the direction and the length.
QString clockChangeText(const ClockChange& c) {
  return QStringLiteral("%1 (%2 to %3)")
      .arg(clockChangeNote(c), offsetText(c.before.offsetMinutes), offsetText(c.after.offsetMinutes));
}

// Merges two lists, the run's events and its clock changes, into one in the order of the log. Both
// must already be sorted by log line, and each number in run.events must be a valid index into
// events.entries, as neither is checked here.
QStringList runEventLines(const RunSection& run, const RunLog& events, const HoldReport& all,
                          const VerifyResult& verified, temperature::Unit unit) {
  QStringList out;
  std::optional<int> offset;
  // Writes one line and remembers its offset. The offset is shown on the first line and again when
  // it differs from the line before, so this must be called in the order in which the lines are
  // read.
  const auto line = [&](const Stamp& t, const QString& text, qint64 logLine) {
    const bool withOffset = !offset || *offset != t.offsetMinutes;
    offset = t.offsetMinutes;
    const QString counting = countingNote(verified, logLine);
    out << QStringLiteral("%1  %2 (log line %3%4)")
               .arg(clockText(t, true, withOffset), text)
               .arg(logLine)
               .arg(counting.isEmpty() ? QString() : QStringLiteral("; ") + counting);
  };
  auto change = run.clockChanges.begin();
  for (std::size_t i : run.events) {
    const Entry& e = events.entries[i];
    // Changes up to and including this entry's log line go first. With <= a change noted on the
    // same line comes before its event, whose time is then read against the new clock.
    for (; change != run.clockChanges.end() && change->logLine <= e.line; ++change)
      line(change->after, clockChangeText(*change), change->logLine);
    // A silent entry adds no line and leaves the remembered offset alone, but the clock changes
    // ahead of it have already been written.
    if (const QString text = entryText(e, all, unit); !text.isEmpty()) line(e.time, text, e.line);
  }
  // Clock changes after the last event are still waiting here; for a run without events that is
  // the whole list.
  for (; change != run.clockChanges.end(); ++change) line(change->after, clockChangeText(*change), change->logLine);
  return out;
}

// Lists the breaks that lie wholly within the run at index. Runs must be in the order of their
// data lines for the search below to work.
QStringList runBreakLines(const HoldReport& all, std::size_t index, qint64 records) {
  const auto runOf = [&](qint64 line) {
    for (std::size_t i = all.runs.size(); i-- > 0;)
      if (!all.runs[i].records.empty() && all.runs[i].records.first <= line) return i;
    return std::size_t(0);
  };
  QStringList out;
  for (const Break& b : all.breaks) {
    // A break needs a data line on both sides, numbered from 1, and one whose later line is beyond
    // the given number of records is left out.
    if (b.afterLine < 1 || b.afterLine > records || b.beforeLine < 1) continue;
    // The runs themselves show the breaks between them.
    if (runOf(b.beforeLine) != index || runOf(b.afterLine) != index) continue;
    out << breakText(b);
  }
  return out;
}

QString dipText(const Dip& d, const temperature::HoldLimit& limit, temperature::Unit unit) {
  // The reading as the log holds it: one decimal of °C could round it up to the limit.
  const std::optional<temperature::Decimal> reading = temperature::decimalOf(d.lowest);
  // belowTexts gets the reading and the limit together, so that the two figures can show the
  // difference. If the float has no decimal form, its own digits are shown instead.
  const temperature::BelowTexts t =
      reading ? temperature::belowTexts(*reading, limit, unit)
              : temperature::BelowTexts{QString::fromStdString(temperature::floatDigits(d.lowest)), temperature::limitText(limit, unit)};
  return QStringLiteral("a reading fell to %1, below %2, at %3 (data line %4)")
      .arg(t.reading, t.limit, clockText(d.time, false, false))
      .arg(d.line);
}

// Lists each raise with its time, run by run. Acknowledgements, notices and other changes are
// skipped, so an alarm that was raised once appears once.
QStringList alarmOccurrences(const RunLog& log, const HoldReport& h, temperature::Unit unit) {
  QStringList out;
  for (const RunSection& run : h.runs)
    for (std::size_t i : run.events) {
      const Entry& e = log.entries[i];
      const auto* a = std::get_if<AlarmEntry>(&e.payload);
      if (!a || a->change != AlarmChange::Raised) continue;
      QString t = alarmText(*a, unit);
      // The time belongs to the raise, not to its reason, so it goes in front of the colon: "… at
      // <time>: <reason>". The colon is looked for before the time is put in, since a clock time
      // may hold colons itself. Without a reason the time goes at the end.
      const qsizetype colon = t.indexOf(u':');
      const QString at = QStringLiteral(" at ") + stampText(e.time);
      out << (colon < 0 ? t + at : t.left(colon) + at + t.mid(colon));
    }
  return out;
}

QString controllerText(const ControllerLink& c) {
  const QString protocol = c.protocol == u"modbus-rtu" ? QStringLiteral("Modbus RTU") : c.protocol;
  // In Modbus, function 3 reads holding registers and function 4 input registers; any other number
  // is shown without a word. The leading space is part of the word because marker %5 follows %4
  // directly.
  const QString table = c.function == 3   ? QStringLiteral(" (holding)")
                        : c.function == 4 ? QStringLiteral(" (input)")
                                          : QString();
  // A unit letter that is not recognised is shown as it was recorded.
  const std::optional<temperature::Unit> unit = temperature::unitFromLetter(c.unit);
  // Each arg call fills the lowest-numbered markers still left, so the order of the chain must
  // follow the numbers; %10 and %11 are read as two-digit markers. The formula shows how a raw
  // register value becomes a reading: raw 725 with scale 0.1 and offset 0 is 72.5.
  return QStringLiteral("%1, %2, slave %3, function %4%5, register %6, %7 %8, value = raw x %9 + %10 in %11")
      .arg(protocol, c.line)
      .arg(c.slave)
      .arg(c.function)
      .arg(table)
      .arg(c.reg)
      .arg(c.type, c.order, QString::fromLatin1(doubleText(c.scale)), QString::fromLatin1(doubleText(c.offset)),
           unit ? temperature::unitSign(*unit) : c.unit);
}

QString linkCountersText(const LinkCounters& c) {
  // The singular is for exactly 1, so zero reads "0 timeouts".
  auto count = [](qint64 n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
  };
  QStringList exceptions;
  // The map goes from exception code to count, and the count is written first: code 2 seen three
  // times gives "3 x code 2".
  for (const auto& [code, n] : c.exceptions) exceptions << QStringLiteral("%1 x code %2").arg(n).arg(code);
  return QStringLiteral("%1, %2 valid, %3, %4, %5, %6, %7, %8")
      .arg(count(c.polls, "poll", "polls"))
      .arg(c.valid)
      .arg(count(c.timeouts, "timeout", "timeouts"), count(c.crcErrors, "CRC error", "CRC errors"),
           count(c.otherSlave, "reply from another slave", "replies from other slaves"),
           exceptions.isEmpty() ? QStringLiteral("no exceptions") : QStringLiteral("exceptions ") + exceptions.join(QStringLiteral(", ")),
           count(c.sensorFaults, "sensor fault", "sensor faults"), count(c.discarded, "byte discarded", "bytes discarded"));
}

// An empty replaces means that the run did not take over from another data file. Otherwise
// initialSeconds is the elapsed time with which the run went on.
QString replacesText(const RunHeader& h) {
  if (h.replaces.isEmpty()) return {};
  return QStringLiteral("Went on in this new data file from %1, which was lost (%2); elapsed time of the run then %3")
      .arg(h.replaces, h.replacesReason, elapsedText(h.initialSeconds));
}

// Picks the wording by payload type through std::visit, so a new payload type needs an overload
// here before the code compiles. An overload that returns {} keeps its entries out of the event
// list.
QString eventText(const Payload& p, temperature::Unit unit) {
  // A local struct cannot use the function's parameters, so the unit is carried as a member for
  // the overloads that write temperatures.
  struct Visitor {
    temperature::Unit unit;
    QString operator()(const LogStart&) const { return {}; }
    QString operator()(const RunHeader& e) const {
      // The same header opens a fresh run and one that goes on in a replacement file; replaces
      // tells them apart.
      if (e.replaces.isEmpty()) return QStringLiteral("run started");
      return QStringLiteral("run went on in this new data file, replacing %1 (%2)").arg(e.replaces, e.replacesReason);
    }
    QString operator()(const RecordEntry&) const { return {}; }
    QString operator()(const RunStopped& e) const {
      // The counters are optional, and a stop without them is still a plain stop.
      if (!e.counters) return QStringLiteral("run stopped");
      return QStringLiteral("run stopped; the link: %1").arg(linkCountersText(*e.counters));
    }
    QString operator()(const EndedWithoutStop&) const { return breakCauseText(BreakCause::EndedWithoutStop); }
    QString operator()(const LinkLost& e) const {
      return e.reason.isEmpty() ? QStringLiteral("link lost") : QStringLiteral("link lost: %1").arg(e.reason);
    }
    QString operator()(const LinkBack& e) const {
      return e.device.isEmpty() ? QStringLiteral("link back") : QStringLiteral("link back on %1").arg(e.device);
    }
    QString operator()(const WriteFailed& e) const {
      return QStringLiteral("writing %1 failed: %2").arg(fileText(e.file), e.message);
    }
    QString operator()(const WriteRecovered& e) const {
      return QStringLiteral("writing %1 works again").arg(fileText(e.file));
    }
    QString operator()(const SampleTimeChanged& e) const {
      return QStringLiteral("sample time changed from %1 s to %2 s").arg(e.from).arg(e.to);
    }
    QString operator()(const BatchEntry& e) const { return batchText(e, unit); }
    QString operator()(const SealedLate& e) const { return sealedLateText(e); }
    QString operator()(const Seal&) const { return {}; }
    QString operator()(const Unsigned& e) const { return QStringLiteral("recorded without seals: %1").arg(e.reason); }
    QString operator()(const ChainDamaged& e) const {
      return QStringLiteral("the chain was found damaged: %1").arg(e.outcome);
    }
    QString operator()(const LogMovedAside& e) const {
      return QStringLiteral("an older log of this name was moved aside to %1").arg(e.name);
    }
    QString operator()(const AlarmEntry& e) const { return alarmText(e, unit); }
    QString operator()(const AlarmCommandRan& e) const {
      QString t = QStringLiteral("alarm command for %1 %2: %3")
                      .arg(alarmName(e.alarm), QLatin1String(changeToken(e.change)), e.outcome);
      if (!e.output.isEmpty()) t += QStringLiteral(", output \"%1\"").arg(e.output);
      return t;
    }
    QString operator()(const ContinuedIn& e) const {
      return QStringLiteral("the run went on in the new data file %1 (%2)").arg(e.dataFile, e.reason);
    }
    QString operator()(const TornLine& e) const {
      return QStringLiteral(
                 "the data file did not end in a line end at byte %1: the next record joined an unfinished line")
          .arg(e.offset);
    }
    QString operator()(const UploadStopped& e) const {
      return QStringLiteral("uploading to the plant database stopped: %1").arg(e.reason);
    }
    QString operator()(const UploadResumed&) const { return QStringLiteral("uploading to the plant database resumed"); }
    QString operator()(const UploadConflict& e) const {
      return QStringLiteral("the plant database holds another version of line %1 of %2").arg(e.line).arg(e.file);
    }
    QString operator()(const SensorFault& e) const {
      // The raw value brings its own comma, so the same piece can follow either sentence and
      // vanishes when there is no raw value.
      const QString raw = e.raw.isEmpty() ? QString() : QStringLiteral(", raw value %1").arg(e.raw);
      // One payload type serves both ends of a fault: begins chooses the opening text, otherwise
      // ticks tells how long it lasted.
      if (e.begins) return QStringLiteral("sensor fault (%1)%2: no readings while it lasts").arg(e.reason, raw);
      return QStringLiteral("sensor fault ended after %1 %2%3")
          .arg(e.ticks)
          .arg(e.ticks == 1 ? QStringLiteral("tick") : QStringLiteral("ticks"), raw);
    }
  };
  return std::visit(Visitor{unit}, p);
}

// A record without a log part is passed with a null pointer, so it counts for the data side alone.
// A run without records gives an untouched range, which readingRangeText shows as "none".
ReadingRange readingRange(const std::vector<JoinedRecord>& records, int run) {
  ReadingRange r;
  for (const JoinedRecord& j : records)
    if (j.run == run) r.add(j.data, j.log ? &*j.log : nullptr);
  return r;
}

QString readingRangeText(const ReadingRange& r, temperature::Unit unit) {
  QStringList parts;
  // The lowest alone is tested before the highest is read as well, so ReadingRange must set the
  // two together; the same goes for the log's pair below.
  if (r.lowest)
    parts << QStringLiteral("%1 and %2 in the records")
                 .arg(temperature::recordText(*r.lowest, unit), temperature::recordText(*r.highest, unit));
  // The log's readings as it writes them: the figures its dips are given in.
  const auto logged = [&](float v) {
    const std::optional<temperature::Decimal> d = temperature::decimalOf(v);
    return d ? temperature::readingText(*d, unit) : temperature::recordText(v, unit);
  };
  if (r.logLowest)
    parts << QStringLiteral("%1 and %2 by the log's minima and maxima").arg(logged(*r.logLowest), logged(*r.logHighest));
  return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

}  // namespace records
