#include "records/scan.h"

#include <sodium.h>

#include <QSet>
#include <algorithm>
#include <cstring>
#include <set>

#include "records/crypto.h"
#include "records/lineparse.h"
#include "records/parallel.h"

namespace records::detail {

namespace {

constexpr std::size_t kLinesPerChunk = 4096;

struct Segment {
  qint64 from = 1;   // first log line
  qint64 to = 1;     // one past the last log line: a seal line, or the end
  qint64 covered = 0;
  bool startsAtSeal = false;
  Link start{};
  int seal = -1;     // the seal the segment ends at, -1 for the tail
};

// The passes of one scan. Lines' own checks only say where a change is;
// the seals say whether there is one. So the checks are first left out:
// when every seal holds, they are needed only after the last seal, and only
// a file that fails is read again with all of them.
class Scanner {
 public:
  Scanner(const QByteArray& data, const QByteArray& log, const std::vector<PublicKey>& keys)
      : data_(data), log_(log), keys_(keys) {
    sc.data = indexLines(data);
    sc.log = indexLines(log);
    L_ = sc.log.count();
    D_ = sc.data.count();
    sc.logEndsInLf = !sc.log.lastCut;
    big_ = data.size() + log.size() >= (1 << 20);
  }

  Scan run() {
    pass(false);
    const bool sealsHold = std::all_of(sc.seals.begin(), sc.seals.end(), [](const ScanSeal& s) {
      return s.headMatches && s.signature != ScanSeal::Signature::Invalid;
    });
    if (sc.seals.empty() || !sealsHold || sc.changed) {
      pass(true);
    } else {
      // Still unproved: the last seal's own line, which no later seal
      // covers, and everything after it.
      const ScanSeal last = sc.seals.back();
      examine(last.line, L_, true);
      if (!sc.seals.empty() && sc.seals.back().line == last.line) {
        sc.seals.back().headMatches = last.headMatches;
        sc.seals.back().signature = last.signature;
      }
      order();
      hashSegments(true);
    }
    sc.lastToken = L_ ? QByteArray(sc.lines.back().token, 8) : QByteArray(kFirstPrev.data(), 8);
    return std::move(sc);
  }

  Scan sc;

 private:
  void pass(bool checks) {
    sc.lines.assign(static_cast<std::size_t>(L_), LineInfo{});
    sc.seals.clear();
    sc.late.clear();
    examine(1, L_, checks);
    order();
    hashSegments(false);
    checkSignatures(checks);
  }

  // Reads log line n: its link, and what an entry of interest says; with
  // checks, whether the line and the record it names still match.
  void examineLine(qint64 n, bool checks, std::vector<ScanSeal>& seals, std::vector<ScanLate>& late) {
    LineInfo& li = sc.lines[static_cast<std::size_t>(n - 1)];
    li = LineInfo{};
    std::string_view s = view(sc.log.line(log_, n));
    li.hasLf = !s.empty() && s.back() == '\n';
    if (li.hasLf) s.remove_suffix(1);
    const LineParts p = splitLine(s);
    if (!p.check.empty()) {
      li.checkOk = !checks || hex8Of(p.body) == QByteArrayView(p.check.data(), 8);
      std::memcpy(li.token, p.check.data(), 8);
    } else {
      std::memcpy(li.token, hex8Of(s).constData(), 8);
    }
    if (!p.prev.empty()) {
      li.hasPrev = true;
      std::memcpy(li.prev, p.prev.data(), 8);
    }
    if (!li.checkOk || static_cast<qsizetype>(s.size()) > kMaxLineBytes || !validUtf8(s)) return;
    Entry e;
    ParseError err;
    if (!parseEntry(p.content, n, e, err)) return;
    li.entry = true;
    if (const auto* v = std::get_if<LogStart>(&e.payload)) {
      li.kind = LineKind::Version;
      li.version = v->version;
    } else if (const auto* r = std::get_if<RecordEntry>(&e.payload)) {
      li.kind = LineKind::Record;
      li.rawClaim = r->line;
      if (checks && !r->digest.isEmpty() && r->line <= D_)
        li.digestOk = hex8Of(view(sc.data.line(data_, r->line))) == r->digest;
    } else if (const auto* l = std::get_if<SealedLate>(&e.payload)) {
      li.kind = LineKind::SealedLate;
      li.rawClaim = l->data.empty() ? 0 : l->data.last;
      late.push_back({n, *l});
    } else if (const auto* sl = std::get_if<Seal>(&e.payload)) {
      li.kind = LineKind::Seal;
      li.rawClaim = sl->dataLines;
      ScanSeal ss;
      ss.line = n;
      ss.seal = *sl;
      seals.push_back(ss);
    }
  }

