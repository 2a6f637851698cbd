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
  if (idx.starts.back() != static_cast<qint64>(n)) {
    idx.lastCut = true;
    idx.starts.push_back(static_cast<qint64>(n));
  }
  return idx;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

template <class T>
bool field(const char*& p, const char* end, T& v) {
  while (p < end && isBlank(*p)) ++p;
  const auto [q, ec] = std::from_chars(p, end, v);
  if (ec != std::errc() || q == p) return false;
  p = q;
  return true;
}

}  // namespace

std::vector<DataRecord> readDataRecords(const QByteArray& bytes) {
  std::vector<DataRecord> out;
  appendDataRecords(bytes, out);
  return out;
}

void appendDataRecords(QByteArrayView bytes, std::vector<DataRecord>& out) {
  const LineIndex idx = indexLines(bytes);
  const qint64 before = static_cast<qint64>(out.size());
  out.reserve(out.size() + static_cast<size_t>(idx.count()));
  for (qint64 k = 1; k <= idx.count(); ++k) {
    const QByteArrayView l = bytes.sliced(idx.starts[k - 1], idx.starts[k] - idx.starts[k - 1]);
    const char* p = l.data();
    const char* end = p + l.size();
    DataRecord r;
    r.line = before + k;
    r.parsed = field(p, end, r.hour) && field(p, end, r.minute) && field(p, end, r.second) &&
               field(p, end, r.temperature) && r.hour >= 0 && r.hour < 24 && r.minute >= 0 &&
               r.minute < 60 && r.second >= 0 && r.second < 60;
    out.push_back(r);
  }
}

}  // namespace records
