/*
 * Decides which lines of a run's data and log files go to the database next, and in what order
 * files take their turn. wholeLines() cuts the bytes read into complete lines, and planBatch()
 * turns them into rows and returns both Sides moved past what it took. Log lines are handled
 * first, because their record entries supply the time and extremes of the data rows. mustResend()
 * tells whether a stored Side still fits its file.
 */
#include "store/batch.h"

#include <algorithm>
#include <numeric>

#include "records/datalines.h"

namespace store {

// Feeding the result back in continues the hash, so a prefix can grow without being read again.
// The cast to quint8 keeps a negative char from flipping the upper bits.
quint64 extendHash(quint64 hash, QByteArrayView bytes) {
  for (const char c : bytes) {
    hash ^= quint8(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// With offset 500, a size of 600 is growth and gives false; 400 gives true, and so does 500 with a
// changed mtime.
bool mustResend(const Side& s, const FileStat& now) {
  if (s.offset == 0) return false;
  if (s.dev != now.dev || s.ino != now.ino) return true;
  if (now.size < s.offset) return true;
  return now.size == s.offset && now.mtimeNs != s.mtimeNs;
}

Lines wholeLines(QByteArray bytes, int maxLines) {
  Lines l;
  qsizetype from = 0;
  while (int(l.ends.size()) < maxLines) {
    const qsizetype lf = bytes.indexOf('\n', from);
    if (lf < 0) break;
    from = lf + 1;
    l.ends.push_back(from);
  }
  // "a\nbc\nd" gives ends 2 and 5 and keeps five bytes; the unfinished "d" is left out.
  bytes.truncate(l.ends.empty() ? 0 : l.ends.back());
  l.bytes = std::move(bytes);
  return l;
}

namespace {

// Moves a side over the lines sent of it.
void advance(Side& s, const Lines& sent, std::size_t count) {
  qsizetype from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const QByteArrayView line = QByteArrayView(sent.bytes).sliced(from, sent.ends[i] - from);
    // prefixHash runs on from the file's start, while lastHash starts afresh for each line. Both
    // include the line feed.
    s.prefixHash = extendHash(s.prefixHash, line);
    s.lastLength = line.size();
    s.lastHash = extendHash(kHashStart, line);
    from = sent.ends[i];
  }
  s.offset += from;
  s.lines += qint64(count);
}

}  // namespace

Batch planBatch(const BatchInput& in) {
  Batch b;
  b.data = in.data;
  b.log = in.log;
  b.key = in.key;
  b.companions = in.companions;

  // The log's lines first: their record entries give the data rows' times.
  records::RunLog parsed;
  // Numbering must go on from the lines already sent, or byLine would not match n below.
  parsed.lines = in.log.lines;
  records::RunLogReader().append(parsed, in.logLines.bytes);
  std::map<qint64, const records::Entry*> byLine;
  for (const records::Entry& e : parsed.entries) byLine[e.line] = &e;
  qsizetype from = 0;
  qint64 n = in.log.lines;
  for (const qsizetype end : in.logLines.ends) {
    Row r;
    r.kind = 'l';
    r.line = ++n;
    r.bytes = in.logLines.bytes.mid(from, end - from);
    if (const auto it = byLine.find(n); it != byLine.end()) {
      const records::Entry& e = *it->second;
      r.at = e.time;
      // Set before r.key, so a header or seal line carries its own key.
      if (const auto* h = std::get_if<records::RunHeader>(&e.payload)) b.key = h->keyId.toUtf8();
      if (const auto* s = std::get_if<records::Seal>(&e.payload)) b.key = s->keyId.toUtf8();
      if (const auto* c = std::get_if<records::RecordEntry>(&e.payload)) {
        if (c->valid > 0) r.extremes = std::pair{c->min, c->max};
        b.companions[c->line] = {e.time, c->min, c->max, c->valid > 0};
      }
    }
    r.key = b.key;
    b.rows.push_back(std::move(r));
    from = end;
  }
  advance(b.log, in.logLines, in.logLines.ends.size());

  // Data lines go once their record entry is known, or without it when the
  // file is no longer being written (a run whose log could not be written).
  from = 0;
  n = in.data.lines;
  std::size_t sent = 0;
  for (const qsizetype end : in.dataLines.ends) {
    const qint64 line = n + 1;
    const auto c = b.companions.find(line);
    // Stops instead of skipping, so that lines go without gaps. If 11 and 12 have companions and
    // 13 has none, a patient batch with resentUpTo 0 ends after 12.
    if (c == b.companions.end() && in.patient && line > in.resentUpTo) break;
    Row r;
    r.kind = 'd';
    r.line = line;
    r.bytes = in.dataLines.bytes.mid(from, end - from);
    r.key = b.key;
    if (const records::DataLine d = records::readDataLine(r.bytes); d.kind == records::LineKind::Record)
      r.temperature = d.numbers.temperature;
    if (c != b.companions.end()) {
      r.at = c->second.at;
      if (c->second.extremes) r.extremes = std::pair{c->second.min, c->second.max};
      b.lastReading = c->second.at;
    }
    b.rows.push_back(std::move(r));
    n = line;
    ++sent;
    from = end;
  }
  b.dataRows = qint64(sent);
  advance(b.data, in.dataLines, sent);
  // Companions of lines not yet sent stay for the next batch.
  b.companions.erase(b.companions.begin(), b.companions.upper_bound(b.data.lines));
  return b;
}

// Returns indices into files: recent ones first, latest change leading, then the rest by oldest
// start. An unknown start counts as 0 and the name breaks ties.
std::vector<std::size_t> sendOrder(const std::vector<Queued>& files) {
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    const Queued &a = files[i], &b = files[j];
    if (a.recent != b.recent) return a.recent;
    if (a.recent) return a.mtimeNs > b.mtimeNs;
    const qint64 sa = a.startedUtcMs.value_or(0), sb = b.startedUtcMs.value_or(0);
    return sa != sb ? sa < sb : a.name < b.name;
  });
  return order;
}

}  // namespace store
