#pragma once
// Time of day and date come through this interface so that the sampling
// cycle can be stepped by tests without sleeping.
#include <QDate>
#include <QDateTime>
#include <QtGlobal>

inline constexpr qint64 kMsPerDay = 86400000;

class Clock {
 public:
  virtual ~Clock() = default;
  // Local wall time in milliseconds since 1970-01-01 00:00 local time:
  // date and time of day in one number.
  virtual qint64 localMs() const = 0;
  // For durations: a time line that does not jump with daylight saving.
  virtual qint64 steadyMs() const { return localMs(); }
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
  qint64 steadyMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
};
