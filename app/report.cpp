#include "app/report.h"

#include <QStringList>
#include <algorithm>
#include <cstdlib>

#include "records/datalines.h"
#include "records/itemtexts.h"

namespace report {

namespace {

using namespace records;

}  // namespace

// A changed file, or records missing from it, proves nothing; the outcomes
// that leave lines unvouched for (not sealed, untrusted key, no seals) are
// said in the header and leave the verdict to the hold.
bool Summary::proven() const { return hold.met && (!verified || verified->exitStatus != 1); }

namespace {

void header(QStringList& out, const Summary& s, temperature::Unit unit) {
  const HoldReport& h = s.hold;
  out << QStringLiteral("Pasteurization record of %1").arg(s.dataName);
  if (!s.log) {
    out << QStringLiteral("Run log: none (%1 does not exist); the data file was recorded without one").arg(s.logName);
  } else {
    out << QStringLiteral("Run log: %1, version %2.%3%4")
               .arg(s.logName)
               .arg(s.log->version.major)
               .arg(s.log->version.minor)
               .arg(s.log->complete() ? QString() : QStringLiteral(", read only in part"));
  }
  if (s.verified) {
    out << QStringLiteral("Verify: %1").arg(s.verified->sentence);
    if (!s.proven() && s.hold.met) out << QStringLiteral("The record does not prove the hold: it was changed.");
  }
  const qint64 read = std::count_if(s.records.begin(), s.records.end(), [](const JoinedRecord& r) { return r.data.parsed; });
  out << QStringLiteral("Records: %1 (%2%3)")
             .arg(read)
             .arg(lineRangeText({1, qint64(s.records.size())}))
             .arg(read == qint64(s.records.size()) ? QString()
                                                     : qint64(s.records.size()) - read == 1
                                                         ? QStringLiteral("; 1 line is no record")
                                                         : QStringLiteral("; %1 lines are no records").arg(qint64(s.records.size()) - read));

  // The plant and recorder as the first run stated them; each run repeats its own.
  const RunSection* first = nullptr;
  const RunSection* last = nullptr;
  for (const RunSection& r : h.runs)
    if (r.header) {
      if (!first) first = &r;
      last = &r;
    }
  if (first) {
    out << QStringLiteral("Plant: %1").arg(orNotGiven(first->header->plant));
    out << QStringLiteral("Recorder ID: %1").arg(orNotGiven(first->header->recorder));
    const QString from = first->started->toDateTime().toString(QStringLiteral("yyyy-MM-dd"));
    const QString to = last->started->toDateTime().toString(QStringLiteral("yyyy-MM-dd"));
    out << QStringLiteral("Date: %1").arg(from == to ? from : QStringLiteral("%1 to %2").arg(from, to));
  }
  out << QStringLiteral("Product: %1").arg(judgingProductText(h, unit));
  if (h.batch) {
    out << QStringLiteral("Quantity: %1").arg(orNotGiven(h.batch->quantity));
    out << QStringLiteral("Operator: %1").arg(orNotGiven(h.batch->operatorName));
    out << QStringLiteral("Indicating thermometer: %1").arg(thermometerText(*h.batch, unit));
  }
  if (!h.otherProducts.isEmpty())
    out << QStringLiteral("Other products named (unusual occurrence): %1").arg(h.otherProducts.join(QStringLiteral(", ")));
  for (const Dip& d : h.dips)
    out << QStringLiteral("Unusual occurrence: %1").arg(dipText(d, h.batch->holdTemperature, unit));
  if (s.log)
    for (const QString& a : alarmOccurrences(*s.log, h, unit)) out << QStringLiteral("Unusual occurrence: %1").arg(a);
  out << QStringLiteral("HTST forward flow and cut-in/cut-out temperatures are not recorded here.");
}

void runSection(QStringList& out, const Summary& s, std::size_t index, int number, temperature::Unit unit) {
  const RunSection& run = s.hold.runs[index];
  out << QString();
  if (!run.header) {
    out << (s.log ? QStringLiteral("Records from before the log began: %1")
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
    out << (h.keyId.isEmpty() ? QStringLiteral("  Signing key: none (recorded without seals)")
                              : QStringLiteral("  Signing key: %1").arg(h.keyId));
    out << QStringLiteral("  Records: %1").arg(lineRangeText(run.records));
  }
  out << QStringLiteral("  Lowest and highest reading: %1").arg(readingRangeText(readingRange(s.records, int(index)), unit));

  QStringList breaks;
  for (const Break& b : s.hold.breaks) {
    if (b.afterLine < 1 || b.afterLine > qint64(s.records.size()) || b.beforeLine < 1) continue;
    const int before = s.records[std::size_t(b.beforeLine - 1)].run, after = s.records[std::size_t(b.afterLine - 1)].run;
    if (before != int(index) || after != int(index)) continue;  // the runs themselves show those
    breaks << QStringLiteral("    ") + breakText(b);
  }
  if (!breaks.isEmpty()) out << QStringLiteral("  Breaks in the record:") << breaks;

  QStringList events;
  for (std::size_t i : run.events) {
    const Entry& e = s.log->entries[i];
    const QString text = entryText(e, s.hold, unit);
    if (!text.isEmpty())
      events << QStringLiteral("    %1  %2 (log line %3)").arg(stampText(e.time), text).arg(e.line);
  }
  out << (events.isEmpty() ? QStringLiteral("  Events: none") : QStringLiteral("  Events:"));
  out << events;
  if (run.header && !run.stopped && !run.endedWithoutStop && run.continuedIn.isEmpty())
    out << QStringLiteral("  No stop is recorded: the run is still going on, or its end was not logged.");
}

}  // namespace

Summary summarize(const QString& dataName, const QString& logName, const QByteArray& data,
                  const std::optional<QByteArray>& log) {
  Summary s;
  s.dataName = dataName;
  s.logName = logName;
  if (log) s.log = records::readRunLog(*log);
  const records::RunLog none;
  const records::RunLog& l = s.log ? *s.log : none;
  s.records = records::joinRecords(records::readDataRecords(data), l);
  s.hold = records::evaluateHold(l, s.records);
  return s;
}

QString unreadLinesText(const Summary& s) {
  QStringList named;
  qint64 count = 0;
  for (const JoinedRecord& r : s.records)
    if (r.data.kind == LineKind::NotARecord && ++count <= 3) named << QString::number(r.data.line);
  if (count == 0) return {};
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
  for (std::size_t i = 0; i < s.hold.runs.size(); ++i) {
    if (s.hold.runs[i].header) ++number;
    else if (s.hold.runs[i].records.empty()) continue;
    runSection(out, s, i, number, unit);
  }
  out << QString() << QStringLiteral("Hold: %1").arg(records::holdStatement(s.hold, unit));
  return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace report
