#pragma once
// Paces the chart window's following: however many changes of the file and
// its log are reported, the window reads and repaints at most once an
// interval. The first report after a quiet interval is followed at once; the
// reports within an interval of that are held and followed together when it
// is over, so nothing reported is left unread. Times are monotonic
// milliseconds from the caller's clock.
#include <QtGlobal>

namespace chart {

class FollowPacer {
 public:
  explicit FollowPacer(qint64 intervalMs = 1000) : interval_(intervalMs) {}

  // A change is reported at `now`: true when it is to be followed now,
  // which counts as following then; false when it is held until due().
  bool ask(qint64 now);
  // When the held report falls due; -1 when none is held.
  qint64 due() const { return held_ ? last_ + interval_ : -1; }
  // True when a held report is due at `now`: follow it now.
  bool takeDue(qint64 now);
  // The file was followed at `now` without asking (a window shown again
  // catches up at once); what was held is seen with it.
  void followed(qint64 now);

 private:
  qint64 interval_;
  qint64 last_ = 0;
  bool ran_ = false;  // last_ is the time of a following
  bool held_ = false;
};

}  // namespace chart
