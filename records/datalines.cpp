/*
 * Splits the bytes of a data file into lines and reads each as an hour, minute, second and
 * temperature. indexLines finds where the lines start; appendDataRecords cuts the bytes between
 * neighbouring starts and has readDataLine judge each piece. A line that can't be read still gives
 * a record, so records and lines keep the same numbering.
 */
#include "records/datalines.h"

#include <charconv>
#include <cstring>

#include "records/parallel.h"

namespace records {

LineIndex indexLines(QByteArrayView bytes) {
  // The line ends of each chunk on its own thread, then in order.
  constexpr std::size_t kChunk = 1 << 20;
  const char* b = bytes.data();
  const std::size_t n = static_cast<std::size_t>(bytes.size());
  std::vector<std::vector<qint64>> ends(detail::chunkCount(n, kChunk));
  detail::parallelChunks(n, kChunk, [&](std::size_t from, std::size_t to, std::size_t c) {
    std::vector<qint64>& out = ends[c];
    out.reserve((to - from) / 20 + 1);
    for (const char* p = b + from; p < b + to;) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(b + to - p)));
      if (!lf) break;
      // The offset counts from the start of all the bytes, so the chunks' lists join in order
      // without adjusting. A line that spans two chunks is found by the one holding its newline.
      out.push_back(lf + 1 - b);
      p = lf + 1;
    }
  });
  LineIndex idx;
  std::size_t total = 1;
  for (const auto& e : ends) total += e.size();
  idx.starts.reserve(total + 1);
  idx.starts.push_back(0);
  for (const auto& e : ends) idx.starts.insert(idx.starts.end(), e.begin(), e.end());
  // Line k lies between starts[k - 1] and starts[k], so a cut last line needs an end too. With
  // newlines at 19 and 39, 50 bytes give 0, 20, 40 and the added 50; 40 bytes end at 40 already.
  if (idx.starts.back() != static_cast<qint64>(n)) {
    idx.lastCut = true;
    idx.starts.push_back(static_cast<qint64>(n));
  }
  return idx;
}

namespace {

// Blanks and tabs part the fields of a line; a CR is its line end (or a
// stray one, which ends a number as a blank does).
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next field of a line: its text, empty when the line has no more.
QByteArrayView nextField(const char*& p, const char* end) {
  while (p < end && isBlank(*p)) ++p;
  const char* from = p;
  while (p < end && !endsNumber(*p)) ++p;
  return QByteArrayView(from, p - from);
}

// Returns null for a whole number from 0 to hi, else the matching reason, with out left as it was.
// Each call moves p on, so the calls must follow the order of the fields.
const char* readTime(const char*& p, const char* end, int hi, int& out, const char* missing, const char* notWhole,
                     const char* range) {
  const QByteArrayView f = nextField(p, end);
  if (f.isEmpty()) return missing;
  WholeNumber n;
  for (const char c : f)
    if (!n.take(c)) return notWhole;
  if (!n.complete()) return notWhole;
  if (!n.within(0, hi)) return range;
  out = n.value();
  return nullptr;
}

}  // namespace

DataLine readDataLine(QByteArrayView line) {
  DataLine d;
  const char* p = line.data();
  const char* end = p + line.size();
  d.cut = line.isEmpty() || line.back() != '\n';
  if (!d.cut) --end;
  // With a time out of range, a line in this form keeps its numbers beside the reason; the reading
  // by fields below hands numbers over only when all four are good.
  if (line.size() == 20 && readWriterRecord(p, d.numbers)) {
    const RecordNumbers& n = d.numbers;
    if (n.hour < 24 && n.minute < 60 && n.second < 60) {
      d.kind = LineKind::Record;
    } else {
      d.why = n.hour >= 24 ? "the hour is not 0 to 23"
              : n.minute >= 60 ? "the minute is not 0 to 59"
                               : "the second is not 0 to 59";
    }
    return d;
  }
  const char* q = p;
  while (q < end && isBlank(*q)) ++q;
  if (q == end) {
    d.kind = LineKind::Blank;
    return d;
  }
  RecordNumbers n;
  d.why = readTime(p, end, 23, n.hour, "the hour is missing", "the hour is not a whole number",
                   "the hour is not 0 to 23");
  if (!d.why)
    d.why = readTime(p, end, 59, n.minute, "the minute is missing", "the minute is not a whole number",
                     "the minute is not 0 to 59");
  if (!d.why)
    d.why = readTime(p, end, 59, n.second, "the second is missing", "the second is not a whole number",
                     "the second is not 0 to 59");
  if (!d.why) {
    const QByteArrayView f = nextField(p, end);
    const std::optional<double> t = readTemperature(f.data(), std::size_t(f.size()));
    if (f.isEmpty())
      d.why = "the temperature is missing";
    else if (!t)
      d.why = "the temperature is not a number";
    else
      n.temperature = *t;
  }
  if (!d.why) {
    d.kind = LineKind::Record;
    d.numbers = n;
  }
  return d;
}

std::vector<DataRecord> readDataRecords(const QByteArray& bytes) {
  std::vector<DataRecord> out;
  appendDataRecords(bytes, out);
  return out;
}

DataRecord dataRecordOf(QByteArrayView line, qint64 k) {
  const DataLine d = readDataLine(line);
  DataRecord r;
  r.line = k;
  r.kind = d.kind;
  r.parsed = d.kind == LineKind::Record;
  r.hour = d.numbers.hour;
  r.minute = d.numbers.minute;
  r.second = d.numbers.second;
  r.temperature = d.numbers.temperature;
  return r;
}

// Numbering goes on from the records already in out: with 3 there, the first new line is 4. So out
// must hold one record per earlier line, and bytes must begin at a line's start.
void appendDataRecords(QByteArrayView bytes, std::vector<DataRecord>& out) {
  const LineIndex idx = indexLines(bytes);
  const qint64 before = static_cast<qint64>(out.size());
  // No reserve: one record at a time, a reserve of one more would copy them all each time.
  for (qint64 k = 1; k <= idx.count(); ++k)
    out.push_back(dataRecordOf(bytes.sliced(idx.starts[k - 1], idx.starts[k] - idx.starts[k - 1]), before + k));
}

}  // namespace records