  // Lines first..last in parallel; their seals and sealed-late entries
  // replace those already known from these lines.
  void examine(qint64 first, qint64 last, bool checks) {
    const std::size_t n = static_cast<std::size_t>(std::max<qint64>(last - first + 1, 0));
    const std::size_t chunks = chunkCount(n, kLinesPerChunk);
    std::vector<std::vector<ScanSeal>> seals(chunks);
    std::vector<std::vector<ScanLate>> late(chunks);
    parallelChunks(n, kLinesPerChunk, [&](std::size_t b, std::size_t e, std::size_t c) {
      for (std::size_t i = b; i < e; ++i) examineLine(first + static_cast<qint64>(i), checks, seals[c], late[c]);
    });
    std::erase_if(sc.seals, [&](const ScanSeal& s) { return s.line >= first; });
    std::erase_if(sc.late, [&](const ScanLate& l) { return l.line >= first; });
    for (auto& v : seals) sc.seals.insert(sc.seals.end(), v.begin(), v.end());
    for (auto& v : late) sc.late.insert(sc.late.end(), v.begin(), v.end());
  }

  // The lines in chain order: what each accounts for, whether each follows
  // the one before, and the first that no longer matches.
  void order() {
    sc.changed.reset();
    sc.laterVersion.reset();
    sc.maxClaim = sc.maxClaimLine = sc.cutLine = 0;
    // A line left cut by an interrupted write and named so by a later
    // sealed-late entry is not a change.
    std::set<qint64> excused;
    for (const ScanLate& l : sc.late)
      if (l.late.cutLine > 0 && l.late.cutLine < l.line) excused.insert(l.late.cutLine);
    auto report = [&](FileRole f, qint64 line, QString text) {
      if (!sc.changed) sc.changed = Finding{f, line, std::move(text)};
    };
    qint64 covered = 0;
    std::size_t sealIdx = 0;
    for (qint64 n = 1; n <= L_; ++n) {
      LineInfo& li = sc.lines[static_cast<std::size_t>(n - 1)];
      const qint64 raw = li.entry ? li.rawClaim : 0;
      li.claim = 0;
      if (raw > 0) {
        if (raw > sc.maxClaim) {
          sc.maxClaim = raw;
          sc.maxClaimLine = n;
        }
        if (li.kind == LineKind::Record) {
          if (raw <= covered) {
            report(FileRole::Log, n,
                   QStringLiteral("log line %1 names data line %2, which the lines before it had already accounted for")
                       .arg(n)
                       .arg(raw));
          } else {
            if (raw <= D_ && !li.digestOk)
              report(FileRole::Data, raw,
                     QStringLiteral("data line %1 no longer matches its log entry (log line %2)").arg(raw).arg(n));
            li.claim = covered = raw;
          }
        } else if (raw < covered) {
          report(FileRole::Log, n,
                 QStringLiteral("log line %1 accounts for fewer data lines than the lines before it").arg(n));
        } else if (raw > covered) {
          li.claim = covered = raw;
        }
      }
      if (!li.hasLf && n == L_) {
        if (!li.checkOk) sc.cutLine = n;
      } else if (!li.checkOk && !excused.count(n)) {
        report(FileRole::Log, n, QStringLiteral("log line %1 no longer matches its check").arg(n));
      }
      if (li.checkOk) {
        const char* expected = n == 1 ? kFirstPrev.data() : sc.lines[static_cast<std::size_t>(n - 2)].token;
        if (!li.hasPrev || std::memcmp(li.prev, expected, 8) != 0)
          report(FileRole::Log, n,
                 n == 1 ? QStringLiteral("log line 1 is not the log's first line: a line was removed or inserted before it")
                        : QStringLiteral("log line %1 does not follow log line %2: a line was removed, moved or inserted there")
                              .arg(n)
                              .arg(n - 1));
        if (n == 1 && li.kind != LineKind::Version)
          report(FileRole::Log, 1, QStringLiteral("log line 1 is not the log's version entry"));
        if (li.kind == LineKind::Version && li.version.major > kFormatVersion.major && !sc.laterVersion)
          sc.laterVersion = Finding{FileRole::Log, n,
                                    QStringLiteral("the log is of version %1.%2 from log line %3 on; this program reads version %4")
                                        .arg(li.version.major)
                                        .arg(li.version.minor)
                                        .arg(n)
                                        .arg(kFormatVersion.major)};
      }
      if (li.kind == LineKind::Seal && li.entry) {
        ScanSeal& s = sc.seals[sealIdx++];
        s.coveredAfter = std::min(covered, D_);
        s.structureOk = s.seal.logLines == n - 1 && s.seal.dataLines == covered;
        if (!s.structureOk)
          report(FileRole::Log, n, QStringLiteral("the seal on log line %1 names lines it does not follow").arg(n));
      }
    }
    sc.covered = std::min(covered, D_);
  }

