#pragma once
// Chart points compared bit for bit: the same times and the same bits of
// every average, as one load and another must give them.
#include <cstring>
#include <vector>

#include "chart/mypoint.h"

inline bool SamePointBits(const TMyPoint& a, const TMyPoint& b) {
  return a.Hour == b.Hour && a.Minute == b.Minute && a.Second == b.Second &&
         std::memcmp(&a.Degrees, &b.Degrees, sizeof(double)) == 0;
}

inline bool SamePointBits(const std::vector<TMyPoint>& a, const std::vector<TMyPoint>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SamePointBits(a[i], b[i])) return false;
  return true;
}
