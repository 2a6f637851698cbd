#include "chart/recordmarks.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <algorithm>
#include <optional>
#include <type_traits>

#include "base/posixfile.h"
#include "base/temperature.h"
#include "chart/loader.h"
#include "records/datalines.h"
#include "records/itemtexts.h"
#include "records/keys.h"
#include "records/seal.h"

namespace chart {

namespace {

using records::Stamp;

// Seconds of the chart's time line for a moment of the log. The chart's
// time line counts from midnight of the first point's day on the data
// file's clock, which is the local clock the log states with each entry;
// so a moment lands on the wall-clock time the operator saw.
class TimeAxis {
 public:
  TimeAxis(const ChartRecord& r, const std::vector<TMyPoint>& points, const std::vector<long long>& days) {
    if (!r.pointDates.empty() && r.pointDates.front().first < points.size()) {
      const auto [p, day] = r.pointDates.front();
      const std::vector<long long> t = PointTimeline(points, days);
      dayZero_ = QDate::fromJulianDay(day).addDays(-(t[p] / 86400));
      return;
    }
    // No record of the log among the points: the log's first moment is
    // taken to lie on the first point's day.
    if (!r.events().entries.empty()) dayZero_ = r.events().entries.front().time.toDateTime().date();
  }
  bool known() const { return dayZero_.isValid(); }
  long long at(const Stamp& s) const {
    const QDateTime local = s.toDateTime();
    return dayZero_.daysTo(local.date()) * 86400 + local.time().msecsSinceStartOfDay() / 1000;
  }

 private:
  QDate dayZero_;
};

// The day of every point from the dates of the log's record entries, the
// last record of a point's group dating it (its time is that record's);
// a point the log does not date takes its day from the nearest dated one
// before it (or after it, for the first points) by the 2-hour rule. Empty
// when the log dates no point.
std::vector<long long> pointDays(const ChartRecord& r, const std::vector<TMyPoint>& points) {
  std::vector<std::optional<long long>> dated(points.size());
  std::optional<std::size_t> first;
  for (const auto& [p, day] : r.pointDates) {
    if (p >= points.size()) break;
    dated[p] = day;
    if (!first) first = p;
  }
  if (!first) return {};
  const std::vector<long long> rule = PointTimeline(points);
  const auto ruleDay = [&](std::size_t i) { return rule[i] / 86400; };
  std::vector<long long> days(points.size());
  for (std::size_t i = 0; i < *first; ++i) days[i] = *dated[*first] - (ruleDay(*first) - ruleDay(i));
  std::size_t anchor = *first;
  for (std::size_t i = *first; i < points.size(); ++i) {
    if (dated[i]) {
      days[i] = *dated[i];
      anchor = i;
    } else {
      days[i] = days[anchor] + (ruleDay(i) - ruleDay(anchor));
    }
  }
  return days;
}

constexpr std::size_t kLetterRows = 3;

// The letters of the marks above the time axis. A letter that would overlap
// one already placed goes a row higher; where every row is taken there, it
// is merged into the top row's letter, which then tells how many more it
// stands for ("L+2"). Drawn once all are placed, since a merge changes a
// letter already placed.
class MarkRows {
 public:
  void add(ChartCanvas& c, int x, QChar letter) {
    const QString s(letter);
    const int w = c.textWidth(s);
    const std::pair<int, int> span{x - w / 2, x - w / 2 + w};
    auto overlaps = [&](const Label& taken) { return span.first < taken.right && taken.left < span.second; };
    for (std::size_t row = 0; row < rows_.size(); ++row)
      if (std::none_of(rows_[row].begin(), rows_[row].end(), overlaps)) {
        rows_[row].push_back({span.first, span.second, s});
        return;
      }
    if (rows_.size() < kLetterRows) {
      rows_.push_back({{span.first, span.second, s}});
      return;
    }
    const auto top = std::find_if(rows_.back().begin(), rows_.back().end(), overlaps);
    ++top->more;
    ++merged_;
  }
  // Draws the letters, the first row `tick` above `bottom`; how many marks were merged.
  int draw(ChartCanvas& c, int bottom, int tick) const {
    for (std::size_t row = 0; row < rows_.size(); ++row)
      for (const Label& l : rows_[row]) {
        const QString s = l.more > 0 ? l.text + QStringLiteral("+%1").arg(l.more) : l.text;
        c.text(l.left, bottom - tick - c.textHeight(s) * int(row + 1), s);
      }
    return merged_;
  }

