#include "records/scan.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "records/crypto.h"
#include "records/lineparse.h"

namespace records::detail {

// --- LineSource --------------------------------------------------------------

bool LineSource::fill() {
  if (eof_ || error_) return false;
  if (pos_ > 0) {  // keep only what is not read yet
    std::memmove(buf_.data(), buf_.constData() + pos_, static_cast<size_t>(len_ - pos_));
    start_ += pos_;
    len_ -= pos_;
    pos_ = 0;
  }
  constexpr qint64 kBlock = qint64(1) << 20;
  if (buf_.size() - len_ < kBlock / 2) buf_.resize(std::max<qint64>(len_ + kBlock, 2 * buf_.size()));
  qint64 room = buf_.size() - len_;
  if (limit_ >= 0) room = std::min(room, std::max<qint64>(0, limit_ - (start_ + len_)));
  ssize_t n = 0;
  if (room > 0) {
    do n = ::pread(fd_, buf_.data() + len_, static_cast<size_t>(room), start_ + len_);
    while (n < 0 && errno == EINTR);
  }
  if (n < 0) {
    error_ = errno;
    return false;
  }
  if (n == 0) eof_ = true;
  len_ += n;
  return n > 0;
}

bool LineSource::next(QByteArrayView& line) {
  tooLong_ = false;
  if (memory_) {
    const qint64 size = limit_ >= 0 ? std::min<qint64>(limit_, mem_.size()) : mem_.size();
    if (pos_ >= size) return false;
    const char* b = mem_.data() + pos_;
    const void* lf = std::memchr(b, '\n', static_cast<size_t>(size - pos_));
    const qint64 end = lf ? static_cast<const char*>(lf) - mem_.data() + 1 : size;
    line = mem_.sliced(pos_, end - pos_);
    tooLong_ = line.size() - (lf ? 1 : 0) > kMaxLineBytes;
    pos_ = end;
    return true;
  }
  qint64 searched = pos_;
  for (;;) {
    const void* lf = std::memchr(buf_.constData() + searched, '\n', static_cast<size_t>(len_ - searched));
    if (lf) {
      const qint64 end = static_cast<const char*>(lf) - buf_.constData() + 1;
      line = QByteArrayView(buf_.constData() + pos_, end - pos_);
      // Found whole within the buffer, it is still too long.
      tooLong_ = end - pos_ - 1 > kMaxLineBytes;
      pos_ = end;
      return true;
    }
    if (len_ - pos_ > kMaxLineBytes) return skipLong(line);
    searched = len_ - pos_;  // relative: fill() moves the unread part to the front
    if (!fill()) break;
  }
  if (error_ || pos_ >= len_) return false;
  line = QByteArrayView(buf_.constData() + pos_, len_ - pos_);  // a cut last line
  pos_ = len_;
  return true;
}

// A line longer than any the program writes is not held whole: its first
// kMaxLineBytes + 1 bytes stand for it, and the rest is passed over up to
// its line end, so memory stays bounded whatever a file holds.
bool LineSource::skipLong(QByteArrayView& line) {
  long_ = QByteArray(buf_.constData() + pos_, kMaxLineBytes + 1);
  tooLong_ = true;
  for (;;) {
    const void* lf = std::memchr(buf_.constData() + pos_, '\n', static_cast<size_t>(len_ - pos_));
    if (lf) {
      pos_ = static_cast<const char*>(lf) - buf_.constData() + 1;
      long_ += '\n';
      break;
    }
    pos_ = len_;
    if (!fill()) break;
  }
  line = long_;
  return !error_;
}

void LineSource::forget() {
  if (memory_) return;
  start_ += pos_;
  pos_ = len_ = 0;
  eof_ = false;
}

void LineSource::seek(qint64 offset) {
  if (memory_) {
    pos_ = offset;
    return;
  }
  eof_ = false;  // a file that grows may hold more there now
  // Within what is held: no read again (a scan looks ahead and comes back at every record).
  if (offset >= start_ && offset <= start_ + len_) {
    pos_ = offset - start_;
    return;
  }
  start_ = offset;
  pos_ = len_ = 0;
}

namespace {

enum class LineKind : unsigned char {
  Other, Version, Record, SealedLate, Seal,
  Run, RunEnd, EndedWithoutStop, ChainDamaged  // what tells whose lines a seal covers
};

// The kind word of a line's content, without tokenizing all of it.
std::string_view kindWord(std::string_view s) {
  const size_t a = s.find(' ');
  if (a == std::string_view::npos) return {};
  const size_t b = s.find(' ', a + 1);
  return s.substr(a + 1, (b == std::string_view::npos ? s.size() : b) - a - 1);
}

// "line=N" as the first field after the kind word `kind` (a view into
// content), as the writer puts it in a record entry.
std::optional<qint64> leadingLine(std::string_view content, std::string_view kind) {
  const size_t at = static_cast<size_t>(kind.data() + kind.size() - content.data());
  constexpr std::string_view key = " line=";
  if (content.substr(at, key.size()) != key) return std::nullopt;
  const size_t from = at + key.size();
  const size_t end = content.find(' ', from);
  return intValue(content.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
}

// Where a walk over the log stands: before log line `line`.
struct Cursor {
  qint64 logOffset = 0, dataOffset = 0;
  qint64 line = 1;
  qint64 claimed = 0;  // data lines the log has accounted for
  qint64 chained = 0;  // data lines chained: at most the data file's lines
  Link link{};
  char prev[8]{};      // what the next line's prev must repeat
  bool atSeal = false; // the line is a seal already judged: its claim and head are done
};

// The findings of one stretch between seals. A line's failed check is held
// back until the stretch ends: a later sealed-late entry may name it as the
// line an interrupted write cut.
struct Stretch {
  std::optional<Finding> first;  // the first finding other than a failed check
  qint64 firstLine = 0;          // the log line it was found at
  int firstRank = 0;             // its place among a line's checks
  std::vector<qint64> failedChecks;
  std::vector<qint64> excused;
  static constexpr int kCheckRank = 1;
  void report(int rank, qint64 logLine, FileRole f, qint64 line, QString text) {
    if (!first) {
      first = Finding{f, line, std::move(text)};
      firstLine = logLine;
      firstRank = rank;
    }
  }
  std::optional<Finding> resolve() const {
    std::optional<qint64> check;
    for (qint64 n : failedChecks)
      if (std::find(excused.begin(), excused.end(), n) == excused.end()) {
        check = n;
        break;
      }
    if (first && (!check || firstLine < *check || (firstLine == *check && firstRank < kCheckRank))) return first;
    if (check)
      return Finding{FileRole::Log, *check, QStringLiteral("log line %1 no longer matches its check").arg(*check)};
    return std::nullopt;
  }
};

struct Step {
  bool seal = false;
  bool later = false;  // line 1 is of a later major version
  bool wait = false;   // the data lines it accounts for are not there yet
  bool headMatches = false;
  char token[8]{};
  ScanSeal ss;
};

// What the first walk notes of the stretch it is in: whose lines the seal
// that ends it covers.
struct Marks {
  qint64 logFrom = 1, dataFrom = 1;  // its first content lines
  // Lines named by a sealed-late or chain-damaged entry: an opening of the
  // files sealed them on, not the run that wrote them.
  std::vector<UnvouchedLines> named;
  bool opening = false;          // such an entry, or ended-without-stop: the seal is a later opening's
  qint64 headerLine = 0;         // the last run entry
  QString headerKey;
  bool ended = false;            // a run's end after it (or, without one, in the stretch)
  qint64 firstKindLine = 0;      // its first line, and whether that is a run entry
  bool firstIsRun = false;
};

// The run whose seals are being read.
struct RunState {
  bool open = false;
  qint64 headerLine = 0;
  QString key;
  std::size_t index = 0;  // into Scan::runKeys
};

class Scanner {
 public:
  Scanner(LineSource& data, LineSource& log, const ScanOptions& o) : data_(&data), log_(&log), opt_(&o) {
    for (const PublicKey& k : o.keys) ids_.push_back(k.keyId());
    c_.link = chainStart();
    std::memcpy(c_.prev, kFirstPrev.data(), 8);
    stretchStart_ = lastSeal_ = c_;
  }

  // Reads on from where the scan stands, to the end of the log as the
  // sources hold it now. With `growing`, a last line without its LF is left
  // for a later call: its write may still be under way. After each seal
  // `checkpoint`, when given, is called: the scan stands where it can go on.
  void advance(bool growing, const std::function<void(qint64)>& checkpoint = {}) {
    if (stopped_) return;
    growing_ = growing;
    // What was held from the last advance may have changed on the disk since.
    data_->forget();
    log_->forget();
    position(c_);
    QByteArrayView raw;
    for (;;) {
      Step s;
      const bool atSeal = walk(c_, checks_, st_, true, s, raw, growing);
      if (s.later) {
        sc.laterVersion = Finding{FileRole::Log, 1,
                                  QStringLiteral("Line 1 claims version %1.%2, which this program cannot check; the "
                                                 "claim itself is not verified.")
                                      .arg(sc.version.major)
                                      .arg(sc.version.minor)};
        stopped_ = true;
        return;
      }
      if (!atSeal) return;
      const ScanSeal& ss = s.ss;
      // A seal over records the data file no longer has fails for that
      // reason (records missing), and so does everything after it.
      // The stretch is read again with its lines' checks when they may
      // name a changed line: that names it better than the seal can.
      const bool beyond = ss.seal.dataLines > c_.chained;
      if (beyond) beyondEnd_ = true;
      std::optional<Finding> found = st_.resolve();
      const bool headFails = !s.headMatches && !beyondEnd_;
      const std::optional<ScanSeal> before = sc.last;
      book(ss);
      bool walkedAgain = false;
      if (!failed_ && (found || headFails || beyond)) {
        if (!checks_) {
          // The first walk's own findings stand where the checks find nothing earlier.
          if (std::optional<Finding> located = locate(stretchStart_)) found = located;
          walkedAgain = true;
        }
        if (found) take(found);
        else if (headFails) headFailure(ss, before, stretchStart_);
      }
      sealed(ss);
      st_ = Stretch{};
      if (failed_ && !opt_->toTheEnd) {
        stopped_ = true;
        return;
      }
      if (walkedAgain) {
        // Back to the seal line, where the walk goes on.
        position(c_);
        log_->next(raw);
      }
      std::memcpy(c_.link.data(), ss.seal.head.constData(), 32);
      c_.atSeal = true;
      stretchStart_ = lastSeal_ = c_;
      c_.atSeal = false;
      haveSeal_ = true;
      checks_ = false;
      advance(c_, raw, s);
      c_.logOffset = log_->offset();  // where a later advance goes on
      if (checkpoint) checkpoint(c_.logOffset);
    }
  }

  // The scan of the files as they stand: what follows the last seal judged
  // too. On a copy, so that the scan itself can go on where it stands.
  Scan result() const {
    Scanner copy = *this;
    return copy.conclude();
  }

  Scan sc;

 private:
  Scan conclude() {
    // What a growing read left: the lines it has not taken in yet (a cut
    // last line, entries whose data lines are missing).
    advance(false);
    if (stopped_) return finish(c_, false);
    Step s;
    QByteArrayView raw;
    if (!haveSeal_) {
      if (!failed_) take(st_.resolve());
      return finish(c_, true);
    }
    // No seal covers the last seal's own line and what follows: those
    // lines are checked one by one, and the chain's tail is theirs.
    Cursor t = lastSeal_;
    Stretch tail;
    position(t);
    walk(t, true, tail, false, s, raw, false);
    if (!failed_) take(tail.resolve());
    return finish(t, true);
  }


 private:
  void take(std::optional<Finding> f) {
    if (f && !failed_) {
      sc.changed = std::move(f);
      failed_ = true;
    }
  }
  void sealFails(SealFailure::What what, const ScanSeal& ss, const Cursor& from) {
    if (failed_) return;
    failed_ = true;
    SealFailure f;
    f.what = what;
    f.line = ss.line;
    f.keyId = ss.seal.keyId;
    f.data = {from.chained + 1, ss.coveredAfter};
    f.log = {from.atSeal ? from.line + 1 : 1, ss.line - 1};
    sc.sealFailure = f;
  }

  // A head that fails while every line of its stretch still matches its
  // check: the stretch's first line, the seal before, may be what was
  // changed (its signature then no longer holds); else the seal names the
  // stretch.
  void headFailure(const ScanSeal& ss, const std::optional<ScanSeal>& before, const Cursor& from) {
    if (before && keyIndex(before->seal.keyId) >= 0 && from.atSeal) {
      if (!signatureValid(*before)) return sealFails(SealFailure::What::Signature, *before, {});
      if (before->lineSigned && !lineSignatureValid(*before))
        return sealFails(SealFailure::What::LineSignature, *before, {});
    }
    sealFails(SealFailure::What::Head, ss, from);
  }

  void position(const Cursor& c) {
    log_->seek(c.logOffset);
    data_->seek(c.dataOffset);
  }

  // Walks log lines from c until a seal (true; c stands before the seal
  // line, whose step is in s and whose bytes are in raw) or the end.
  bool walk(Cursor& c, bool checks, Stretch& st, bool bookkeeping, Step& s, QByteArrayView& raw, bool growing) {
    for (;;) {
      c.logOffset = log_->offset();
      if (!log_->next(raw)) {
        if (log_->error()) readFailed(FileRole::Log, log_->error());
        return false;
      }
      if (growing && !raw.endsWith('\n')) {
        log_->seek(c.logOffset);
        return false;
      }
      const bool sealDone = c.atSeal;
      c.atSeal = false;
      s = step(c, raw, checks, sealDone, st, bookkeeping);
      if (s.wait) {
        c.atSeal = sealDone;
        log_->seek(c.logOffset);
        return false;
      }
      if (s.later) return false;
      if (s.seal) return true;
      advance(c, raw, s);
    }
  }

  void advance(Cursor& c, QByteArrayView raw, const Step& s) {
    if (raw.endsWith('\n')) {
      chainExtend(c.link, 'L', raw);
    } else {
      QByteArray whole = raw.toByteArray();  // as it stands once completed
      whole += '\n';
      chainExtend(c.link, 'L', whole);
    }
    std::memcpy(c.prev, s.token, 8);
    ++c.line;
    lastLf_ = raw.endsWith('\n');
  }

  // Whether the data file holds whole lines up to `upTo` beyond those chained.
  bool dataAvailable(const Cursor& c, qint64 upTo) {
    const qint64 at = data_->offset();
    data_->seek(c.dataOffset);
    QByteArrayView d;
    qint64 n = c.chained;
    while (n < upTo && data_->next(d) && d.endsWith('\n')) ++n;
    data_->seek(at);
    return n >= upTo;
  }

  // Chains data lines up to `upTo`; the last one's digest when asked.
  void pull(Cursor& c, qint64 upTo, QByteArray* digest) {
    QByteArrayView d;
    while (c.chained < upTo) {
      if (!data_->next(d)) {
        if (data_->error()) readFailed(FileRole::Data, data_->error());
        return;
      }
      if (data_->tooLong() && !longData_) longData_ = c.chained + 1;
      chainExtend(c.link, 'D', d);
      if (c.chained >= digested_) {
        sc.dataDigest.add(d);
        digested_ = c.chained + 1;
      }
      ++c.chained;
      if (opt_->sink && c.chained > fedData_) opt_->sink->dataLine(fedData_ = c.chained, d, claimLine_);
      c.dataOffset = data_->offset();
      dataLastCut_ = !d.endsWith('\n');
      if (digest && c.chained == upTo) *digest = hex8Of(view(d));
    }
  }

  void readFailed(FileRole f, int err) {
    if (sc.readError) return;
    sc.readError = err;
    sc.readErrorFile = f;
  }

  Step step(Cursor& c, QByteArrayView rawLine, bool checks, bool sealDone, Stretch& st, bool bookkeeping) {
    Step out;
    const qint64 n = c.line;
    std::string_view s = view(rawLine);
    const bool hasLf = !s.empty() && s.back() == '\n';
    if (hasLf) s.remove_suffix(1);
    const LineParts p = splitLine(s);
    bool checkOk = false;
    if (!p.check.empty()) {
      checkOk = !checks || hex8Of(p.body) == QByteArrayView(p.check.data(), 8);
      std::memcpy(out.token, p.check.data(), 8);
    } else {
      std::memcpy(out.token, hex8Of(s).constData(), 8);
    }

    LineKind kind = LineKind::Other;
    Entry e;
    qint64 raw = 0;
    if (log_->tooLong())
      st.report(0, n, FileRole::Log, n,
                QStringLiteral("log line %1 is longer than %2 bytes, which no line of a run log is").arg(n).arg(kMaxLineBytes));
    if (checkOk && !log_->tooLong() && validUtf8(s)) {
      const std::string_view k = kindWord(p.content);
      const LineKind wanted = k == "record"               ? LineKind::Record
                              : k == "seal"               ? LineKind::Seal
                              : k == "sealed-late"        ? LineKind::SealedLate
                              : k == "calvor-log"         ? LineKind::Version
                              : k == "run"                ? LineKind::Run
                              : k == "stop"               ? LineKind::RunEnd
                              : k == "continued-in"       ? LineKind::RunEnd
                              : k == "ended-without-stop" ? LineKind::EndedWithoutStop
                              : k == "chain-damaged"      ? LineKind::ChainDamaged
                                                          : LineKind::Other;
      ParseError err;
      if (wanted == LineKind::RunEnd || wanted == LineKind::EndedWithoutStop) {
        kind = wanted;  // the kind word is all that matters
      } else if (wanted == LineKind::Record && !checks) {
        // Where the seals are proof, a record entry matters only for the
        // data line it accounts for: its first field, read alone.
        if (const std::optional<qint64> line = leadingLine(p.content, k); line && *line >= 1) {
          kind = wanted;
          raw = *line;
        }
      } else if (wanted != LineKind::Other && parseEntry(p.content, n, e, err)) {
        kind = wanted;
        if (kind == LineKind::Record) raw = std::get<RecordEntry>(e.payload).line;
      }
    }
    if (kind == LineKind::SealedLate) {
      const SealedLate& l = std::get<SealedLate>(e.payload);
      raw = l.data.empty() ? 0 : l.data.last;
    }
    if (kind == LineKind::Seal) raw = std::get<Seal>(e.payload).dataLines;
    if (sealDone) raw = 0;  // accounted for when the seal was judged
    // A file that grows: the log was read past the data lines it accounts
    // for, which are still to come. The line waits for them.
    if (growing_ && raw > c.claimed && raw > c.chained && !dataAvailable(c, raw)) {
      out.wait = true;
      return out;
    }
    if (kind == LineKind::SealedLate) {
      const SealedLate& l = std::get<SealedLate>(e.payload);
      if (l.cutLine > 0 && l.cutLine < n) st.excused.push_back(l.cutLine);
      if (bookkeeping) sc.late.push_back({n, l});
    }
    if (bookkeeping && !sealDone) note(n, kind, e);
    if (kind == LineKind::ChainDamaged) {
      // What it names was found added after a run's last seal: a change,
      // whatever seals follow.
      const ChainDamaged& d = std::get<ChainDamaged>(e.payload);
      if (!d.log.empty())
        st.report(0, n, FileRole::Log, d.log.first,
                  QStringLiteral("%1 after the run's last seal (named by the chain-damaged entry on log line %2)")
                      .arg(addedText(d.data, d.log))
                      .arg(n));
    }
    if (opt_->sink && bookkeeping && !sealDone) opt_->sink->logLine(n, rawLine);
    claimLine_ = n;

    if (raw > 0) {
      if (bookkeeping && raw > sc.maxClaim) {
        sc.maxClaim = raw;
        sc.maxClaimLine = n;
      }
      if (kind == LineKind::Record) {
        if (raw <= c.claimed) {
          st.report(0, n, FileRole::Log, n,
                    QStringLiteral("log line %1 names data line %2, which the lines before it had already accounted for")
                        .arg(n)
                        .arg(raw));
        } else {
          const QByteArray want = checks ? std::get<RecordEntry>(e.payload).digest : QByteArray();
          QByteArray got;
          pull(c, raw, !want.isEmpty() ? &got : nullptr);
          if (!got.isEmpty() && got != want)
            st.report(0, n, FileRole::Data, raw,
                      QStringLiteral("data line %1 no longer matches its log entry (log line %2)").arg(raw).arg(n));
          c.claimed = raw;
        }
      } else if (raw < c.claimed) {
        st.report(0, n, FileRole::Log, n,
                  QStringLiteral("log line %1 accounts for fewer data lines than the lines before it").arg(n));
      } else if (raw > c.claimed) {
        pull(c, raw, nullptr);
        c.claimed = raw;
      }
    }
    if (longData_) {
      st.report(0, n, FileRole::Data, longData_,
                QStringLiteral("data line %1 is longer than %2 bytes, which no record is").arg(longData_).arg(kMaxLineBytes));
      longData_ = 0;
    }

    if (!hasLf) {
      if (!checkOk && bookkeeping) sc.cutLine = n;  // an interrupted write, at the very end
    } else if (!checkOk && st.failedChecks.size() < 4096) {
      st.failedChecks.push_back(n);
    }
    if (checkOk) {
      if (p.prev.empty() || std::memcmp(p.prev.data(), c.prev, 8) != 0)
        st.report(2, n, FileRole::Log, n,
                  n == 1 ? QStringLiteral("log line 1 is not the log's first line: a line was removed or inserted before it")
                         : QStringLiteral("log line %1 does not follow log line %2: a line was removed, moved or inserted there")
                               .arg(n)
                               .arg(n - 1));
      if (n == 1 && kind != LineKind::Version)
        st.report(3, n, FileRole::Log, 1, QStringLiteral("log line 1 is not the log's version entry"));
      if (kind == LineKind::Version) {
        if (n == 1) {
          sc.version = std::get<LogStart>(e.payload).version;
          sc.writtenFor = std::get<LogStart>(e.payload).dataFile;
          // A later major version cannot be read past its version entry;
          // with a failed check line 1 is a change, which the rules above found.
          if (sc.version.major > kFormatVersion.major) out.later = true;
        } else {
          st.report(3, n, FileRole::Log, n,
                    QStringLiteral("log line %1 is a second version entry; a log has one, on its first line").arg(n));
        }
      }
    }

    if (kind == LineKind::Seal && !sealDone) {
      out.seal = true;
      ScanSeal& ss = out.ss;
      ss.line = n;
      ss.seal = std::get<Seal>(e.payload);
      ss.coveredAfter = c.chained;
      if (ss.seal.logLines != n - 1 || ss.seal.dataLines != c.claimed)
        st.report(4, n, FileRole::Log, n, QStringLiteral("the seal on log line %1 names lines it does not follow").arg(n));
      if (std::optional<QByteArray> m = sealLineMessage(s)) {
        ss.lineSigned = true;
        ss.lineMessage = std::move(*m);
      } else if (sc.version.major > 1 || (sc.version.major == 1 && sc.version.minor >= 1)) {
        st.report(4, n, FileRole::Log, n,
                  QStringLiteral("the seal on log line %1 carries no signature of its own line, which every seal of a "
                                 "version %2.%3 log carries")
                      .arg(n)
                      .arg(sc.version.major)
                      .arg(sc.version.minor));
      }
      out.headMatches = std::memcmp(c.link.data(), ss.seal.head.constData(), 32) == 0;
    }
    return out;
  }

  // The first walk's note of a line: what the seal after it covers.
  void note(qint64 n, LineKind kind, const Entry& e) {
    Marks& m = marks_;
    if (m.firstKindLine == 0) {
      m.firstKindLine = n;
      m.firstIsRun = kind == LineKind::Run;
    }
    switch (kind) {
      case LineKind::Run: {
        const RunHeader& h = std::get<RunHeader>(e.payload);
        m.headerLine = n;
        m.headerKey = h.keyId;
        m.ended = false;
        sc.runKeys.push_back({n, h.keyId, {}});
        if (!h.keyId.isEmpty()) {
          lastKeyedHeader_ = n;
          lastKeyedKey_ = h.keyId;
          lastKeyedSealed_ = false;
        }
        break;
      }
      case LineKind::RunEnd: m.ended = true; break;
      case LineKind::EndedWithoutStop:
        m.ended = true;
        m.opening = true;  // written by the next start, not by the run
        break;
      case LineKind::SealedLate: {
        const SealedLate& l = std::get<SealedLate>(e.payload);
        // A line an interrupted write cut, completed by its own run's next
        // record, is that run's; anything else sealed late is an opening's.
        const bool completion = l.log.empty() && l.data.first == l.data.last && !l.data.empty();
        if (!completion) m.opening = true;
        if (!l.data.empty()) m.named.push_back({FileRole::Data, l.data, Unvouched::SealedLate, n});
        if (!l.log.empty()) m.named.push_back({FileRole::Log, l.log, Unvouched::SealedLate, n});
        break;
      }
      case LineKind::ChainDamaged: {
        const ChainDamaged& d = std::get<ChainDamaged>(e.payload);
        m.opening = true;
        if (!d.data.empty()) m.named.push_back({FileRole::Data, d.data, Unvouched::AddedAfterRun, n});
        if (!d.log.empty()) m.named.push_back({FileRole::Log, d.log, Unvouched::AddedAfterRun, n});
        if (!d.log.empty() && sc.addedLog.empty()) {
          sc.addedData = d.data;
          sc.addedLog = d.log;
        }
        break;
      }
      default: break;
    }
  }

  static QString rangeText(const char* what, const LineRange& r) {
    return r.first == r.last ? QStringLiteral("%1 line %2").arg(QLatin1String(what)).arg(r.first)
                             : QStringLiteral("%1 lines %2–%3").arg(QLatin1String(what)).arg(r.first).arg(r.last);
  }
  // "log line 16 was added", "data line 9 and log lines 16–17 were added"
  static QString addedText(const LineRange& data, const LineRange& log) {
    QStringList parts;
    if (!data.empty()) parts << rangeText("data", data);
    if (!log.empty()) parts << rangeText("log", log);
    const bool one = parts.size() == 1 && (data.empty() ? log.first == log.last : data.first == data.last);
    return parts.join(QStringLiteral(" and ")) + (one ? QStringLiteral(" was added") : QStringLiteral(" were added"));
  }

  void unvouched(FileRole f, LineRange r, Unvouched why, qint64 entry) {
    if (r.empty()) return;
    if (!sc.unvouched.empty()) {
      UnvouchedLines& last = sc.unvouched.back();
      if (last.file == f && last.why == why && last.entryLine == entry && last.lines.last + 1 >= r.first) {
        last.lines.last = std::max(last.lines.last, r.last);
        return;
      }
    }
    sc.unvouched.push_back({f, r, why, entry});
  }

  // A seal ends the stretch that began at `from`: which of its lines count,
  // whose key vouches for them, and whether the key is its run's.
  void sealed(const ScanSeal& ss) {
    Marks m = std::exchange(marks_, {});
    marks_.logFrom = ss.line + 1;
    marks_.dataFrom = ss.coveredAfter + 1;
    const LineRange data{m.dataFrom, ss.coveredAfter}, log{m.logFrom, ss.line - 1};
    bool counts = false;
    if (keyIndex(ss.seal.keyId) < 0) {
      unvouched(FileRole::Data, data, Unvouched::UntrustedKey, ss.line);
      unvouched(FileRole::Log, log, Unvouched::UntrustedKey, ss.line);
    } else {
      // What the marks do not name counts: exactly what a later opening sealed on is named.
      qint64 counted = (data.empty() ? 0 : data.last - data.first + 1) + (log.empty() ? 0 : log.last - log.first + 1);
      for (const UnvouchedLines& u : m.named) {
        unvouched(u.file, u.lines, u.why, u.entryLine);
        counted -= u.lines.last - u.lines.first + 1;
      }
      if (counted > kMaxStretchLines) {
        unvouched(FileRole::Data, data, Unvouched::LongStretch, ss.line);
        unvouched(FileRole::Log, log, Unvouched::LongStretch, ss.line);
      } else {
        cover(ss.seal.keyId, data, log, m.named);
        counts = true;
      }
    }
    if (opt_->sink) opt_->sink->sealed(ss.line, counts, m.named);
    // The run's own seals carry the key its entry names.
    if (m.headerLine) {
      run_ = {true, m.headerLine, m.headerKey, sc.runKeys.size() - 1};
    }
    if (run_.open && !m.opening) {
      QStringList& by = sc.runKeys[run_.index].sealedBy;
      if (!by.contains(ss.seal.keyId)) by << ss.seal.keyId;
      // An unknown key is Verify's to name; an edited seal is a change its own checks find.
      if (keyIndex(ss.seal.keyId) >= 0 && ss.seal.keyId != run_.key && !failed_)
        take(Finding{FileRole::Log, run_.headerLine,
                     run_.key.isEmpty()
                         ? QStringLiteral("log line %1, a run entry, names no key, but the run's seal on log line %2 is of "
                                          "key %3")
                               .arg(run_.headerLine)
                               .arg(ss.line)
                               .arg(ss.seal.keyId)
                         : QStringLiteral("log line %1, a run entry, names key %2, but the run's seal on log line %3 is of "
                                          "key %4")
                               .arg(run_.headerLine)
                               .arg(run_.key)
                               .arg(ss.line)
                               .arg(ss.seal.keyId)});
    }
    if (m.ended) run_.open = false;
    if (lastKeyedHeader_ && lastKeyedHeader_ < ss.line) lastKeyedSealed_ = true;
    sc.endedAtLastSeal = !run_.open && !sc.runKeys.empty();
  }

  // Merges the counted lines of a stretch into the covers of its key.
  void cover(const QString& key, LineRange data, LineRange log, const std::vector<UnvouchedLines>& named) {
    for (const UnvouchedLines& u : named) {
      LineRange& r = u.file == FileRole::Data ? data : log;
      if (!r.empty() && u.lines.first <= r.first && u.lines.last >= r.first) r.first = u.lines.last + 1;
    }
    if (data.empty()) data = {};
    if (log.empty()) log = {};
    if (data.empty() && log.empty()) return;
    const bool continues = !sc.keyCover.empty() && sc.keyCover.back().keyId == key && named.empty();
    if (!continues) {
      sc.keyCover.push_back({key, data, log});
      return;
    }
    KeyCover& k = sc.keyCover.back();
    if (!data.empty()) k.data = k.data.empty() ? data : LineRange{k.data.first, data.last};
    if (!log.empty()) k.log = k.log.empty() ? log : LineRange{k.log.first, log.last};
  }

  int keyIndex(const QString& id) const {
    const auto it = std::find(ids_.begin(), ids_.end(), id);
    return it == ids_.end() ? -1 : static_cast<int>(it - ids_.begin());
  }

  void book(const ScanSeal& ss) {
    if (!sc.keyIds.contains(ss.seal.keyId)) sc.keyIds << ss.seal.keyId;
    if (keyIndex(ss.seal.keyId) < 0) {
      if (!sc.untrusted.contains(ss.seal.keyId)) sc.untrusted << ss.seal.keyId;
      if (!sc.untrustedFirstLine) sc.untrustedFirstLine = ss.line;
      ++sc.untrustedSeals;
    } else {
      lastOfKey_[ss.seal.keyId] = ss;
    }
    if (opt_->printedId && !sc.idFound && ss.seal.head.startsWith(*opt_->printedId)) {
      sc.idFound = true;
      sc.idSealLine = ss.line;
      sc.idDataLines = ss.coveredAfter;
      sc.idLogLines = ss.line - 1;
    }
    sc.last = ss;
  }

  bool signatureValid(const ScanSeal& s) const {
    const int k = keyIndex(s.seal.keyId);
    Link head;
    std::memcpy(head.data(), s.seal.head.constData(), 32);
    const QByteArray m = sealMessage(head, s.seal.dataLines, s.seal.logLines);
    return k >= 0 && crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(s.seal.signature.constData()),
                                                 reinterpret_cast<const unsigned char*>(m.constData()),
                                                 static_cast<unsigned long long>(m.size()),
                                                 opt_->keys[static_cast<std::size_t>(k)].bytes.data()) == 0;
  }
  bool lineSignatureValid(const ScanSeal& s) const {
    const int k = keyIndex(s.seal.keyId);
    return k >= 0 && crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(s.seal.lineSignature.constData()),
                                                 reinterpret_cast<const unsigned char*>(s.lineMessage.constData()),
                                                 static_cast<unsigned long long>(s.lineMessage.size()),
                                                 opt_->keys[static_cast<std::size_t>(k)].bytes.data()) == 0;
  }

