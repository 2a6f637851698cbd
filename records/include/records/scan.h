#pragma once
// One pass over a data file and its log that both Verify and the Sealer's
// open use: every line's check, the order of the lines, the chain between
// the seals and the seals' signatures.
//
// The files are read front to back through a LineSource, so memory holds a
// block of each file and the longest line, never a whole file. The lines'
// own checks only say *where* a change is; the seals say whether there is
// one. So they are computed only where they locate something: before the
// first seal (a file without seals has nothing else), after the last one
// (no seal covers it), and in the one stretch between two seals where the
// chain or the structure failed. The scan ends at the first failure.
#include <QByteArray>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "records/digest.h"
#include "records/keys.h"
#include "records/runlog.h"
#include "records/seal.h"
#include "records/verify.h"

namespace records::detail {

// The lines of bytes in memory or of an open file, front to back, with LF
// (the last line of a file that does not end in LF comes without).
class LineSource {
 public:
  explicit LineSource(QByteArrayView bytes) : mem_(bytes), memory_(true) {}
  explicit LineSource(int fd) : fd_(fd) {}  // the descriptor stays the caller's
  // The next line; false at the end or when reading failed (error()).
  // The view holds until the next call.
  bool next(QByteArrayView& line);
  qint64 offset() const { return start_ + pos_; }  // of the next line
  // A seek within the bytes held reads nothing again.
  void seek(qint64 offset);
  // Drops the bytes held (the file may have changed since they were read).
  void forget();
  // Reads no further than byte `end` (-1: to the end), as if the file ended there.
  void setLimit(qint64 end) { limit_ = end; }
  int error() const { return error_; }
  // The last line is longer than kMaxLineBytes (its LF left out): only its
  // first kMaxLineBytes + 1 bytes were kept, and its LF if it has one.
  bool tooLong() const { return tooLong_; }

 private:
  bool fill();
  bool skipLong(QByteArrayView& line);
  QByteArrayView mem_;
  bool memory_ = false;
  int fd_ = -1;
  QByteArray buf_;
  qint64 start_ = 0;  // file offset of buf_[0] (memory: 0)
  qint64 pos_ = 0;    // next line, from start_
  qint64 len_ = 0;    // bytes held
  bool eof_ = false;
  int error_ = 0;
  bool tooLong_ = false;
  QByteArray long_;
  qint64 limit_ = -1;
};

struct ScanSeal {
  qint64 line = 0;
  Seal seal;
  qint64 coveredAfter = 0;  // data lines chained when the seal's head was taken
  bool lineSigned = false;  // carries a well-formed signature of its own line
  QByteArray lineMessage;   // what that signature signs
};

struct ScanLate {
  qint64 line = 0;
  SealedLate late;
};

struct Finding {
  FileRole file = FileRole::Log;
  qint64 line = 0;
  QString sentence;
};

// The first seal that does not hold: its head, its signature or the
// signature of its own line.
struct SealFailure {
  enum class What { Head, Signature, LineSignature } what = What::Head;
  qint64 line = 0;
  LineRange data, log;  // the lines since the seal before
  QString keyId;
};

struct Scan {
  qint64 records = 0, entries = 0;     // data lines, log lines
  bool dataLastCut = false;            // the data file's last line has no LF
  bool logEndsInLf = true;
  qint64 chainedDataBytes = 0;         // bytes of the data lines chained
  std::optional<Finding> changed;      // the first line that no longer matches
  std::optional<Finding> laterVersion; // cannot be checked
  std::optional<SealFailure> sealFailure;
  std::optional<ScanSeal> last;        // the last well-formed seal
  QStringList keyIds;                  // of the seals, first use first
  QStringList untrusted;               // key IDs this installation cannot check
  qint64 untrustedFirstLine = 0, untrustedSeals = 0;
  std::vector<ScanLate> late;
  qint64 maxClaim = 0;                 // highest data line the log accounts for
  qint64 maxClaimLine = 0;             // the log line that claims it
  qint64 covered = 0;                  // data lines chained (at most the data's lines)
  qint64 cutLine = 0;                  // the last log line, cut by an interrupted write
  Version version;                     // of line 1
  QString writtenFor;                  // line 1's file=: the data file the log was begun for
  // The printed ID: the first seal whose head it opens.
  bool idFound = false;
  qint64 idSealLine = 0, idDataLines = 0, idLogLines = 0;
  Link tail{};                         // the link after the last log line
  QByteArray lastToken;                // prev for a line appended next
  int readError = 0;                   // errno when a file could not be read to its end
  FileRole readErrorFile = FileRole::Data;