 private:
  struct Label {
    int left, right;
    QString text;
    int more = 0;
  };
  std::vector<std::vector<Label>> rows_;
  int merged_ = 0;
};

// Every change of the clock's offset the runs' entries show, in log order.
std::vector<records::ClockChange> clockChanges(const records::HoldReport& h) {
  std::vector<records::ClockChange> out;
  for (const records::RunSection& run : h.runs) out.insert(out.end(), run.clockChanges.begin(), run.clockChanges.end());
  return out;
}

QString noteText() { return QStringLiteral("The run log could be read only in part."); }

const records::RunLog& noEvents() {
  static const records::RunLog none;
  return none;
}

}  // namespace

const records::RunLog& ChartRecord::events() const { return reading.events ? *reading.events : noEvents(); }

bool ChartRecord::linesCount() const {
  const records::Outcome o = reading.verified.outcome;
  return !reading.changedWhileRead &&
         (o == records::Outcome::Unchanged || o == records::Outcome::NotSealed || o == records::Outcome::SealedLate);
}

const records::HoldReport& ChartRecord::judging() const { return linesCount() ? reading.counted : reading.all; }

records::Verdict ChartRecord::verdict(temperature::Unit unit) const {
  return records::verdictOf(reading.verified, reading.counted, reading.all, unit, reading.changedWhileRead,
                            reading.events ? &*reading.events : nullptr);
}

void ChartSink::dataLine(QByteArrayView, const records::DataRecord& d, const records::RecordEntry* c,
                         const records::Stamp& time) {
  if (!c || d.line <= 0) return;
  if (!now_.first) now_.first = time;
  const std::size_t p = std::size_t((d.line - 1) / group_);
  if (c->valid > 0) {
    if (!now_.ranges.empty() && now_.ranges.back().point == p) {
      now_.ranges.back().lowest = std::min(now_.ranges.back().lowest, c->min);
      now_.ranges.back().highest = std::max(now_.ranges.back().highest, c->max);
    } else {
      now_.ranges.push_back({p, c->min, c->max});
    }
  }
  // The local day of the stamp, as time.toDateTime().date().toJulianDay()
  // gives it, without a date-time object for each of millions of records.
  constexpr long long kDayMs = 86400000, kJulianOf1970 = 2440588;
  const long long local = time.utcMs + time.offsetMinutes * 60000LL;
  const long long day = (local >= 0 ? local / kDayMs : (local - kDayMs + 1) / kDayMs) + kJulianOf1970;
  if (!now_.dates.empty() && now_.dates.back().first == p)
    now_.dates.back().second = day;
  else
    now_.dates.emplace_back(p, day);
}

void ChartSink::give(ChartRecord& r) const {
  r.pointDates = now_.dates;
  r.pointRanges = now_.ranges;
  r.firstRecordAt = now_.first;
}

void finishChartRecord(ChartRecord& r) {
  r.marked.clear();
  const records::RunLog& events = r.events();
  // Found once, so that a repaint need not walk the log.
  for (std::size_t i = 0; i < events.entries.size(); ++i)
    if (markLetter(events.entries[i].payload)) r.marked.push_back(i);
  r.problem = events.complete() ? QString() : noteText();
}

ChartRecord makeChartRecord(const QString& dataName, const QByteArray& data, const QByteArray& log,
                            const records::ReadingOptions& options) {
  ChartRecord r;
  r.dataName = dataName;
  r.logName = records::logNameFor(dataName);
  r.dataBytes = data.size();
  ChartSink sink(GroupSize(std::uint64_t(data.size())));
  records::ReadingOptions o = options;
  if (o.dataName.isEmpty()) o.dataName = dataName;
  o.sink = &sink;
  r.reading = records::readRecord(data, QByteArrayView(log), o);
  sink.give(r);
  finishChartRecord(r);
  return r;
}

ChartRecord unreadableLogRecord(const QString& dataName) {
  ChartRecord r;
  r.dataName = dataName;
  r.logName = records::logNameFor(dataName);
  r.reading = records::readRecord({}, std::nullopt, {});
  r.problem = QStringLiteral("The run log %1 could not be read.").arg(r.logName);
  return r;
}

std::optional<ChartRecord> readChartRecord(const QString& dataPath, const records::ReadingOptions& options) {
  if (!QFileInfo::exists(records::logNameFor(dataPath))) return std::nullopt;
  const QString name = QFileInfo(dataPath).fileName();
  records::RecordFiles f = records::openRecordFiles(dataPath);
  if (!f.log) return unreadableLogRecord(name);
  ChartRecord r;
  r.dataName = name;
  r.logName = records::logNameFor(name);
  struct stat st {};
  if (f.data && ::fstat(f.data.get(), &st) == 0) r.dataBytes = st.st_size;
  ChartSink sink(GroupSize(std::uint64_t(r.dataBytes)));
  records::ReadingOptions o = options;
  o.dataName = name;
  o.dataPath = dataPath;
  o.beingWritten = f.beingWritten;
  o.sink = &sink;
  r.reading = records::readRecord(f.data ? f.data.get() : -1, f.log.get(), o);
  sink.give(r);
  finishChartRecord(r);
  return r;
}

std::optional<QChar> markLetter(const records::Payload& p) {
  return std::visit(
      [](const auto& e) -> std::optional<QChar> {
        using T = std::decay_t<decltype(e)>;
        // The alarm command's runs and the uploading's outages are the
        // plant's business, not the record's (a conflict is: a file changed).
        if constexpr (std::is_same_v<T, records::RecordEntry> || std::is_same_v<T, records::Seal> ||
                      std::is_same_v<T, records::LogStart> || std::is_same_v<T, records::AlarmCommandRan> ||
                      std::is_same_v<T, records::UploadStopped> || std::is_same_v<T, records::UploadResumed>)
          return std::nullopt;
        else if constexpr (std::is_same_v<T, records::AlarmEntry>)
          return QChar('A');
        else if constexpr (std::is_same_v<T, records::LinkLost>)
          return QChar('L');
        else if constexpr (std::is_same_v<T, records::LinkBack>)
          return QChar('R');
        else if constexpr (std::is_same_v<T, records::RunHeader>)
          return QChar('S');
        else if constexpr (std::is_same_v<T, records::RunStopped> || std::is_same_v<T, records::EndedWithoutStop> ||
                           std::is_same_v<T, records::ContinuedIn>)
          return QChar('E');
        else if constexpr (std::is_same_v<T, records::WriteFailed> || std::is_same_v<T, records::WriteRecovered>)
          return QChar('W');
        else if constexpr (std::is_same_v<T, records::BatchEntry>)
          return QChar('D');
        else
          return QChar('*');
      },
      p);
}

QString markLegend() {
  return QStringLiteral(
      "Marks on the time axis: S run started, E run ended, L link lost, R link back, W write failure or "
      "recovery, D batch details, A alarm raised, acknowledged or cleared, or the hold met, T indicating thermometer "
      "read (a cross at its reading), * other event; "
      "the grey band is the hold, the thin line the holding temperature, a break in the curve a gap.");
}

ChartOverlay recordOverlay(const ChartRecord& record, const std::vector<TMyPoint>& points, int S,
                           temperature::Unit unit) {
  ChartOverlay o;
  const std::uint32_t group = GroupSize(std::uint64_t(std::max<qint64>(record.dataBytes, 0)));
  for (const records::Break& b : record.hold().breaks) {
    if (b.beforeLine <= 0 || b.afterLine <= 0) continue;
    const std::size_t before = std::size_t((b.beforeLine - 1) / group);
    const std::size_t after = std::size_t((b.afterLine - 1) / group);
    // A gap inside one averaged point cannot be shown apart from it.
    if (before != after && before < points.size()) o.cutAfter.push_back(before);
  }
  std::sort(o.cutAfter.begin(), o.cutAfter.end());
  o.cutAfter.erase(std::unique(o.cutAfter.begin(), o.cutAfter.end()), o.cutAfter.end());

  o.days = pointDays(record, points);
  const TimeAxis axis(record, points, o.days);
  // The band and the holding temperature are what the lines that count say.
  const records::HoldReport& hold = record.judging();
  const bool band = record.linesCount();
  auto inside = [](const ChartFrame& f, long long t) { return t >= f.start && t <= f.end; };

  o.under = [&record, &hold, band, axis, S, unit, times = PointTimeline(points, o.days)](ChartCanvas& c,
                                                                                         const ChartFrame& f) {
    // Each point's readings from the lowest to the highest, under the curve.
    c.pen(PenStyle::Solid, 1);
    for (const ChartRecord::PointRange& r : record.pointRanges) {
      if (r.point >= times.size()) break;
      const int x = f.x(times[r.point]);
      const int lo = std::clamp(f.y(r.lowest), f.top, f.bottom), hi = std::clamp(f.y(r.highest), f.top, f.bottom);
      if (lo != hi) c.line(x, lo, x, hi);
    }
    if (band && hold.hold && axis.known()) {
      // The band by the log's stamps, in a piece for each stretch of the
      // clock: where it went back (or on), the next piece begins elsewhere.
      const auto shade = [&](const Stamp& from, const Stamp& to) {
        const int x1 = std::clamp(f.x(axis.at(from)), f.left, f.right);
        const int x2 = std::clamp(f.x(axis.at(to)), f.left, f.right);
        if (x2 >= x1) c.shade(x1, f.top, std::max(x2, x1 + 1), f.bottom);
      };
      Stamp from = hold.hold->start;
      for (const records::ClockChange& ch : clockChanges(hold))
        if (ch.before.utcMs >= from.utcMs && ch.after.utcMs <= hold.hold->end.utcMs) {
          shade(from, ch.before);
          from = ch.after;
        }
      shade(from, hold.hold->end);
    }
    if (hold.judged) {
      const int y = f.y(hold.limit);
      if (y > f.top && y < f.bottom) {
        c.pen(PenStyle::Solid, 1);
        c.line(f.left, y, f.right, y);
        const QString label = temperature::limitLabel(hold.batch->limit(), unit);
        c.selectStyle(ChartStyle::Label, S);
        c.text(f.right - c.textWidth(label) - 4 * S, y - c.textHeight(label) - 2 * S, label);
      }
    }
  };
  o.mergedMarks = std::make_shared<int>(0);
  o.over = [&record, axis, inside, S, merged = o.mergedMarks](ChartCanvas& c, const ChartFrame& f) {
    c.selectStyle(ChartStyle::Label, S);
    const int tick = 6 * S;
    MarkRows rows;
    auto mark = [&](const Stamp& at, QChar letter) {
      const long long t = axis.at(at);
      if (!inside(f, t)) return false;
      const int x = f.x(t);
      c.pen(PenStyle::Solid, 1);
      c.line(x, f.bottom, x, f.bottom - tick);
      rows.add(c, x, letter);
      return true;
    };
    if (axis.known()) {
      for (std::size_t i : record.marked) {
        const records::Entry& e = record.events().entries[i];
        mark(e.time, *markLetter(e.payload));
        const auto* batch = std::get_if<records::BatchEntry>(&e.payload);
        if (!batch || !batch->thermometer || !batch->thermometerAt) continue;
        if (!mark(*batch->thermometerAt, QChar('T'))) continue;
        const int x = f.x(axis.at(*batch->thermometerAt));
        const int y = f.y(*batch->thermometer);
        if (y < f.top || y > f.bottom) continue;
        c.line(x - 3 * S, y, x + 3 * S, y);
        c.line(x, y - 3 * S, x, y + 3 * S);
      }
    }
    c.selectStyle(ChartStyle::Label, S);
    *merged = rows.draw(c, f.bottom, tick);
    if (axis.known()) {
      // Where the clock changed, a tick from the top and what it did.
      for (const records::ClockChange& ch : clockChanges(record.hold())) {
        const long long t = axis.at(ch.before);
        if (!inside(f, t)) continue;
        const int x = f.x(t);
        c.pen(PenStyle::Solid, 1);
        c.line(x, f.top, x, f.top + tick);
        c.text(x + 2 * S, f.top + tick, records::clockChangeNote(ch));
      }
    }
    if (record.partial()) {
      c.selectStyle(ChartStyle::Label, S);
      const QString& note = record.problem;
      c.text(f.right - c.textWidth(note), f.top - c.textHeight(note), note);
    }
  };
  return o;
}

records::ReadingOptions readingKeys(const QString& keyFolder, QStringList* notes) {
  const records::VerifyKeys keys = records::loadVerifyKeys(keyFolder);
  if (notes) *notes = keys.notes;
  records::ReadingOptions o;
  o.ownKey = keys.own;
  o.trusted = keys.trusted;
  return o;
}

}  // namespace chart
