#pragma once
// The pasteurization summary of one data file as plain text, for
// `calvor --report`: a header (the file, plant, recorder, date with the
// year, product, quantity, operator, indicating thermometer, other products
// named), one section per run with its settings, lowest and highest
// reading, gaps and events, and the hold statement, with the temperatures
// in the unit asked for. Plain functions over the records library, so the
// text can be checked without a screen or a process.
#include <QString>
#include <optional>
#include <vector>

#include "base/temperature.h"
#include "records/hold.h"
#include "records/runlog.h"
#include "records/verify.h"

namespace report {

struct Summary {
  QString dataName;                  // as the operator named it
  QString logName;                   // the log's path, for the header
  std::optional<records::RunLog> log;  // none: the data file has no log
  std::vector<records::JoinedRecord> records;
  records::HoldReport hold;
  // Verify's outcome for the same files, said in the header: the hold is
  // only as good as the record it was judged from.
  std::optional<records::VerifyResult> verified;
  // Whether the record proves the hold: met, and the files not changed.
  bool proven() const;
};

// Reads the files' bytes into a summary (the hold judged from the log).
Summary summarize(const QString& dataName, const QString& logName, const QByteArray& data,
                  const std::optional<QByteArray>& log);

QString summaryText(const Summary& s, temperature::Unit unit);

// The warning for data lines that do not read as a record (blank lines
// aside), naming the first of them; empty when there is none.
QString unreadLinesText(const Summary& s);

}  // namespace report
