#pragma once
// Where a window goes on a screen: at the place it asks for when it lies on
// the screen's available area (without panels), otherwise moved only as far
// as needed to lie there; a window larger than the area keeps its top-left
// corner in it.
#include <QPoint>
#include <QRect>
#include <algorithm>

inline QPoint placeWithin(const QRect& frame, const QRect& available) {
  const auto axis = [](int at, int size, int lo, int extent) {
    return size >= extent ? lo : std::clamp(at, lo, lo + extent - size);
  };
  return {axis(frame.x(), frame.width(), available.x(), available.width()),
          axis(frame.y(), frame.height(), available.y(), available.height())};
}
