#pragma once
// Writes a run's log (records/runlog.h) beside its data file while the run
// lasts: the header at Start, a companion entry for every record once its
// flush to the disk returned, the events, and the seals the Sealer asks for.
//
// Everything goes through the file layer and the log is flushed in the
// background like the data file, so a slow disk does not stall the tick. A
// log that cannot be written never stops the records: the failure is
// reported once per episode, the Sealer is dropped, and every tick tries to
// open the log again; once that works, the Sealer seals on from what the
// files hold (sealed late) and the log notes the failure and the recovery.
// The same happens after a data-file failure, whose line the Sealer must
// not be told about. The log is held with flock while the run writes it, so
// a second program cannot write it meanwhile.
#include <QString>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "acquisition/flusher.h"
#include "acquisition/runmarker.h"
#include "base/clock.h"
#include "base/filelayer.h"
#include "base/operator.h"
#include "base/runevents.h"
#include "records/seal.h"

namespace acquisition {

struct RunLogSetup {
  QString keyFolder;    // the signing key and the trusted keys
  QString stateFolder;  // the run markers
  // The plant's name and the recorder's ID as the settings stand.
  std::function<std::pair<QString, QString>()> plantAndRecorder;
  QString host;
  QString program;      // name and version
  // Adds what the program knows at Start to the run's header (the settings
  // lines not taken, a missing sound device).
  std::function<void(records::RunHeader&)> annotate;
  // Files longer than this (data file and log together) are opened off the
  // tick, on a thread of their own; shorter ones within it.
  qint64 openInTickBytes = 4 * 1024 * 1024;
  // Called on that thread before it reads: tests hold the opening there.
  std::function<void()> openingStarted;
};

// A time on the clock's local time line as the log states it.
records::Stamp StampOfLocal(qint64 localMs);

// The companion of the record made of the interval now in `s`: its ticks
// with and without a reading and the extremes of the readings.
records::RecordEntry CompanionOf(const MainState& s, const records::Stamp& firstTick);

class RunLogWriter : public RunEvents {
 public:
  RunLogWriter(FileLayer& files, const Clock& clock, Operator& op, RunLogSetup setup);
  ~RunLogWriter() override;
  RunLogWriter(const RunLogWriter&) = delete;
  RunLogWriter& operator=(const RunLogWriter&) = delete;

  void linkLost(const QString& reason) override;
  void linkBack(const QString& device) override;
  void linkSilent(const QString& reason) override;
  void sensorFault(const SensorFaultChange& change) override;
  void creatingDataFile(const QString& path) override;
  void runStarted(Station& st) override;
  void runStopping(Station& st) override;
  void ticked(Station& st, const std::vector<FlushedLine>& flushed) override;
  void sampled(const MainState& s) override;
  void recordAppended(const MainState& s, const QByteArray& line) override;
  void dataWriteFailed(const QString& message) override;
  void dataFileTorn(qint64 offset) override;
  void dataFileReplaced(Station& st, const QString& lost, const QString& replacement, const QString& reason) override;

  // Batch details entered during the run; the writer gives the entry its
  // id. False when no run is writing its log just now.
  bool addBatch(records::BatchEntry entry);
  // The batch entries of the log being written that count, oldest first.
  const std::vector<records::BatchEntry>& batches() const { return batches_; }

  // Batch details for the data file `dataPath`, run or no run: through the
  // run when it writes that file's log; otherwise appended to the log as it
  // stands, held with flock meanwhile, sealed on when a key is there and
  // flushed to the disk. Empty when written, else why not (the log is then
  // as it was).
  QString addBatchTo(const QString& dataPath, records::BatchEntry entry);
  // An event from outside the run's listeners (the plant database's
  // uploading): into the run's log in its order with the other events.
  // False when no run is going: the entry is then not written anywhere.
  bool addEvent(const records::Payload& entry);
  // An alarm's entry (records::AlarmEntry, AlarmCommandRan): into the run's
  // log in its order with the events; after the run, into the log of the
  // run's last data file, held and sealed on as batch details after a run
  // are. Empty when written (or no run was ever started), else why not.
  QString addAlarmEntry(const records::Payload& entry);
  // A long file's opening is read off the tick just now: the run's entries wait for it.
  bool opening() const { return opening_.has_value(); }
  // True while the run's data file or its log does not take its lines.
  bool notRecording() const { return running_ && !noLog_ && (dataDown_ || logDown_.has_value()); }

  // The batch entries of `dataPath`'s log that count (a seal of the run
  // that wrote them covers them), oldest first: the Batch dialog's defaults.
  std::vector<records::BatchEntry> batchesOf(const QString& dataPath) const;
  QString dataPath() const { return dataPath_; }
  bool running() const { return running_; }
  bool writing() const { return sealer_.has_value(); }
  bool signing() const { return key_.has_value(); }
  QString logPath() const { return logPath_; }

