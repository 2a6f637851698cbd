/*
 * Turns the result of a file check and two hold reports into one verdict, met, not met or not
 * proven, with the sentence that gives its ground. Control starts in verdictOf: it returns early
 * on whatever makes the files unfit as proof, then weighs the report over the lines that count
 * against the report over all lines. The helpers word line ranges and reasons for it; those
 * outside the unnamed namespace can serve other callers too. The functions keep no state of their
 * own, so a verdict rests on the arguments alone.
 */
#include "records/verdict.h"

#include <QStringList>
#include <algorithm>

#include "records/itemtexts.h"

namespace records {

namespace {

QString lines(const char* what, const LineRange& r) {
  return r.first == r.last ? QStringLiteral("%1 line %2").arg(QLatin1String(what)).arg(r.first)
                           : QStringLiteral("%1 lines %2–%3").arg(QLatin1String(what)).arg(r.first).arg(r.last);
}

// The ranges of one file, merged where they touch.
std::vector<LineRange> rangesOf(const VerifyResult& v, FileRole f) {
  std::vector<LineRange> out;
  for (const UnvouchedLines& u : v.unvouched)
    if (u.file == f) out.push_back(u.lines);
  std::sort(out.begin(), out.end(), [](const LineRange& a, const LineRange& b) { return a.first < b.first; });
  std::vector<LineRange> merged;
  // The sort lets one pass do the merging, since a range can then only join the one merged last.
  // 5–7 and 8–9 become 5–9, because 8 <= 7 + 1, while 5–7 and 9–10 stay apart. The max matters
  // when a range lies inside the one before it: 5–10 and 6–7 must stay 5–10.
  for (const LineRange& r : out) {
    if (!merged.empty() && r.first <= merged.back().last + 1) merged.back().last = std::max(merged.back().last, r.last);
    else merged.push_back(r);
  }
  return merged;
}

// Why the lines that would meet the hold do not count, by the kind most of
// them are.
QString whyNotCounted(const VerifyResult& v) {
  // Sums lines, not ranges, over data file and log together: 3 lines not sealed and 5 sealed late
  // give SealedLate. Only a larger sum replaces the kind held, so a tie keeps the earlier kind in
  // the list, and with nothing unvouched the answer is NotSealed.
  qint64 most = 0;
  Unvouched kind = Unvouched::NotSealed;
  for (const Unvouched k : {Unvouched::NotSealed, Unvouched::NotYetSealed, Unvouched::SealedLate,
                            Unvouched::AddedAfterRun, Unvouched::UntrustedKey, Unvouched::LongStretch}) {
    qint64 n = 0;
    for (const UnvouchedLines& u : v.unvouched)
      if (u.why == k) n += u.lines.last - u.lines.first + 1;
    if (n > most) {
      most = n;
      kind = k;
    }
  }
  switch (kind) {
    case Unvouched::NotSealed: return QStringLiteral("which no seal of the run covers");
    case Unvouched::NotYetSealed: return QStringLiteral("which are not yet sealed");
    case Unvouched::SealedLate: return QStringLiteral("which were sealed only when the files were opened again");
    case Unvouched::AddedAfterRun: return QStringLiteral("which were added after the run's last seal");
    case Unvouched::UntrustedKey: return QStringLiteral("which a key this installation does not trust sealed");
    case Unvouched::LongStretch: return QStringLiteral("which one seal covers with more lines than any run writes");
  }
  return {};
}

// The first Unsigned entry with a reason decides; one whose reason is empty is passed over. A null
// events stands for a data file without a run log.
QString unsignedReason(const RunLog* events) {
  if (!events) return QStringLiteral("the data file has no run log");
  for (const Entry& e : events->entries)
    if (const auto* u = std::get_if<Unsigned>(&e.payload); u && !u->reason.isEmpty()) return u->reason;
  return QStringLiteral("the file was recorded without them");
}

}  // namespace

QString unvouchedWord(Unvouched why) {
  switch (why) {
    case Unvouched::NotSealed: return QStringLiteral("not sealed");
    case Unvouched::NotYetSealed: return QStringLiteral("not yet sealed");
    case Unvouched::SealedLate: return QStringLiteral("sealed late");
    case Unvouched::AddedAfterRun: return QStringLiteral("added after the run's last seal");
    case Unvouched::UntrustedKey: return QStringLiteral("sealed by a key this installation does not trust");
    case Unvouched::LongStretch: return QStringLiteral("under a seal over more lines than a run writes");
  }
  return {};
}

QString unvouchedText(const VerifyResult& v) {
  QStringList parts;
  for (const LineRange& r : rangesOf(v, FileRole::Data)) parts << lines("data", r);
  for (const LineRange& r : rangesOf(v, FileRole::Log)) parts << lines("log", r);
  if (parts.size() <= 2) return parts.join(QStringLiteral(" and "));
  const QString last = parts.takeLast();
  return parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// Returns an empty string for a log line in no unvouched range. verdictOf strips the "not counted:
// " prefix to fit the note into its own sentence, so the wording must stay the same in both
// places.
QString countingNote(const VerifyResult& v, qint64 logLine) {
  for (const UnvouchedLines& u : v.unvouched)
    if (u.file == FileRole::Log && logLine >= u.lines.first && logLine <= u.lines.last)
      return u.why == Unvouched::NotYetSealed ? QStringLiteral("not yet sealed")
                                              : QStringLiteral("not counted: %1").arg(unvouchedWord(u.why));
  return {};
}

Verdict verdictOf(const VerifyResult& v, const HoldReport& counted, const HoldReport& all, temperature::Unit unit,
                  bool changedWhileRead, const RunLog* events) {
  const auto notProven = [](const QString& why) { return Verdict{Proof::NotProven, QStringLiteral("not proven: ") + why}; };
  // Comes before the outcome, which was then worked out from bytes that may not belong together.
  if (changedWhileRead) return notProven(QStringLiteral("the files changed while they were read"));
  switch (v.outcome) {
    case Outcome::Unreadable:
      if (v.laterVersion)
        return notProven(QStringLiteral("this program cannot check a log of version %1.%2")
                             .arg(v.laterVersion->major)
                             .arg(v.laterVersion->minor));
      return notProven(QStringLiteral("the files could not be read"));
    case Outcome::Changed:
      return notProven(QStringLiteral("the record was changed at %1 line %2")
                           .arg(QLatin1String(v.changedFile == FileRole::Data ? "data" : "log"))
                           .arg(v.changedLine));
    case Outcome::MissingAtEnd:
      return notProven(QStringLiteral("the record was changed: %1 of the data file %2 missing")
                           .arg(lines("data", v.missing), v.missing.first == v.missing.last ? QStringLiteral("is")
                                                                                             : QStringLiteral("are")));
    case Outcome::IdNotInChain: return notProven(QStringLiteral("the printed ID is not in this file's chain"));
    case Outcome::UntrustedKey:
      return notProven(QStringLiteral("sealed by a key this installation does not trust (key ID %1)")
                           .arg(v.untrustedKeys.join(QStringLiteral(", "))));
    case Outcome::NoSeals: return notProven(QStringLiteral("recorded without seals (%1)").arg(unsignedReason(events)));
    // Only these three outcomes go on to the hold; the others have returned by now.
    case Outcome::Unchanged:
    case Outcome::NotSealed:
    case Outcome::SealedLate: break;
  }
  // What decided the verdict, and what stands against it, beside it.
  const auto decided = [&](const QString& statement) {
    QStringList parts{statement};
    if (const QString j = judgingText(counted, unit); !j.isEmpty()) parts << j;
    parts << conflictTexts(counted, unit);
    return parts.join(QStringLiteral("; "));
  };
  if (counted.met) return {Proof::Met, decided(holdStatement(counted, unit))};
  // The hold needs lines that do not count, so the answer is not proven rather than not met.
  if (all.met)
    return notProven(QStringLiteral("the hold is met only by %1, %2").arg(unvouchedText(v), whyNotCounted(v)));
  if (!counted.judged && all.judged)
    return {Proof::NotMet,
            QStringLiteral("no product was given in the lines that count (the batch details on log line %1 are %2), so "
                           "the hold was not judged: not met")
                .arg(all.batchLogLine)
                .arg(countingNote(v, all.batchLogLine).remove(QStringLiteral("not counted: ")))};
  return {Proof::NotMet, decided(holdStatement(counted, unit))};
}

}  // namespace records