  // The first finding of the stretch that starts at `from`, every line's
  // check computed.
  std::optional<Finding> locate(Cursor from) {
    Stretch st;
    Step s;
    QByteArrayView raw;
    position(from);
    walk(from, true, st, false, s, raw, false);
    return st.resolve();
  }

  // While the heads hold, each later head stands for all before it: the
  // last seal of each key and the last seal's own line are enough. When
  // one of them fails, the seals are read again in order for the first
  // that does not hold.
  void checkSignatures() {
    bool holds = true;
    for (const auto& [id, s] : lastOfKey_) holds = holds && signatureValid(s);
    if (sc.last && sc.last->lineSigned && keyIndex(sc.last->seal.keyId) >= 0)
      holds = holds && lineSignatureValid(*sc.last);
    if (holds) return;
    Cursor from;
    from.link = chainStart();
    std::memcpy(from.prev, kFirstPrev.data(), 8);
    log_->seek(0);
    data_->seek(0);
    QByteArrayView raw;
    for (qint64 n = 1;; ++n) {
      const qint64 at = log_->offset();
      if (!log_->next(raw)) return;
      std::string_view s = view(raw);
      if (s.empty() || s.back() != '\n') return;
      s.remove_suffix(1);
      const LineParts p = splitLine(s);
      if (kindWord(p.content) != "seal") continue;
      Entry e;
      ParseError err;
      if (!parseEntry(p.content, n, e, err)) continue;
      ScanSeal ss;
      ss.line = n;
      ss.seal = std::get<Seal>(e.payload);
      ss.coveredAfter = ss.seal.dataLines;
      if (std::optional<QByteArray> m = sealLineMessage(s)) {
        ss.lineSigned = true;
        ss.lineMessage = std::move(*m);
      }
      const bool known = keyIndex(ss.seal.keyId) >= 0;
      const bool sigBad = known && !signatureValid(ss);
      if (sigBad || (known && ss.lineSigned && !lineSignatureValid(ss))) {
        const qint64 logAt = log_->offset();
        const qint64 dataAt = data_->offset();
        std::optional<Finding> found = locate(from);
        if (found) take(found);
        else sealFails(sigBad ? SealFailure::What::Signature : SealFailure::What::LineSignature, ss, from);
        log_->seek(logAt);
        data_->seek(dataAt);
        return;
      }
      // The next stretch starts at this seal.
      QByteArrayView d;
      while (from.chained < ss.seal.dataLines && data_->next(d)) ++from.chained;
      from.claimed = ss.seal.dataLines;
      from.dataOffset = data_->offset();
      from.logOffset = at;
      from.line = n;
      from.atSeal = true;
      std::memcpy(from.link.data(), ss.seal.head.constData(), 32);
      std::memcpy(from.prev, p.prev.empty() ? kFirstPrev.data() : p.prev.data(), 8);
    }
  }

