/*
 * Checks a data file against its log and states the result as an outcome, an exit status and a
 * sentence. verify works on bytes in memory and verifyFile on files it opens by path; both pass
 * the options from optionsFor to detail::scan, and judge turns the Scan into a VerifyResult, to
 * which withNameNote may add a sentence. verifyFile goes through outcomeOf, which handles a read
 * error before anything is judged. Sealer::open calls judge as well and writes its sentence into
 * the log it continues, so changes to the order of tests or to the wording there reach new log
 * entries too.
 */
#include "records/verify.h"

#include <fcntl.h>

#include <QFile>
#include <QFileInfo>

#include "base/ioerror.h"
#include "base/posixfile.h"
#include "records/seal.h"
#include "records/scan.h"

namespace records {

namespace {

QString lines(const char* what, const LineRange& r) {
  return r.first == r.last ? QStringLiteral("%1 line %2").arg(QLatin1String(what)).arg(r.first)
                           : QStringLiteral("%1 lines %2–%3").arg(QLatin1String(what)).arg(r.first).arg(r.last);
}

// "data lines 5–7 and log lines 20–25"
QString both(const LineRange& data, const LineRange& log) {
  // Leaves out an empty range and returns an empty string when both are empty; judge tests for
  // that to choose another wording or skip the entry.
  QStringList parts;
  if (!data.empty()) parts << lines("data", data);
  if (!log.empty()) parts << lines("log", log);
  return parts.join(QStringLiteral(" and "));
}

QString plural(qint64 n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// "log line 51 comes", "data lines 5–7 and log line 9 come"
const char* verbFor(const LineRange& data, const LineRange& log, const char* one, const char* many) {
  const int parts = int(!data.empty()) + int(!log.empty());
  const bool single = parts == 1 && (data.empty() ? log.first == log.last : data.first == data.last);
  return single ? one : many;
}

// For failures met before there is a Scan to judge: only the outcome, status and sentence are set,
// and the other fields keep their defaults.
VerifyResult unreadable(const QString& why) {
  VerifyResult r;
  r.outcome = Outcome::Unreadable;
  r.exitStatus = exitStatusOf(r.outcome);
  r.sentence = QStringLiteral("The file could not be read: %1.").arg(why);
  return r;
}

}  // namespace

// Groups outcomes by what a calling script can act on: 1 for a record that does not match its
// chain or the printed ID, 3 for lines no seal of their run vouches for. The return after the
// switch gives a value outside the enum the same status as Unreadable.
int exitStatusOf(Outcome o) {
  switch (o) {
    case Outcome::Unchanged: return 0;
    case Outcome::Changed:
    case Outcome::MissingAtEnd:
    case Outcome::IdNotInChain: return 1;
    case Outcome::Unreadable: return 2;
    case Outcome::NotSealed:
    case Outcome::SealedLate: return 3;
    case Outcome::UntrustedKey: return 4;
    case Outcome::NoSeals: return 5;
  }
  return 2;
}

// The order of the tests is the order of precedence, as the first that applies returns: later log
// version, changed line, failed seal, missing records, printed ID, untrusted key, no seals,
// unsealed lines, late lines. A file with both a changed line and an untrusted key is therefore
// reported as Changed. Moving a test changes the outcome and exit status of files to which several
// apply.
VerifyResult detail::judge(const Scan& sc, const QString& printedId) {
  VerifyResult r;
  r.records = sc.records;
  r.entries = sc.entries;
  // Returns r as filled so far, so fields that belong to an outcome must be set before done is
  // called.
  auto done = [&](Outcome o, QString sentence) {
    r.outcome = o;
    r.exitStatus = exitStatusOf(o);
    r.sentence = std::move(sentence);
    return r;
  };
  // Copied ahead of the first return, so that a failing outcome carries the keys, ranges and file
  // ID as well.
  r.keyIds = sc.keyIds;
  if (sc.last) r.fileId = fileIdOf(sc.last->seal.head);
  r.unvouched = sc.unvouched;
  r.keyCover = sc.keyCover;
  r.runKeys = sc.runKeys;
  r.beingWritten = sc.beingWritten;
  r.addedData = sc.addedData;
  r.addedLog = sc.addedLog;

  if (sc.laterVersion) {
    r.laterVersion = sc.version;
    return done(Outcome::Unreadable, sc.laterVersion->sentence);
  }

  if (sc.changed) {
    r.changedFile = sc.changed->file;
    r.changedLine = sc.changed->line;
    return done(Outcome::Changed, QStringLiteral("Changed: %1.").arg(sc.changed->sentence));
  }
  if (const auto& f = sc.sealFailure) {
    // A failed seal is placed at its own log line, even when the lines that no longer match it are
    // data lines; those are named in the sentence only.
    r.changedFile = FileRole::Log;
    r.changedLine = f->line;
    r.sealLine = f->line;
    // Both ranges may be empty, and the sentence then speaks of "the lines before it" with a
    // plural verb.
    const QString what = both(f->data, f->log);
    switch (f->what) {
      case SealFailure::What::Head:
        return done(Outcome::Changed,
                    QStringLiteral("Changed: %1 no longer %2 the seal on log line %3.")
                        .arg(what.isEmpty() ? QStringLiteral("the lines before it") : what)
                        .arg(QLatin1String(what.isEmpty() ? "match" : verbFor(f->data, f->log, "matches", "match")))
                        .arg(f->line));
      case SealFailure::What::Signature:
        return done(Outcome::Changed,
                    QStringLiteral("Changed: the seal on log line %1 does not carry a valid signature of key %2.")
                        .arg(f->line)
                        .arg(f->keyId));
      case SealFailure::What::LineSignature:
        return done(Outcome::Changed,
                    QStringLiteral("Changed: log line %1, a seal, was changed after key %2 signed it.")
                        .arg(f->line)
                        .arg(f->keyId));
    }
  }
  if (sc.maxClaim > r.records) {
    r.missing = {r.records + 1, sc.maxClaim};
    return done(Outcome::MissingAtEnd,
                QStringLiteral("Records missing at the end: the log accounts for data lines up to %1 (log line %2), "
                               "but the data file ends %3; %4 %5 missing.")
                    .arg(sc.maxClaim)
                    .arg(sc.maxClaimLine)
                    .arg(r.records ? QStringLiteral("at line %1").arg(r.records) : QStringLiteral("before its first line"))
                    .arg(lines("data", r.missing))
                    .arg(r.missing.first == r.missing.last ? QStringLiteral("is") : QStringLiteral("are")));
  }

  QString idNote;
  // The scan searched for the ID set in its options, so judge has to get the same printedId that
  // optionsFor got. Text that does not parse and an ID that is not found share one outcome but
  // have different sentences. An empty printedId skips the block, as in Sealer::open.
  if (!printedId.isEmpty()) {
    const auto id = parseFileId(printedId);
    if (id && sc.idFound) {
      r.idFound = true;
      r.idIsLast = sc.last && sc.idSealLine == sc.last->line;
      r.idDataLines = sc.idDataLines;
      r.idLogLines = sc.idLogLines;
    }
    if (!r.idFound)
      return done(Outcome::IdNotInChain,
                  id ? QStringLiteral("The printed ID %1 is not a head within this file's chain: this is not the file "
                                      "that was printed, or it was changed before it was sealed again.")
                           .arg(fileIdOf(*id))
                     : QStringLiteral("The printed ID \"%1\" is not a file ID (16 hex digits, XXXX-XXXX-XXXX-XXXX).")
                           .arg(printedId));
    idNote = r.idIsLast
                 ? QStringLiteral(" The printed ID %1 is the file's ID.").arg(r.fileId)
                 : QStringLiteral(" The printed ID %1 is a head within the chain: it seals %2; the file was continued "
                                  "after it was printed.")
                       .arg(fileIdOf(*parseFileId(printedId)), both({1, r.idDataLines}, {1, r.idLogLines}));
  }

  if (!sc.untrusted.isEmpty()) {
    r.untrustedKeys = sc.untrusted;
    return done(Outcome::UntrustedKey,
                QStringLiteral("Signed by a key this installation does not trust: key ID %1 (the seal on log line %2%3). "
                               "Add its public key to the trusted-keys file to check it.")
                        .arg(sc.untrusted.join(QStringLiteral(", ")))
                        .arg(sc.untrustedFirstLine)
                        .arg(sc.untrustedSeals > 1 ? QStringLiteral(" and %1 more").arg(sc.untrustedSeals - 1) : QString()) +
                    idNote);
  }

  // Everything below reads *sc.last, so this return has to stay ahead of it.
  if (!sc.last) {
    QString why = r.entries ? QStringLiteral("the file was recorded without them")
                            : QStringLiteral("the data file has no run log, so it was recorded without them");
    return done(Outcome::NoSeals, QStringLiteral("No seals: %1; nothing here can show whether it was changed.").arg(why));
  }

  const ScanSeal& last = *sc.last;
  r.lastSealLineCovered = last.lineSigned;
  const QString uncovered =
      last.lineSigned ? QString()
                      : QStringLiteral(" The last seal (log line %1) is of log version 1.0: it signs the head and the line "
                                       "counts, not its own time or its other fields.")
                            .arg(last.line);
  r.unsealedData = {last.coveredAfter + 1, r.records};
  r.unsealedLog = {last.line + 1, r.entries};
  if (r.unsealedData.empty()) r.unsealedData = {};
  if (r.unsealedLog.empty()) r.unsealedLog = {};
  // A SealedLate entry is listed only if the last seal comes after it. A later one is itself among
  // the unsealed lines and is reported with them.
  for (const ScanLate& l : sc.late)
    if (l.line < last.line) r.late.push_back({l.line, l.late.data, l.late.log});

  QString lateText;
  // Counts lines over both ranges of each late entry, only to choose between "was" and "were"
  // further down.
  qint64 lateCount = 0;
  for (const LateLines& l : r.late) {
    for (const LineRange& x : {l.data, l.log})
      if (!x.empty()) lateCount += x.last - x.first + 1;
    const QString what = both(l.data, l.log);
    if (what.isEmpty()) continue;
    if (!lateText.isEmpty()) lateText += QStringLiteral("; ");
    lateText += QStringLiteral("%1 (log line %2)").arg(what).arg(l.entryLine);
  }
  const QString lateNote =
      lateText.isEmpty() ? QString()
                         : QStringLiteral(" Sealed late, so not vouched for and not counted either: %1.").arg(lateText);
  if (!r.unsealedData.empty() || !r.unsealedLog.empty()) {
    // The same trailing lines mean different things: in a log still being written a seal is yet to
    // come, otherwise none vouches for them. Both cases give NotSealed and exit status 3, so only
    // the sentence and beingWritten tell them apart.
    if (r.beingWritten) {
      QString s = QStringLiteral("Being written: %1 not yet sealed (%2 after the last seal, log line %3); they count once "
                                 "a seal covers them. Everything before is unchanged (file ID %4).")
                      .arg(plural(r.unsealedCount(), "line", "lines"), both(r.unsealedData, r.unsealedLog))
                      .arg(last.line)
                      .arg(r.fileId);
      return done(Outcome::NotSealed, s + lateNote + idNote + uncovered);
    }
    QString s = QStringLiteral("Not sealed: %1 %2 after the last seal (log line %3): no seal vouches for them, so they "
                               "do not count. Everything before is unchanged (file ID %4).")
                    .arg(both(r.unsealedData, r.unsealedLog))
                    .arg(QLatin1String(verbFor(r.unsealedData, r.unsealedLog, "comes", "come")))
                    .arg(last.line)
                    .arg(r.fileId);
    if (sc.cutLine) s += QStringLiteral(" Log line %1 is cut: its write was interrupted.").arg(sc.cutLine);
    return done(Outcome::NotSealed, s + lateNote + idNote + uncovered);
  }
  // Reached only when nothing follows the last seal. If there are unsealed lines too, NotSealed
  // wins and the late ones are mentioned through lateNote.
  if (!lateText.isEmpty())
    return done(Outcome::SealedLate,
                QStringLiteral("Sealed late: %1 %2 sealed only when the files were opened again, so no seal of their run "
                               "vouches for them and they do not count. Everything else is unchanged since recorded "
                               "(file ID %3).")
                        .arg(lateText)
                        .arg(lateCount == 1 ? QStringLiteral("was") : QStringLiteral("were"))
                        .arg(r.fileId) +
                    idNote + uncovered);

  QString s = QStringLiteral("Unchanged since recorded: %1 and %2, sealed by key %3; file ID %4.")
                  .arg(plural(r.records, "record", "records"), plural(r.entries, "log entry", "log entries"),
                       r.keyIds.join(QStringLiteral(", ")), r.fileId);
  // An ID from before the file was continued replaces the whole sentence, so that it says first
  // what the printed copy covered. idNote is not added here, as both branches speak of the ID
  // themselves.
  if (r.idFound && !r.idIsLast)
    s = QStringLiteral("Unchanged up to the printed ID %1, which seals %2; the file was continued after it was "
                       "printed, and all of it is unchanged: %3 and %4, file ID now %5.")
            .arg(fileIdOf(*parseFileId(printedId)), both({1, r.idDataLines}, {1, r.idLogLines}),
                 plural(r.records, "record", "records"), plural(r.entries, "log entry", "log entries"), r.fileId);
  else if (r.idFound)
    s += QStringLiteral(" The printed ID matches.");
  return done(Outcome::Unchanged, s + uncovered);
}

// A log begun for another data file (renamed since, or copied beside
// another one) is said, not counted as a change: the chain proves the bytes.
VerifyResult detail::withNameNote(VerifyResult r, const detail::Scan& sc, const QString& dataName) {
  // Without a name on either side there is nothing to compare, and an Unreadable result keeps its
  // sentence about the failure alone. The outcome and exit status stay as they were in every case.
  if (dataName.isEmpty() || sc.writtenFor.isEmpty() || sc.writtenFor == dataName || r.outcome == Outcome::Unreadable)
    return r;
  r.writtenFor = sc.writtenFor;
  r.sentence += QLatin1Char(' ') + writtenForNote(r);
  return r;
}

detail::ScanOptions detail::optionsFor(const std::optional<PublicKey>& ownKey, const std::vector<PublicKey>& trusted,
                                       const QString& printedId, bool beingWritten) {
  detail::ScanOptions o;
  o.beingWritten = beingWritten;
  o.keys = trusted;
  if (ownKey) o.keys.push_back(*ownKey);
  // A printed ID that does not parse leaves the option unset, so the scan has nothing to look for;
  // judge parses the text again and reports it.
  if (!printedId.isEmpty()) o.printedId = parseFileId(printedId);
  return o;
}

VerifyResult detail::outcomeOf(const Scan& sc, const QString& printedId, const QString& dataName,
                               const QString& dataPath) {
  // A read error ends the check here, because a scan that stopped early would make the rest of the
  // file look missing.
  if (sc.readError) {
    const QString path = sc.readErrorFile == FileRole::Data ? dataPath : logNameFor(dataPath);
    return unreadable(QStringLiteral("%1: %2").arg(path, readErrorText(sc.readError)));
  }
  return withNameNote(judge(sc, printedId), sc, dataName);
}

// Failure is told through error and errorCode, not by the return itself, so callers test error
// before they use the descriptors. A data file without a log is no failure: log then stays unset
// and beingWritten keeps its default.
RecordFiles openRecordFiles(const QString& dataPath) {
  RecordFiles f;
  f.dataPath = dataPath;
  f.logPath = logNameFor(dataPath);
  // Plain files only: a FIFO in the place of a data file or its log would
  // otherwise keep a reader waiting for a writer.
  f.data = posix::openChecked(QFile::encodeName(dataPath), O_RDONLY, posix::FileKind::Regular);
  if (!f.data) {
    f.errorCode = errno;
    f.error = QStringLiteral("%1: %2").arg(dataPath, readErrorText(errno));
    return f;
  }
  // Asking first whether the name exists separates a file with no log, which is judged as having
  // no seals, from a log that is there but cannot be opened, which is an error.
  if (posix::nameTaken(QFile::encodeName(f.logPath))) {
    f.log = posix::openChecked(QFile::encodeName(f.logPath), O_RDONLY, posix::FileKind::Regular);
    if (!f.log) {
      f.errorCode = errno;
      f.error = QStringLiteral("%1: %2").arg(f.logPath, readErrorText(errno));
      return f;
    }
    // A run that writes the log holds it with flock: its tail is still to be sealed.
    f.beingWritten = posix::flockHeld(f.log.get());
  }
  return f;
}

VerifyResult verify(const VerifyInput& in) {
  // Must outlive log, which may be only a view of it. A null in.log is scanned as an empty log.
  const QByteArray noLog;
  detail::LineSource data(in.data), log(in.log ? QByteArrayView(*in.log) : QByteArrayView(noLog));
  const detail::Scan sc =
      detail::scan(data, log, detail::optionsFor(in.ownKey, in.trusted, in.printedId, in.beingWritten));
  return detail::withNameNote(detail::judge(sc, in.printedId), sc, in.dataName);
}

qint64 VerifyResult::unsealedCount() const {
  return (unsealedData.empty() ? 0 : unsealedData.last - unsealedData.first + 1) +
         (unsealedLog.empty() ? 0 : unsealedLog.last - unsealedLog.first + 1);
}

QString idText(const VerifyResult& r) {
  // Where the ID may be shown, it comes with what limits it, such as ", 3 lines not yet sealed";
  // otherwise a short form of the outcome takes its place.
  if (idShown(r)) {
    const qint64 n = r.unsealedCount();
    QString t = r.fileId;
    if (n) t += QStringLiteral(", %1 not yet sealed").arg(plural(n, "line", "lines"));
    if (!r.late.empty()) t += QStringLiteral(", some lines sealed late");
    return t;
  }
  switch (r.outcome) {
    case Outcome::Changed:
      return QStringLiteral("changed at %1 line %2")
          .arg(QLatin1String(r.changedFile == FileRole::Data ? "data" : "log"))
          .arg(r.changedLine);
    case Outcome::MissingAtEnd: return QStringLiteral("records missing at the end (%1)").arg(lines("data", r.missing));
    case Outcome::IdNotInChain: return QStringLiteral("the printed ID is not in the chain");
    case Outcome::Unreadable: return QStringLiteral("could not be read");
    case Outcome::UntrustedKey: return QStringLiteral("signed by a key this installation does not trust");
    case Outcome::NoSeals: return QStringLiteral("no seals");
    case Outcome::NotSealed:
    case Outcome::SealedLate:
    case Outcome::Unchanged: break;
  }
  return r.fileId;
}

QString writtenForNote(const VerifyResult& r) {
  return r.writtenFor.isEmpty() ? QString() : QStringLiteral("The log was written for %1.").arg(r.writtenFor);
}

VerifyResult verifyFile(const QString& dataPath, const std::optional<PublicKey>& ownKey,
                        const std::vector<PublicKey>& trusted, const QString& printedId) {
  // Stays in scope until the scan is done, since the line sources read through the descriptors it
  // holds.
  const RecordFiles f = openRecordFiles(dataPath);
  if (!f.error.isEmpty()) return unreadable(f.error);
  // The files are read in blocks, never whole.
  detail::LineSource data(f.data.get());
  const QByteArray noLog;
  // Filled only when there is a log; otherwise emptyLog stands in, and the scan takes the same
  // path as in verify with no log.
  std::optional<detail::LineSource> fileLog;
  detail::LineSource emptyLog{QByteArrayView(noLog)};
  if (f.log) fileLog.emplace(f.log.get());
  const detail::Scan sc = detail::scan(data, fileLog ? *fileLog : emptyLog,
                                       detail::optionsFor(ownKey, trusted, printedId, f.beingWritten));
  return detail::outcomeOf(sc, printedId, QFileInfo(dataPath).fileName(), dataPath);
}

}  // namespace records
