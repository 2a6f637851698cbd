#include "records/hold.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>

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

QString clockText(const Stamp& t, bool withDate, bool withOffset, bool withTenths) {
  const QDateTime d = t.toDateTime();
  QString s = d.toString(withDate ? QStringLiteral("yyyy-MM-dd HH:mm:ss") : QStringLiteral("HH:mm:ss"));
  if (withTenths) s += QStringLiteral(".%1").arg(d.time().msec() / 100);
  if (withOffset) {
    const int off = std::abs(t.offsetMinutes);
    s += QStringLiteral(" UTC%1%2:%3")
             .arg(t.offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
             .arg(off / 60, 2, 10, QLatin1Char('0'))
             .arg(off % 60, 2, 10, QLatin1Char('0'));
  }
  return s;
}

void ReadingRange::add(const DataRecord& d, const RecordEntry* c) {
  auto widen = [](auto& lo, auto& hi, auto v) {
    if (std::isnan(v)) return;
    if (!lo || v < *lo) lo = v;
    if (!hi || v > *hi) hi = v;
  };
  if (d.parsed) widen(lowest, highest, d.temperature);
  if (c && c->valid > 0) {
    widen(logLowest, logHighest, c->min);
    widen(logLowest, logHighest, c->max);
  }
}

const AfterRun* HoldReport::afterRunOf(qint64 logLine) const {
  const auto it = std::find_if(afterRun.begin(), afterRun.end(), [&](const AfterRun& a) { return a.logLine == logLine; });
  return it == afterRun.end() ? nullptr : &*it;
}

bool sameProduct(const BatchEntry& a, const BatchEntry& b) {
  return a.product == b.product && a.holdTemperature == b.holdTemperature && a.entered == b.entered &&
         a.holdSeconds == b.holdSeconds;
}

QString durationText(qint64 ms) {
  const qint64 s = std::max<qint64>(ms, 0) / 1000;
  QStringList parts;
  if (s >= 3600) parts << QStringLiteral("%1 h").arg(s / 3600);
  if (s / 60 % 60) parts << QStringLiteral("%1 min").arg(s / 60 % 60);
  if (s % 60 || parts.isEmpty()) parts << QStringLiteral("%1 s").arg(s % 60);
  return parts.join(QLatin1Char(' '));
}

QString holdDurationText(qint64 ms, qint64 requiredMs) {
  ms = std::max<qint64>(ms, 0);
  if (std::llabs(ms - requiredMs) >= 1000) return durationText(ms);
  // Cut to the tenth: a hold short of the required time never reads as it.
  const qint64 tenths = ms / 100 % 10;
  const QString whole = durationText(ms - ms % 1000);
  if (whole.endsWith(QStringLiteral(" s"))) return whole.chopped(2) + QStringLiteral(".%1 s").arg(tenths);
  return whole + QStringLiteral(" 0.%1 s").arg(tenths);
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

void HoldJudge::restart(const RunLog& log, qint64 n) {
  ++fromStart_;
  rep_ = HoldReport{};
  rep_.runs = sectionsOf(log, n);
  lastBegin_ = rep_.runs.back().records.empty() ? n + 1 : rep_.runs.back().records.first;
  scan_ = Scan{};
  entries_ = 0;
  pending_.reset();
  pendingFrom_ = 0;
  runEnded_ = false;
  headers_ = 0;
  section_ = 0;
  headerLines_ = 0;
  breakBefore_.clear();
  batches_.clear();
  stated_.reset();
  lastStamp_.reset();
  valid_ = true;
}

// One log entry: its run's events, the breaks it states, the product.
// False when the records judged so far no longer stand: judge from the start.
bool HoldJudge::take(const Entry& e, std::size_t index, bool fresh) {
  if (const auto* h = std::get_if<RunHeader>(&e.payload)) {
    if (!fresh) return false;  // the runs of the records change
    section_ = headers_++ + (rep_.runs.front().header ? 0 : 1);
    headerLines_ = std::max(headerLines_, h->dataLines);
    pending_.reset();
    runEnded_ = false;
  }
  RunSection& run = rep_.runs[static_cast<std::size_t>(section_)];
  detail::noteClock(e, run, lastStamp_);
  if (const auto* r = std::get_if<RecordEntry>(&e.payload)) {
    // A record already judged as final gains a companion or a break.
    if (r->line >= 1 && r->line <= scan_.done) return false;
    // A record whose interval began before the link went was on its way.
    if (pending_ && r->firstTick.utcMs < pendingFrom_) return true;
    if (pending_ && r->line >= 1) breakBefore_.try_emplace(r->line, *pending_);
    pending_.reset();
    return true;
  }
  if (std::holds_alternative<Seal>(e.payload) || std::holds_alternative<LogStart>(e.payload)) return true;
  if (!std::holds_alternative<RunHeader>(e.payload)) run.events.push_back(index);
  if (const auto* b = std::get_if<BatchEntry>(&e.payload)) {
    detail::noteAfterRun(e, run, runEnded_, rep_.afterRun);
    batches_.push_back(index);
    // The latest entry judges the file: another product, temperature or
    // time judges every record again.
    const bool same = rep_.batch && sameProduct(*rep_.batch, *b);
    if (!fresh && !same && (rep_.judged || !b->product.isEmpty())) return false;
  }
  detail::noteBreak(e, run, runEnded_, pending_, pendingFrom_);
  return true;
}

ProductChoice chooseProduct(const std::vector<BatchRef>& batches) {
  ProductChoice c;
  std::vector<bool> anomalous(batches.size());
  QHash<QString, qint64> seen;  // id -> its first log line
  for (std::size_t i = 0; i < batches.size(); ++i) {
    const BatchEntry& b = *batches[i].entry;
    const qint64 line = batches[i].logLine;
    if (const auto it = seen.constFind(b.id); it != seen.constEnd()) {
      anomalous[i] = true;
      c.anomalies.push_back({line, QStringLiteral("log line %1 repeats the id %2 of log line %3").arg(line).arg(b.id).arg(*it)});
    } else if (!b.corrects.isEmpty() && !seen.contains(b.corrects)) {
      anomalous[i] = true;
      c.anomalies.push_back(
          {line, QStringLiteral("log line %1 corrects %2, which no entry before it is").arg(line).arg(b.corrects)});
    }
    seen.insert(b.id, seen.value(b.id, line));
  }
  // From the latest back: a correction comes after the entry it corrects.
  QSet<QString> corrected;
  for (std::size_t i = batches.size(); i-- > 0;) {
    if (anomalous[i]) continue;
    const BatchEntry& b = *batches[i].entry;
    if (c.thermometer < 0 && c.thermometerCleared < 0) {
      if (b.thermometer) c.thermometer = static_cast<int>(i);
      else if (b.thermometerCleared) c.thermometerCleared = static_cast<int>(i);
    }
    if (c.judging < 0) {
      c.judging = static_cast<int>(i);
    } else if (!corrected.contains(b.id) && !b.product.isEmpty()) {
      const BatchEntry& judging = *batches[std::size_t(c.judging)].entry;
      if (b.product != judging.product && !c.otherProducts.contains(b.product)) c.otherProducts.prepend(b.product);
      if (!sameProduct(b, judging) && !judging.product.isEmpty()) c.conflicts.insert(c.conflicts.begin(), int(i));
    }
    if (!b.corrects.isEmpty()) corrected.insert(b.corrects);
  }
  // The entry a judging correction corrects: the first of that id (a
  // repeat of an id judges nothing).
  if (c.judging >= 0)
    if (const QString& id = batches[std::size_t(c.judging)].entry->corrects; !id.isEmpty())
      for (std::size_t i = 0; i < std::size_t(c.judging) && c.corrected < 0; ++i)
        if (!anomalous[i] && batches[i].entry->id == id) c.corrected = static_cast<int>(i);
  return c;
}

void applyProduct(HoldReport& rep, const std::vector<BatchRef>& batches) {
  ProductChoice c = chooseProduct(batches);
  const auto made = [&](int i) -> std::optional<MadeEntry> {
    if (i < 0) return std::nullopt;
    const BatchRef& r = batches[std::size_t(i)];
    return MadeEntry{*r.entry, r.logLine, r.time};
  };
  rep.batch.reset();
  if (c.judging >= 0) {
    const BatchRef& j = batches[std::size_t(c.judging)];
    rep.batch = *j.entry;
    rep.batchLogLine = j.logLine;
    rep.batchTime = j.time;
  }
  rep.corrected = made(c.corrected);
  rep.conflicts.clear();
  for (int i : c.conflicts) rep.conflicts.push_back(*made(i));
  rep.thermometer = made(c.thermometer);
  rep.thermometerCleared = made(c.thermometerCleared);
  rep.otherProducts = std::move(c.otherProducts);
  rep.anomalies = std::move(c.anomalies);
  rep.judged = rep.batch && !rep.batch->product.isEmpty();
  rep.limit = rep.judged ? temperature::thresholdOf(rep.batch->limit()) : 0.0f;
  rep.requiredMs = rep.judged ? static_cast<qint64>(rep.batch->holdSeconds) * 1000 : 0;
}

// The product that judges the file, and the others named, from the batch
// entries alone.
void HoldJudge::pickProduct(const RunLog& log) {
  std::vector<BatchRef> refs;
  refs.reserve(batches_.size());
  for (std::size_t i : batches_) {
    const Entry& e = log.entries[i];
    refs.push_back({&std::get<BatchEntry>(e.payload), e.line, e.time});
  }
  applyProduct(rep_, refs);
}

// Record k (1-based): the break before it, and, with a product, the hold
// and the dips it adds.
void HoldJudge::judge(const std::vector<JoinedRecord>& records, qint64 k) {
  Scan& sc = scan_;
  const JoinedRecord& b = records[static_cast<std::size_t>(k - 1)];
  bool broken = false;
  if (k >= 2) {
    const JoinedRecord& a = records[static_cast<std::size_t>(k - 2)];
    std::optional<Break> br;
    const auto stated = breakBefore_.find(k);
    if (a.run != b.run) {
      const RunSection& prev = rep_.runs[static_cast<std::size_t>(a.run)];
      br = Break{};
      br->cause = prev.stopped                  ? BreakCause::Stopped
                  : prev.endedWithoutStop       ? BreakCause::EndedWithoutStop
                  : !prev.continuedIn.isEmpty() ? BreakCause::ContinuedIn
                                                : BreakCause::NextRun;
      br->logLine = rep_.runs[static_cast<std::size_t>(b.run)].headerLogLine;
    } else if (stated != breakBefore_.end()) {
      br = stated->second;
    } else if (a.log && b.log) {
      const qint64 ticks = static_cast<qint64>(b.log->valid) + b.log->invalid;
      if (b.time.utcMs - a.time.utcMs > ticks * 1000 + 2000) br = Break{};
    }
    if (br) {
      br->beforeLine = k - 1;
      br->afterLine = k;
      if (a.log) br->from = a.time;
      if (b.log) br->to = b.time;
      broken = true;
      rep_.breaks.push_back(*br);
    }
  }
  if (!rep_.judged) return;

  // The longest stretch of qualifying records without a break.
  const auto qualifies = [&](const JoinedRecord& r) {
    return r.log && r.log->invalid == 0 && r.log->valid > 0 && r.log->min >= rep_.limit;
  };
  if (!qualifies(b)) {
    sc.current.reset();
    return;
  }
  if (!sc.current || broken) {
    sc.current = HoldStretch{k, k, b.log->firstTick, b.time, 0};
  } else {
    sc.current->lastLine = k;
    sc.current->end = b.time;
  }
  sc.current->durationMs = sc.current->end.utcMs - sc.current->start.utcMs;
  if (!sc.hold || sc.current->durationMs > sc.hold->durationMs) sc.hold = sc.current;

  // Within each run's hold, from its first to its last qualifying record:
  // a reading below the limit shows, though the averages stay above it.
  if (sc.dipRun != b.run) {
    sc.dipRun = b.run;
    sc.dipFirst = sc.dipLast = k;
    return;
  }
  for (qint64 m = sc.dipLast + 1; m < k; ++m) {
    const JoinedRecord& r = records[static_cast<std::size_t>(m - 1)];
    if (r.log && r.log->valid > 0 && r.log->min < rep_.limit) rep_.dips.push_back({m, r.time, r.log->min});
  }
  sc.dipLast = k;
}

void HoldJudge::state(const Scan& settled) {
  rep_.hold = scan_.hold;
  rep_.current = settled.current;
  rep_.met = rep_.judged && rep_.hold && rep_.hold->durationMs >= rep_.requiredMs;
  // The statement is made again only when what it states changed: most
  // updates bring a record whose companion is still to come.
  const auto same = [](const std::optional<HoldStretch>& a, const std::optional<HoldStretch>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->start == b->start && a->end == b->end && a->durationMs == b->durationMs));
  };
  if (stated_ && same(stated_->hold, rep_.hold) && stated_->judged == rep_.judged && stated_->met == rep_.met &&
      stated_->limit == rep_.limit && stated_->requiredMs == rep_.requiredMs && stated_->product == rep_.batch.has_value())
    return;
  rep_.statement = holdStatement(rep_, temperature::Unit::Celsius);
  stated_ = Stated{rep_.hold, rep_.judged, rep_.met, rep_.limit, rep_.requiredMs, rep_.batch.has_value()};
}

