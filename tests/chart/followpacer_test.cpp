// The pacing of the chart's following, on a simulated clock: reports of
// changes as they come, a timer that runs the held one when it falls due.
#include <gtest/gtest.h>

#include <vector>

#include "chart/followpacer.h"

using chart::FollowPacer;

namespace {

// Feeds `reports` (times, ascending) to a pacer and fires its timer when the
// held report falls due; returns when the file was followed.
std::vector<qint64> followings(const std::vector<qint64>& reports, FollowPacer pacer = FollowPacer(1000)) {
  std::vector<qint64> at;
  auto fireDue = [&](qint64 until) {
    while (pacer.due() >= 0 && pacer.due() <= until)
      if (const qint64 due = pacer.due(); pacer.takeDue(due)) at.push_back(due);
  };
  for (const qint64 t : reports) {
    fireDue(t);
    if (pacer.ask(t)) at.push_back(t);
  }
  fireDue(reports.empty() ? 0 : reports.back() + 100000);
  return at;
}

std::vector<qint64> every(qint64 step, qint64 from, qint64 to) {
  std::vector<qint64> t;
  for (qint64 x = from; x < to; x += step) t.push_back(x);
  return t;
}

TEST(FollowPacer, FollowsAtMostOnceASecondAndNeverLeavesAReportUnread) {
  struct Case {
    const char* what;
    std::vector<qint64> reports, followed;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"one report: at once", {5000}, {5000}},
      {"fifty reports in a second: the first at once, the rest together when the second is over",
       every(20, 10000, 11000), {10000, 11000}},
      {"ten a second for five seconds: once a second", every(100, 0, 5000), {0, 1000, 2000, 3000, 4000, 5000}},
      {"reports a second apart or more: each at once", {0, 1000, 2500, 9000}, {0, 1000, 2500, 9000}},
      {"a report just inside the second waits for its end", {0, 999, 3000}, {0, 1000, 3000}},
  };
  for (const Case& c : cases) EXPECT_EQ(followings(c.reports), c.followed) << c.what;
}

TEST(FollowPacer, TheTimerFiringEarlyFollowsNothing) {
  FollowPacer p(1000);
  EXPECT_TRUE(p.ask(0));
  EXPECT_EQ(p.due(), -1);
  EXPECT_FALSE(p.ask(10));
  EXPECT_EQ(p.due(), 1000);
  EXPECT_FALSE(p.takeDue(999));
  EXPECT_TRUE(p.takeDue(1000));
  EXPECT_FALSE(p.takeDue(5000));  // nothing held any more
}

TEST(FollowPacer, ACatchUpWithoutAskingStartsTheSecondAndTakesWhatWasHeld) {
  FollowPacer p(1000);
  EXPECT_TRUE(p.ask(0));
  EXPECT_FALSE(p.ask(100));
  p.followed(500);  // the window shown again reads the files itself
  EXPECT_EQ(p.due(), -1);
  EXPECT_FALSE(p.ask(600));
  EXPECT_EQ(p.due(), 1500);
}

}  // namespace
