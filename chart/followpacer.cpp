/*
 * Spaces out followings by merging reports that come too soon into one held flag.
 */
#include "chart/followpacer.h"

namespace chart {

bool FollowPacer::ask(qint64 now) {
  // With an interval of 1000 and last_ at 5000, 5400 is held and 6000 passes.
  if (ran_ && now - last_ < interval_) {
    held_ = true;
    return false;
  }
  followed(now);
  return true;
}

bool FollowPacer::takeDue(qint64 now) {
  if (!held_ || now < last_ + interval_) return false;
  followed(now);
  return true;
}

void FollowPacer::followed(qint64 now) {
  last_ = now;
  ran_ = true;
  held_ = false;
}

}  // namespace chart