const HoldReport& HoldJudge::update(const RunLog& log, const std::vector<JoinedRecord>& records) {
  const qint64 n = static_cast<qint64>(records.size());
  // What was judged no longer stands: a shorter file or log, or a run whose
  // header names more records than the file has (its records are still to come).
  bool fresh = !valid_ || n < n_ || log.entries.size() < entries_ || n < headerLines_;
  if (fresh) restart(log, n);
  std::size_t from = entries_;
  bool product = fresh;
  for (std::size_t i = from; i < log.entries.size(); ++i) {
    const bool batch = std::holds_alternative<BatchEntry>(log.entries[i].payload);
    if (!take(log.entries[i], i, fresh)) {
      restart(log, n);
      fresh = product = true;
      i = std::size_t(-1);  // from the first entry again
      continue;
    }
    product = product || batch;
  }
  entries_ = log.entries.size();
  if (product) pickProduct(log);
  // The last run holds the records up to the file's end.
  RunSection& lastRun = rep_.runs.back();
  lastRun.records = lastBegin_ <= n ? LineRange{lastBegin_, n} : LineRange{};

  // Records after the last one judged with its companion are judged again:
  // a companion, and the gap it shows, may still come for them.
  Scan& sc = scan_;
  rep_.breaks.resize(sc.breaks);
  rep_.dips.resize(sc.dips);
  Scan settled = sc;
  for (qint64 k = sc.done + 1; k <= n; ++k) {
    judge(records, k);
    if (records[static_cast<std::size_t>(k - 1)].log) {
      sc.done = k;
      sc.breaks = rep_.breaks.size();
      sc.dips = rep_.dips.size();
      settled = sc;
    }
  }
  state(settled);
  scan_ = settled;
  n_ = n;
  return rep_;
}