  // The scan's results from the cursor at the end; `whole`: the log was
  // read to its end (not stopped at a failure or a later version).
  Scan finish(const Cursor& end, bool whole) {
    if (whole && !failed_ && !sc.readError) checkSignatures();
    sc.covered = end.chained;
    sc.chainedDataBytes = end.dataOffset;
    sc.tail = end.link;
    sc.lastToken = QByteArray(end.prev, 8);
    // The rest is only counted.
    QByteArrayView l;
    qint64 lines = end.chained;
    bool cut = dataLastCut_ && end.chained > 0;
    data_->seek(end.dataOffset);
    while (data_->next(l)) {
      if (lines >= digested_) {
        sc.dataDigest.add(l);
        digested_ = lines + 1;
      }
      ++lines;
      cut = !l.endsWith('\n');
      if (opt_->sink && lines > fedData_) opt_->sink->dataLine(fedData_ = lines, l, 0);
      if (data_->tooLong())
        take(Finding{FileRole::Data, lines,
                     QStringLiteral("data line %1 is longer than %2 bytes, which no record is").arg(lines).arg(kMaxLineBytes)});
    }
    if (data_->error()) readFailed(FileRole::Data, data_->error());
    sc.records = lines;
    sc.dataLastCut = cut;
    qint64 entries = end.line - 1;
    bool lf = lastLf_;
    log_->seek(end.logOffset);
    while (log_->next(l)) {
      ++entries;
      lf = l.endsWith('\n');
    }
    if (log_->error()) readFailed(FileRole::Log, log_->error());
    sc.entries = entries;
    sc.logEndsInLf = lf;
    sc.dataBytes = data_->offset();
    sc.logBytes = log_->offset();
    if (whole && !sc.readError) tail();
    return std::move(sc);
  }

