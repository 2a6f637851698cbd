#pragma once
// The hold of the running file as the record judges it right now, for the
// main window's status line and the Hold lost alarm: a listener of the
// run's events that follows the run's data file and log at every tick
// (reading only what was appended, RecordFollower) with the record's own
// hold rule.
//
//   "Vat milk 63.0 °C: held 12:34 of 30:00"
//   "Below 63.0 °C at 10:20:15: the hold starts again"
//   "Hold met at 10:34:10"
// Without a product (no batch entry naming one) there is nothing to say.
#include <QString>
#include <memory>
#include <optional>

#include "base/runevents.h"
#include "base/temperature.h"
#include "chart/recordfollower.h"

namespace chart {

class LiveHold : public RunEvents {
 public:
  void linkLost(const QString&) override {}
  void linkBack(const QString&) override {}
  void runStarted(Station& st) override;
  void ticked(Station& st, const std::vector<FlushedLine>& flushed) override;

  // The record's judging as last followed; none without a product.
  const records::HoldReport* report() const;
  // The status line's text, empty without a product.
  QString text(temperature::Unit unit) const;
  // When the hold was met, and when it last broke, as the record states them.
  std::optional<records::Stamp> metAt() const { return metAt_; }

  // Follows the files again now (the tick does it; tests and the Batch command too).
  void refresh();

 private:
  void judge();

  QString dataPath_;
  std::unique_ptr<RecordFollower> follower_;
  std::unique_ptr<ChartRecord> record_;
  std::optional<records::Stamp> metAt_, brokeAt_;
  bool hadCurrent_ = false;
};

// "12:34", "30:00", "90:00": whole minutes and seconds of a hold.
QString holdClockText(qint64 ms);

}  // namespace chart
