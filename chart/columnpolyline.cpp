#include "chart/columnpolyline.h"

#include <cstddef>

namespace chart {

namespace {

// A point where the line up or down the column turns back.
struct Turn {
  std::size_t at = 0;
  bool found = false;
};

// The points kept of the run [i, j] of one column, appended to `out`.
void keepRun(const std::vector<QPoint>& p, std::size_t i, std::size_t j, std::vector<QPoint>& out) {
  if (i == j) {
    out.push_back(p[i]);
    return;
  }
  // Screen y grows downward: a turn from rising to falling is a top.
  Turn first, last, top, bottom;
  int direction = 0;  // of the last move that changed the height
  for (std::size_t k = i + 1; k <= j; ++k) {
    const int dy = p[k].y() - p[k - 1].y();
    if (dy == 0) continue;
    const int now = dy < 0 ? -1 : 1;
    if (direction != 0 && now != direction) {
      const std::size_t at = k - 1;
      if (!first.found) first = {at, true};
      last = {at, true};
      Turn& extreme = direction < 0 ? top : bottom;
      if (!extreme.found || (direction < 0 ? p[at].y() < p[extreme.at].y() : p[at].y() > p[extreme.at].y()))
        extreme = {at, true};
    }
    direction = now;
  }
  const std::size_t start = out.size();
  out.push_back(p[i]);
  std::size_t after = i;  // the last point kept, by index
  for (std::size_t k = i + 1; k < j; ++k) {
    const bool kept = (first.found && k == first.at) || (top.found && k == top.at) ||
                      (bottom.found && k == bottom.at) || (last.found && k == last.at);
    if (!kept || k <= after) continue;
    after = k;
    if (p[k].y() != out.back().y()) out.push_back(p[k]);
  }
  if (p[j].y() != out.back().y() || out.size() == start + 1) out.push_back(p[j]);
}

}  // namespace

std::vector<QPoint> ColumnPolyline(const std::vector<QPoint>& points) {
  std::vector<QPoint> out;
  out.reserve(points.size());
  std::size_t i = 0;
  while (i < points.size()) {
    std::size_t j = i;
    while (j + 1 < points.size() && points[j + 1].x() == points[i].x()) ++j;
    keepRun(points, i, j, out);
    i = j + 1;
  }
  return out;
}

}  // namespace chart