  void chainLine(Link& link, qint64 n) const {
    const QByteArrayView l = sc.log.line(log_, n);
    if (l.endsWith('\n')) {
      chainExtend(link, 'L', l);
    } else {
      QByteArray whole = l.toByteArray();  // as it stands once completed
      whole += '\n';
      chainExtend(link, 'L', whole);
    }
  }
  void chainClaim(Link& link, qint64& cov, qint64 n) const {
    const qint64 c = std::min(sc.lines[static_cast<std::size_t>(n - 1)].claim, D_);
    for (qint64 d = cov + 1; d <= c; ++d) chainExtend(link, 'D', sc.data.line(data_, d));
    if (c > cov) cov = c;
  }

  // The chain between the seals: each stretch starts from the head its
  // seal states, so the stretches are hashed in parallel; together they
  // hold only if every one ends at the head of the next seal.
  void hashSegments(bool tailOnly) {
    std::vector<Segment> segs;
    Segment s;
    s.start = chainStart();
    for (std::size_t k = 0; k < sc.seals.size(); ++k) {
      s.to = sc.seals[k].line;
      s.seal = static_cast<int>(k);
      if (!tailOnly) segs.push_back(s);
      Segment next;
      next.from = sc.seals[k].line;
      next.covered = sc.seals[k].coveredAfter;
      next.startsAtSeal = true;
      std::memcpy(next.start.data(), sc.seals[k].seal.head.constData(), 32);
      s = next;
    }
    s.to = L_ + 1;
    segs.push_back(s);
    std::vector<Link> ends(segs.size());
    parallelChunks(segs.size(), big_ ? 1 : segs.size(), [&](std::size_t b, std::size_t e, std::size_t) {
      for (std::size_t k = b; k < e; ++k) {
        const Segment& g = segs[k];
        Link link = g.start;
        qint64 cov = g.covered;
        for (qint64 n = g.from; n < g.to; ++n) {
          if (!(g.startsAtSeal && n == g.from)) chainClaim(link, cov, n);
          chainLine(link, n);
        }
        if (g.seal >= 0) chainClaim(link, cov, g.to);
        ends[k] = link;
      }
    });
    for (std::size_t k = 0; k < segs.size(); ++k) {
      if (segs[k].seal < 0) {
        sc.tail = ends[k];
        continue;
      }
      ScanSeal& ss = sc.seals[static_cast<std::size_t>(segs[k].seal)];
      ss.headMatches = std::memcmp(ends[k].data(), ss.seal.head.constData(), 32) == 0;
    }
  }

  // The signatures of the keys this installation knows. While the heads
  // hold, each later head stands for all before it, so the last seal of
  // each key is enough; a file that fails has every signature checked to
  // name the first bad one.
  void checkSignatures(bool all) {
    std::vector<QString> ids;
    for (const PublicKey& k : keys_) ids.push_back(k.keyId());
    std::vector<std::size_t> todo;
    QSet<QString> seen;
    for (std::size_t k = sc.seals.size(); k-- > 0;) {
      ScanSeal& s = sc.seals[k];
      if (std::find(ids.begin(), ids.end(), s.seal.keyId) == ids.end()) continue;
      if (all || !seen.contains(s.seal.keyId)) todo.push_back(k);
      else s.signature = ScanSeal::Signature::Covered;
      seen.insert(s.seal.keyId);
    }
    parallelChunks(todo.size(), big_ ? 64 : todo.size(), [&](std::size_t b, std::size_t e, std::size_t) {
      for (std::size_t t = b; t < e; ++t) {
        ScanSeal& s = sc.seals[todo[t]];
        const auto it = std::find(ids.begin(), ids.end(), s.seal.keyId);
        Link head;
        std::memcpy(head.data(), s.seal.head.constData(), 32);
        const QByteArray m = sealMessage(head, s.seal.dataLines, s.seal.logLines);
        const bool ok =
            crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(s.seal.signature.constData()),
                                        reinterpret_cast<const unsigned char*>(m.constData()),
                                        static_cast<unsigned long long>(m.size()),
                                        keys_[static_cast<std::size_t>(it - ids.begin())].bytes.data()) == 0;
        s.signature = ok ? ScanSeal::Signature::Valid : ScanSeal::Signature::Invalid;
      }
    });
  }

  const QByteArray& data_;
  const QByteArray& log_;
  const std::vector<PublicKey>& keys_;
  qint64 L_ = 0, D_ = 0;
  bool big_ = false;
};

}  // namespace

Scan scan(const QByteArray& data, const QByteArray& log, const std::vector<PublicKey>& keys) {
  cryptoReady();
  return Scanner(data, log, keys).run();
}

}  // namespace records::detail
