#include "acquisition/runlogwriter.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>

#include "acquisition/controllerlog.h"
#include "base/ioerror.h"
#include "base/mainstate.h"
#include "base/posixfile.h"
#include "base/station.h"
#include "controller/setpoint.h"
#include "records/hold.h"
#include "records/reading.h"

namespace acquisition {

namespace {

bool exists(const QString& path) { return posix::nameTaken(QFile::encodeName(path)); }

// The files are read through descriptors of their own; only plain files
// are opened (a device or FIFO under the name has no end).
posix::UniqueFd openPlain(const QString& path) {
  return posix::openChecked(QFile::encodeName(path), O_RDONLY, posix::FileKind::Regular);
}

qint64 sizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
}

// The installation's trusted keys, wanted only where there is a key to seal with.
std::vector<records::PublicKey> trustedFor(const std::optional<records::SigningKey>& key, const QString& folder) {
  return key ? records::loadTrustedKeys(folder).keys : std::vector<records::PublicKey>{};
}

// The same file under both names; names that do not exist compare as paths.
bool sameFile(const QString& a, const QString& b) {
  struct stat sa {}, sb {};
  if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

enum class Appended { Written, Locked, Refused, Failed };
struct AppendResult {
  Appended outcome = Appended::Written;
  int err = 0;    // Failed: the system's error, if one
  QString error;  // Failed: why; Refused: the Sealer's sentence
};

AppendResult failed(int err) { return {Appended::Failed, err, ioErrorText(err)}; }

// Adds to the log of `dataPath`, while no run writes it, what `more` gives
// once a Sealer is open on the files as they stand, and a seal when one is
// due. The log is held with flock meanwhile; what could not all be written
// and flushed is cut off again, so the log is as it was.
AppendResult appendOutsideRun(FileLayer& files, const QString& dataPath, const records::SealerOptions& options,
                              const std::function<QByteArray(records::Sealer&, const records::SealerStart&)>& more) {
  const QString logPath = records::logNameFor(dataPath);
  const int fd = files.open(QFile::encodeName(logPath), O_WRONLY | O_APPEND, posix::FileKind::Regular);
  if (fd < 0) return failed(errno);
  AppendResult r;
  if (files.lock(fd) != 0) {
    r = errno == EWOULDBLOCK ? AppendResult{Appended::Locked, 0, {}} : failed(errno);
    files.close(fd);
    return r;
  }
  const posix::UniqueFd data = openPlain(dataPath), log = openPlain(logPath);
  const qint64 logEnd = log ? sizeOf(log.get()) : -1;
  if (!data || logEnd < 0) {
    files.close(fd);
    return {Appended::Failed, 0, QStringLiteral("it or its data file could not be read")};
  }
  records::SealerStart start = records::Sealer::open(data.get(), log.get(), sizeOf(data.get()), logEnd, options);
  if (!start.sealer) {
    files.close(fd);
    return {Appended::Refused, 0, start.error};
  }
  QByteArray bytes = start.bytes;
  bytes += more(*start.sealer, start);
  bytes += start.sealer->seal(options.now);
  const ssize_t n = files.write(fd, bytes.constData(), std::size_t(bytes.size()));
  if (n != bytes.size())
    r = failed(n < 0 ? errno : ENOSPC);
  else if (files.sync(fd) != 0 && !flushRefused(errno))
    r = failed(errno);
  if (r.outcome == Appended::Failed && files.truncate(fd, off_t(logEnd)) == 0) files.sync(fd);
  files.close(fd);
  return r;
}

// Why the lines of an outage are sealed late: the case and its times.
QString outageReason(const char* what, const records::Stamp& from, const records::Stamp& to) {
  return QStringLiteral("the %1 could not be written from %2 to %3")
      .arg(QLatin1String(what), records::clockText(from, true, false), records::clockText(to, true, false));
}

QString setPointProduct(int degrees) {
  if (degrees == controller::kMilkSetPoint) return QStringLiteral("milk %1 \u00B0C").arg(degrees);
  if (degrees == controller::kYogurtSetPoint) return QStringLiteral("yogurt %1 \u00B0C").arg(degrees);
  return QStringLiteral("%1 \u00B0C").arg(degrees);
}

}  // namespace

records::Stamp StampOfLocal(qint64 localMs) {
  const QDateTime t(dateOf(localMs), QTime::fromMSecsSinceStartOfDay(int(msOfDay(localMs))), Qt::LocalTime);
  return records::Stamp::fromDateTime(t);
}

records::RecordEntry CompanionOf(const MainState& s, const records::Stamp& firstTick) {
  records::RecordEntry e;
  e.firstTick = firstTick;
  e.sampleTime = s.SampleTime;
  float lo = std::numeric_limits<float>::infinity(), hi = -lo;
  for (int i = 0; i < s.SampleCount; ++i) {
    // A tick without a valid reading stores 0, as the average counts it.
    if (s.Samples[std::size_t(i)] == 0) {
      ++e.invalid;
      continue;
    }
    ++e.valid;
    const float v = float(s.Samples[std::size_t(i)]);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (e.valid > 0) {
    e.min = lo;
    e.max = hi;
  }
  return e;
}

RunLogWriter::RunLogWriter(FileLayer& files, const Clock& clock, Operator& op, RunLogSetup setup)
    : files_(files), clock_(clock), op_(op), setup_(std::move(setup)), flusher_(files) {}

RunLogWriter::~RunLogWriter() {
  flusher_.waitIdle();
  closeLog();
}

void RunLogWriter::loadKey() {
  records::KeyResult k = records::loadOrCreateSigningKey(setup_.keyFolder);
  key_ = std::move(k.key);
  unsignedReason_ = key_ ? QString() : k.error;
  // A key others can read lets them seal as this installation: said at
  // each Start, and kept in the run's header.
  header_.keyMode = k.readableByOthers() ? k.mode : 0;
  if (k.readableByOthers()) op_.reportError(k.warning);
  if (!key_ && !keyErrorShown_) {
    // Once per program: every later run is unsigned for the same reason.
    keyErrorShown_ = true;
    op_.reportError(k.error + QStringLiteral(" Recording goes on without seals"));
  }
  trusted_ = trustedFor(key_, setup_.keyFolder);
}

void RunLogWriter::creatingDataFile(const QString& path) {
  created_ = path;
  movedAside_.clear();
  asideFailed_ = false;
  const QString logName = records::logNameFor(path);
  if (!exists(logName)) return;
  // A new data file must not inherit the log of an older file of its name.
  const QString aside = records::asideNameFor(logName, now(), exists);
  if (::rename(QFile::encodeName(logName).constData(), QFile::encodeName(aside).constData()) != 0) {
    op_.reportError(QStringLiteral("The old log %1 could not be moved aside: %2").arg(logName, ioErrorText(errno)));
    asideFailed_ = true;  // the run then keeps no log rather than the wrong one
    return;
  }
  movedAside_ = QFileInfo(aside).fileName();
}

void RunLogWriter::beginFile(const MainState& s) {
  running_ = true;
  dataPath_ = s.DataFile;
  logPath_ = records::logNameFor(dataPath_);
  startedAt_ = now();
  sampleTime_ = s.SampleTime;
  pending_.clear();
  backlog_.clear();
  batches_.clear();
  logBatches_.clear();
  resync_ = false;
  logDown_.reset();
  dataDown_ = false;
  dataDownAt_.reset();
  headerWritten_ = false;
  sealedByFlush_.clear();
  durablySealed_ = 0;
}

void RunLogWriter::runStarted(Station& st) {
  const MainState& s = st.s;
  beginFile(s);
  header_ = {};
  if (setup_.plantAndRecorder) std::tie(header_.plant, header_.recorder) = setup_.plantAndRecorder();
  header_.host = setup_.host;
  header_.program = setup_.program;
  header_.port = s.PortName;
  // The device the driver opened for this run, as calvor.ports named it at
  // the open (link-back names it the same way).
  header_.device = st.comm.DeviceName(s.CommId);
  header_.sampleTime = s.SampleTime;
  header_.continues = dataPath_ != created_;
  noLog_ = !header_.continues && asideFailed_;
  header_.initialSeconds = header_.continues ? int(s.InitialTime / 1000) : 0;
  if (s.LastSetPoint)
    header_.setPoint = records::SetPoint{setPointProduct(s.LastSetPoint->degrees),
                                         StampOfLocal(s.LastSetPoint->localMs), s.LastSetPoint->outcome};
  header_.controller = ControllerLinkOf(s);
  if (setup_.annotate) setup_.annotate(header_);
  created_.clear();
  if (noLog_) return;

  loadKey();
  marker_.leave(setup_.stateFolder, logPath_);
  openLog(QString());
}

bool RunLogWriter::openLog(const QString& reason) {
  if (fd_ < 0) {
    // The flushes of a descriptor closed after a failure hold its lock
    // until they end.
    flusher_.waitIdle();
    const QByteArray name = QFile::encodeName(logPath_);
    const bool isNew = !exists(logPath_);
    const int fd = files_.open(name, O_WRONLY | O_APPEND | O_CREAT, posix::FileKind::Regular, 0666);
    if (fd < 0) {
      logFailed(errno);
      return false;
    }
    if (files_.lock(fd) != 0) {
      const int err = errno;
      files_.close(fd);
      if (err == EWOULDBLOCK) {
        // Another program writes this log: it is kept out of it, and so are we.
        op_.reportError(QStringLiteral("The log %1 is being written by another program; this run keeps no log").arg(logPath_));
        noLog_ = true;
      } else {
        logFailed(err);
      }
      return false;
    }
    fd_ = fd;
    if (written_) written_(logPath_, nullptr);
    if (isNew) {
      // Without a synced folder a power cut can lose the new log's name.
      const int dfd = files_.openFolder(QFile::encodeName(QFileInfo(logPath_).absolutePath()));
      const bool synced = dfd >= 0 && (files_.sync(dfd) == 0 || flushRefused(errno));
      const int err = errno;
      if (dfd >= 0) files_.close(dfd);
      if (!synced) {
        logFailed(err);
        return false;
      }
    }
  }
  // Read through descriptors of its own, so that nothing of the files is
  // held whole; the log is ours meanwhile (flock), the data file is only
  // appended to.
  posix::UniqueFd data = openPlain(dataPath_), log = openPlain(logPath_);
  if (!data || !log) return false;  // tried again at the next tick
  const qint64 dataEnd = sizeOf(data.get()), logEnd = sizeOf(log.get());
  if (dataEnd < 0 || logEnd < 0) return false;
  const records::SealerOptions options{key_, trusted_, QFileInfo(dataPath_).fileName(), reason, now()};
  // A few milliseconds of reading are done within the tick.
  if (dataEnd + logEnd <= setup_.openInTickBytes)
    return installSealer(records::Sealer::open(data.get(), log.get(), dataEnd, logEnd, options));
  // A long file is read off the tick, so that no tick waits for it: the
  // run goes on, and what it enters waits for the opening.
  opening_ = std::async(std::launch::async, [data = std::move(data), log = std::move(log), dataEnd, logEnd, options,
                                             started = setup_.openingStarted] {
    if (started) started();
    return records::Sealer::open(data.get(), log.get(), dataEnd, logEnd, options);
  });
  return false;
}

bool RunLogWriter::finishOpening(bool wait) {
  if (!opening_) return false;
  if (!wait && opening_->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
  records::SealerStart start = opening_->get();
  opening_.reset();
  if (fd_ < 0) return false;
  return installSealer(std::move(start));
}

void RunLogWriter::cancelOpening() {
  if (!opening_) return;
  opening_->wait();
  opening_.reset();
}

bool RunLogWriter::installSealer(records::SealerStart start) {
  if (!start.sealer) {
    op_.reportError(start.error);
    noLog_ = true;
    closeLog();
    return false;
  }
  if (batches_.empty()) {
    logBatches_ = std::move(start.batches);
    batches_ = std::move(start.countedBatches);
  }
  sealer_ = std::move(start.sealer);
  durablySealed_ = std::max(durablySealed_, sealer_->sealedLogLines());
  // All that goes in at the opening is one write: the run entry with its
  // seal, what waited, and the seal over it.
  QByteArray all;
  gather_ = &all;
  write(start.bytes);

  // What could not be written while the log was down goes in now.
  if (!headerWritten_) {
    put(header_, startedAt_);
    if (!key_) put(records::Unsigned{unsignedReason_}, startedAt_);
    if (!movedAside_.isEmpty()) put(records::LogMovedAside{movedAside_}, startedAt_);
  }
  const bool wasDown = logDown_.has_value();
  if (wasDown) {
    put(records::WriteFailed{records::FileRole::Log, logDown_->message}, logDown_->at);
    put(records::WriteRecovered{records::FileRole::Log}, now());
  }
  std::vector<Timed> waited = std::exchange(backlog_, {});
  // In their order, before any record still being flushed.
  for (const Timed& t : waited) {
    if (t.line.isEmpty()) enter(t.second, t.first);
    else write(sealer_->record(t.line, std::get<records::RecordEntry>(t.second), t.first));
  }
  write(sealer_->seal(now()));
  gather_ = nullptr;
  if (!write(all)) {
    // Nothing of it counts as written: it waits for the next opening.
    backlog_.insert(backlog_.begin(), waited.begin(), waited.end());
    return false;
  }
  headerWritten_ = true;
  movedAside_.clear();
  if (wasDown) logDown_.reset();
  return sealer_.has_value();
}

void RunLogWriter::closeLog() {
  cancelOpening();
  sealer_.reset();
  if (fd_ >= 0) files_.close(std::exchange(fd_, -1));
}

void RunLogWriter::dropSealer() {
  sealer_.reset();
  for (Pending& p : pending_)
    for (Timed& t : p.after) backlog_.push_back(std::move(t));
  pending_.clear();
}

void RunLogWriter::logFailed(int err) {
  if (!logDown_) {
    logDown_ = Episode{now(), ioErrorText(err)};
    op_.reportError(QStringLiteral("The log %1 could not be written: %2").arg(logPath_, logDown_->message));
  }
  cancelOpening();
  dropSealer();
  sealedByFlush_.clear();
  if (written_) written_(logPath_, nullptr);
  // Opened again from the start: the file may be gone or another one now.
  if (fd_ >= 0) files_.close(std::exchange(fd_, -1));
}

bool RunLogWriter::write(const QByteArray& bytes) {
  if (bytes.isEmpty()) return true;
  if (gather_) {
    *gather_ += bytes;
    return true;
  }
  if (fd_ < 0) return false;
  const ssize_t n = files_.write(fd_, bytes.constData(), std::size_t(bytes.size()));
  if (n != bytes.size()) {
    // A cut line is completed by the Sealer when the log is opened again.
    logFailed(n < 0 ? errno : ENOSPC);
    return false;
  }
  if (written_) written_(logPath_, &bytes);
  const qint64 sealed = sealer_ ? sealer_->sealedLogLines() : 0;
  const int copy = files_.duplicate(fd_);
  if (copy < 0) {
    if (files_.sync(fd_) != 0 && !flushRefused(errno)) {
      logFailed(errno);
      return false;
    }
    durablySealed_ = std::max(durablySealed_, sealed);
    return true;
  }
  sealedByFlush_.emplace_back(nextTag_, sealed);
  flusher_.queue(copy, nextTag_++);
  return true;
}

void RunLogWriter::collectLogFlushes() {
  done_.clear();
  flusher_.takeDone(done_);
  for (const Flusher::Done& d : done_) {
    if (d.error) {
      logFailed(d.error);
      return;
    }
    // What the flushed write sealed is on the disk now.
    while (!sealedByFlush_.empty() && sealedByFlush_.front().first <= d.tag) {
      durablySealed_ = std::max(durablySealed_, sealedByFlush_.front().second);
      sealedByFlush_.pop_front();
    }
  }
}

bool RunLogWriter::put(const records::Payload& payload, const records::Stamp& at) {
  return sealer_ && write(sealer_->entry(payload, at));
}

void RunLogWriter::log(records::Payload payload, const records::Stamp& at) {
  if (!running_ || noLog_) return;
  // An event after a record whose flush still runs follows its companion,
  // so the log keeps the order in which things happened.
  if (!pending_.empty()) {
    pending_.back().after.emplace_back(at, std::move(payload));
    return;
  }
  enter(std::move(payload), at);
}

void RunLogWriter::enter(records::Payload payload, const records::Stamp& at) {
  // Kept for the log's recovery while it cannot be written.
  if (!put(payload, at)) backlog_.emplace_back(at, std::move(payload));
}

void RunLogWriter::takeFlushed(const std::vector<FlushedLine>& flushed) {
  for (const FlushedLine& f : flushed) {
    if (f.path != dataPath_) continue;
    std::optional<Pending> p;
    if (!pending_.empty() && pending_.front().line == f.line) {
      p = std::move(pending_.front());
      pending_.pop_front();
    }
    if (!f.durable) {
      // The line may be in the file without its companion: the Sealer is
      // opened again from the file, which seals it late.
      resync_ = true;
      if (!dataDownAt_) dataDownAt_ = p ? p->at : now();
    } else {
      if (dataDown_) {
        dataDown_ = false;
        enter(records::WriteRecovered{records::FileRole::Data}, p ? p->at : now());
      }
      if (!resync_) dataDownAt_.reset();
      if (p && sealer_ && !resync_) write(sealer_->record(p->line, p->companion, p->at));
      else if (p && opening_ && !resync_) backlog_.emplace_back(p->at, p->companion, p->line);
    }
    if (p)
      for (Timed& t : p->after) enter(std::move(t.second), t.first);
  }
}

void RunLogWriter::ticked(Station& st, const std::vector<FlushedLine>& flushed) {
  if (!running_) return;
  collectLogFlushes();
  takeFlushed(flushed);
  if (noLog_) return;
  // What the new entries show (the hold met) is sealed in the tick that wrote them.
  if (sealer_ && sealWanted_ && sealWanted_()) write(sealer_->seal(now()));
  if (st.s.SampleTime != sampleTime_) {
    log(records::SampleTimeChanged{sampleTime_, st.s.SampleTime});
    sampleTime_ = st.s.SampleTime;
  }
  // A long file's opening, once done; one whose view of the data file is
  // off already is opened again below.
  if (opening_ && resync_) cancelOpening();
  if (opening_ && pending_.empty()) finishOpening(false);
  // Open again only while no record is on its way: the Sealer counts the
  // lines the data file holds, and a line still being flushed is not yet
  // one a seal may cover.
  if (resync_ && pending_.empty()) {
    if (sealer_) write(sealer_->seal(now()));
    dropSealer();
    resync_ = false;
  }
  if (!sealer_ && !opening_ && pending_.empty()) openLog(lateReason());
  if (sealer_) write(sealer_->tick(now()));
}

void RunLogWriter::sampled(const MainState& s) {
  if (s.SampleCount == 1) firstTick_ = now();
}

void RunLogWriter::recordAppended(const MainState& s, const QByteArray& line) {
  if (!running_) return;
  pending_.push_back({line, CompanionOf(s, firstTick_), now()});
}

QString RunLogWriter::lateReason() const {
  if (logDown_) return outageReason("log", logDown_->at, now());
  if (dataDownAt_) return outageReason("data file", *dataDownAt_, now());
  return {};
}

void RunLogWriter::dataWriteFailed(const QString& message) {
  if (!running_) return;
  if (!dataDownAt_) dataDownAt_ = now();
  resync_ = true;
  if (dataDown_) return;
  dataDown_ = true;
  log(records::WriteFailed{records::FileRole::Data, message});
}

void RunLogWriter::dataFileReplaced(Station& st, const QString& lost, const QString& replacement,
                                    const QString& reason) {
  if (!running_ || dataPath_ != lost) return;
  // The lost file's records still on their way get their companions first,
  // as at a stop: its log then accounts for every record it was told of.
  st.files.waitForFlushes();
  takeFlushed(st.files.takeFlushed());
  collectLogFlushes();
  if (opening_ && resync_) cancelOpening();
  finishOpening(true);
  const records::Stamp at = now();
  // A Sealer whose view of the lost file is off cannot be opened again on
  // it: the log is then left as it stands.
  if (!noLog_ && sealer_ && !resync_) {
    // The hold met in the lost file is sealed, said and noted in its own log before it ends.
    if (sealWanted_ && sealWanted_()) write(sealer_->seal(at));
    flusher_.waitIdle();
    collectLogFlushes();
    if (fileEnding_ && sealer_) fileEnding_();
  }
  if (!noLog_ && sealer_ && !resync_) {
    write(sealer_->entry(records::ContinuedIn{QFileInfo(replacement).fileName(), reason}, at));
    if (sealer_) write(sealer_->seal(at));
  }
  flusher_.waitIdle();
  collectLogFlushes();
  closeLog();

  // The new file is a run of its own: its own log, chain and seals, with a
  // header like a Start's that names the lost file. The batch details entered
  // so far are the same milk's, so they go on with it.
  std::vector<records::BatchEntry> batches = std::move(batches_);
  beginFile(st.s);
  startedAt_ = at;
  header_.continues = false;
  header_.initialSeconds = int(std::max<qint64>(0, st.clock.steadyMs() - st.s.StartTime) / 1000);
  header_.dataLines = 0;
  header_.keyId.clear();
  header_.replaces = QFileInfo(lost).fileName();
  header_.replacesReason = reason;
  noLog_ = asideFailed_;
  created_.clear();
  if (noLog_) {
    marker_.release();  // the old log's run has ended: no end without a stop for it
    return;
  }
  // Entered after the header, as a log that was down enters what waited.
  for (const records::BatchEntry& b : batches) backlog_.emplace_back(at, b);
  logBatches_ = batches;
  batches_ = std::move(batches);
  loadKey();
  marker_.leave(setup_.stateFolder, logPath_);
  openLog(QString());
}

void RunLogWriter::dataFileTorn(qint64 offset) { log(records::TornLine{offset}); }

void RunLogWriter::linkLost(const QString& reason) { log(records::LinkLost{reason}); }

void RunLogWriter::linkSilent(const QString& reason) { log(records::LinkLost{reason}); }

void RunLogWriter::linkBack(const QString& device) { log(records::LinkBack{device}); }

void RunLogWriter::sensorFault(const SensorFaultChange& change) { log(SensorFaultEntryOf(change)); }

void RunLogWriter::runStopping(Station& st) {
  if (!running_) return;
  // The records still being flushed get their companions before the stop.
  st.files.waitForFlushes();
  takeFlushed(st.files.takeFlushed());
  collectLogFlushes();
  // A long file's opening still under way is waited for: the stop goes in after it.
  if (opening_ && resync_) cancelOpening();
  finishOpening(true);
  if (!noLog_) {
    if (resync_ || !sealer_) {
      // Its view of the data file is off, or it is gone: sealed on from the files.
      if (sealer_) write(sealer_->seal(now()));
      dropSealer();
      resync_ = false;
      openLog(lateReason());
    }
    if (sealer_) write(sealer_->stop(now(), records::RunStopped{LinkCountersOf(st.s)}));
  }
  flusher_.waitIdle();
  collectLogFlushes();
  closeLog();
  marker_.release();
  running_ = false;
  lastRunLogged_ = !noLog_;
  noLog_ = false;
  pending_.clear();
  backlog_.clear();
}

bool RunLogWriter::addBatch(records::BatchEntry entry) {
  // What a person enters waits for a long file's opening rather than fail.
  if (running_ && opening_ && !resync_) finishOpening(true);
  if (!running_ || !sealer_) return false;
  // Its id follows every entry's, counted or not: an id repeated is an anomaly.
  entry.id = records::nextBatchId(logBatches_);
  // Entered with its seal, and saved only once both reached the disk.
  if (!write(sealer_->entry(entry, now()))) return false;
  flusher_.waitIdle();
  collectLogFlushes();
  if (!sealer_ || logDown_) return false;
  logBatches_.push_back(entry);
  batches_.push_back(std::move(entry));
  return true;
}

bool RunLogWriter::addEvent(const records::Payload& entry) {
  if (!running_) return false;
  log(entry);
  return true;
}

QString RunLogWriter::addAlarmEntry(const records::Payload& entry) {
  if (addEvent(entry)) return {};
  if (dataPath_.isEmpty() || !lastRunLogged_) return {};
  const records::KeyResult k = records::loadSigningKey(setup_.keyFolder);
  const std::vector<records::PublicKey> trusted = trustedFor(k.key, setup_.keyFolder);
  const records::Stamp at = now();
  const AppendResult r = appendOutsideRun(
      files_, dataPath_, {k.key, trusted, QFileInfo(dataPath_).fileName(), QString(), at},
      [&](records::Sealer& sealer, const records::SealerStart&) { return sealer.entry(entry, at); });
  if (r.outcome == Appended::Written) return {};
  return QStringLiteral("The alarm could not be noted in the log %1: %2")
      .arg(records::logNameFor(dataPath_), r.outcome == Appended::Locked ? QStringLiteral("another program writes it")
                                                                         : r.error);
}

bool RunLogWriter::writesLogOf(const QString& dataPath) const {
  return running_ && sameFile(logPath_, records::logNameFor(dataPath));
}

std::vector<records::BatchEntry> RunLogWriter::batchesOf(const QString& dataPath) const {
  if (writesLogOf(dataPath)) return batches_;
  // Read through the files once, in bounded memory; the entries that count
  // are those a seal of the run that wrote them covers.
  const records::RecordFiles f = records::openRecordFiles(dataPath);
  if (!f.error.isEmpty() || !f.log) return {};
  const records::KeyResult k = records::loadSigningKey(setup_.keyFolder);
  records::ReadingOptions o;
  if (k.key) o.ownKey = k.key->publicKey();
  o.trusted = records::loadTrustedKeys(setup_.keyFolder).keys;
  o.dataName = QFileInfo(dataPath).fileName();
  return records::readRecord(f.data.get(), f.log.get(), o).countedBatches;
}

QString RunLogWriter::addBatchTo(const QString& dataPath, records::BatchEntry entry) {
  const QString logPath = records::logNameFor(dataPath);
  const QString notEntered = QStringLiteral("the batch details were not entered");
  if (writesLogOf(dataPath)) {
    if (addBatch(std::move(entry))) return {};
    return QStringLiteral("The batch details could not be written to the log ") + logPath_;
  }
  // A key is used when there is one; adding a batch never makes one.
  const records::KeyResult k = records::loadSigningKey(setup_.keyFolder);
  const std::vector<records::PublicKey> trusted = trustedFor(k.key, setup_.keyFolder);
  const records::Stamp at = now();
  const AppendResult r = appendOutsideRun(
      files_, dataPath, {k.key, trusted, QFileInfo(dataPath).fileName(), QString(), at},
      [&](records::Sealer& sealer, const records::SealerStart& found) {
        entry.id = records::nextBatchId(found.batches);
        return sealer.entry(entry, at);
      });
  switch (r.outcome) {
    case Appended::Written:
      return {};
    case Appended::Locked:
      return QStringLiteral("The log %1 is being written by another program; %2").arg(logPath, notEntered);
    case Appended::Refused:
      return QStringLiteral("%1 The log %2 is left as it is; %3").arg(r.error, logPath, notEntered);
    case Appended::Failed:
      break;
  }
  return QStringLiteral("The log %1 could not be written: %2. It is left as it is; %3")
      .arg(logPath, r.error, notEntered);
}

void RunLogWriter::closeAbandonedRuns() {
  const QStringList logs = TakeAbandonedRuns(setup_.stateFolder);
  if (logs.isEmpty()) return;
  records::KeyResult k = records::loadSigningKey(setup_.keyFolder);
  const std::vector<records::PublicKey> trusted = trustedFor(k.key, setup_.keyFolder);
  for (const QString& logPath : logs) {
    if (!logPath.endsWith(QStringLiteral(".log"))) continue;
    const QString dataPath = logPath.chopped(4);
    const records::Stamp at = now();
    const AppendResult r = appendOutsideRun(
        files_, dataPath, {k.key, trusted, QFileInfo(dataPath).fileName(), QString(), at},
        [&](records::Sealer& sealer, const records::SealerStart&) { return sealer.entry(records::EndedWithoutStop{}, at); });
    // A log that is gone has nothing to tell; a locked one belongs to a running program.
    if (r.outcome == Appended::Failed && r.err != ENOENT)
      std::fprintf(stderr, "calvor: %s: %s\n", qPrintable(logPath), qPrintable(r.error));
  }
}

}  // namespace acquisition
