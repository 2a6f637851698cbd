#pragma once
// The data file as the records library sees it: lines, and the record each
// holds.
//
// A line is the bytes up to and including an LF (the record's CR LF stays
// part of its line, and a line may be longer than 20 bytes). A last line
// without LF is a cut line: it still counts and is numbered, so a record
// the log accounts for is found even when its end was damaged.
//
//   LineIndex idx = indexLines(bytes);         // line k: idx.line(bytes, k)
//   std::vector<DataRecord> r = readDataRecords(bytes);
//
// readDataRecords reads each line as the chart does: whole numbers of hours,
// minutes and seconds and a temperature, separated by blanks; a line that
// does not read so is kept with parsed = false.
#include <QByteArray>
#include <QByteArrayView>
#include <vector>

namespace records {

struct LineIndex {
  std::vector<qint64> starts;  // offset of each line; one more entry: the end
  bool lastCut = false;        // the last line has no LF
  qint64 count() const { return starts.empty() ? 0 : static_cast<qint64>(starts.size()) - 1; }
  // Line k (1-based), its LF included.
  QByteArrayView line(const QByteArray& bytes, qint64 k) const {
    return QByteArrayView(bytes).sliced(starts[k - 1], starts[k] - starts[k - 1]);
  }
};
LineIndex indexLines(QByteArrayView bytes);

struct DataRecord {
  qint64 line = 0;
  bool parsed = false;
  int hour = 0, minute = 0, second = 0;
  double temperature = 0;
};
std::vector<DataRecord> readDataRecords(const QByteArray& bytes);
// The records of `bytes` as the lines after those in `out`: reading a file
// in pieces that end in an LF gives what readDataRecords gives of the whole.
void appendDataRecords(QByteArrayView bytes, std::vector<DataRecord>& out);

}  // namespace records
