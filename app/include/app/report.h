#pragma once
// The pasteurization summary of one data file as plain text, for
// `calvor --report`: a header (the file, Verify's outcome, plant, recorder,
// date with the year, product, quantity, operator, indicating thermometer,
// other products named, the keys that sealed what counts), one section per
// run with its settings, lowest and highest reading, gaps and events, and
// the verdict on the hold, with the temperatures in the unit asked for.
// Everything comes from one reading of the files (records/reading.h): the
// bytes verified are the bytes judged and listed, and the verdict rests on
// the lines that count. Plain functions over the records library, so the
// text can be checked without a screen or a process.
#include <QString>
#include <optional>

#include "base/temperature.h"
#include "records/reading.h"
#include "records/verdict.h"
#include "records/verify.h"

namespace report {

struct Summary {
  QString dataName;  // as the operator named it
  QString logName;   // the log's path, for the header
  records::RecordReading reading;
  const std::optional<records::RunLog>& log() const { return reading.events; }
  records::Verdict verdict(temperature::Unit unit) const;
  // The hold whose product, dips and thermometer the header gives: of the
  // lines that count, where Verify lets lines count; otherwise (changed,
  // untrusted, without seals) of the record as it reads, which the verdict
  // then says proves nothing.
  const records::HoldReport& shown() const;
  // The record proves the hold: met on the lines that count, the files
  // unchanged (or only not yet sealed or sealed late beside them).
  bool proven() const { return verdict(temperature::Unit::Celsius).proven(); }
};

// From bytes in memory, judged with the keys in `options`.
Summary summarize(const QString& dataName, const QString& logName, const QByteArray& data,
                  const std::optional<QByteArray>& log, const records::ReadingOptions& options = {});
// From files opened once: read through their descriptors only.
Summary summarize(const records::RecordFiles& files, records::ReadingOptions options);

QString summaryText(const Summary& s, temperature::Unit unit);

// The warning for data lines that do not read as a record (blank lines
// aside), naming the first of them; empty when there is none.
QString unreadLinesText(const Summary& s);

}  // namespace report
