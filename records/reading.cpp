#include "records/reading.h"

#include <sys/stat.h>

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
    if (!b.product.isEmpty()) out.push_back(temperature::thresholdOf(b.limit()));
  }
  log.seek(0);
  return out;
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
// seal that ends it, when the seal says which count. A copy is the reading
// as it stood: what a stream goes back to at each update.
class Reader : public detail::ScanSink {
 public:
  Reader(const std::vector<float>& limits, bool withLog, RecordSink* sink)
      : withLog_(withLog), all_(limits, true), counted_(limits), sink_(sink) {}

  void logLine(qint64 n, QByteArrayView line) override {
    if (counter_) ++*counter_;
    std::optional<Entry> e = reader_.take(all_.eventLog(), line);
    if (!e) return;
    all_.entry(*e);
    if (sink_) sink_->entry(*e);
    if (const auto* r = std::get_if<RecordEntry>(&e->payload)) companion_ = Companion{*r, e->time, n};
    // A later opening names what it sealed on: those lines never count, and
    // need not wait for the seal.
    if (const auto* l = std::get_if<SealedLate>(&e->payload)) name(*l, n);
    if (const auto* d = std::get_if<ChainDamaged>(&e->payload)) name(*d, n);
    if (const auto* b = std::get_if<BatchEntry>(&e->payload))
      if (!b->product.isEmpty() && !all_.follows(temperature::thresholdOf(b->limit()))) newLimit_ = true;
    if (judges(e->payload)) hold(Item{std::move(*e), {}});
  }