  // What follows the last seal: lines that count for nothing, or, after
  // the seal of a run's end, lines no run adds.
  void tail() {
    sc.runOpenAtEnd = marks_.headerLine ? !marks_.ended : run_.open && !marks_.ended;
    const bool cutAtEnd = sc.cutLine != 0 && sc.cutLine == sc.entries;  // one interrupted append
    const LineRange data = sc.last ? LineRange{sc.last->coveredAfter + 1, sc.records} : LineRange{1, sc.records};
    const LineRange log = sc.last ? LineRange{sc.last->line + 1, sc.entries} : LineRange{1, sc.entries};
    // A log of an older version wrote a run entry and its seal apart: a
    // power cut between the two left the entry alone, not removed seals.
    const bool older = sc.version.major == 1 && sc.version.minor < 3;
    const bool headerFirst = marks_.firstIsRun && marks_.firstKindLine == log.first;
    if (opt_->beingWritten) {
      sc.beingWritten = true;
      unvouched(FileRole::Data, data, Unvouched::NotYetSealed, 0);
      unvouched(FileRole::Log, log, Unvouched::NotYetSealed, 0);
      return;
    }
    if (sc.last && sc.endedAtLastSeal && !log.empty() && !cutAtEnd && !(older && headerFirst)) {
      sc.addedData = data.empty() ? LineRange{} : data;
      sc.addedLog = log;
      sc.addedInTail = true;
      take(Finding{FileRole::Log, log.first,
                   QStringLiteral("%1 after the run's last seal (log line %2)")
                       .arg(addedText(sc.addedData, log))
                       .arg(sc.last->line)});
      unvouched(FileRole::Data, data, Unvouched::AddedAfterRun, sc.last->line);
      unvouched(FileRole::Log, log, Unvouched::AddedAfterRun, sc.last->line);
      return;
    }
    if (lastKeyedHeader_ && !lastKeyedSealed_ && !cutAtEnd && !(older && headerFirst && lastKeyedHeader_ == log.first))
      take(Finding{FileRole::Log, lastKeyedHeader_,
                   QStringLiteral("the seals of this run were removed: its run entry (log line %1) names key %2, but no "
                                  "seal follows it")
                       .arg(lastKeyedHeader_)
                       .arg(lastKeyedKey_)});
    if (!sc.last) return;  // no seals: nothing counts
    unvouched(FileRole::Data, data, Unvouched::NotSealed, sc.last->line);
    unvouched(FileRole::Log, log, Unvouched::NotSealed, sc.last->line);
  }

