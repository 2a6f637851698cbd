// Differential: the loader's fast path for well-formed records and the
// general number reader must give bit-identical points and the same errors,
// whatever the file holds and wherever the blocks split it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/ioerror.h"
#include "chart/loader.h"
#include "support/fuzzdir.h"
#include "support/fuzzinput.h"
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

// The input's file and block size are described in support/fuzzinput.h.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const fuzzinput::LoaderInput in = fuzzinput::loaderInput(data, size);
  static FuzzFile f(QStringLiteral("f.dat"));
  f.clear();
  f.append(in.file.data(), in.file.size());
  const QString& path = f.path();
  const Outcome fast = load(path, {in.block, true});
  const Outcome general = load(path, {in.block, false});
  // One block for the whole file, sized to it rather than to the default.
  const Outcome wholeBlock = load(path, {in.file.size() + 1, true});
  for (const Outcome* o : {&general, &wholeBlock}) {
    if (o->failed != fast.failed || o->message != fast.message) std::abort();
    if (!SamePointBits(o->points, fast.points)) std::abort();
  }
  if (!fast.failed && fast.points.empty()) std::abort();  // a read file gives at least one point
  return 0;
}
