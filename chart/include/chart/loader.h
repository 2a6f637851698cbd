#pragma once
// Reads a temperature data file into chart points, averaging long files down
// to at most 10000 points (more only if the file grows while it is read).
//
// Every record is read as four blank-separated numbers (hour, minute, second,
// temperature) and the rest of its line is skipped. Failures throw IoError:
// a file that cannot be opened or read, or a field that is not a number;
// in the latter case the points of the groups completed before it stay.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "chart/mypoint.h"

namespace chart {

inline constexpr std::size_t kLoadBlockSize = std::size_t(1) << 20;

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