  void dataLine(qint64 k, QByteArrayView line, qint64 claimedBy) override {
    const DataRecord d = dataRecordOf(line, k);
    ++records_;
    if (!d.parsed && d.kind != LineKind::Blank) {
      if (firstNotRecords_.size() < 3) firstNotRecords_.push_back(k);
      ++notRecords_;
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

  // A batch entry named a holding temperature the judges do not follow.
  bool newLimit() const { return newLimit_; }
  // Counts the log lines taken in (not a part of the reading: copies count on it too).
  void countInto(qint64* counter) { counter_ = counter; }

  // The reading as it stands; the lines after the last seal count for nothing.
  void snapshot(RecordReading& out) const {
    Reader r = *this;
    r.sink_ = nullptr;
    r.sealed(0, false, {});
    r.reader_.finish(r.all_.eventLog());
    if (withLog_) out.events = r.all_.events();
    else out.events.reset();
    out.records = r.records_;
    out.notRecords = r.notRecords_;
    out.firstNotRecords = r.firstNotRecords_;
    out.all = r.all_.finish(r.records_);
    out.counted = r.counted_.finish(r.records_);
    out.countedBatches = r.countedBatches_;
    out.ranges = r.all_.ranges();
    out.changedWhileRead = r.all_.unknownLimit() || r.counted_.unknownLimit();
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
      if (counts && !inside(named, FileRole::Log, i.entry->line)) {
        counted_.entry(*i.entry);
        if (const auto* b = std::get_if<BatchEntry>(&i.entry->payload)) countedBatches_.push_back(*b);
      }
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

  bool withLog_;
  qint64* counter_ = nullptr;
  RunLogReader reader_;
  HoldStream all_, counted_;
  RecordSink* sink_;
  std::optional<Companion> companion_;
  std::vector<Item> buffer_;
  std::vector<UnvouchedLines> named_;  // by the stretch's markers so far
  bool overflow_ = false;
  bool newLimit_ = false;
  qint64 records_ = 0, notRecords_ = 0;
  std::vector<qint64> firstNotRecords_;
  std::vector<BatchEntry> countedBatches_;
};

void fill(RecordReading& out, const detail::Scan& sc, const ReadingOptions& options, const QString& dataPath) {
  out.verified = detail::outcomeOf(sc, {}, options.dataName, dataPath);
  out.dataBytes = sc.dataBytes;
  out.logBytes = sc.logBytes;
  out.dataDigest = sc.dataDigest.value();
  out.chainTail = QByteArray(reinterpret_cast<const char*>(sc.tail.data()), static_cast<qsizetype>(sc.tail.size()));
}

RecordReading readSources(LineSource& data, LineSource* log, const ReadingOptions& options, const QString& dataPath) {
  const QByteArray none;
  LineSource noLog{QByteArrayView(none)};
  LineSource& logLines = log ? *log : noLog;
  const std::vector<float> limits = holdLimits(logLines);
  Reader reader(limits, log != nullptr, options.sink);
  detail::ScanOptions so = detail::optionsFor(options.ownKey, options.trusted, {}, options.beingWritten);
  so.sink = &reader;
  const detail::Scan sc = detail::scan(data, logLines, so);
  RecordReading out;
  reader.snapshot(out);
  fill(out, sc, options, dataPath);
  return out;
}

}  // namespace

LineReader::LineReader(int fd, qint64 from) : src_(std::make_unique<LineSource>(fd)), end_(from) { src_->seek(from); }
LineReader::~LineReader() = default;

bool LineReader::next(QByteArrayView& line) {
  if (!src_->next(line)) return false;
  if (!line.endsWith('\n')) return false;  // its write may still be under way
  end_ = src_->offset();
  return true;
}

qint64 LineReader::offset() const { return end_; }
bool LineReader::failed() const { return src_->error() != 0; }

qint64 eachLine(int fd, qint64 from, const std::function<void(QByteArrayView)>& line) {
  LineReader r(fd, from);
  QByteArrayView l;
  while (r.next(l)) line(l);
  return r.failed() ? -1 : r.offset();
}

std::vector<float> holdLimitsOf(int logFd) {
  LineSource log(logFd);
  return holdLimits(log);
}

RecordReading readRecord(QByteArrayView data, const std::optional<QByteArrayView>& log, const ReadingOptions& options) {
  LineSource d(data);
  std::optional<LineSource> l;
  if (log) l.emplace(*log);
  return readSources(d, l ? &*l : nullptr, options, options.dataName);
}

RecordReading readRecord(int dataFd, int logFd, const ReadingOptions& options) {
  LineSource d(dataFd);
  d.setLimit(options.dataEnd);
  std::optional<LineSource> l;
  if (logFd >= 0) {
    l.emplace(logFd);
    l->setLimit(options.logEnd);
  }
  return readSources(d, l ? &*l : nullptr, options, options.dataPath.isEmpty() ? options.dataName : options.dataPath);
}

namespace {

struct BytesBefore {
  qint64 at = 0;
  QByteArray bytes;
};
constexpr qint64 kBeforeBytes = 32;

}  // namespace

struct RecordStream::State {
  State(int dataFd, int logFd, const ReadingOptions& options, const std::vector<float>& limits)
      : data(dataFd), log(logFd >= 0 ? LineSource(logFd) : LineSource(QByteArrayView(none))) {
    so = detail::optionsFor(options.ownKey, options.trusted, {}, options.beingWritten);
    so.toTheEnd = true;
    reader = std::make_unique<Reader>(limits, logFd >= 0, options.sink);
    reader->countInto(&linesRead);
    so.sink = reader.get();
    scan.emplace(data, log, so);
    readerMark = std::make_unique<Reader>(*reader);
    scanMark.emplace(*scan);
  }
  const QByteArray none;
  LineSource data, log;
  detail::ScanOptions so;
  std::unique_ptr<Reader> reader, readerMark;  // the reading, and where it stood at the last checkpoint
  std::optional<detail::ResumableScan> scan, scanMark;
  qint64 markedAt = 0;  // the log offset of the checkpoint
  qint64 linesRead = 0;  // log lines taken in by the updates
  // The bytes just before the checkpoint in each file: a file rewritten
  // before it, not appended to, is read again from its start.
  BytesBefore dataBefore, logBefore;
};

namespace {

BytesBefore bytesBefore(int fd, qint64 at) {
  BytesBefore b;
  b.at = at;
  if (fd < 0 || at <= 0) return b;
  const qint64 from = std::max<qint64>(0, at - kBeforeBytes);
  b.bytes.resize(at - from);
  const ssize_t n = ::pread(fd, b.bytes.data(), std::size_t(b.bytes.size()), from);
  b.bytes.resize(n < 0 ? 0 : n);
  return b;
}

}  // namespace

constexpr qint64 kNearTheEnd = 256 * 1024;   // a few minutes of a log
constexpr qint64 kMarkEvery = 64 * 1024 * 1024;

RecordStream::RecordStream(int dataFd, int logFd, ReadingOptions options)
    : dataFd_(dataFd), logFd_(logFd), options_(std::move(options)) {}

RecordStream::~RecordStream() = default;

void RecordStream::start() {
  std::vector<float> limits;
  if (logFd_ >= 0) {
    LineSource look(logFd_);
    limits = holdLimits(look);
  }
  s_ = std::make_unique<State>(dataFd_, logFd_, options_, limits);
  ++fromStart_;
}

const RecordReading& RecordStream::update(qint64 dataEnd, qint64 logEnd) {
  const qint64 before = s_ ? s_->linesRead : 0;
  linesRead_ = 0;
  // A checkpoint is a copy of the reading: taken at the seals near the end,
  // where the next update goes on, and now and then before, so that going
  // back never reads much again.
  struct stat ls {};
  const qint64 logSize = logEnd >= 0 ? logEnd : logFd_ >= 0 && ::fstat(logFd_, &ls) == 0 ? qint64(ls.st_size) : 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // What was read before the checkpoint is still there, unless a file was
    // rewritten rather than appended to: then it is read from its start.
    if (s_ && (bytesBefore(dataFd_, s_->dataBefore.at).bytes != s_->dataBefore.bytes ||
               bytesBefore(logFd_, s_->logBefore.at).bytes != s_->logBefore.bytes)) {
      s_.reset();
      if (options_.sink) options_.sink->restart();
    }
    if (!s_) start();
    State& st = *s_;
    st.so.beingWritten = options_.beingWritten;
    st.data.setLimit(dataEnd);
    st.log.setLimit(logEnd);
    // Back to the checkpoint: what came after it is read again.
    *st.reader = *st.readerMark;
    *st.scan = *st.scanMark;
    if (options_.sink) options_.sink->rewind();
    qint64 marked = st.markedAt;
    st.scan->advance(true, [&](qint64 at) {
      if (at < logSize - kNearTheEnd && at - marked < kMarkEvery) return;
      *st.readerMark = *st.reader;
      *st.scanMark = *st.scan;
      marked = st.markedAt = at;
      st.dataBefore = bytesBefore(dataFd_, st.data.offset());
      st.logBefore = bytesBefore(logFd_, at);
      if (options_.sink) options_.sink->checkpoint();
    });
    linesRead_ += st.linesRead - (attempt == 0 ? before : 0);
    if (st.reader->newLimit() && attempt == 0) {
      // A product of another holding temperature: judged from the first record on.
      s_.reset();
      if (options_.sink) options_.sink->restart();
      continue;
    }
    const detail::Scan sc = st.scan->result();
    st.reader->snapshot(reading_);
    fill(reading_, sc, options_, options_.dataPath.isEmpty() ? options_.dataName : options_.dataPath);
    break;
  }
  return reading_;
}

}  // namespace records