  // What counts (VerifyResult has the same).
  std::vector<UnvouchedLines> unvouched;
  std::vector<KeyCover> keyCover;
  std::vector<RunKey> runKeys;
  bool beingWritten = false;
  // Whole log lines (and the data lines with them) after the seal that
  // follows a run's end, which no seal covers: none ever belongs there.
  LineRange addedData, addedLog;
  // The state at the last seal: the last run had ended (stop,
  // ended-without-stop, continued-in) and no run entry followed.
  bool endedAtLastSeal = false;
  bool addedInTail = false;  // addedData/addedLog are the tail's, no entry names them yet
  ByteDigest dataDigest;     // of the data file's bytes as read, in order
  qint64 dataBytes = 0, logBytes = 0;  // read of each
  bool runOpenAtEnd = false; // the log's last run entry has no end after it
};

// What a reader that judges as it verifies is told during the one pass:
// every log line and every data line once, in the order the log accounts
// for the data lines, and at each seal which of the lines since the one
// before count.
class ScanSink {
 public:
  virtual ~ScanSink() = default;
  // Log line n, its LF included (a line over kMaxLineBytes cut there),
  // before the data lines it accounts for.
  virtual void logLine(qint64 n, QByteArrayView line) = 0;
  // Data line k as chained, claimed by log line `claimedBy`, or with 0 for
  // the data lines after the last the log accounts for.
  virtual void dataLine(qint64 k, QByteArrayView line, qint64 claimedBy) = 0;
  // The seal on `sealLine`: the lines since the seal before count when
  // `counts`, except those `named` (sealed late or added after a run).
  virtual void sealed(qint64 sealLine, bool counts, const std::vector<UnvouchedLines>& named) = 0;
};

struct ScanOptions {
  std::vector<PublicKey> keys;         // whose signatures can be checked
  std::optional<QByteArray> printedId; // 8 bytes
  bool toTheEnd = false;               // the Sealer: chain every line, also after a failure
  bool beingWritten = false;           // another process holds the log: its tail is still to be sealed
  ScanSink* sink = nullptr;            // told of every line; the files are then read to the end
};

// More lines between two seals than any run writes between them: such a
// stretch counts for nothing, so a reader need hold no more than this many
// lines of a stretch before its seal says whether they count.
inline constexpr qint64 kMaxStretchLines = 100000;

Scan scan(LineSource& data, LineSource& log, const ScanOptions& options);

// A scan that goes on as the files grow: advance() reads what was appended
// since, from where it stood; result() judges the files as they stand. A
// copy stands where the scan it was copied from stood and shares its sources
// and options, so a copy taken at a checkpoint is a scan to go on from later.
class ResumableScan {
 public:
  // The sources and options stay the caller's and must outlive the scan.
  ResumableScan(LineSource& data, LineSource& log, const ScanOptions& options);
  ~ResumableScan();
  ResumableScan(const ResumableScan& other);
  ResumableScan& operator=(const ResumableScan& other);
  // With `growing`, a last line without its LF waits for a later call.
  // `checkpoint` is called after each seal with the log offset after it.
  void advance(bool growing, const std::function<void(qint64)>& checkpoint = {});
  Scan result() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> s_;
};

// Verify's outcome from a scan.
VerifyResult judge(const Scan& sc, const QString& printedId);
// The same with what only the caller knows: a read failure named by the
// file's path, and a note when the log was written for another name.
VerifyResult outcomeOf(const Scan& sc, const QString& printedId, const QString& dataName, const QString& dataPath);
VerifyResult withNameNote(VerifyResult r, const Scan& sc, const QString& dataName);
ScanOptions optionsFor(const std::optional<PublicKey>& ownKey, const std::vector<PublicKey>& trusted,
                       const QString& printedId, bool beingWritten);

}  // namespace records::detail
