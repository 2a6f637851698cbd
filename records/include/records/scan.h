#pragma once
// One pass over a data file and its log that both Verify and the Sealer's
// open use: every line's check, the order of the lines, the chain between
// the seals and the seals' signatures.
#include <QByteArray>
#include <optional>
#include <vector>

#include "records/datalines.h"
#include "records/keys.h"
#include "records/runlog.h"
#include "records/seal.h"
#include "records/verify.h"

namespace records::detail {

enum class LineKind : unsigned char { Other, Version, Record, SealedLate, Seal };

struct LineInfo {
  char token[8];  // what the next line's prev must repeat
  char prev[8];
  bool hasLf = false;
  bool checkOk = false;  // the line's check matches the line
  bool hasPrev = false;
  bool entry = false;    // checkOk and read as an entry of a known kind
  bool digestOk = true;  // record: its digest matches its data line
  LineKind kind = LineKind::Other;
  qint64 rawClaim = 0;   // data lines the entry says it accounts for
  qint64 claim = 0;      // the same where it adds to those before (0: none)
  Version version;
};

struct ScanSeal {
  qint64 line = 0;
  Seal seal;
  qint64 coveredAfter = 0;  // data lines chained when the seal's head was taken
  bool structureOk = true;  // names the lines it follows
  bool headMatches = false;
  // Covered: a key this installation knows; a later seal of the same key,
  // whose head holds everything before, was checked instead.
  enum class Signature { KeyUnknown, Valid, Invalid, Covered } signature = Signature::KeyUnknown;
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

struct Scan {
  LineIndex data, log;
  std::vector<LineInfo> lines;           // index 0 is log line 1
  std::optional<Finding> changed;        // the first line that no longer matches
  std::optional<Finding> laterVersion;   // cannot be checked
  std::vector<ScanSeal> seals;           // well-formed seals, in log order
  std::vector<ScanLate> late;
  qint64 maxClaim = 0;                   // highest data line the log accounts for
  qint64 maxClaimLine = 0;               // the log line that claims it
  qint64 covered = 0;                    // data lines chained (at most the data's lines)
  Link tail{};                           // the link after the last log line
  QByteArray lastToken;                  // prev for a line appended next
  qint64 cutLine = 0;                    // the last log line, cut by an interrupted write
  bool logEndsInLf = true;
};

// keys: the public keys whose signatures can be checked.
Scan scan(const QByteArray& data, const QByteArray& log, const std::vector<PublicKey>& keys);

// Verify's outcome from a scan.
VerifyResult judge(const Scan& sc, const QString& printedId);

}  // namespace records::detail
