#include "records/verify.h"

#include <QFile>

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
  QStringList parts;
  if (!data.empty()) parts << lines("data", data);
  if (!log.empty()) parts << lines("log", log);
  return parts.join(QStringLiteral(" and "));
}

QString plural(qint64 n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

VerifyResult unreadable(const QString& why) {
  VerifyResult r;
  r.outcome = Outcome::Unreadable;
  r.exitStatus = exitStatusOf(r.outcome);
  r.sentence = QStringLiteral("The file could not be read: %1.").arg(why);
  return r;
}

// Plain files only: a FIFO in the place of a data file or its log would
// otherwise keep Verify waiting for a writer.
bool readWhole(const QString& path, QByteArray& out, QString& why) {
  std::optional<QByteArray> bytes = posix::readPlainFile(QFile::encodeName(path));
  if (!bytes) {
    why = QStringLiteral("%1: %2").arg(path, ioErrorText(errno));
    return false;
  }
  out = std::move(*bytes);
  return true;
}

}  // namespace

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

VerifyResult detail::judge(const Scan& sc, const QString& printedId) {
  VerifyResult r;
  r.records = sc.data.count();
  r.entries = sc.log.count();
  auto done = [&](Outcome o, QString sentence) {
    r.outcome = o;
    r.exitStatus = exitStatusOf(o);
    r.sentence = std::move(sentence);
    return r;
  };
  for (const ScanSeal& s : sc.seals)
    if (!r.keyIds.contains(s.seal.keyId)) r.keyIds << s.seal.keyId;
  if (!sc.seals.empty()) r.fileId = fileIdOf(sc.seals.back().seal.head);

  if (sc.laterVersion) return done(Outcome::Unreadable, QStringLiteral("The file could not be read: %1.").arg(sc.laterVersion->sentence));

  if (sc.changed) {
    r.changedFile = sc.changed->file;
    r.changedLine = sc.changed->line;
    return done(Outcome::Changed, QStringLiteral("Changed: %1.").arg(sc.changed->sentence));
  }
  qint64 prevSealLine = 0, prevSealData = 0;
  for (const ScanSeal& s : sc.seals) {
    // A seal over records the data file no longer has fails for that reason.
    if (s.seal.dataLines > r.records) break;
    const LineRange data{prevSealData + 1, s.coveredAfter}, log{prevSealLine + 1, s.line - 1};
    if (!s.headMatches || s.signature == ScanSeal::Signature::Invalid) {
      r.changedFile = FileRole::Log;
      r.changedLine = s.line;
      r.sealLine = s.line;
      const QString what = both(data, log).isEmpty() ? QStringLiteral("the lines before it") : both(data, log);
      return done(Outcome::Changed,
                  !s.headMatches
                      ? QStringLiteral("Changed: %1 no longer match the seal on log line %2.").arg(what).arg(s.line)
                      : QStringLiteral("Changed: the seal on log line %1 does not carry a valid signature of key %2.")
                            .arg(s.line)
                            .arg(s.seal.keyId));
    }
    prevSealLine = s.line;
    prevSealData = s.coveredAfter;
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
  if (!printedId.isEmpty()) {
    const auto id = parseFileId(printedId);
    for (std::size_t k = 0; id && k < sc.seals.size(); ++k)
      if (sc.seals[k].seal.head.startsWith(*id)) {
        r.idFound = true;
        r.idIsLast = k + 1 == sc.seals.size();
        r.idDataLines = sc.seals[k].coveredAfter;
        r.idLogLines = sc.seals[k].line - 1;
        break;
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

  QStringList untrusted;
  QList<qint64> untrustedLines;
  for (const ScanSeal& s : sc.seals)
    if (s.signature == ScanSeal::Signature::KeyUnknown) {
      if (!untrusted.contains(s.seal.keyId)) untrusted << s.seal.keyId;
      untrustedLines << s.line;
    }
  if (!untrusted.isEmpty()) {
    r.untrustedKeys = untrusted;
    return done(Outcome::UntrustedKey,
                QStringLiteral("Signed by a key this installation does not trust: key ID %1 (the seal on log line %2%3). "
                               "Add its public key to the trusted-keys file to check it.")
                        .arg(untrusted.join(QStringLiteral(", ")))
                        .arg(untrustedLines.first())
                        .arg(untrustedLines.size() > 1 ? QStringLiteral(" and %1 more").arg(untrustedLines.size() - 1)
                                                       : QString()) +
                    idNote);
  }

  if (sc.seals.empty()) {
    QString why = r.entries ? QStringLiteral("the file was recorded without them")
                            : QStringLiteral("the data file has no run log, so it was recorded without them");
    return done(Outcome::NoSeals, QStringLiteral("No seals: %1; nothing here can show whether it was changed.").arg(why));
  }

  const ScanSeal& last = sc.seals.back();
  r.unsealedData = {last.coveredAfter + 1, r.records};
  r.unsealedLog = {last.line + 1, r.entries};
  if (r.unsealedData.empty()) r.unsealedData = {};
  if (r.unsealedLog.empty()) r.unsealedLog = {};
  for (const ScanLate& l : sc.late)
    if (l.line < last.line) r.late.push_back({l.line, l.late.data, l.late.log});

  QString lateText;
  for (const LateLines& l : r.late) {
    const QString what = both(l.data, l.log);
    if (what.isEmpty()) continue;
    if (!lateText.isEmpty()) lateText += QStringLiteral("; ");
    lateText += QStringLiteral("%1 (log line %2)").arg(what).arg(l.entryLine);
  }
  if (!r.unsealedData.empty() || !r.unsealedLog.empty()) {
    QString s = QStringLiteral("Not sealed: %1 come after the last seal (log line %2), as a crash, a power cut or a "
                               "log outage leaves them; the seal cannot vouch for them. Everything before is unchanged "
                               "(file ID %3).")
                    .arg(both(r.unsealedData, r.unsealedLog))
                    .arg(last.line)
                    .arg(r.fileId);
    if (sc.cutLine) s += QStringLiteral(" Log line %1 is cut: its write was interrupted.").arg(sc.cutLine);
    if (!lateText.isEmpty()) s += QStringLiteral(" Sealed late: %1.").arg(lateText);
    return done(Outcome::NotSealed, s + idNote);
  }
  if (!lateText.isEmpty())
    return done(Outcome::SealedLate,
                QStringLiteral("Sealed late: %1 were sealed on after a crash or an outage, so the seal cannot prove them "
                               "unedited in between. Everything else is unchanged since recorded (file ID %2).")
                        .arg(lateText)
                        .arg(r.fileId) +
                    idNote);

  QString s = QStringLiteral("Unchanged since recorded: %1 and %2, sealed by key %3; file ID %4.")
                  .arg(plural(r.records, "record", "records"), plural(r.entries, "log entry", "log entries"),
                       r.keyIds.join(QStringLiteral(", ")), r.fileId);
  if (r.idFound && !r.idIsLast)
    s = QStringLiteral("Unchanged up to the printed ID %1, which seals %2; the file was continued after it was "
                       "printed, and all of it is unchanged: %3 and %4, file ID now %5.")
            .arg(fileIdOf(*parseFileId(printedId)), both({1, r.idDataLines}, {1, r.idLogLines}),
                 plural(r.records, "record", "records"), plural(r.entries, "log entry", "log entries"), r.fileId);
  else if (r.idFound)
    s += QStringLiteral(" The printed ID matches.");
  return done(Outcome::Unchanged, s);
}

VerifyResult verify(const VerifyInput& in) {
  std::vector<PublicKey> keys = in.trusted;
  if (in.ownKey) keys.push_back(*in.ownKey);
  const detail::Scan sc = detail::scan(in.data, in.log.value_or(QByteArray()), keys);
  VerifyResult r = detail::judge(sc, in.printedId);
  return r;
}

VerifyResult verifyFile(const QString& dataPath, const std::optional<PublicKey>& ownKey,
                        const std::vector<PublicKey>& trusted, const QString& printedId) {
  VerifyInput in;
  QString why;
  if (!readWhole(dataPath, in.data, why)) return unreadable(why);
  const QString logPath = logNameFor(dataPath);
  if (QFile::exists(logPath)) {
    QByteArray log;
    if (!readWhole(logPath, log, why)) return unreadable(why);
    in.log = log;
  }
  in.ownKey = ownKey;
  in.trusted = trusted;
  in.printedId = printedId;
  return verify(in);
}

}  // namespace records
