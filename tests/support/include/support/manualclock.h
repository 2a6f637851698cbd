#pragma once
// A clock that tests set and advance by hand.
#include "base/clock.h"

class ManualClock final : public Clock {
 public:
  explicit ManualClock(qint64 start = 0) : now_(start) {}
  qint64 localMs() const override { return now_; }
  void set(qint64 ms) { now_ = ms; }
  void advance(qint64 ms) { now_ += ms; }

 private:
  qint64 now_;
};
