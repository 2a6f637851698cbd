/*
 * Judges holds while log entries and records stream past, without keeping the records. entry()
 * collects runs, stated breaks and batch entries; record() places each record in its run, finds
 * the break before it and passes it to one judge per limit. The product may be known only later,
 * so all the given limits are followed at once, and glance() and finish() pick the judge that
 * fits. Records must come in line order, each after the log entries that bear on it, because
 * record() looks up run starts and stated breaks at once.
 */
#include "records/holdstream.h"

#include <algorithm>

namespace records {

HoldStream::HoldStream(std::vector<float> limits, bool keepEvents) : keepEvents_(keepEvents) {
  std::sort(limits.begin(), limits.end());
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
  for (float l : limits) judges_.push_back(Judge{l, {}, {}, {}, {}, {}, -1});
  // Until a run entry says otherwise, the records are from before the log began.
  runs_.emplace_back();
  // runs_, begins_ and ranges_ share one index, so a new section must be added to all three
  // together.
  begins_.push_back(1);
  ranges_.emplace_back();
}

int HoldStream::sectionOf(qint64 line) const {
  const auto it = std::upper_bound(begins_.begin(), begins_.end(), line);
  return it == begins_.begin() ? 0 : static_cast<int>(it - begins_.begin()) - 1;
}

void HoldStream::entry(const Entry& e) {
  if (const auto* h = std::get_if<RunHeader>(&e.payload)) {
    // The run owns the data lines after the count its entry found.
    const qint64 begin = std::max(h->dataLines + 1, begins_.back());
    RunSection s;
    s.header = *h;
    s.headerLogLine = e.line;
    s.started = e.time;
    if (!headerSeen_ && begin == 1) {
      // No records before the log: the first run is the first section,
      // with what was said before it.
      s.events = std::move(runs_.front().events);
      s.clockChanges = std::move(runs_.front().clockChanges);
      runs_.front() = std::move(s);
    } else {
      runs_.back().records.last = begin - 1;
      runs_.push_back(std::move(s));
      begins_.push_back(begin);
      ranges_.emplace_back();
    }
    headerSeen_ = true;
    section_ = static_cast<int>(runs_.size()) - 1;
    // A break still waiting is dropped, because record() sees the change of run itself and takes
    // the cause from how the previous run ended.
    pending_.reset();
    runEnded_ = false;
    detail::noteClock(e, runs_.back(), lastStamp_);
    // Among the events for the chart's marks, not among its run's events.
    if (keepEvents_) events_.entries.push_back(e);
    return;
  }
  RunSection& run = runs_[static_cast<std::size_t>(section_)];
  detail::noteClock(e, run, lastStamp_);
  if (const auto* r = std::get_if<RecordEntry>(&e.payload)) {
    // A record whose interval began before the link went was on its way.
    if (pending_ && r->firstTick.utcMs < pendingFrom_) return;
    // After a lost link the first record entry whose interval began no earlier than the loss
    // carries the break. For other causes pendingFrom_ is 0, so the next record entry does. A
    // break already stated for the line stays.
    if (pending_ && r->line >= 1) breakBefore_.try_emplace(r->line, *pending_);
    pending_.reset();
    return;
  }
  if (std::holds_alternative<Seal>(e.payload) || std::holds_alternative<LogStart>(e.payload)) return;
  if (keepEvents_) {
    run.events.push_back(events_.entries.size());
    events_.entries.push_back(e);
  }
  if (std::holds_alternative<BatchEntry>(e.payload)) {
    detail::noteAfterRun(e, run, runEnded_, afterRun_);
    batches_.push_back(e);
  }
  detail::noteBreak(e, run, runEnded_, pending_, pendingFrom_);
}

void HoldStream::record(const DataRecord& d, const RecordEntry* c, const Stamp& time) {
  const int run = sectionOf(d.line);
  ranges_[static_cast<std::size_t>(run)].add(d, c);
  bool broken = false;
  if (last_) {
    std::optional<Break> br;
    const auto stated = breakBefore_.find(d.line);
    if (last_->run != run) {
      const RunSection& prev = runs_[static_cast<std::size_t>(last_->run)];
      br = Break{};
      br->cause = prev.stopped                  ? BreakCause::Stopped
                  : prev.endedWithoutStop       ? BreakCause::EndedWithoutStop
                  : !prev.continuedIn.isEmpty() ? BreakCause::ContinuedIn
                                                : BreakCause::NextRun;
      br->logLine = runs_[static_cast<std::size_t>(run)].headerLogLine;
    } else if (stated != breakBefore_.end()) {
      br = stated->second;
    } else if (last_->log && c) {
      // Each reading counts as one second, with two more allowed: a record of 60 readings may come
      // up to 62 s after the one before it without a break.
      const qint64 ticks = static_cast<qint64>(c->valid) + c->invalid;
      if (time.utcMs - last_->time.utcMs > ticks * 1000 + 2000) br = Break{};
    }
    if (br) {
      br->beforeLine = d.line - 1;
      br->afterLine = d.line;
      if (last_->log) br->from = last_->time;
      if (c) br->to = time;
      breaks_.push_back(*br);
      broken = true;
    }
  }
  // What is stated for lines up to this one is used.
  breakBefore_.erase(breakBefore_.begin(), breakBefore_.upper_bound(d.line));
  for (Judge& j : judges_) judge(j, d, c, time, run, broken);
  last_ = Last{d.line, run, c != nullptr, time};
}

void HoldStream::judge(Judge& j, const DataRecord& d, const RecordEntry* c, const Stamp& time, int run, bool broken) {
  const bool qualifies = c && c->invalid == 0 && c->valid > 0 && c->min >= j.limit;
  if (!qualifies) {
    j.current.reset();
    // Within a run's hold, a reading below the limit shows, though the
    // averages stay above it: kept until the next qualifying record says so.
    if (j.dipRun == run && c && c->valid > 0 && c->min < j.limit) j.maybe.push_back({d.line, time, c->min});
    // A record without its log entry ends the current stretch but leaves settled alone, so reports
    // show the stretch as of the last record that had one.
    if (c) j.settled = j.current;
    return;
  }
  if (!j.current || broken) {
    // The stretch starts at the record's first reading, not at its own time, so a single record
    // already lasts as long as its interval.
    j.current = HoldStretch{d.line, d.line, c->firstTick, time, 0};
  } else {
    j.current->lastLine = d.line;
    j.current->end = time;
  }
  j.current->durationMs = j.current->end.utcMs - j.current->start.utcMs;
  // Only a longer stretch replaces the hold, so the earliest of equally long ones stays.
  if (!j.hold || j.current->durationMs > j.hold->durationMs) j.hold = j.current;
  if (j.dipRun != run) {
    j.dipRun = run;
  } else {
    j.dips.insert(j.dips.end(), j.maybe.begin(), j.maybe.end());
  }
  j.maybe.clear();
  j.settled = j.current;
}

// The floats must match exactly, so the limits given at construction must be rounded the same way
// as the one applyProduct() puts in the report.
bool HoldStream::follows(float limit) const {
  return std::any_of(judges_.begin(), judges_.end(), [&](const Judge& j) { return j.limit == limit; });
}

// Fills in just the product, the hold and the entries made after a run; runs, breaks, dips and the
// statement are left to finish().
HoldReport HoldStream::glance() const {
  HoldReport rep;
  std::vector<BatchRef> refs;
  for (const Entry& e : batches_) refs.push_back({&std::get<BatchEntry>(e.payload), e.line, e.time});
  applyProduct(rep, refs);
  rep.afterRun = afterRun_;
  if (rep.judged) {
    const auto j = std::find_if(judges_.begin(), judges_.end(), [&](const Judge& x) { return x.limit == rep.limit; });
    if (j != judges_.end()) {
      rep.hold = j->hold;
      rep.current = j->settled;
    }
  }
  rep.met = rep.judged && rep.hold && rep.hold->durationMs >= rep.requiredMs;
  return rep;
}

// True when the chosen product's limit has no judge. Both reports then leave the hold empty, which
// looks the same as never held, so ask this before relying on them.
bool HoldStream::unknownLimit() const {
  HoldReport rep;
  std::vector<BatchRef> refs;
  for (const Entry& e : batches_) refs.push_back({&std::get<BatchEntry>(e.payload), e.line, e.time});
  applyProduct(rep, refs);
  return rep.judged && !follows(rep.limit);
}

HoldReport HoldStream::finish(qint64 dataLines) const {
  HoldReport rep;
  rep.runs = runs_;
  for (std::size_t i = 0; i < rep.runs.size(); ++i) {
    LineRange& r = rep.runs[i].records;
    r.first = begins_[i];
    r.last = i + 1 < rep.runs.size() ? begins_[i + 1] - 1 : dataLines;
    // A run may start past the end of the data: with starts 1 and 101 and 90 lines, the first run
    // gets 1 to 90 and the second an empty range.
    r.last = std::min(r.last, dataLines);
    if (r.empty()) r = {};
  }
  rep.breaks = breaks_;
  rep.afterRun = afterRun_;
  std::vector<BatchRef> refs;
  for (const Entry& e : batches_) refs.push_back({&std::get<BatchEntry>(e.payload), e.line, e.time});
  applyProduct(rep, refs);
  if (rep.judged) {
    const auto j = std::find_if(judges_.begin(), judges_.end(), [&](const Judge& x) { return x.limit == rep.limit; });
    if (j != judges_.end()) {
      rep.hold = j->hold;
      rep.current = j->settled;
      rep.dips = j->dips;
    }
  }
  rep.met = rep.judged && rep.hold && rep.hold->durationMs >= rep.requiredMs;
  rep.statement = holdStatement(rep, temperature::Unit::Celsius);
  return rep;
}

}  // namespace records
