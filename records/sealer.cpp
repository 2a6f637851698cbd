#include <QLatin1String>
#include <algorithm>
#include <cstring>

#include "records/lineparse.h"
#include "records/seal.h"
#include "records/scan.h"

namespace records {

namespace {

// Why lines were found unsealed, from what the files hold: the case found,
// not the act that seals them on.
QString lateReason(const detail::Scan& sc, qint64 logLines) {
  if (logLines == 0) return QStringLiteral("the data file had no log");
  if (sc.runOpenAtEnd) return QStringLiteral("the run ended without a stop");
  if (sc.cutLine != 0 && sc.cutLine == sc.entries) return QStringLiteral("an append after the run was interrupted");
  return QStringLiteral("the data file grew after the run's last seal");
}

// The log's batch entries as the scan reads them, and which of them count:
// a stretch's entries wait for the seal that ends it. Only batch lines are
// parsed.
class BatchCounter : public detail::ScanSink {
 public:
  void logLine(qint64 n, QByteArrayView line) override {
    std::string_view s = detail::view(line);
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    const detail::LineParts p = detail::splitLine(s);
    const size_t kind = p.content.find(' ');
    if (kind == std::string_view::npos || p.content.substr(kind, 7) != " batch ") return;
    Entry e;
    detail::ParseError err;
    if (!detail::parseEntry(p.content, n, e, err)) return;
    if (const auto* b = std::get_if<BatchEntry>(&e.payload)) {
      all.push_back(*b);
      waiting_.emplace_back(n, *b);
    }
  }
  void dataLine(qint64, QByteArrayView, qint64) override {}
  void sealed(qint64, bool counts, const std::vector<UnvouchedLines>& named) override {
    for (auto& [n, b] : waiting_) {
      const bool isNamed = std::any_of(named.begin(), named.end(), [n = n](const UnvouchedLines& u) {
        return u.file == FileRole::Log && n >= u.lines.first && n <= u.lines.last;
      });
      if (counts && !isNamed) counted.push_back(std::move(b));
    }
    waiting_.clear();
  }
  std::vector<BatchEntry> all, counted;

