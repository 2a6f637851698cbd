// A window at its place while that lies on the screen, else moved only as
// far as needed.
#include "base/placement.h"

#include <gtest/gtest.h>

#include "support/qtprint.h"

namespace {

TEST(Placement, MovedOnlyAsFarAsNeededToLieOnTheScreen) {
  const QRect screen(0, 0, 1280, 1024);
  const QRect panelled(0, 30, 1280, 964);  // a panel above
  const struct {
    const char* name;
    QRect frame, available;
    QPoint at;
  } cases[] = {
      {"on the screen", QRect(67, 261, 740, 360), screen, QPoint(67, 261)},
      {"off the right", QRect(700, 261, 740, 360), screen, QPoint(540, 261)},
      {"off the bottom and under a panel's top", QRect(67, 800, 740, 360), panelled, QPoint(67, 634)},
      {"above the panel", QRect(67, 0, 740, 360), panelled, QPoint(67, 30)},
      {"at scale 2: larger than the screen", QRect(134, 522, 1480, 720), QRect(0, 0, 640, 512), QPoint(0, 0)},
      {"a second screen to the right", QRect(1200, 100, 400, 300), QRect(1280, 0, 1920, 1080), QPoint(1280, 100)},
  };
  for (const auto& c : cases) EXPECT_EQ(placeWithin(c.frame, c.available), c.at) << c.name;
}

}  // namespace
