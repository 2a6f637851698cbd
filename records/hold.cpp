#include "records/hold.h"

#include <QSet>
#include <algorithm>

#include "base/temperature.h"

namespace records {

namespace {

// The runs of a file: one section per run header, each owning the data
// lines after the count its header found; lines before the first header
// (or all of them, without a header) form a section of their own.
std::vector<RunSection> sectionsOf(const RunLog& log, qint64 dataLines) {
  std::vector<RunSection> runs;
  qint64 from = 1;
  for (std::size_t i = 0; i < log.entries.size(); ++i) {
    const Entry& e = log.entries[i];
    const auto* h = std::get_if<RunHeader>(&e.payload);
    if (!h) continue;
    const qint64 begin = std::clamp<qint64>(h->dataLines + 1, from, dataLines + 1);
    if (runs.empty() && begin > 1) {
      RunSection before;
      before.records = {1, begin - 1};
      runs.push_back(before);
    } else if (!runs.empty()) {
      runs.back().records.last = begin - 1;
    }
    RunSection s;
    s.header = *h;
    s.headerLogLine = e.line;
    s.started = e.time;
    s.records = {begin, dataLines};
    runs.push_back(s);
    from = begin;
  }
  if (runs.empty()) {
    RunSection all;
    all.records = {1, dataLines};
    runs.push_back(all);
  }
  for (RunSection& r : runs)
    if (r.records.empty()) r.records = {};
  return runs;
}

int sectionOfLine(const std::vector<RunSection>& runs, qint64 line) {
  for (std::size_t i = runs.size(); i-- > 0;)
    if (!runs[i].records.empty() && runs[i].records.first <= line) return static_cast<int>(i);
  return 0;
}

}  // namespace

QString clockText(const Stamp& t, bool withDate, bool withOffset) {
  const QDateTime d = t.toDateTime();
  QString s = d.toString(withDate ? QStringLiteral("yyyy-MM-dd HH:mm:ss") : QStringLiteral("HH:mm:ss"));
  if (withOffset) {
    const int off = std::abs(t.offsetMinutes);
    s += QStringLiteral(" UTC%1%2:%3")
             .arg(t.offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
             .arg(off / 60, 2, 10, QLatin1Char('0'))
             .arg(off % 60, 2, 10, QLatin1Char('0'));
  }
  return s;
}

bool HoldReport::enteredAfterRun(qint64 logLine) const {
  return std::find(afterRun.begin(), afterRun.end(), logLine) != afterRun.end();
}

QString durationText(qint64 ms) {
  const qint64 s = std::max<qint64>(ms, 0) / 1000;
  QStringList parts;
  if (s >= 3600) parts << QStringLiteral("%1 h").arg(s / 3600);
  if (s / 60 % 60) parts << QStringLiteral("%1 min").arg(s / 60 % 60);
  if (s % 60 || parts.isEmpty()) parts << QStringLiteral("%1 s").arg(s % 60);
  return parts.join(QLatin1Char(' '));
}

std::vector<JoinedRecord> joinRecords(const std::vector<DataRecord>& data, const RunLog& log) {
  const qint64 n = static_cast<qint64>(data.size());
  const std::vector<RunSection> runs = sectionsOf(log, n);
  std::vector<JoinedRecord> out(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    out[i].data = data[i];
    out[i].run = sectionOfLine(runs, static_cast<qint64>(i) + 1);
  }
  for (const Entry& e : log.entries) {
    const auto* r = std::get_if<RecordEntry>(&e.payload);
    if (!r || r->line < 1 || r->line > n) continue;
    JoinedRecord& j = out[static_cast<std::size_t>(r->line - 1)];
    if (j.log) continue;  // the first entry for a line counts
    j.log = *r;
    j.time = e.time;
    j.logLine = e.line;
  }
  return out;
}

void RecordJoiner::update(std::vector<JoinedRecord>& joined, const std::vector<DataRecord>& data,
                          const RunLog& log) {
  const std::size_t n0 = joined.size(), n = data.size();
  bool header = false;
  for (std::size_t i = entries_; valid_ && i < log.entries.size() && !header; ++i)
    header = std::holds_alternative<RunHeader>(log.entries[i].payload);
  const auto line = [&](std::size_t i) -> qint64 {
    const auto* r = std::get_if<RecordEntry>(&log.entries[i].payload);
    return r ? r->line : 0;
  };
  if (!valid_ || header || n < n0 || log.entries.size() < entries_) {
    joined = joinRecords(data, log);
    waiting_.clear();
    for (std::size_t i = 0; i < log.entries.size(); ++i)
      if (line(i) > static_cast<qint64>(n)) waiting_.emplace(line(i), i);  // the first entry for a line counts
    entries_ = log.entries.size();
    valid_ = true;
    return;
  }
  if (n > n0) {
    const std::vector<RunSection> runs = sectionsOf(log, static_cast<qint64>(n));
    joined.resize(n);
    for (std::size_t i = n0; i < n; ++i) {
      joined[i].data = data[i];
      joined[i].run = sectionOfLine(runs, static_cast<qint64>(i) + 1);
    }
  }
  const auto take = [&](std::size_t i) {
    JoinedRecord& j = joined[static_cast<std::size_t>(line(i) - 1)];
    if (j.log) return;
    j.log = std::get<RecordEntry>(log.entries[i].payload);
    j.time = log.entries[i].time;
    j.logLine = log.entries[i].line;
  };
  // Companions read before their records come first: they are earlier in the log.
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first <= static_cast<qint64>(n);) {
    take(it->second);
    it = waiting_.erase(it);
  }
  for (std::size_t i = entries_; i < log.entries.size(); ++i) {
    if (line(i) < 1) continue;
    if (line(i) <= static_cast<qint64>(n)) take(i);
    else waiting_.emplace(line(i), i);
  }
  entries_ = log.entries.size();
}

HoldReport evaluateHold(const RunLog& log, const std::vector<JoinedRecord>& records) {
  HoldReport rep;
  const qint64 n = static_cast<qint64>(records.size());
  rep.runs = sectionsOf(log, n);

  // Events into their runs, and the breaks the log states between records.
  std::vector<std::optional<Break>> breakBefore(records.size() + 1);
  std::optional<Break> pending;
  qint64 pendingFrom = 0;  // a link-lost break goes before records begun from then on
  bool runEnded = false;   // the section's run was stopped or ended
  // Entries before the first header belong to the first section.
  const bool leadingBefore = !rep.runs.front().header;
  int headerCount = 0;
  int section = 0;
  for (std::size_t i = 0; i < log.entries.size(); ++i) {
    const Entry& e = log.entries[i];
    if (std::holds_alternative<RunHeader>(e.payload)) {
      section = headerCount++ + (leadingBefore ? 1 : 0);
      pending.reset();
      runEnded = false;
    }
    RunSection& run = rep.runs[static_cast<std::size_t>(section)];
    if (const auto* r = std::get_if<RecordEntry>(&e.payload)) {
      // A record whose interval began before the link went was on its way.
      if (pending && r->firstTick.utcMs < pendingFrom) continue;
      if (pending && r->line >= 1 && r->line <= n && !breakBefore[static_cast<std::size_t>(r->line)])
        breakBefore[static_cast<std::size_t>(r->line)] = pending;
      pending.reset();
      continue;
    }
    if (std::holds_alternative<Seal>(e.payload) || std::holds_alternative<LogStart>(e.payload)) continue;
    if (!std::holds_alternative<RunHeader>(e.payload)) run.events.push_back(i);
    if (std::holds_alternative<BatchEntry>(e.payload) && runEnded) rep.afterRun.push_back(e.line);
    std::optional<BreakCause> cause;
    if (std::holds_alternative<LinkLost>(e.payload)) cause = BreakCause::LinkLost;
    if (std::holds_alternative<RunStopped>(e.payload)) {
      cause = BreakCause::Stopped;
      run.stopped = true;
      runEnded = run.header.has_value();
    }
    if (std::holds_alternative<EndedWithoutStop>(e.payload)) {
      cause = BreakCause::EndedWithoutStop;
      run.endedWithoutStop = true;
      runEnded = run.header.has_value();
    }
    if (cause && !pending) {
      pending = Break{};
      pending->cause = *cause;
      pending->logLine = e.line;
      pendingFrom = *cause == BreakCause::LinkLost ? e.time.utcMs : 0;
    }
  }

  // Every place the curve must not be drawn across.
  std::vector<bool> broken(records.size() + 1, false);
  for (qint64 k = 2; k <= n; ++k) {
    const JoinedRecord& a = records[static_cast<std::size_t>(k - 2)];
    const JoinedRecord& b = records[static_cast<std::size_t>(k - 1)];
    std::optional<Break> br;
    if (a.run != b.run) {
      const RunSection& prev = rep.runs[static_cast<std::size_t>(a.run)];
      br = Break{};
      br->cause = prev.stopped ? BreakCause::Stopped
                  : prev.endedWithoutStop ? BreakCause::EndedWithoutStop
                                          : BreakCause::NextRun;
      br->logLine = rep.runs[static_cast<std::size_t>(b.run)].headerLogLine;
    } else if (breakBefore[static_cast<std::size_t>(k)]) {
      br = breakBefore[static_cast<std::size_t>(k)];
    } else if (a.log && b.log) {
      const qint64 ticks = static_cast<qint64>(b.log->valid) + b.log->invalid;
      if (b.time.utcMs - a.time.utcMs > ticks * 1000 + 2000) br = Break{};
    }
    if (!br) continue;
    br->beforeLine = k - 1;
    br->afterLine = k;
    if (a.log) br->from = a.time;
    if (b.log) br->to = b.time;
    broken[static_cast<std::size_t>(k)] = true;
    rep.breaks.push_back(*br);
  }

  // The product that judges the file, and the others named.
  QSet<QString> corrected;
  for (auto it = log.entries.rbegin(); it != log.entries.rend(); ++it) {
    const auto* b = std::get_if<BatchEntry>(&it->payload);
    if (!b) continue;
    if (!rep.batch) {
      rep.batch = *b;
      rep.batchLogLine = it->line;
      rep.batchTime = it->time;
    }
    else if (!corrected.contains(b->id) && !b->product.isEmpty() && b->product != rep.batch->product &&
             !rep.otherProducts.contains(b->product))
      rep.otherProducts.prepend(b->product);
    if (!b->corrects.isEmpty()) corrected.insert(b->corrects);
  }
  rep.judged = rep.batch && !rep.batch->product.isEmpty();
  if (!rep.judged) {
    rep.statement = QStringLiteral("no product was given, so the hold was not judged: not met");
    return rep;
  }
  rep.limit = static_cast<float>(rep.batch->holdTemperature);
  rep.requiredMs = static_cast<qint64>(rep.batch->holdSeconds) * 1000;

  // The longest stretch of qualifying records without a break.
  auto qualifies = [&](const JoinedRecord& r) {
    return r.log && r.log->invalid == 0 && r.log->valid > 0 && r.log->min >= rep.limit;
  };
  std::optional<HoldStretch> current;
  for (qint64 k = 1; k <= n; ++k) {
    const JoinedRecord& r = records[static_cast<std::size_t>(k - 1)];
    if (!qualifies(r)) {
      current.reset();
      continue;
    }
    if (!current || broken[static_cast<std::size_t>(k)]) {
      current = HoldStretch{k, k, r.log->firstTick, r.time, 0};
    } else {
      current->lastLine = k;
      current->end = r.time;
    }
    current->durationMs = current->end.utcMs - current->start.utcMs;
    if (!rep.hold || current->durationMs > rep.hold->durationMs) rep.hold = current;
  }

  // Within each run's hold, from its first to its last qualifying record:
  // a reading below the limit shows, though the averages stay above it.
  for (const RunSection& run : rep.runs) {
    if (run.records.empty()) continue;
    qint64 first = 0, last = 0;
    for (qint64 k = run.records.first; k <= run.records.last && k <= n; ++k)
      if (qualifies(records[static_cast<std::size_t>(k - 1)])) {
        if (!first) first = k;
        last = k;
      }
    for (qint64 k = first + 1; first && k < last; ++k) {
      const JoinedRecord& r = records[static_cast<std::size_t>(k - 1)];
      if (r.log && r.log->valid > 0 && r.log->min < rep.limit) rep.dips.push_back({k, r.time, r.log->min});
    }
  }

  const QString temp = temperature::degreesText(rep.batch->holdTemperature);
  const QString required = durationText(rep.requiredMs);
  if (!rep.hold) {
    rep.statement = QStringLiteral("never held at or above %1, required %2: not met").arg(temp, required);
    return rep;
  }
  rep.met = rep.hold->durationMs >= rep.requiredMs;
  const Stamp& a = rep.hold->start;
  const Stamp& b = rep.hold->end;
  const bool dates = a.toDateTime().date() != b.toDateTime().date();
  const bool offsets = a.offsetMinutes != b.offsetMinutes;
  rep.statement = QStringLiteral("held at or above %1 from %2 to %3, for %4, required %5: %6")
                      .arg(temp, clockText(a, dates, offsets), clockText(b, dates, offsets),
                           durationText(rep.hold->durationMs), required,
                           rep.met ? QStringLiteral("met") : QStringLiteral("not met"));
  return rep;
}

}  // namespace records