 private:
  std::vector<std::pair<qint64, BatchEntry>> waiting_;
};

}  // namespace

SealerStart Sealer::open(const QByteArray& data, const QByteArray& log, const SealerOptions& options) {
  detail::LineSource dataLines(data), logLines(log);
  return open(dataLines, logLines, options);
}

SealerStart Sealer::open(int dataFd, int logFd, qint64 dataEnd, qint64 logEnd, const SealerOptions& options) {
  detail::LineSource dataLines(dataFd), logLines(logFd);
  dataLines.setLimit(dataEnd);
  logLines.setLimit(logEnd);
  return open(dataLines, logLines, options);
}

SealerStart Sealer::open(detail::LineSource& dataLines, detail::LineSource& logLines, const SealerOptions& options) {
  SealerStart out;
  detail::ScanOptions so;
  so.keys = options.trusted;
  if (options.key) so.keys.push_back(options.key->publicKey());
  so.toTheEnd = true;
  BatchCounter batches;
  so.sink = &batches;
  const detail::Scan sc = detail::scan(dataLines, logLines, so);
  out.existing = detail::judge(sc, {});
  out.batches = std::move(batches.all);
  out.countedBatches = std::move(batches.counted);
  if (sc.laterVersion) {
    out.error = QStringLiteral("The log cannot be continued: %1.").arg(sc.laterVersion->sentence);
    return out;
  }

  Sealer s;
  s.key_ = options.key;
  const qint64 L = sc.entries;
  s.logLines_ = L;
  s.link_ = L ? sc.tail : chainStart();
  s.lastToken_ = sc.lastToken;
  s.covered_ = sc.covered;
  s.dataLines_ = sc.records;
  // The data lines no log entry accounted for yet: chained when one does.
  dataLines.seek(sc.chainedDataBytes);
  for (QByteArrayView line; dataLines.next(line);) s.pending_.push_back(line.toByteArray());
  if (sc.dataLastCut && sc.covered < s.dataLines_) {
    // The next record completes this line; it cannot be proved before.
    s.fragment_ = s.pending_.back();
    s.pending_.pop_back();
    s.fragmentFromBefore_ = true;
    --s.dataLines_;
  }
  if (sc.last) {
    s.lastHead_ = sc.last->seal.head;
    s.sealedLog_ = sc.last->line - 1;
  }
  s.lastSealMs_ = s.earliestSince_ = options.now.utcMs;

  QByteArray bytes;
  if (L > 0 && !sc.logEndsInLf) bytes += '\n';
  if (L == 0) bytes += s.append(LogStart{kFormatVersion, options.dataFileName}, options.now);
  // Lines added after a run's last seal are named, never sealed on: the
  // seal that follows covers this opening's own lines only.
  const bool added = sc.addedInTail && out.existing.outcome == Outcome::Changed;
  if (added)
    bytes += s.append(ChainDamaged{out.existing.sentence, sc.addedData, sc.addedLog}, options.now);
  else if (out.existing.outcome == Outcome::Changed || out.existing.outcome == Outcome::MissingAtEnd)
    bytes += s.append(ChainDamaged{out.existing.sentence, {}, {}}, options.now);
  if (s.key_) {
    const qint64 sealedData = added ? std::max(sc.addedData.last, sc.last ? sc.last->coveredAfter : 0)
                                    : sc.last ? sc.last->coveredAfter : 0;
    const qint64 sealedLog = added ? sc.addedLog.last : sc.last ? sc.last->line : 0;
    SealedLate late;
    if (s.dataLines_ > sealedData) late.data = {sealedData + 1, s.dataLines_};
    if (L > sealedLog) late.log = {sealedLog + 1, L};
    late.cutLine = sc.cutLine;
    late.reason = options.reason.isEmpty() ? lateReason(sc, L) : options.reason;
    if (!late.data.empty() || !late.log.empty()) bytes += s.append(late, options.now);
    bytes += s.seal(options.now);
  }
  out.bytes = bytes;
  out.sealer = std::move(s);
  return out;
}

void Sealer::chainData(qint64 upTo) {
  while (covered_ < upTo && !pending_.empty()) {
    chainExtend(link_, 'D', pending_.front());
    pending_.pop_front();
    ++covered_;
  }
}

// The order is fixed: data lines the entry speaks of are chained first, then the entry itself. Its
// token is kept because the next line is formatted with it.
QByteArray Sealer::append(const Payload& payload, const Stamp& now) {
  if (const auto* l = std::get_if<SealedLate>(&payload); l && !l->data.empty()) chainData(l->data.last);
  if (const auto* r = std::get_if<RecordEntry>(&payload)) chainData(r->line);
  if (const auto* s = std::get_if<Seal>(&payload)) chainData(s->dataLines);
  const QByteArray line =
      formatLine(now, payload, std::string_view(lastToken_.constData(), static_cast<size_t>(lastToken_.size())));
  chainExtend(link_, 'L', line);
  lastToken_ = linkTokenOf(line);
  ++logLines_;
  unsealed_ = true;
  return line;
}

QByteArray Sealer::entry(Payload payload, const Stamp& now) {
  if (std::holds_alternative<RecordEntry>(payload) || std::holds_alternative<Seal>(payload) ||
      std::holds_alternative<SealedLate>(payload) || std::holds_alternative<LogStart>(payload))
    return {};
  if (auto* h = std::get_if<RunHeader>(&payload)) {
    h->dataLines = dataLines_;
    h->keyId = keyId();
  }
  noteTime(now);
  // A run entry comes with its seal in one write, so a run entry that no
  // seal follows is one whose seals were removed; and what a person enters
  // (batch details, an acknowledgement) is sealed before it is shown as
  // saved, so a crash cannot leave it unvouched.
  const auto* alarm = std::get_if<AlarmEntry>(&payload);
  const bool atOnce = std::holds_alternative<RunHeader>(payload) || std::holds_alternative<BatchEntry>(payload) ||
                      (alarm && alarm->change == AlarmChange::Acknowledged);
  QByteArray out = append(payload, now);
  if (atOnce || sealDue(now)) out += seal(now);
  return out;
}

// Takes bytes in pieces of any size and keeps an unfinished rest in fragment_. When one call
// completes several lines, the companion names and digests the last one, and append() chains all
// those before it as well.
QByteArray Sealer::record(QByteArrayView line, RecordEntry companion, const Stamp& now) {
  fragment_ += line;
  QByteArray last;
  bool completesOld = false;
  for (qsizetype lf; (lf = fragment_.indexOf('\n')) >= 0;) {
    last = fragment_.left(lf + 1);
    fragment_.remove(0, lf + 1);
    pending_.push_back(last);
    ++dataLines_;
    completesOld = completesOld || fragmentFromBefore_;
    fragmentFromBefore_ = false;
  }
  if (last.isEmpty()) return {};  // no line end yet: nothing to account for
  noteTime(now);
  companion.line = dataLines_;
  companion.digest = detail::hex8Of(detail::view(last));
  QByteArray out = append(companion, now);
  // The late entry follows the record's own, and its range is that one line, whose beginning was
  // written before this sealer was opened.
  if (completesOld && key_)
    out += append(SealedLate{{dataLines_, dataLines_}, {}, 0, QStringLiteral("completes a line an interrupted write had cut")},
                  now);
  if (key_ && (companion.sampleTime >= 60 || sealDue(now))) out += seal(now);
  return out;
}

QByteArray Sealer::tick(const Stamp& now) {
  noteTime(now);
  return sealDue(now) ? seal(now) : QByteArray();
}

QByteArray Sealer::stop(const Stamp& now, RunStopped entry) {
  QByteArray out = append(entry, now);
  return out + seal(now);
}

QByteArray Sealer::seal(const Stamp& now) {
  if (!key_ || !unsealed_) return {};
  chainData(dataLines_);
  Seal s;
  s.dataLines = covered_;
  s.logLines = logLines_;
  s.keyId = key_->keyId();
  s.head = QByteArray(reinterpret_cast<const char*>(link_.data()), static_cast<qsizetype>(link_.size()));
  s.signature = key_->sign(sealMessage(link_, covered_, logLines_));
  // The line's own signature leaves its signatures' values out, so the
  // line is first laid out with a stand-in of the same form.
  s.lineSignature = QByteArray(64, '\0');
  const QByteArray draft = formatLine(now, s, std::string_view(lastToken_.constData(), static_cast<size_t>(lastToken_.size())));
  s.lineSignature = key_->sign(*sealLineMessage(detail::view(QByteArrayView(draft).chopped(1))));
  QByteArray out = append(s, now);
  sealedLog_ = s.logLines;
  unsealed_ = false;
  lastSealMs_ = now.utcMs;
  earliestSince_ = now.utcMs;
  lastHead_ = s.head;
  return out;
}

bool Sealer::sealDue(const Stamp& now) const {
  if (!key_ || !unsealed_) return false;
  // With the last seal at 100000 ms and a later stamp of 95000, the seal is due at 155000 instead
  // of 160000.
  return now.utcMs - std::min(lastSealMs_, earliestSince_) >= 60000;
}

void Sealer::noteTime(const Stamp& now) {
  // A time before the last seal (a record stamped with its own tick after a
  // seal, or a clock set back) starts the minute from there: the seal comes
  // no later, and no earlier stamp brings one on by itself.
  earliestSince_ = std::min(earliestSince_, now.utcMs);
}

QString Sealer::fileId() const { return lastHead_.isEmpty() ? QString() : fileIdOf(lastHead_); }

}  // namespace records
