#pragma once
// The hold of the running file as the record judges it right now, for the
// main window's status line and the alarms: a listener of the run's events
// that judges what the run writes as it writes it, with the record's own
// hold rule read once (records/holdstream.h).
//
//   "Vat milk 63.0 °C: held 12:34 of 30:00"
//   "Below 63.0 °C at 10:20:15: the hold starts again"
//   "Hold met at 10:34:10"
// Without a product (no batch entry naming one) there is nothing to say.
//
// The tick stays cheap: the records come from recordAppended and the log's
// lines from its writer (logWritten), in the order the log accounts for
// them, and each costs the same however long the file is; nothing of the
// records is kept. The files are read only where the events cannot tell
// what they hold: once after the Start, after a data file replaced the lost
// one, and after a write that failed, tore a line or reopened the log; then
// only what was appended since the last reading. A product of another
// holding temperature judges the file again from its start.
//
// The hold met is said only once a seal that covers the record that met it
// has reached the disk (`sealed`): a crash before cannot take back what was
// announced. sealWanted() asks the writer for that seal in the same tick.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "base/runevents.h"
#include "base/partedtext.h"
#include "base/temperature.h"
#include "records/hold.h"
#include "records/holdstream.h"
#include "records/reading.h"
#include "records/runlog.h"

namespace livehold {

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
  // The log lines of `logPath` that a seal on the disk covers (the writer's).
  void setSealed(std::function<qint64(const QString& logPath)> sealed) { sealed_ = std::move(sealed); }

  // The record's judging as last taken in; none without a product. Its
  // `met` is the record's; metAt() says when it is announced.
  const records::HoldReport* report() const;
  // The status line's text, empty without a product: "Vat milk 63.0 °C:
  // held 0:11 of 1:00". In parts: the product's name gives way first, then
  // the limit; the held time never.
  QString text(temperature::Unit unit) const;
  PartedText textParts(temperature::Unit unit) const;
  // When the hold was met, once a seal on the disk covers it.
  std::optional<records::Stamp> metAt() const { return metAt_; }
  // True once when the hold was met and no seal covers it yet: the writer
  // seals in this tick.
  bool sealWanted();

  // Takes in what the run wrote since (the tick does it; the Batch command too).
  void refresh();
  // How often the files were read, and the bytes read then; tests count them.
  int readings() const { return readings_; }
  std::uint64_t bytesRead() const { return bytesRead_; }
  // Log entries taken in since the last call; tests count the work per record.
  std::uint64_t takeEntriesTaken() { return std::exchange(entriesTaken_, 0); }
  // Files longer than this (data file and log) are read from their start on
  // a thread of their own, so that no tick waits for it; tests lower it.
  void setReadInTickBytes(qint64 bytes) { readInTickBytes_ = bytes; }
  // A first reading of a long file is under way.
  bool catchingUp() const { return catchUp_.has_value(); }

 private:
  // How far what was told accounts for the files beyond what was taken in.
  enum class Told {
    All,      // the pending lines are all they hold
    Unknown,  // read what was appended
    Nothing,  // read them from their start
  };
  // What was taken in of the files: the judge, the reader and the data
  // lines waiting for the entry that accounts for them. A long file's first
  // reading builds one on a thread of its own.
  struct Reading {
    std::unique_ptr<records::HoldStream> stream;
    records::RunLog diagnostics;
    records::RunLogReader reader;
    std::deque<QByteArray> waiting;
    records::LineReader* more = nullptr;  // while the data file is read: where more lines come from
    qint64 dataTaken = 0;                 // data lines given to the judge
    qint64 dataRead = 0, logRead = 0;     // bytes of each file taken in
    bool newLimit = false;
    std::optional<records::Stamp> lastTime;  // of the last record with log data
    std::uint64_t entries = 0;            // log entries taken in
    std::uint64_t bytesRead = 0;          // read from the files
    void takeData(const QByteArray& bytes);
    void takeLog(QByteArrayView bytes);
    void claim(qint64 upTo, const records::RecordEntry* companion, const records::Stamp& time);
    // Reads what was appended to the files since: false when they could not be read.
    bool readFiles(const QString& dataPath, const QString& logPath);
  };
  void follow(const QString& dataPath);
  void lose();
  void restart();
  bool read();
  void judge();

  QString dataPath_, logPath_;
  bool following_ = false;
  Told told_ = Told::Nothing;
  QByteArray dataLines_, logLines_;  // told, not yet taken in
  Reading r_;
  // A long file's first reading, under way; the hold says nothing until it is taken in.
  std::optional<std::future<std::optional<Reading>>> catchUp_;
  records::HoldReport glance_;
  std::optional<records::Stamp> metAt_, brokeAt_;
  struct Pending {
    records::Stamp end;
    qint64 logLine = 0;
  };
  std::optional<Pending> metPending_;
  bool sealAsked_ = false;
  bool hadCurrent_ = false;
  std::function<qint64(const QString&)> sealed_;
  int readings_ = 0;
  std::uint64_t bytesRead_ = 0;
  std::uint64_t entriesTaken_ = 0;
  qint64 readInTickBytes_ = 4 * 1024 * 1024;
};

// "12:34", "30:00", "90:00": whole minutes and seconds of a hold.
QString holdClockText(qint64 ms);

}  // namespace livehold
