#pragma once
// One program's acquisition side with its run log, on the hand-driven clock:
// the real data-file writer and run-log writer over a file layer that can
// fail any operation or cut the power. Other listeners of the run's events
// are added after the log (addListener).
#include <QDate>
#include <QDir>
#include <QFile>
#include <functional>
#include <memory>
#include <optional>

#include "acquisition/datafile.h"
#include "acquisition/run.h"
#include "acquisition/runlogwriter.h"
#include "acquisition/sampling.h"
#include "base/ioerror.h"
#include "records/keys.h"
#include "records/verify.h"
#include "support/fakecomm.h"
#include "support/faultyfiles.h"
#include "support/manualclock.h"
#include "support/recordingview.h"
#include "support/replies.h"
#include "support/scriptedoperator.h"

namespace logrig {

using namespace acquisition;

constexpr qint64 kHour = 3600000;
inline const QDate kDay(2026, 12, 22);

inline QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The data files as the sampling cycle sees them, remembering every line
// whose flush to the disk returned.
class WatchedFiles : public DataFiles {
 public:
  explicit WatchedFiles(DataFileWriter& w) : w_(w) {}
  void create(const QString& path) override { w_.create(path); }
  void append(const QString& path, const QByteArray& line) override { w_.append(path, line); }
  bool takeFlushError(QString& message) override { return w_.takeFlushError(message); }
  std::vector<FlushedLine> takeFlushed() override {
    std::vector<FlushedLine> f = w_.takeFlushed();
    for (const FlushedLine& l : f)
      if (l.durable) durable.push_back(l.line);
    return f;
  }
  // Whether every line whose flush returned is in `bytes`, in order.
  bool allDurableIn(const QByteArray& bytes) const {
    qsizetype at = 0;
    for (const QByteArray& l : durable) {
      at = bytes.indexOf(l, at);
      if (at < 0) return false;
      at += l.size();
    }
    return true;
  }
  void waitForFlushes() override { w_.waitForFlushes(); }
  qint64 takeTornEnd() override { return w_.takeTornEnd(); }
  std::vector<QByteArray> durable;  // in order

 private:
  DataFileWriter& w_;
};

// One program's acquisition side in `folder`: its clock, port, operator,
// file layer, data-file writer and run log writer.
struct Rig {
  explicit Rig(const QString& where, int sampleTime = 2, const std::function<void(RunLogSetup&)>& tweak = {})
      : folder(where) {
    QDir().mkpath(folder);
    s.PortName = QStringLiteral("COM1");
    s.WorkDir = folder;
    s.AutoFileName = true;
    s.SampleTime = std::uint16_t(sampleTime);
    RunLogSetup setup;
    setup.keyFolder = keyFolder();
    setup.stateFolder = folder + QStringLiteral("/state");
    setup.plantAndRecorder = [] { return std::pair(QStringLiteral("Hillside Dairy"), QStringLiteral("VAT-2")); };
    setup.host = QStringLiteral("testhost");
    setup.program = QStringLiteral("Calvor test");
    if (tweak) tweak(setup);
    log = std::make_unique<RunLogWriter>(layer, clock, op, setup);
    listeners.add(*log);
  }
  void addListener(RunEvents& l) { listeners.add(l); }
  QString keyFolder() const { return folder + QStringLiteral("/key"); }
  Station station() { return Station{s, comm, clock, op, view, watched, listeners}; }
  void start() {
    Station st = station();
    StartCommunication(st);
  }
  void stop() {
    Station st = station();
    StopCommunication(st);
  }
  // One tick: a reading (0: no reply), then a second passes. A failure goes
  // where the window's handler sends it.
  void tick(float v) {
    if (v != 0) comm.arrive(replyBytes(v));
    Station st = station();
    try {
      SysTimerTimer(st);
    } catch (const IoError& e) {
      op.reportError(e.message());
    }
    // Flushes finish between ticks, so every run takes the same course.
    writer.waitForFlushes();
    log->waitForFlushes();
    clock.advance(1000);
  }
  records::VerifyResult verifyRun() const {
    const records::KeyResult k = records::loadSigningKey(keyFolder());
    std::optional<records::PublicKey> own;
    if (k.key) own = k.key->publicKey();
    return records::verify({readAll(s.DataFile), readAll(records::logNameFor(s.DataFile)), own, {}, {}});
  }
  records::RunLog runLog() const { return records::readRunLog(readAll(records::logNameFor(s.DataFile))); }

  QString folder;
  ManualClock clock{localMsOf(kDay, 9 * kHour)};
  FakeComm comm;
  ScriptedOperator op;
  RecordingView view;
  MainState s;
  FaultyFiles layer;
  DataFileWriter writer{layer};
  WatchedFiles watched{writer};
  std::unique_ptr<RunLogWriter> log;
  RunListeners listeners;
};

template <typename T>
std::vector<T> entriesOf(const records::RunLog& l) {
  std::vector<T> out;
  for (const records::Entry& e : l.entries)
    if (const auto* p = std::get_if<T>(&e.payload)) out.push_back(*p);
  return out;
}


}  // namespace logrig
