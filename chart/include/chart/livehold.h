#pragma once
// The hold of the running file as the record judges it right now, for the
// main window's status line and the Hold lost alarm: a listener of the
// run's events that keeps the run's data file and log as the run writes
// them (RecordFollower) and judges them with the record's own hold rule.
//
//   "Vat milk 63.0 °C: held 12:34 of 30:00"
//   "Below 63.0 °C at 10:20:15: the hold starts again"
//   "Hold met at 10:34:10"
// Without a product (no batch entry naming one) there is nothing to say.
//
// The tick stays cheap: the records come from recordAppended and the log's
// lines from its writer (logWritten), so nothing is read while the run
// writes as it said. The files are read only where the events cannot tell
// what they hold: once after the Start, after a data file replaced the lost
// one, and after a write that failed, tore a line or reopened the log; then
// only what was appended since the last reading.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/runevents.h"
#include "base/partedtext.h"
#include "base/temperature.h"
#include "chart/recordfollower.h"

namespace chart {

class LiveHold : public RunEvents {
 public:
  void linkLost(const QString&) override {}
  void linkBack(const QString&) override {}
  void runStarted(Station& st) override;
  void ticked(Station& st, const std::vector<FlushedLine>& flushed) override;
  void recordAppended(const MainState& s, const QByteArray& line) override;
  void dataFileTorn(qint64) override { lose(); }
  void dataWriteFailed(const QString&) override { lose(); }
  void dataFileReplaced(Station& st, const QString& lost, const QString& replacement, const QString& reason) override;
  // What the run wrote to its log `logPath`: the bytes of a write that went
  // in whole, in order, or null when the log may hold what was not told (a
  // write failed, the log was opened anew).
  void logWritten(const QString& logPath, const QByteArray* bytes);

  // The record's judging as last followed; none without a product.
  const records::HoldReport* report() const;
  // The status line's text, empty without a product: "Vat milk 63.0 °C:
  // held 0:11 of 1:00". In parts: the product's name gives way first, then
  // the limit; the held time never.
  QString text(temperature::Unit unit) const;
  PartedText textParts(temperature::Unit unit) const;
  // When the hold was met, and when it last broke, as the record states them.
  std::optional<records::Stamp> metAt() const { return metAt_; }

  // Takes in what the run wrote since (the tick does it; the Batch command too).
  void refresh();
  // How often the files were read, and the bytes read then; tests count them.
  int readings() const { return readings_; }
  std::uint64_t bytesRead() const { return bytesRead_; }

 private:
  // How far what was told accounts for the files beyond what was taken in.
  enum class Told {
    All,      // the pending lines are all they hold
    Unknown,  // read what was appended
    Nothing,  // read them from their start
    NoLog,    // no log to judge: nothing to read until one is written
  };
  void follow(const QString& dataPath);
  void lose();
  void judge();

  QString dataPath_, logPath_;
  std::unique_ptr<RecordFollower> follower_;
  std::unique_ptr<ChartRecord> record_;
  Told told_ = Told::Nothing;
  QByteArray dataLines_, logLines_;  // told, not yet taken in
  std::optional<records::Stamp> metAt_, brokeAt_;
  bool hadCurrent_ = false;
  int readings_ = 0;
  std::uint64_t bytesRead_ = 0;
};

// "12:34", "30:00", "90:00": whole minutes and seconds of a hold.
QString holdClockText(qint64 ms);

}  // namespace chart
