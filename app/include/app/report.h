#pragma once
// The pasteurization summary of one data file as plain text, for
// `calvor --report`: a header (the file, plant, recorder, date with the
// year, product, quantity, operator, indicating thermometer, other products
// named), one section per run with its settings, gaps and events, and the
// hold statement. Plain functions over the records library, so the text can
// be checked without a screen or a process.
#include <QString>
#include <optional>
#include <vector>

#include "records/hold.h"
#include "records/runlog.h"

namespace report {

struct Summary {
  QString dataName;                  // as the operator named it
  QString logName;                   // the log's path, for the header
  std::optional<records::RunLog> log;  // none: the data file has no log
  std::vector<records::JoinedRecord> records;
  records::HoldReport hold;
};

// Reads the files' bytes into a summary (the hold judged from the log).
Summary summarize(const QString& dataName, const QString& logName, const QByteArray& data,
                  const std::optional<QByteArray>& log);

QString summaryText(const Summary& s);

// The warning for data lines that do not read as a record (blank lines
// aside), naming the first of them; empty when there is none.
QString unreadLinesText(const Summary& s);

}  // namespace report
