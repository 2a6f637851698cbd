// Differential: the loader's fast path for well-formed records and the
// general number reader must give bit-identical points and the same errors,
// whatever the file holds and wherever the blocks split it.
#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/ioerror.h"
#include "chart/loader.h"
#include "support/fuzzdir.h"
#include "support/pointbits.h"

using namespace chart;

namespace {
struct Outcome {
  std::vector<TMyPoint> points;
  bool failed = false;
  QString message;
};

Outcome load(const QString& path, const LoadTuning& t) {
  Outcome o;
  try {
    LoadPointsTuned(path, o.points, t);
  } catch (const IoError& e) {
    o.failed = true;
    o.message = e.message();
  }
  return o;
}
}  // namespace

// More records than a chart has points (a file over 200,020 bytes) are
// grouped; an input with the first byte's high bit set is repeated to such a
// size, so the grouping is reached within the fuzzer's input length.
constexpr std::size_t kGroupedSize = 200'021;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  QTemporaryDir& dir = fuzzDir();
  const QString path = dir.filePath(QStringLiteral("f.dat"));
  const bool grouped = (data[0] & 0x80) && size > 1;
  const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const QByteArray file = grouped ? body.repeated(qsizetype(kGroupedSize / body.size() + 1)) : body;
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(file);
  }
  // Small blocks split the records anywhere; in a grouped file they are
  // larger, so that the file is still read in a few hundred blocks.
  const std::size_t block = (1 + data[0] % 64) * (grouped ? 512 : 1);
  const Outcome fast = load(path, {block, true});
  const Outcome general = load(path, {block, false});
  // One block for the whole file, sized to it rather than to the default.
  const Outcome wholeBlock = load(path, {std::size_t(file.size()) + 1, true});
  for (const Outcome* o : {&general, &wholeBlock}) {
    if (o->failed != fast.failed || o->message != fast.message) std::abort();
    if (!SamePointBits(o->points, fast.points)) std::abort();
  }
  if (!fast.failed && fast.points.empty()) std::abort();  // a read file gives at least one point
  return 0;
}
