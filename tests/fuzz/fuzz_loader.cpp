// Differential: the loader's fast path for well-formed records and the
// general number reader must give bit-identical points and the same errors,
// whatever the file holds and wherever the blocks split it.
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/ioerror.h"
#include "chart/loader.h"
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("f.dat"));
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
  }
  const std::size_t block = 1 + data[0] % 64;
  const Outcome fast = load(path, {block, true});
  const Outcome general = load(path, {block, false});
  const Outcome wholeBlock = load(path, {kLoadBlockSize, true});
  for (const Outcome* o : {&general, &wholeBlock}) {
    if (o->failed != fast.failed || o->message != fast.message) std::abort();
    if (!SamePointBits(o->points, fast.points)) std::abort();
  }
  if (!fast.failed && fast.points.empty()) std::abort();  // a read file gives at least one point
  return 0;
}
