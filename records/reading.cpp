#include "records/reading.h"

#include <variant>

#include "records/datalines.h"
#include "records/holdstream.h"
#include "records/lineparse.h"
#include "records/scan.h"

namespace records {

namespace {

using detail::LineSource;
using detail::view;

bool inside(const std::vector<UnvouchedLines>& named, FileRole f, qint64 line) {
  for (const UnvouchedLines& u : named)
    if (u.file == f && line >= u.lines.first && line <= u.lines.last) return true;
  return false;
}

// The holding temperatures the log's batch entries name, for the judges to
// follow from the first record on. Only the batch lines are parsed.
std::vector<float> holdLimits(LineSource& log) {
  std::vector<float> out;
  QByteArrayView l;
  while (log.next(l)) {
    if (log.tooLong()) continue;
    std::string_view s = view(l);
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    const detail::LineParts p = detail::splitLine(s);
    const size_t a = p.content.find(' ');
    if (a == std::string_view::npos || p.content.substr(a + 1, 6) != "batch ") continue;
    Entry e;
    detail::ParseError err;
    if (!detail::parseEntry(p.content, 0, e, err)) continue;
    const BatchEntry& b = std::get<BatchEntry>(e.payload);
    if (!b.product.isEmpty()) out.push_back(static_cast<float>(b.holdTemperature));
  }
  log.seek(0);
  return out;
}

DataRecord dataRecordOf(QByteArrayView line, qint64 k) {
  const DataLine d = readDataLine(line);
  DataRecord r;
  r.line = k;
  r.kind = d.kind;
  r.parsed = d.kind == LineKind::Record;
  r.hour = d.numbers.hour;
  r.minute = d.numbers.minute;
  r.second = d.numbers.second;
  r.temperature = d.numbers.temperature;
  return r;
}

// Whether an entry matters to the judging: what the counted judge must see
// in order. The rest (events only) it needs not wait for.
bool judges(const Payload& p) {
  return std::holds_alternative<RunHeader>(p) || std::holds_alternative<RecordEntry>(p) ||
         std::holds_alternative<BatchEntry>(p) || std::holds_alternative<LinkLost>(p) ||
         std::holds_alternative<RunStopped>(p) || std::holds_alternative<EndedWithoutStop>(p) ||
         std::holds_alternative<ContinuedIn>(p);
}

// Takes in what the scan reads. Every line goes to the judge of all lines
// at once; the judge of the counted lines gets a stretch's lines only at the
// seal that ends it, when the seal says which count.
class Reader : public detail::ScanSink {
 public:
  Reader(const std::vector<float>& limits, RecordReading& out, RecordSink* sink)
      : out_(out), events_(out.events ? &*out.events : &noEvents_), all_(limits, events_), counted_(limits), sink_(sink) {}

  void logLine(qint64 n, QByteArrayView line) override {
    std::optional<Entry> e = reader_.take(*events_, line);
    if (!e) return;
    all_.entry(*e);
    if (sink_) sink_->entry(*e);
    if (const auto* r = std::get_if<RecordEntry>(&e->payload)) companion_ = Companion{*r, e->time, n};
    // A later opening names what it sealed on: those lines never count, and
    // need not wait for the seal.
    if (const auto* l = std::get_if<SealedLate>(&e->payload)) name(*l, n);
    if (const auto* d = std::get_if<ChainDamaged>(&e->payload)) name(*d, n);
    if (judges(e->payload)) hold(Item{std::move(*e), {}});
  }

  void dataLine(qint64 k, QByteArrayView line, qint64 claimedBy) override {
    const DataRecord d = dataRecordOf(line, k);
    ++out_.records;
    if (!d.parsed && d.kind != LineKind::Blank) {
      if (out_.firstNotRecords.size() < 3) out_.firstNotRecords.push_back(k);
      ++out_.notRecords;
    }
    const Companion* c = companion_ && claimedBy == companion_->logLine && companion_->entry.line == k ? &*companion_ : nullptr;
    all_.record(d, c ? &c->entry : nullptr, c ? c->time : Stamp{});
    if (sink_) sink_->dataLine(line, d, c ? &c->entry : nullptr, c ? c->time : Stamp{});
    Data item{d, {}, {}, 0};
    if (c) {
      item.companion = c->entry;
      item.time = c->time;
      item.companionLine = c->logLine;
    }
    if (inside(named_, FileRole::Data, k)) item.companion.reset();
    hold(Item{{}, std::move(item)});
  }