namespace detail {

void noteClock(const Entry& e, RunSection& run, std::optional<Stamp>& last) {
  if (last && last->offsetMinutes != e.time.offsetMinutes) run.clockChanges.push_back({*last, e.time, e.line});
  last = e.time;
}

void noteAfterRun(const Entry& e, const RunSection& run, bool runEnded, std::vector<AfterRun>& afterRun) {
  if (runEnded) afterRun.push_back({e.line, run.endLogLine, run.endedAt.value_or(Stamp{})});
}

void noteBreak(const Entry& e, RunSection& run, bool& runEnded, std::optional<Break>& pending, qint64& pendingFrom) {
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
  if (const auto* c = std::get_if<ContinuedIn>(&e.payload)) {
    cause = BreakCause::ContinuedIn;
    run.continuedIn = c->dataFile;
    runEnded = run.header.has_value();
  }
  if (runEnded && !run.endLogLine) {
    run.endLogLine = e.line;
    run.endedAt = e.time;
  }
  if (cause && !pending) {
    pending = Break{};
    pending->cause = *cause;
    pending->logLine = e.line;
    pendingFrom = *cause == BreakCause::LinkLost ? e.time.utcMs : 0;
  }
}

}  // namespace detail

HoldReport evaluateHold(const RunLog& log, const std::vector<JoinedRecord>& records) {
  HoldJudge judge;
  return judge.update(log, records);
}

QString holdStatement(const HoldReport& rep, temperature::Unit unit) {
  if (!rep.judged) return QStringLiteral("no product was given, so the hold was not judged: not met");
  const QString temp = temperature::limitText(rep.batch->limit(), unit);
  const QString required = durationText(rep.requiredMs);
  if (!rep.hold) return QStringLiteral("never held at or above %1, required %2: not met").arg(temp, required);
  const Stamp& a = rep.hold->start;
  const Stamp& b = rep.hold->end;
  const bool dates = a.toDateTime().date() != b.toDateTime().date();
  const bool offsets = a.offsetMinutes != b.offsetMinutes;
  // Within a second of the required hold the tenths tell its side.
  const bool tenths = std::llabs(rep.hold->durationMs - rep.requiredMs) < 1000;
  return QStringLiteral("held at or above %1 from %2 to %3, for %4, required %5: %6")
      .arg(temp, clockText(a, dates, offsets, tenths), clockText(b, dates, offsets, tenths),
           holdDurationText(rep.hold->durationMs, rep.requiredMs), required,
           rep.met ? QStringLiteral("met") : QStringLiteral("not met"));
}

}  // namespace records
