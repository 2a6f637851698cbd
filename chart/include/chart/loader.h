#pragma once
// Reads a temperature data file into chart points, averaging groups of
// consecutive records. The group size takes every record as 20 bytes, so a
// file of such records gives at most 10000 points (more if it grows while it
// is read). Shorter lines give more: about 25000 for lines of 8 bytes
// ("1 2 3 4" and a line end), the shortest a record can be.
//
// Every record is read as four blank-separated numbers (hour, minute, second,
// temperature) and the rest of its line is skipped. Failures throw IoError:
// a file that cannot be opened or read, or is no plain file ("File access
// denied"), or a field that is not a number; in the latter case the points
// of the groups completed before it stay.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/posixfile.h"
#include "chart/mypoint.h"

namespace chart {

inline constexpr std::size_t kLoadBlockSize = std::size_t(1) << 20;

// Opens a data file for reading; anything but a plain file is refused with
// "File access denied". Throws IoError.
posix::UniqueFd openDataFile(const QString& path);

// Records per point for a file of this many bytes (records taken as 20 bytes).
std::uint32_t GroupSize(std::uint64_t fileSize);

// `progress` is called between blocks with the share of the file read so far.
void LoadPoints(const QString& path, std::vector<TMyPoint>& points,
                const std::function<void(double)>& progress = {});

// The same load through the general number reader alone, without the fast
// path for well-formed records; tests compare the two.
void LoadPointsGeneral(const QString& path, std::vector<TMyPoint>& points,
                       std::size_t blockSize = kLoadBlockSize);

struct LoadTuning {
  std::size_t blockSize = kLoadBlockSize;  // bytes asked of each read(2)
  bool fastPath = true;
};
void LoadPointsTuned(const QString& path, std::vector<TMyPoint>& points, const LoadTuning& tuning,
                     const std::function<void(double)>& progress = {});

}  // namespace chart
