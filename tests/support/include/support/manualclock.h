#pragma once
// A clock that tests set and advance by hand. Time passing moves the wall
// clock and the steady time line together; setting the wall clock (a clock
// change, a daylight-saving step) leaves the steady line where it is.
#include "base/clock.h"

class ManualClock final : public Clock {
 public:
  explicit ManualClock(qint64 start = 0) : now_(start) {}
  qint64 localMs() const override { return now_; }
  // The test's local time taken as UTC: no test compares the two.
  qint64 utcMs() const override { return now_; }
  qint64 steadyMs() const override { return steady_; }
  void set(qint64 ms) { now_ = ms; }
  void advance(qint64 ms) {
    now_ += ms;
    steady_ += ms;
  }

 private:
  qint64 now_;
  qint64 steady_ = 0;
};
