#pragma once
// Time of day and date come through this interface so that the sampling
// cycle can be stepped by tests without sleeping.
#include <QDate>
#include <QDateTime>
#include <QtGlobal>
#include <chrono>

inline constexpr qint64 kMsPerDay = 86400000;

class Clock {
 public:
  virtual ~Clock() = default;
  // Local wall time in milliseconds since 1970-01-01 00:00 local time:
  // date and time of day in one number.
  virtual qint64 localMs() const = 0;
  // The same moment as UTC milliseconds since 1970: no time zone is looked
  // up for it, so a worker thread reads it without touching the C library's
  // time zone state, and a stamp for a server or a file time compares with it.
  virtual qint64 utcMs() const = 0;
  // For durations: a monotonic time line in milliseconds from an arbitrary
  // origin. It does not move when the wall clock is set or jumps with
  // daylight saving, NTP or the operator.
  virtual qint64 steadyMs() const = 0;
};

inline qint64 msOfDay(qint64 local) { return ((local % kMsPerDay) + kMsPerDay) % kMsPerDay; }
inline int secondOfDay(qint64 local) { return int(msOfDay(local) / 1000); }
inline qint64 dayNumber(qint64 local) {
  return local >= 0 ? local / kMsPerDay : -((-local + kMsPerDay - 1) / kMsPerDay);
}
inline QDate dateOf(qint64 local) { return QDate(1970, 1, 1).addDays(dayNumber(local)); }
inline qint64 localMsOf(const QDate& d, qint64 msInDay) {
  return QDate(1970, 1, 1).daysTo(d) * kMsPerDay + msInDay;
}

class SystemClock final : public Clock {
 public:
  qint64 localMs() const override {
    const QDateTime now = QDateTime::currentDateTime();
    return localMsOf(now.date(), now.time().msecsSinceStartOfDay());
  }
  qint64 utcMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
  qint64 steadyMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};
