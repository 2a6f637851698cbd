#include "app/report.h"

#include <QStringList>
#include <cstdlib>

#include "records/datalines.h"

namespace report {

namespace {

using namespace records;

QString lineRangeText(const LineRange& r) {
  if (r.empty()) return QStringLiteral("none");
  return r.first == r.last ? QStringLiteral("data line %1").arg(r.first)
                           : QStringLiteral("data lines %1–%2").arg(r.first).arg(r.last);
}

QString oneDecimal(double v) { return QString::number(v, 'f', 1); }

QString orNotGiven(const QString& s) { return s.isEmpty() ? QStringLiteral("not given") : s; }

QString batchText(const BatchEntry& b) {
  QStringList parts;
  parts << QStringLiteral("product %1").arg(b.product.isEmpty() ? QStringLiteral("not given")
                                                               : QLatin1Char('"') + b.product + QLatin1Char('"'));
  if (!b.product.isEmpty())
    parts.last() += QStringLiteral(" (%1 °C for %2)").arg(oneDecimal(b.holdTemperature),
                                                          durationText(qint64(b.holdSeconds) * 1000));
  if (!b.quantity.isEmpty()) parts << QStringLiteral("quantity %1").arg(b.quantity);
  if (!b.operatorName.isEmpty()) parts << QStringLiteral("operator %1").arg(b.operatorName);
  if (b.thermometer) {
    QString t = QStringLiteral("indicating thermometer %1 °C").arg(oneDecimal(*b.thermometer));
    if (b.thermometerAt) t += QStringLiteral(" at %1").arg(stampText(*b.thermometerAt));
    parts << t;
  }
  if (!b.notes.isEmpty()) parts << QStringLiteral("notes: %1").arg(b.notes);
  const QString who = b.corrects.isEmpty() ? QStringLiteral("batch %1").arg(b.id)
                                           : QStringLiteral("batch %1, correcting %2").arg(b.id, b.corrects);
  return who + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

QString fileText(FileRole f) { return f == FileRole::Data ? QStringLiteral("data file") : QStringLiteral("log"); }

QString breakText(BreakCause c) {
  switch (c) {
    case BreakCause::Gap: return QStringLiteral("gap (no record for longer than its ticks account for)");
    case BreakCause::LinkLost: return QStringLiteral("link lost");
    case BreakCause::Stopped: return QStringLiteral("run stopped");
    case BreakCause::EndedWithoutStop: return QStringLiteral("the program ended without a stop");
    case BreakCause::NextRun: return QStringLiteral("another run began");
  }
  return {};
}

}  // namespace

// A changed file, or records missing from it, proves nothing; the outcomes
// that leave lines unvouched for (not sealed, untrusted key, no seals) are
// said in the header and leave the verdict to the hold.
bool Summary::proven() const { return hold.met && (!verified || verified->exitStatus != 1); }

namespace {

void header(QStringList& out, const Summary& s) {
  const HoldReport& h = s.hold;
  out << QStringLiteral("Pasteurization record of %1").arg(s.dataName);
  if (!s.log) {
    out << QStringLiteral("Run log: none (%1 does not exist); the data file was recorded without one").arg(s.logName);
  } else {
    out << QStringLiteral("Run log: %1, format %2.%3%4")
               .arg(s.logName)
               .arg(s.log->version.major)
               .arg(s.log->version.minor)
               .arg(s.log->complete() ? QString() : QStringLiteral(", read only in part"));
  }
  if (s.verified) {
    out << QStringLiteral("Verify: %1").arg(s.verified->sentence);
    if (!s.proven() && s.hold.met) out << QStringLiteral("The record does not prove the hold: it was changed.");
  }
  out << QStringLiteral("Records: %1 (%2)")
             .arg(s.records.size())
             .arg(lineRangeText({1, qint64(s.records.size())}));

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
  if (h.batch && !h.batch->product.isEmpty()) {
    out << QStringLiteral("Product: %1, holding temperature %2 °C, holding time %3 (batch %4)")
               .arg(h.batch->product, oneDecimal(h.batch->holdTemperature),
                    durationText(qint64(h.batch->holdSeconds) * 1000), h.batch->id);
  } else {
    out << QStringLiteral("Product: not given");
  }
  if (h.batch) {
    out << QStringLiteral("Quantity: %1").arg(orNotGiven(h.batch->quantity));
    out << QStringLiteral("Operator: %1").arg(orNotGiven(h.batch->operatorName));
    QString t = QStringLiteral("not given");
    if (h.batch->thermometer) {
      t = QStringLiteral("%1 °C").arg(oneDecimal(*h.batch->thermometer));
      if (h.batch->thermometerAt) t += QStringLiteral(", read at %1").arg(stampText(*h.batch->thermometerAt));
    }
    out << QStringLiteral("Indicating thermometer: %1").arg(t);
  }
  if (!h.otherProducts.isEmpty())
    out << QStringLiteral("Other products named (unusual occurrence): %1").arg(h.otherProducts.join(QStringLiteral(", ")));
  out << QStringLiteral("HTST forward flow and cut-in/cut-out temperatures are not recorded here.");
}

void runSection(QStringList& out, const Summary& s, std::size_t index, int number) {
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
    out << QStringLiteral("  Sample time: %1 s").arg(h.sampleTime);
    out << (h.continues ? QStringLiteral("  Continues the file: yes, initial time %1:%2:%3, after %4 existing records")
                              .arg(h.initialSeconds / 3600, 2, 10, QLatin1Char('0'))
                              .arg(h.initialSeconds / 60 % 60, 2, 10, QLatin1Char('0'))
                              .arg(h.initialSeconds % 60, 2, 10, QLatin1Char('0'))
                              .arg(h.dataLines)
                        : QStringLiteral("  Continues the file: no"));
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

  QStringList breaks;
  for (const Break& b : s.hold.breaks) {
    if (b.afterLine < 1 || b.afterLine > qint64(s.records.size()) || b.beforeLine < 1) continue;
    const int before = s.records[std::size_t(b.beforeLine - 1)].run, after = s.records[std::size_t(b.afterLine - 1)].run;
    if (before != int(index) || after != int(index)) continue;  // the runs themselves show those
    QString t = QStringLiteral("    between data lines %1 and %2").arg(b.beforeLine).arg(b.afterLine);
    if (b.from && b.to) t += QStringLiteral(" (%1 to %2)").arg(stampText(*b.from), stampText(*b.to));
    t += QStringLiteral(": ") + breakText(b.cause);
    if (b.logLine) t += QStringLiteral(" (log line %1)").arg(b.logLine);
    breaks << t;
  }
  if (!breaks.isEmpty()) out << QStringLiteral("  Breaks in the record:") << breaks;

  QStringList events;
  for (std::size_t i : run.events) {
    const Entry& e = s.log->entries[i];
    const QString text = eventText(e.payload);
    if (!text.isEmpty())
      events << QStringLiteral("    %1  %2 (log line %3)").arg(stampText(e.time), text).arg(e.line);
  }
  out << (events.isEmpty() ? QStringLiteral("  Events: none") : QStringLiteral("  Events:"));
  out << events;
  if (run.header && !run.stopped && !run.endedWithoutStop)
    out << QStringLiteral("  No stop is recorded: the run is still going on, or its end was not logged.");
}

}  // namespace

QString stampText(const records::Stamp& t) { return records::clockText(t, true, true); }

QString eventText(const records::Payload& p) {
  using namespace records;
  struct Visitor {
    QString operator()(const LogStart&) const { return {}; }
    QString operator()(const RunHeader&) const { return QStringLiteral("run started"); }
    QString operator()(const RecordEntry&) const { return {}; }
    QString operator()(const RunStopped&) const { return QStringLiteral("run stopped"); }
    QString operator()(const EndedWithoutStop&) const { return QStringLiteral("the program ended without a stop"); }
    QString operator()(const LinkLost& e) const {
      return e.reason.isEmpty() ? QStringLiteral("link lost") : QStringLiteral("link lost: %1").arg(e.reason);
    }
    QString operator()(const LinkBack&) const { return QStringLiteral("link back"); }
    QString operator()(const WriteFailed& e) const {
      return QStringLiteral("writing the %1 failed: %2").arg(fileText(e.file), e.message);
    }
    QString operator()(const WriteRecovered& e) const {
      return QStringLiteral("writing the %1 works again").arg(fileText(e.file));
    }
    QString operator()(const SampleTimeChanged& e) const {
      return QStringLiteral("sample time changed from %1 s to %2 s").arg(e.from).arg(e.to);
    }
    QString operator()(const BatchEntry& e) const { return batchText(e); }
    QString operator()(const SealedLate& e) const {
      QStringList what;
      if (!e.data.empty()) what << lineRangeText(e.data);
      if (!e.log.empty())
        what << (e.log.first == e.log.last ? QStringLiteral("log line %1").arg(e.log.first)
                                           : QStringLiteral("log lines %1–%2").arg(e.log.first).arg(e.log.last));
      QString t = QStringLiteral("sealed late: %1").arg(what.isEmpty() ? QStringLiteral("no lines") : what.join(QStringLiteral(" and ")));
      if (e.cutLine) t += QStringLiteral(", log line %1 was left cut").arg(e.cutLine);
      if (!e.reason.isEmpty()) t += QStringLiteral(" (%1)").arg(e.reason);
      return t;
    }
    QString operator()(const Seal&) const { return {}; }
    QString operator()(const Unsigned& e) const {
      return QStringLiteral("recorded without seals: %1").arg(e.reason);
    }
    QString operator()(const ChainDamaged& e) const {
      return QStringLiteral("the chain was found damaged: %1").arg(e.outcome);
    }
    QString operator()(const LogMovedAside& e) const {
      return QStringLiteral("an older log of this name was moved aside to %1").arg(e.name);
    }
  };
  return std::visit(Visitor{}, p);
}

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

QString summaryText(const Summary& s) {
  QStringList out;
  header(out, s);
  int number = 0;
  for (std::size_t i = 0; i < s.hold.runs.size(); ++i) {
    if (s.hold.runs[i].header) ++number;
    else if (s.hold.runs[i].records.empty()) continue;
    runSection(out, s, i, number);
  }
  out << QString() << QStringLiteral("Hold: %1").arg(s.hold.statement);
  return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace report
