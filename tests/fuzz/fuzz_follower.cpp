// Following a file grown in the steps the input chooses: after every update
// the points must equal, bit for bit, a complete load of the file cut after
// its last line end, and a failure must be the one the complete load gives,
// leaving the points as they were.
#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/ioerror.h"
#include "chart/follower.h"
#include "chart/loader.h"
#include "support/fuzzdir.h"
#include "support/pointbits.h"

using namespace chart;

namespace {

void writeAll(const QString& path, const char* data, std::size_t n, bool append) {
  QFile f(path);
  if (!f.open(append ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate))
    std::abort();
  if (f.write(data, qint64(n)) != qint64(n)) std::abort();
}

}  // namespace

// The first byte holds the number of steps (1..8); each step takes its length
// from the next byte and its bytes from the rest. With the first byte's high
// bit set, the last step's bytes are repeated until the file holds more than
// 200,020 bytes, so the follower meets the grouping of more than 10,000
// records within the fuzzer's input length.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  QTemporaryDir& dir = fuzzDir();
  const QString path = dir.filePath(QStringLiteral("f.dat"));
  const QString cut = dir.filePath(QStringLiteral("cut.dat"));
  writeAll(path, "", 0, false);
  Follower follower(path);
  std::vector<TMyPoint> points;
  follower.load(points);
  const char* rest = reinterpret_cast<const char*>(data + 1);
  std::size_t left = size - 1;
  std::string file;
  for (int step = 0, steps = 1 + data[0] % 8; step < steps && left > 0; ++step) {
    const std::size_t n = std::min<std::size_t>(left - 1, std::uint8_t(rest[0]));
    std::string chunk(rest + 1, n);
    rest += n + 1;
    left -= n + 1;
    if ((data[0] & 0x80) && n > 0 && (step == steps - 1 || left == 0))
      for (const std::string once = chunk; file.size() + chunk.size() <= 200'020;) chunk += once;
    writeAll(path, chunk.data(), chunk.size(), true);
    file += chunk;
    std::size_t end = file.size();
    while (end > 0 && file[end - 1] != '\n' && file[end - 1] != '\r') --end;
    writeAll(cut, file.data(), end, false);
    std::vector<TMyPoint> want;
    QString wantFailure;
    try {
      LoadPoints(cut, want);
    } catch (const IoError& e) {
      wantFailure = e.message();
    }
    const std::vector<TMyPoint> before = points;
    try {
      follower.update(points);
      if (!wantFailure.isEmpty() || !SamePointBits(points, want)) std::abort();
    } catch (const IoError& e) {
      if (e.message() != wantFailure || !SamePointBits(points, before)) std::abort();
    }
  }
  return 0;
}