  LineSource* data_;
  LineSource* log_;
  const ScanOptions* opt_;
  Cursor c_;                 // where the walk stands
  bool checks_ = true;       // until the first seal: nothing else covers those lines
  Cursor stretchStart_, lastSeal_;
  bool haveSeal_ = false;
  Stretch st_;               // the findings of the stretch under way
  bool stopped_ = false;     // a later version, or a failure where the scan stops
  Marks marks_;
  RunState run_;
  qint64 lastKeyedHeader_ = 0;
  QString lastKeyedKey_;
  bool lastKeyedSealed_ = false;
  qint64 longData_ = 0;  // a data line too long to be one, found by pull()
  qint64 claimLine_ = 0;  // the log line whose claim pull() serves
  qint64 fedData_ = 0;    // data lines the sink was told of
  qint64 digested_ = 0;   // data lines in the digest
  bool growing_ = false;  // advancing over files that grow
  std::vector<QString> ids_;
  std::map<QString, ScanSeal> lastOfKey_;
  bool failed_ = false;
  bool beyondEnd_ = false;
  bool dataLastCut_ = false;
  bool lastLf_ = true;
};

}  // namespace

struct ResumableScan::Impl {
  Scanner s;
};

ResumableScan::ResumableScan(LineSource& data, LineSource& log, const ScanOptions& options)
    : s_(std::make_unique<Impl>(Impl{Scanner(data, log, options)})) {
  cryptoReady();
}
ResumableScan::~ResumableScan() = default;
ResumableScan::ResumableScan(const ResumableScan& other) : s_(std::make_unique<Impl>(*other.s_)) {}
ResumableScan& ResumableScan::operator=(const ResumableScan& other) {
  if (this != &other) *s_ = *other.s_;
  return *this;
}
void ResumableScan::advance(bool growing, const std::function<void(qint64)>& checkpoint) {
  s_->s.advance(growing, checkpoint);
}
Scan ResumableScan::result() const { return s_->s.result(); }

Scan scan(LineSource& data, LineSource& log, const ScanOptions& options) {
  cryptoReady();
  ScanOptions o = options;
  if (o.sink) o.toTheEnd = true;
  Scanner s(data, log, o);
  s.advance(false);
  return s.result();
}

}  // namespace records::detail
