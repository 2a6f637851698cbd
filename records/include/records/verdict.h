#pragma once
// What a record proves about the hold: the one verdict that `calvor
// --report`, the printed pages, the chart window and the office show. It
// rests on the lines that the run which wrote them sealed: the hold judged
// from those lines (RecordReading::counted), read with Verify's outcome.
// Lines that count for nothing can never make it "met":
//
//   held at or above 63.0 °C from 10:02:05 to 10:34:10, for 32 min 5 s, required 30 min: met
//   held at or above 72.0 °C from ..., required 1 min: met; judged by B3, entered after the run at
//     ... by Anna, correcting B1: product Long milk (72.0 °C for 5 min) → Test milk (72.0 °C for 1 min)
//   not proven: the hold is met only by log lines 61–65, which no seal of the run covers
//   not proven: the record was changed at data line 20
//   not proven: recorded without seals (the data file has no run log)
//   not proven: this program cannot check a log of version 2.0
#include <QString>

#include "base/temperature.h"
#include "records/hold.h"
#include "records/runlog.h"
#include "records/verify.h"

namespace records {

enum class Proof {
  Met,        // the lines that count hold the product long enough
  NotMet,     // they do not (or no product was given)
  NotProven,  // the record cannot show it: changed, unsealed, untrusted, unreadable
};

struct Verdict {
  Proof proof = Proof::NotMet;
  // The hold line, as above; when the judging entry is a correction or was
  // entered after its run, what it changed, and each entry that names
  // another product and stands uncorrected beside it.
  QString statement;
  bool proven() const { return proof == Proof::Met; }
};

// `all`: the hold judged from every line as read, to say when only lines
// that do not count would meet it. `changedWhileRead`: the files changed
// between the two looks the reading took at them. `events`: the log's
// events (for why a file was recorded without seals), none without a log.
Verdict verdictOf(const VerifyResult& verified, const HoldReport& counted, const HoldReport& all,
                  temperature::Unit unit, bool changedWhileRead, const RunLog* events);

// "log lines 61–65", "data line 9 and log lines 16–17": the lines of the
// given kinds of unvouched lines, in file order.
QString unvouchedText(const VerifyResult& verified);
// The words for why lines do not count: "not sealed", "sealed late", ...
QString unvouchedWord(Unvouched why);
// How a log line counts, for an event listed beside the verdict: empty when
// it counts, else "not counted: not sealed", "not yet sealed", ...
QString countingNote(const VerifyResult& verified, qint64 logLine);

}  // namespace records
