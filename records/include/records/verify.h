#pragma once
// Verify: does a data file with its run log still hold what was recorded
// and sealed?
//
//   VerifyInput in{dataBytes, logBytes, ownPublicKey, trusted.keys, printedId};
//   VerifyResult r = verify(in);        // r.sentence, r.exitStatus
//   VerifyResult r = verifyFile(path, ownPublicKey, trusted.keys, printedId);
//
// One outcome, checked in this order (the first that applies wins):
//   Unreadable    2  a file could not be read, or line 1 claims a later major version
//   Changed       1  the first record or entry that no longer matches
//   MissingAtEnd  1  the log accounts for records the data file no longer has
//   IdNotInChain  1  a printed ID that is no seal's head in this file
//   UntrustedKey  4  sealed by a key that is neither ours nor trusted
//   NotSealed     3  lines after the last seal (a crash, power cut or outage)
//   SealedLate    3  lines sealed on after a crash or outage
//   NoSeals       5  the file has no seals (recorded unsigned, or no log)
//   Unchanged     0  also "unchanged up to the printed ID" for a file
//                    continued after that ID was printed
// Where a line is named, data lines and log lines are counted from 1 as an
// editor counts them. docs/run-log.md says what each outcome promises.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "base/posixfile.h"
#include "records/keys.h"
#include "records/runlog.h"

namespace records {

enum class Outcome { Unchanged, Changed, MissingAtEnd, IdNotInChain, Unreadable, NotSealed, SealedLate, UntrustedKey, NoSeals };
int exitStatusOf(Outcome o);

struct VerifyInput {
  QByteArray data;
  std::optional<QByteArray> log;      // none: the data file has no log
  std::optional<PublicKey> ownKey;    // this installation's key, if it has one
  std::vector<PublicKey> trusted;     // from the trusted-keys file
  QString printedId;                  // XXXX-XXXX-XXXX-XXXX, or empty
  QString dataName = {};              // the data file's name, to compare with the log's file=
  bool beingWritten = false;          // another process holds the log (a run writes it)
};

struct LateLines {
  qint64 entryLine = 0;  // the sealed-late entry in the log
  LineRange data, log;
};

// Lines that count for nothing: no seal of the run that wrote them vouches
// for them. The hold, the dips and the judging product are drawn from the
// other lines only (records/counting.h); these are still shown, each marked
// as what it is.
enum class Unvouched {
  NotSealed,      // after the last seal: a crash, a power cut, an outage or an addition
  NotYetSealed,   // after the last seal of a file a run is still writing
  SealedLate,     // named by a sealed-late entry: sealed on by a later opening
  AddedAfterRun,  // whole log lines after the seal of a run's end (a change)
  UntrustedKey,   // sealed by a key this installation does not trust
  LongStretch,    // one seal over more lines than any run writes between seals
};
struct UnvouchedLines {
  FileRole file = FileRole::Log;
  LineRange lines;
  Unvouched why = Unvouched::NotSealed;
  qint64 entryLine = 0;  // the sealed-late or chain-damaged entry, or the seal
};

// The lines a key's seals vouch for (data and log lines from .. to, the
// lines that count among them), merged over consecutive seals of that key.
struct KeyCover {
  QString keyId;
  LineRange data, log;
};

// A run's entry and the key its own seals carry (the seals from its entry
// up to the seal of its stop, a later opening's seals left out).
struct RunKey {
  qint64 headerLine = 0;
  QString named;        // the run entry's key=, empty for none
  QStringList sealedBy; // of its own seals, first use first
};

struct VerifyResult {
  Outcome outcome = Outcome::Unchanged;
  int exitStatus = 0;
  QString sentence;  // one or two sentences for the operator or inspector

  // Changed: the first line that no longer matches, and a seal that no
  // longer matches when that is all that shows it (sealLine).
  FileRole changedFile = FileRole::Data;
  qint64 changedLine = 0;
  qint64 sealLine = 0;
  LineRange missing;                      // MissingAtEnd: data lines
  LineRange unsealedData, unsealedLog;    // after the last seal
  std::vector<LateLines> late;
  QStringList untrustedKeys;
  qint64 records = 0, entries = 0;        // data lines, log lines
  QStringList keyIds;                     // of the seals, first use first
  QString fileId;                         // of the last seal, empty without
  // The last seal signs its own line too (log version 1.1); a 1.0 seal
  // signs only its head and counts.
  bool lastSealLineCovered = false;
  // The log's first line names another data file than this one ("the log
  // was written for 261225a.dat"): a note, not a change. Empty otherwise.
  QString writtenFor;
  // --id: whether the printed ID is a seal's head here, and which lines
  // that seal covers.
  bool idFound = false;
  bool idIsLast = false;
  qint64 idDataLines = 0, idLogLines = 0;

  // What counts: every line but these, in the order found.
  std::vector<UnvouchedLines> unvouched;
  std::vector<KeyCover> keyCover;  // who vouches for the lines that count
  std::vector<RunKey> runKeys;
  bool beingWritten = false;       // the tail is a run's, not yet sealed
  // Unreadable: the version line 1 claims, when it is a later major one.
  std::optional<Version> laterVersion;
  // The lines of the first change, when it is lines added after the run's
  // last seal (the rule of the verdict names them).
  LineRange addedData, addedLog;
  // The number of lines that do not count because no seal covers them yet
  // (NotSealed or NotYetSealed), data and log together.
  qint64 unsealedCount() const;
};

VerifyResult verify(const VerifyInput& in);

// What a window or a page shows where the file ID goes, from Verify's
// outcome: the ID when the file is unchanged, or unchanged but for lines
// after its last seal ("0796-6F96-2087-544B, 3 lines not yet sealed") or
// for lines sealed late; any other outcome in its place ("changed at data
// line 20", "no seals"). idShown says which of the two it is.
QString idText(const VerifyResult& r);
inline bool idShown(const VerifyResult& r) {
  return !r.fileId.isEmpty() &&
         (r.outcome == Outcome::Unchanged || r.outcome == Outcome::NotSealed || r.outcome == Outcome::SealedLate);
}
// "The log was written for 261225a.dat." or empty.
QString writtenForNote(const VerifyResult& r);
// A data file and its log, opened once for one reading: whatever is shown
// of them is read through these descriptors, never through the names again.
struct RecordFiles {
  posix::UniqueFd data, log;  // no log: log is empty
  QString dataPath, logPath;
  QString error;              // "path: why" when a file could not be opened
  int errorCode = 0;          // its errno
  bool beingWritten = false;  // a run holds the log with flock
};
RecordFiles openRecordFiles(const QString& dataPath);

// Reads FILE and FILE.log; a file that cannot be read gives Unreadable.
VerifyResult verifyFile(const QString& dataPath, const std::optional<PublicKey>& ownKey,
                        const std::vector<PublicKey>& trusted, const QString& printedId = {});

}  // namespace records
