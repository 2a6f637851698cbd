#pragma once
// The chain and its seals, and the Sealer that the writing side feeds.
//
// Chain. Every data-file line as appended (its whole bytes, CR LF included)
// and every log line (LF included) extends one SHA-256 chain, in the order
// they were written:
//   link0 = SHA-256("calvor record chain 1")
//   link  = SHA-256(link ‖ tag ‖ length as 8 bytes little-endian ‖ bytes)
// with tag 'D' for a data line and 'L' for a log line. Read back, the order
// is: a log entry that accounts for data lines (record line=N, sealed-late
// data=..-N, seal data=N) comes after the data lines up to N.
// A seal signs with Ed25519
//   "calvor seal 1" NUL ‖ head ‖ data lines ‖ log lines (8 bytes LE each)
// where head is the link after everything before the seal's own line, and
// (log version 1.1) a second signature `line-sig` over the seal's own line:
//   "calvor seal line 1" NUL ‖ the line up to the blank before check=,
//                              with the values of sig and line-sig left out
// so that no byte of the last seal line, which no later seal covers, can
// change unnoticed (the check then follows from the line).
// File ID: the last seal's head, first 8 bytes, as XXXX-XXXX-XXXX-XXXX.
//
// Sealer. One per log being written; it never touches a file. The caller
// writes the bytes it returns to the log, in order, after the data file
// line they follow was flushed:
//
//   SealerStart s = Sealer::open(dataBytes, logBytes, {key, trusted, "261222a.dat", reason, now});
//   if (!s.sealer) -> s.error (a log of a later version cannot be continued)
//   append(s.bytes);                        // completes a cut line, version,
//                                           // damage found, sealed-late, seal
//   append(s.sealer->entry(RunHeader{...}, now));
//   // each record, once the data file's flush returned:
//   append(s.sealer->record(recordLine, RecordEntry{firstTick, ...}, now));
//   append(s.sealer->entry(LinkLost{"no answer"}, now));
//   append(s.sealer->tick(now));            // once a second: a seal when due
//   append(s.sealer->stop(now));            // stop entry and seal
//
// A seal is due at least once a minute of clock time while anything is
// unsealed (counted from the earliest time given since the last seal, so a
// clock set back delays it by at most that minute), after every record whose sample time is 60 s or more, after
// every run entry, batch entry and acknowledgement (in the same bytes, so that one write holds both) and at Stop;
// entry(), record() and tick() add it themselves.
//
// Open rebuilds the chain from the files as they stand, so the same call
// serves a new log, a run continuing a file, the program's start after a
// crash (then log EndedWithoutStop) and a log that can be written again
// after an outage: whatever was not sealed is sealed on and marked
// sealed-late with its lines, a cut last line is completed, and a chain
// that no longer verifies is noted in a chain-damaged entry (Verify still
// reports the damage at its place: old seals stay). After any failed write
// to the log or the data file, drop the Sealer and open a new one once the
// files can be written again.
//
// Without a key the Sealer keeps the checks and the chain but writes no
// seals; log Unsigned{reason} then. The key's text never enters the log.
#include <QByteArray>
#include <QString>
#include <array>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "records/keys.h"
#include "records/runlog.h"
#include "records/verify.h"

namespace records {

namespace detail {
class LineSource;
}

using Link = std::array<unsigned char, 32>;
Link chainStart();
void chainExtend(Link& link, char tag, QByteArrayView bytes);
QByteArray sealMessage(const Link& head, qint64 dataLines, qint64 logLines);
// What a seal line's line-sig signs, from the line without its LF; none when
// the line has no sig and line-sig fields of bare lower-case hex.
std::optional<QByteArray> sealLineMessage(std::string_view line);

QString fileIdOf(QByteArrayView head);  // XXXX-XXXX-XXXX-XXXX
// The 8 bytes of a printed ID; blanks and dashes are ignored, any case.
std::optional<QByteArray> parseFileId(const QString& text);

struct SealerOptions {
  std::optional<SigningKey> key;     // none: record unsigned
  std::vector<PublicKey> trusted;    // to judge the seals already there
  QString dataFileName;              // for a new log's first entry
  // For a sealed-late entry: why the lines were not sealed, when the caller
  // knows ("the log could not be written from ... to ..."); empty: the case
  // the files show ("the run ended without a stop", "the data file had no
  // log", ...).
  QString reason;
  Stamp now;
};

class Sealer;
struct SealerStart;

class Sealer {
 public:
  static SealerStart open(const QByteArray& data, const QByteArray& log, const SealerOptions& options);
  // The same through open files (which stay the caller's), read no further
  // than dataEnd and logEnd (-1: their ends): memory holds a block of each
  // and the data lines no entry accounts for yet, never a whole file. What
  // it reads does not change meanwhile: the log is the caller's, held with
  // flock, and the data file's bytes up to dataEnd are appended to only.
  static SealerStart open(int dataFd, int logFd, qint64 dataEnd, qint64 logEnd, const SealerOptions& options);

  // Any entry but record, seal, sealed-late and calvor-log (which the
  // Sealer writes itself). A RunHeader gets the data file's line count and
  // the key ID filled in.
  QByteArray entry(Payload payload, const Stamp& now);
  // `line`: the record's bytes as appended. The companion gets its line
  // number and digest filled in.
  QByteArray record(QByteArrayView line, RecordEntry companion, const Stamp& now);
  QByteArray tick(const Stamp& now);
  // The stop entry (with what it counts) and a seal.
  QByteArray stop(const Stamp& now, RunStopped entry = {});
  QByteArray seal(const Stamp& now);  // empty without a key or with nothing unsealed

  bool sealDue(const Stamp& now) const;
  bool signing() const { return key_.has_value(); }
  QString keyId() const { return key_ ? key_->keyId() : QString(); }
  QString fileId() const;  // of the last seal written or found, empty if none
  qint64 dataLines() const { return dataLines_; }
  qint64 logLines() const { return logLines_; }
  // The log lines the last seal written or found covers (all before it).
  qint64 sealedLogLines() const { return sealedLog_; }

 private:
  Sealer() = default;
  static SealerStart open(detail::LineSource& data, detail::LineSource& log, const SealerOptions& options);
  QByteArray append(const Payload& payload, const Stamp& now);
  void chainData(qint64 upTo);

  std::optional<SigningKey> key_;
  Link link_{};
  QByteArray lastToken_;   // the last log line's check: the next line's prev
  QByteArray lastHead_;    // of the last seal
  QByteArray fragment_;    // data bytes after the last LF: no line yet
  bool fragmentFromBefore_ = false;   // left by an interrupted write
  std::deque<QByteArray> pending_;    // data lines not chained yet
  qint64 dataLines_ = 0;   // complete data lines
  qint64 covered_ = 0;     // data lines chained
  qint64 logLines_ = 0;
  qint64 sealedLog_ = 0;
  qint64 lastSealMs_ = 0;
  qint64 earliestSince_ = 0;  // the earliest time seen since the last seal
  void noteTime(const Stamp& now);
  bool unsealed_ = false;
};

struct SealerStart {
  std::optional<Sealer> sealer;
  QByteArray bytes;        // append these to the log first
  VerifyResult existing;   // the files as they were found
  QString error;
  // The log's batch entries, and those of them that count (a seal of the
  // run that wrote them covers them), in log order.
  std::vector<BatchEntry> batches, countedBatches;
};

}  // namespace records