  // Told of what the run writes to its log, in order: the bytes of each
  // write that went in whole, or null when the log may hold what was not
  // told (a write failed, the log was opened anew). A listener can then
  // follow the log without reading it.
  using Written = std::function<void(const QString& logPath, const QByteArray* bytes)>;
  void setWritten(Written written) { written_ = std::move(written); }
  // Asked at each tick once the tick's record entries are written: true
  // when what they show (the hold met) must be sealed now, in this tick.
  void setSealWanted(std::function<bool()> wanted) { sealWanted_ = std::move(wanted); }
  // Called before a data file's log ends because the run goes on in a new
  // file: what its record shows (the hold met) is noted in its own log.
  void setFileEnding(std::function<void()> ending) { fileEnding_ = std::move(ending); }
  // The log lines of `logPath` that a seal covers whose write has reached
  // the disk: what a crash can no longer take away. 0 for another log.
  qint64 durablySealed(const QString& logPath) const { return logPath == logPath_ ? durablySealed_ : 0; }

  // At program start: the log of every run that ended without a stop is
  // told so and sealed on.
  void closeAbandonedRuns();
  // Blocks until every log flush under way has finished (tests, Stop).
  void waitForFlushes() { flusher_.waitIdle(); }

 private:
  struct Timed {
    records::Stamp first;
    records::Payload second;
    QByteArray line = {};  // a record's line, when `second` is its companion waiting for an opening
    Timed(records::Stamp at, records::Payload p, QByteArray l = {})
        : first(at), second(std::move(p)), line(std::move(l)) {}
  };
  struct Pending {
    QByteArray line;
    records::RecordEntry companion;
    records::Stamp at;
    std::vector<Timed> after{};  // events that came while its flush ran
  };
  struct Episode {
    records::Stamp at;
    QString message;
  };

  records::Stamp now() const { return StampOfLocal(clock_.localMs()); }
  // The state of a log begun for the data file `s.DataFile`.
  void beginFile(const MainState& s);
  void loadKey();
  bool openLog(const QString& reason);
  // Takes in what opening the files found: the Sealer, and the first write
  // with the run entry and what waited.
  bool installSealer(records::SealerStart start);
  // An opening read off the tick: taken in once it is done (or, with `wait`,
  // when it is done). False while there is none or it is not done.
  bool finishOpening(bool wait);
  void cancelOpening();
  void closeLog();
  bool write(const QByteArray& bytes);
  void logFailed(int err);
  bool put(const records::Payload& payload, const records::Stamp& at);
  void log(records::Payload payload, const records::Stamp& at);
  void log(records::Payload payload) { log(std::move(payload), now()); }
  void enter(records::Payload payload, const records::Stamp& at);
  void takeFlushed(const std::vector<FlushedLine>& flushed);
  void collectLogFlushes();
  void dropSealer();
  // Why the lines the next opening seals on were not sealed, when the run knows.
  QString lateReason() const;
  bool writesLogOf(const QString& dataPath) const;

  FileLayer& files_;
  const Clock& clock_;
  Operator& op_;
  RunLogSetup setup_;
  Flusher flusher_;
  std::vector<Flusher::Done> done_;
  std::uint64_t nextTag_ = 0;

  std::optional<records::SigningKey> key_;
  std::vector<records::PublicKey> trusted_;
  QString unsignedReason_;
  bool keyErrorShown_ = false;

  bool running_ = false;
  bool noLog_ = false;  // this run keeps no log (refused, or its old log kept)
  bool lastRunLogged_ = false;  // the run that ended wrote the log of dataPath_
  QString dataPath_, logPath_;
  QString created_;     // the data file made for the coming run
  QString movedAside_;  // the old log's new name, for the coming run's log
  bool asideFailed_ = false;
  int fd_ = -1;
  std::optional<records::Sealer> sealer_;
  // A long file's opening, read on a thread of its own while the run goes
  // on; what the run enters meanwhile waits in the backlog, records too.
  std::optional<std::future<records::SealerStart>> opening_;
  bool headerWritten_ = false;
  records::RunHeader header_;
  records::Stamp startedAt_;
  RunMarker marker_;

  std::deque<Pending> pending_;  // appended records whose flush has not returned
  bool resync_ = false;          // the Sealer no longer matches the data file
  records::Stamp firstTick_;
  int sampleTime_ = 0;
  std::optional<Episode> logDown_;
  bool dataDown_ = false;
  std::vector<Timed> backlog_;  // while the log is down or being opened
  std::vector<records::BatchEntry> batches_;     // that count
  std::vector<records::BatchEntry> logBatches_;  // all of the log's, for the next id
  Written written_;
  std::function<bool()> sealWanted_;
  std::function<void()> fileEnding_;
  QByteArray* gather_ = nullptr;  // while set, writes are gathered into one
  // The log lines sealed by each write whose flush is still under way.
  std::deque<std::pair<std::uint64_t, qint64>> sealedByFlush_;
  qint64 durablySealed_ = 0;
  std::optional<records::Stamp> dataDownAt_;  // since when the data file did not take its lines
};

}  // namespace acquisition
