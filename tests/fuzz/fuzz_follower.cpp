// Following a file grown in the steps the input chooses: after every update
// the points must equal, bit for bit, a complete load of the file cut after
// its last line end, and a failure must be the one the complete load gives
// (with the file and the line named after it), leaving the points as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/ioerror.h"
#include "chart/follower.h"
#include "chart/loader.h"
#include "support/fuzzdir.h"
#include "support/fuzzinput.h"
#include "support/pointbits.h"

using namespace chart;

// The input's steps are described in support/fuzzinput.h.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> steps = fuzzinput::followerSteps(data, size);
  if (steps.empty()) return 0;
  // The followed file, and that file cut after its last line end.
  static FuzzFile followed(QStringLiteral("f.dat")), cut(QStringLiteral("cut.dat"));
  followed.clear();
  cut.clear();
  Follower follower(followed.path());
  std::vector<TMyPoint> points;
  follower.load(points);
  std::string file;
  for (const std::string& chunk : steps) {
    followed.append(chunk.data(), chunk.size());
    file += chunk;
    std::size_t end = file.size();
    while (end > cut.size() && file[end - 1] != '\n' && file[end - 1] != '\r') --end;
    cut.append(file.data() + cut.size(), end - cut.size());
    std::vector<TMyPoint> want;
    QString wantFailure;
    try {
      LoadPoints(cut.path(), want);
    } catch (const IoError& e) {
      wantFailure = e.message();
    }
    const std::vector<TMyPoint> before = points;
    try {
      follower.update(points);
      if (!wantFailure.isEmpty() || !SamePointBits(points, want)) std::abort();
    } catch (const IoError& e) {
      // The follower names the file and the line after the load's stem.
      const bool same = !wantFailure.isEmpty() &&
                        (e.message() == wantFailure ||
                         e.message().startsWith(wantFailure + QStringLiteral(" in ") + followed.path() + QStringLiteral(", line ")));
      if (!same || !SamePointBits(points, before)) std::abort();
    }
  }
  return 0;
}