  void sealed(qint64, bool counts, const std::vector<UnvouchedLines>& named) override {
    if (overflow_) counts = false;
    for (Item& i : buffer_) feed(i, counts, named);
    buffer_.clear();
    named_.clear();
    overflow_ = false;
  }

  // The lines after the last seal count for nothing.
  void finish() {
    sealed(0, false, {});
    reader_.finish(*events_);
    out_.all = all_.finish(out_.records);
    out_.counted = counted_.finish(out_.records);
    out_.ranges = all_.ranges();
    out_.changedWhileRead = all_.unknownLimit() || counted_.unknownLimit();
  }

 private:
  struct Companion {
    RecordEntry entry;
    Stamp time;
    qint64 logLine = 0;
  };
  struct Data {
    DataRecord record;
    std::optional<RecordEntry> companion;
    Stamp time;
    qint64 companionLine = 0;
  };
  struct Item {
    std::optional<Entry> entry;
    std::optional<Data> data;
  };

  void feed(Item& i, bool counts, const std::vector<UnvouchedLines>& named) {
    if (i.entry) {
      if (counts && !inside(named, FileRole::Log, i.entry->line)) counted_.entry(*i.entry);
      return;
    }
    Data& d = *i.data;
    const bool vouched = counts && d.companion && !inside(named, FileRole::Data, d.record.line) &&
                         !inside(named, FileRole::Log, d.companionLine);
    // An uncounted record stays a record: it breaks a stretch as one without log data.
    counted_.record(d.record, vouched ? &*d.companion : nullptr, d.time);
  }

  // Waits for the stretch's seal, unless it can count for nothing already.
  void hold(Item i) {
    if (overflow_ || (buffer_.empty() && i.data && !i.data->companion)) {
      feed(i, false, {});
      return;
    }
    buffer_.push_back(std::move(i));
    // More lines than a seal ever covers: the stretch will not count.
    if (static_cast<qint64>(buffer_.size()) > detail::kMaxStretchLines) {
      for (Item& b : buffer_) feed(b, false, {});
      buffer_.clear();
      overflow_ = true;
    }
  }

  template <class Marker>
  void name(const Marker& m, qint64 line) {
    if (!m.data.empty()) named_.push_back({FileRole::Data, m.data, Unvouched::SealedLate, line});
    if (!m.log.empty()) named_.push_back({FileRole::Log, m.log, Unvouched::SealedLate, line});
    // What is named of the stretch so far goes now, as far as the order allows.
    std::size_t done = 0;
    for (; done < buffer_.size(); ++done) {
      Item& b = buffer_[done];
      const bool isNamed = b.entry ? inside(named_, FileRole::Log, b.entry->line)
                                   : inside(named_, FileRole::Data, b.data->record.line) ||
                                         inside(named_, FileRole::Log, b.data->companionLine);
      if (!isNamed) break;
      feed(b, false, {});
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
  }

  RecordReading& out_;
  RunLog noEvents_;
  RunLog* events_;
  RunLogReader reader_;
  HoldStream all_, counted_;
  RecordSink* sink_;
  std::optional<Companion> companion_;
  std::vector<Item> buffer_;
  std::vector<UnvouchedLines> named_;  // by the stretch's markers so far
  bool overflow_ = false;
};

RecordReading readSources(LineSource& data, LineSource* log, const ReadingOptions& options, const QString& dataPath) {
  const QByteArray none;
  LineSource noLog{QByteArrayView(none)};
  LineSource& logLines = log ? *log : noLog;
  const std::vector<float> limits = holdLimits(logLines);
  RecordReading out;
  if (log) out.events.emplace();
  Reader reader(limits, out, options.sink);
  detail::ScanOptions so = detail::optionsFor(options.ownKey, options.trusted, {}, options.beingWritten);
  so.sink = &reader;
  const detail::Scan sc = detail::scan(data, logLines, so);
  reader.finish();
  out.verified = detail::outcomeOf(sc, {}, options.dataName, dataPath);
  return out;
}

}  // namespace

RecordReading readRecord(QByteArrayView data, const std::optional<QByteArrayView>& log, const ReadingOptions& options) {
  LineSource d(data);
  std::optional<LineSource> l;
  if (log) l.emplace(*log);
  return readSources(d, l ? &*l : nullptr, options, options.dataName);
}

RecordReading readRecord(int dataFd, int logFd, const ReadingOptions& options) {
  LineSource d(dataFd);
  std::optional<LineSource> l;
  if (logFd >= 0) l.emplace(logFd);
  return readSources(d, l ? &*l : nullptr, options, options.dataPath.isEmpty() ? options.dataName : options.dataPath);
}

}  // namespace records
