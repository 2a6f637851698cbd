/*
 * Follows the data file and run log of the current run and words how far its temperature hold has
 * come. Lines reported as written are collected between ticks; each tick during a run hands them
 * to the follower, or reads the files when the collected lines cannot be relied on. A changed
 * record is then judged for the moments the hold was met or broken, which the text methods put
 * into words.
 */
#include "chart/livehold.h"

#include "base/ioerror.h"
#include "base/mainstate.h"
#include "base/station.h"
#include "base/temperature.h"
#include "records/runlog.h"

namespace chart {

// Negative times count as zero and minutes do not roll over into hours: 125999 ms gives 2:05, and
// 3600000 ms gives 60:00.
QString holdClockText(qint64 ms) {
  const qint64 s = std::max<qint64>(ms, 0) / 1000;
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void LiveHold::runStarted(Station& st) { follow(st.s.DataFile); }

void LiveHold::dataFileReplaced(Station& st, const QString& lost, const QString&, const QString&) {
  // The run goes on in a file of its own, with a log and a hold of its own.
  if (follower_ && lost == dataPath_) follow(st.s.DataFile);
}

void LiveHold::follow(const QString& dataPath) {
  dataPath_ = dataPath;
  logPath_ = records::logNameFor(dataPath_);
  follower_ = std::make_unique<RecordFollower>(dataPath_);
  record_.reset();
  told_ = Told::Nothing;
  dataLines_.clear();
  logLines_.clear();
  metAt_.reset();
  brokeAt_.reset();
  hadCurrent_ = false;
}

void LiveHold::lose() {
  // Nothing stays as it is, since the first reading must still load from the start.
  if (told_ == Told::All || told_ == Told::NoLog) told_ = Told::Unknown;
  dataLines_.clear();
  logLines_.clear();
}

void LiveHold::ticked(Station& st, const std::vector<FlushedLine>&) {
  if (st.s.Running) refresh();
}

void LiveHold::recordAppended(const MainState& s, const QByteArray& line) {
  // In the other states the line is dropped: a later reading takes it from the file.
  if (told_ == Told::All && follower_ && s.DataFile == dataPath_) dataLines_ += line;
}

void LiveHold::logWritten(const QString& logPath, const QByteArray* bytes) {
  if (!follower_ || logPath != logPath_) return;
  // Bytes for a log that was absent before mean the files must be looked at again.
  if (!bytes || told_ == Told::NoLog) {
    lose();
    return;
  }
  if (told_ == Told::All) logLines_ += *bytes;
}

void LiveHold::refresh() {
  if (!follower_ || told_ == Told::NoLog) return;
  if (told_ == Told::All) {
    if (dataLines_.isEmpty() && logLines_.isEmpty()) return;
    const bool taken = follower_->append(record_, dataLines_, logLines_);
    // Cleared whether taken or not, so no line is given twice.
    dataLines_.clear();
    logLines_.clear();
    if (taken) {
      judge();
      return;
    }
    // Not taken: the files hold those lines, and they are read below.
  }
  // Noted before told_ is overwritten.
  const bool fromStart = told_ == Told::Nothing;
  told_ = Told::All;
  ++readings_;
  RecordFollower::Change change = RecordFollower::Change::Updated;
  try {
    if (fromStart)
      follower_->load(record_);
    else
      change = follower_->update(record_);
  } catch (const IoError&) {
    // The run's own writing reports its failures; the next tick reads again.
    told_ = Told::Unknown;
  }
  bytesRead_ += follower_->bytesRead();
  if (!record_) told_ = Told::NoLog;
  if (change == RecordFollower::Change::Updated) judge();
}

// The pointer reaches into record_, so follow() ends its life and refresh() may.
const records::HoldReport* LiveHold::report() const {
  return record_ && record_->hold.judged ? &record_->hold : nullptr;
}

void LiveHold::judge() {
  const records::HoldReport* h = report();
  if (!h) return;
  // The first end seen is kept while the hold stays met.
  if (h->met && !metAt_) metAt_ = h->hold->end;
  if (!h->met) metAt_.reset();
  if (hadCurrent_ && !h->current) {
    // The record that broke the stretch: the last one the log has joined.
    for (auto it = record_->joined.rbegin(); it != record_->joined.rend(); ++it)
      if (it->log) {
        brokeAt_ = it->time;
        break;
      }
  }
  if (h->current) brokeAt_.reset();
  // Set last, as the test above needs the previous judgement.
  hadCurrent_ = h->current.has_value();
}

QString LiveHold::text(temperature::Unit unit) const { return joined(textParts(unit)); }

PartedText LiveHold::textParts(temperature::Unit unit) const {
  const records::HoldReport* h = report();
  if (!h) return {};
  const QString limit = temperature::degreesText(h->batch->holdTemperature, unit);
  // A met hold is told ahead of a break.
  if (metAt_) return {{QStringLiteral("Hold met at %1").arg(records::clockText(*metAt_, false, false)), 0}};
  if (brokeAt_)
    return {{QStringLiteral("Below ") + limit, 2},
            {QStringLiteral(" at %1: the hold starts again").arg(records::clockText(*brokeAt_, false, false)), 0}};
  // Without a current stretch the time held shows as 0:00.
  return {{h->batch->product, 1},
          {u' ' + limit, 2},
          {QStringLiteral(": held %1 of %2")
               .arg(holdClockText(h->current ? h->current->durationMs : 0), holdClockText(h->requiredMs)),
           0}};
}

}  // namespace chart
