#include "chart/livehold.h"

#include "base/ioerror.h"
#include "base/mainstate.h"
#include "base/station.h"
#include "base/temperature.h"

namespace chart {

QString holdClockText(qint64 ms) {
  const qint64 s = std::max<qint64>(ms, 0) / 1000;
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void LiveHold::runStarted(Station& st) {
  dataPath_ = st.s.DataFile;
  follower_ = std::make_unique<RecordFollower>(dataPath_);
  record_.reset();
  metAt_.reset();
  brokeAt_.reset();
  hadCurrent_ = false;
}

void LiveHold::ticked(Station& st, const std::vector<FlushedLine>&) {
  if (st.s.Running) refresh();
}

void LiveHold::refresh() {
  if (!follower_) return;
  try {
    if (follower_->update(record_) == RecordFollower::Change::None) return;
  } catch (const IoError&) {
    return;  // the run's own writing reports its failures
  }
  judge();
}

const records::HoldReport* LiveHold::report() const {
  return record_ && record_->hold.judged ? &record_->hold : nullptr;
}

void LiveHold::judge() {
  const records::HoldReport* h = report();
  if (!h) return;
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
  hadCurrent_ = h->current.has_value();
}

QString LiveHold::text(temperature::Unit unit) const {
  const records::HoldReport* h = report();
  if (!h) return {};
  const QString limit = temperature::degreesText(h->batch->holdTemperature, unit);
  if (metAt_) return QStringLiteral("Hold met at %1").arg(records::clockText(*metAt_, false, false));
  if (brokeAt_)
    return QStringLiteral("Below %1 at %2: the hold starts again").arg(limit, records::clockText(*brokeAt_, false, false));
  return QStringLiteral("%1 %2: held %3 of %4")
      .arg(h->batch->product, limit, holdClockText(h->current ? h->current->durationMs : 0), holdClockText(h->requiredMs));
}

}  // namespace chart
