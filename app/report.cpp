/*
 * Turns a reading of a data file and its optional run log into a plain-text report. A summarize
 * call stores the file names and the result of readRecord in a Summary; summaryText then collects
 * lines from it, first the header block, then the sections of the runs, then the hold verdict, and
 * joins them at the end. The outcome of verification decides, through linesCount, whether the
 * header takes its batch and dips from the counted hold report or from the one over everything.
 * Run sections are built from the latter in both cases.
 */
#include "app/report.h"

#include <QStringList>
#include <algorithm>

#include "records/itemtexts.h"

namespace report {

namespace {

using namespace records;

// "key 353d0d1c8d320f7d: data lines 1–10 and log lines 1–25"
QStringList coverTexts(const VerifyResult& v) {
  QStringList out;
  // Key ids in order of first appearance, so several covers of one key end up in a single entry.
  QStringList keys;
  for (const KeyCover& k : v.keyCover)
    if (!keys.contains(k.keyId)) keys << k.keyId;
  for (const QString& key : keys) {
    QStringList parts;
    for (const KeyCover& k : v.keyCover) {
      if (k.keyId != key) continue;
      QStringList both;
      if (!k.data.empty()) both << lineRangeText(k.data);
      if (!k.log.empty()) both << lineRangeText(k.log).replace(QStringLiteral("data line"), QStringLiteral("log line"));
      parts << both.join(QStringLiteral(" and "));
    }
    out << QStringLiteral("key %1: %2").arg(key, parts.join(QStringLiteral("; ")));
  }
  return out;
}

// The key the run's own seals carry, as Verify found it.
QString signingKeyText(const Summary& s, const RunSection& run) {
  // The run must have a header: runSection calls this only in its header branch.
  const RunHeader& h = *run.header;
  // A run is matched to its verified keys by the log line of its header, not by its position in
  // the list.
  const auto it = std::find_if(s.reading.verified.runKeys.begin(), s.reading.verified.runKeys.end(),
                               [&](const RunKey& k) { return k.headerLine == run.headerLogLine; });
  // A run that is not found and one without sealing keys are treated alike. The header's key id
  // then tells a run recorded without seals from one that names a key no seal bears out.
  if (it != s.reading.verified.runKeys.end() && !it->sealedBy.isEmpty()) return it->sealedBy.join(QStringLiteral(", "));
  if (h.keyId.isEmpty()) return QStringLiteral("none (recorded without seals)");
  return QStringLiteral("none: no seal of the run covers it (its entry names key %1)").arg(h.keyId);
}

// Decides for the whole report whether counted and uncounted lines are told apart. With other
// outcomes shown() falls back to the full reading and the header leaves out its "Sealed, counting"
// and "Not counted" lines.
bool linesCount(const VerifyResult& v) {
  return v.outcome == Outcome::Unchanged || v.outcome == Outcome::NotSealed || v.outcome == Outcome::SealedLate;
}

void header(QStringList& out, const Summary& s, temperature::Unit unit) {
  const RecordReading& r = s.reading;
  const HoldReport& h = s.shown();
  const bool counting = linesCount(r.verified);
  out << QStringLiteral("Pasteurization record of %1").arg(s.dataName);
  if (!s.log()) {
    out << QStringLiteral("Run log: none (%1 does not exist); the data file was recorded without one").arg(s.logName);
  } else {
    out << QStringLiteral("Run log: %1, version %2.%3%4")
               .arg(s.logName)
               .arg(s.log()->version.major)
               .arg(s.log()->version.minor)
               .arg(s.log()->complete() ? QString() : QStringLiteral(", read only in part"));
  }
  out << QStringLiteral("Verify: %1").arg(r.verified.sentence);
  // r.records includes the lines that are no records, so 100 lines with 2 unreadable ones give 98
  // here, while the range beside it still runs from 1 to 100.
  const qint64 read = r.records - r.notRecords;
  out << QStringLiteral("Records: %1 (%2%3)")
             .arg(read)
             .arg(lineRangeText({1, r.records}))
             .arg(r.notRecords == 0   ? QString()
                  : r.notRecords == 1 ? QStringLiteral("; 1 line is no record")
                                      : QStringLiteral("; %1 lines are no records").arg(r.notRecords));

  // The plant and recorder as the first run stated them; each run repeats its own.
  const RunSection* first = nullptr;
  // Both pointers skip runs without a header and are set together, so testing first is enough
  // before last is used.
  const RunSection* last = nullptr;
  for (const RunSection& run : r.all.runs)
    if (run.header) {
      if (!first) first = &run;
      last = &run;
    }
  if (first) {
    out << QStringLiteral("Plant: %1").arg(orNotGiven(first->header->plant));
    out << QStringLiteral("Recorder ID: %1").arg(orNotGiven(first->header->recorder));
    // A run with a header must also have its start time, which is read here without a check. Only
    // starts are compared, by day: two runs begun on the same day give one date, even if the
    // second ends after midnight.
    const QString from = first->started->toDateTime().toString(QStringLiteral("yyyy-MM-dd"));
    const QString to = last->started->toDateTime().toString(QStringLiteral("yyyy-MM-dd"));
    out << QStringLiteral("Date: %1").arg(from == to ? from : QStringLiteral("%1 to %2").arg(from, to));
  }
  // The product, quantity and thermometer of the entry that judges: one that counts.
  out << batchHeaderLines(h, unit);
  // Applies when the full reading found a batch entry that the counted report lacks or replaces
  // with one from another log line. Without counting, h is the full reading itself and there is
  // nothing to compare. The prefix of the note is cut because the sentence already says that the
  // details judge nothing.
  if (counting && r.all.batch && (!h.batch || r.all.batchLogLine != h.batchLogLine))
    out << QStringLiteral("Unusual occurrence: the batch details on log line %1 (%2) judge nothing: %3")
               .arg(r.all.batchLogLine)
               .arg(productText(*r.all.batch, unit))
               .arg(countingNote(r.verified, r.all.batchLogLine).remove(QStringLiteral("not counted: ")));
  if (!h.otherProducts.isEmpty())
    out << QStringLiteral("Other products named (unusual occurrence): %1").arg(h.otherProducts.join(QStringLiteral(", ")));
  for (const BatchAnomaly& a : r.all.anomalies)
    out << QStringLiteral("Unusual occurrence: batch details that judge nothing: %1").arg(a.text);
  // The limit comes from h.batch without a check, so a report may hold dips only if it also holds
  // a batch.
  for (const Dip& d : h.dips) out << QStringLiteral("Unusual occurrence: %1").arg(dipText(d, h.batch->limit(), unit));
  if (s.log())
    for (const QString& a : alarmOccurrences(*s.log(), r.all, unit)) out << QStringLiteral("Unusual occurrence: %1").arg(a);
  if (counting) {
    const QStringList covers = coverTexts(r.verified);
    if (!covers.isEmpty()) out << QStringLiteral("Sealed, counting: %1").arg(covers.join(QStringLiteral("; ")));
    if (const QString none = unvouchedText(r.verified); !none.isEmpty())
      out << QStringLiteral("Not counted: %1 (no seal of the run that wrote them vouches for them)").arg(none);
  }
  out << QStringLiteral("HTST forward flow and cut-in/cut-out temperatures are not recorded here.");
}

// index addresses the run and its reading range alike; number is the printed run number and is
// used only when the run has a header.
void runSection(QStringList& out, const Summary& s, std::size_t index, int number, temperature::Unit unit) {
  const RecordReading& r = s.reading;
  const RunSection& run = r.all.runs[index];
  out << QString();
  if (!run.header) {
    out << (s.log() ? QStringLiteral("Records from before the log began: %1")
                    : QStringLiteral("Records, none of them with a log entry: %1"))
               .arg(lineRangeText(run.records));
  } else {
    const RunHeader& h = *run.header;
    out << QStringLiteral("Run %1, started %2 (log line %3)").arg(number).arg(stampText(*run.started)).arg(run.headerLogLine);
    out << QStringLiteral("  Plant: %1; recorder ID: %2").arg(orNotGiven(h.plant), orNotGiven(h.recorder));
    out << QStringLiteral("  Host: %1; program version: %2").arg(orNotGiven(h.host), orNotGiven(h.program));
    out << QStringLiteral("  Port: %1 (%2)").arg(orNotGiven(h.port), orNotGiven(h.device));
    if (h.controller) out << QStringLiteral("  Controller: ") + controllerText(*h.controller);
    out << QStringLiteral("  Sample time: %1 s").arg(h.sampleTime);
    out << (h.continues ? QStringLiteral("  Continues the file: yes, initial time %1, after %2 existing records")
                              .arg(elapsedText(h.initialSeconds))
                              .arg(h.dataLines)
                        : QStringLiteral("  Continues the file: no"));
    if (!h.replaces.isEmpty()) out << QStringLiteral("  ") + replacesText(h);
    if (h.setPoint) {
      QString sp = QStringLiteral("  Last set point before the run: %1").arg(orNotGiven(h.setPoint->product));
      if (h.setPoint->at) sp += QStringLiteral(", downloaded %1").arg(stampText(*h.setPoint->at));
      if (!h.setPoint->outcome.isEmpty()) sp += QStringLiteral(", %1").arg(h.setPoint->outcome);
      out << sp;
    } else {
      out << QStringLiteral("  Last set point before the run: none");
    }
    out << QStringLiteral("  Signing key: %1").arg(signingKeyText(s, run));
    out << QStringLiteral("  Records: %1").arg(lineRangeText(run.records));
  }
  // Ranges run parallel to the runs; a run beyond their end gets an empty default range instead of
  // a read past the vector.
  const ReadingRange range = index < r.ranges.size() ? r.ranges[index] : ReadingRange{};
  out << QStringLiteral("  Lowest and highest reading: %1").arg(readingRangeText(range, unit));

  // Works on its own copy of the list. Four spaces set the entries below headings that are
  // indented by two.
  const auto indented = [](QStringList lines) {
    for (QString& l : lines) l.prepend(QStringLiteral("    "));
    return lines;
  };
  if (const QStringList breaks = runBreakLines(r.all, index, r.records); !breaks.isEmpty())
    out << QStringLiteral("  Breaks in the record:") << indented(breaks);
  // Events come from the log alone, so a reading without one prints "Events: none".
  const QStringList events = s.log() ? runEventLines(run, *s.log(), r.all, r.verified, unit) : QStringList();
  out << (events.isEmpty() ? QStringLiteral("  Events: none") : QStringLiteral("  Events:"));
  out << indented(events);
  // Said only if nothing else explains the open end: no stop, no end noted without a stop, and no
  // continuation in another file.
  if (run.header && !run.stopped && !run.endedWithoutStop && run.continuedIn.isEmpty())
    out << QStringLiteral("  No stop is recorded: the run is still going on, or its end was not logged.");
}

}  // namespace

const records::HoldReport& Summary::shown() const {
  return linesCount(reading.verified) ? reading.counted : reading.all;
}

// The verdict gets both hold reports, not just the one shown() picks, and a null pointer when the
// reading has no events.
records::Verdict Summary::verdict(temperature::Unit unit) const {
  return records::verdictOf(reading.verified, reading.counted, reading.all, unit, reading.changedWhileRead,
                            reading.events ? &*reading.events : nullptr);
}

// For contents already in memory. An absent log is passed on as absent, while an empty byte array
// still counts as a log; the view only borrows the caller's bytes.
Summary summarize(const QString& dataName, const QString& logName, const QByteArray& data,
                  const std::optional<QByteArray>& log, const records::ReadingOptions& options) {
  Summary s;
  s.dataName = dataName;
  s.logName = logName;
  records::ReadingOptions o = options;
  // A data name set by the caller in the options wins over the parameter.
  if (o.dataName.isEmpty()) o.dataName = dataName;
  s.reading = records::readRecord(data, log ? std::optional<QByteArrayView>(*log) : std::nullopt, o);
  return s;
}

// For open files: the handles stay with files, and -1 stands for a missing log. The path and the
// being-written state in the options are overwritten from files.
Summary summarize(const records::RecordFiles& files, records::ReadingOptions options) {
  Summary s;
  s.dataName = files.dataPath;
  s.logName = files.logPath;
  options.dataPath = files.dataPath;
  options.beingWritten = files.beingWritten;
  s.reading = records::readRecord(files.data.get(), files.log ? files.log.get() : -1, options);
  return s;
}

// Returns an empty string when every line was read as a record. Otherwise firstNotRecords must
// hold at least one line number, since the singular wording takes the front one.
QString unreadLinesText(const Summary& s) {
  const RecordReading& r = s.reading;
  if (r.notRecords == 0) return {};
  QStringList named;
  for (qint64 line : r.firstNotRecords) named << QString::number(line);
  // The numbers listed are the first few only. With 5 unreadable lines of which 4, 9 and 12 are
  // kept, the text says "5 data lines (4, 9, 12, ...) do not".
  const qint64 count = r.notRecords;
  QString lines = count == 1 ? QStringLiteral("data line %1 does not").arg(named.front())
                             : QStringLiteral("%1 data lines (%2%3) do not")
                                   .arg(count)
                                   .arg(named.join(QStringLiteral(", ")), count > 3 ? QStringLiteral(", ...") : QString());
  return QStringLiteral("%1: %2 read as a record (hours, minutes, seconds and a temperature) and %3 not counted.")
      .arg(s.dataName, lines, count == 1 ? QStringLiteral("is") : QStringLiteral("are"));
}

QString summaryText(const Summary& s, temperature::Unit unit) {
  QStringList out;
  header(out, s, unit);
  int number = 0;
  const HoldReport& all = s.reading.all;
  for (std::size_t i = 0; i < all.runs.size(); ++i) {
    // Only runs with a header take a number. Records from before the first header get a section
    // without using one up, so the next run is still Run 1; a headerless run without records is
    // left out.
    if (all.runs[i].header) ++number;
    else if (all.runs[i].records.empty()) continue;
    runSection(out, s, i, number, unit);
  }
  out << QString() << QStringLiteral("Hold: %1").arg(s.verdict(unit).statement);
  // What the log holds reads the same here as in an editor.
  for (QString& line : out) line = records::printable(line);
  // Joined only after each line went through printable, so the separators are added untouched and
  // the text ends with a newline.
  return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace report
