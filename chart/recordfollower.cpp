#include "chart/recordfollower.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "base/ioerror.h"
#include "base/posixfile.h"
#include "chart/loader.h"

namespace chart {

namespace {

// The name holds another file than the descriptor: a file replaced under
// its name. A name that is gone is not: the descriptor still reads what was there.
bool replacedUnder(int fd, const QString& path) {
  struct stat a {}, b {};
  if (::stat(QFile::encodeName(path).constData(), &b) != 0) return false;
  return fd < 0 || ::fstat(fd, &a) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino;
}

qint64 sizeOf(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
}

// Just after the last LF of the file: a line still being written waits.
qint64 lastLineEnd(int fd) {
  char buf[4096];
  for (qint64 end = sizeOf(fd); end > 0;) {
    const qint64 n = std::min<qint64>(end, qint64(sizeof buf));
    const ssize_t got = posix::retryEintr([&] { return ::pread(fd, buf, std::size_t(n), end - n); });
    if (got <= 0) return 0;
    for (ssize_t i = got - 1; i >= 0; --i)
      if (buf[i] == '\n') return end - n + i + 1;
    end -= n;
  }
  return 0;
}

// One reading of the files through their descriptors, up to these bytes
// (none: the end), telling `sink` of every line. Touches nothing of a
// follower, so that it may run on a thread of its own.
records::RecordReading readThroughFds(const QString& path, records::ReadingOptions o, int dataFd, int logFd,
                                      records::RecordSink& sink, qint64 dataEnd, qint64 logEnd) {
  o.dataName = QFileInfo(path).fileName();
  o.dataPath = path;
  o.beingWritten = logFd >= 0 && posix::flockHeld(logFd);
  o.sink = &sink;
  o.dataEnd = dataEnd;
  o.logEnd = logEnd;
  return records::readRecord(dataFd, logFd, o);
}

ChartRecord readFds(const QString& path, const records::ReadingOptions& keys, int dataFd, int logFd,
                    std::optional<qint64> dataEnd, std::optional<qint64> logEnd) {
  ChartRecord r;
  r.dataName = QFileInfo(path).fileName();
  r.logName = records::logNameFor(r.dataName);
  r.dataBytes = dataEnd ? *dataEnd : sizeOf(dataFd);
  ChartSink sink(GroupSize(std::uint64_t(r.dataBytes)));
  r.reading = readThroughFds(path, keys, dataFd, logFd, sink, dataEnd.value_or(-1), logEnd.value_or(-1));
  sink.give(r);
  finishChartRecord(r);
  return r;
}

// What a record showed, enough to tell whether the same bytes read again are the same.
struct ShownBytes {
  qint64 data = 0, log = 0;
  QByteArray dataDigest, chainTail;
  explicit ShownBytes(const records::RecordReading& r)
      : data(r.dataBytes), log(r.logBytes), dataDigest(r.dataDigest), chainTail(r.chainTail) {}
};

// The shown bytes read again: none when they are what was shown, else a
// record that says they changed (it proves nothing).
std::optional<ChartRecord> changedSince(const ShownBytes& shown, const QString& path, const records::ReadingOptions& keys,
                                        int dataFd, int logFd) {
  ChartRecord again = readFds(path, keys, dataFd, logFd, shown.data, shown.log);
  if (again.reading.dataDigest == shown.dataDigest && again.reading.chainTail == shown.chainTail &&
      again.reading.logBytes == shown.log)
    return std::nullopt;
  again.reading.changedWhileRead = true;
  return again;
}

}  // namespace

RecordFollower::RecordFollower(const QString& dataPath, records::ReadingOptions keys)
    : path_(dataPath), keys_(std::move(keys)) {}

RecordFollower::~RecordFollower() {
  if (verify_) verify_->wait();
}

void RecordFollower::dropReading() {
  if (!fresh_) return;
  fresh_->wait();
  fresh_.reset();
}

void RecordFollower::finishReading() const {
  if (fresh_) fresh_->wait();
}

void RecordFollower::setKeys(records::ReadingOptions keys) {
  const bool same = keys.ownKey == keys_.ownKey && keys.trusted == keys_.trusted;
  keys_ = std::move(keys);
  if (same || (!stream_ && !fresh_)) return;
  dropReading();
  stream_.reset();
  lastData_ = lastLog_ = -1;
  ++restarts_;
}

int RecordFollower::fromStart() const { return restarts_ + (stream_ ? stream_->fromStart() : 0); }

void RecordFollower::open() {
  dropReading();
  // A Verify under way reads through the descriptors that close here.
  if (verify_) verify_->wait();
  if (opened_) ++restarts_;
  opened_ = true;
  stream_.reset();
  sink_.reset();
  group_ = 0;
  lastData_ = lastLog_ = -1;
  files_ = records::openRecordFiles(path_);
}

void RecordFollower::checkFiles() {
  const QString logPath = records::logNameFor(path_);
  const bool logThere = posix::nameTaken(QFile::encodeName(logPath));
  if (!opened_ || !files_.data || replacedUnder(files_.data.get(), path_) ||
      (files_.log && replacedUnder(files_.log.get(), logPath)) || (!files_.log && logThere))
    open();
}

RecordFollower::Change RecordFollower::update(std::unique_ptr<ChartRecord>& record, qint64 dataEnd) {
  const QString logPath = records::logNameFor(path_);
  const bool logThere = posix::nameTaken(QFile::encodeName(logPath));
  checkFiles();
  if (!files_.data) return Change::None;  // the data file's failures are the points' to report
  if (!files_.log) {
    if (!logThere) {
      if (!record) return Change::None;
      record.reset();
      return Change::Updated;
    }
    // The log exists but cannot be opened: a record that says so, or the
    // one shown stays while the failure is reported.
    if (record && !record->reading.events) return Change::None;
    if (record) throw IoError(QStringLiteral("The run log %1 could not be read: %2").arg(logPath, files_.error));
    record = std::make_unique<ChartRecord>(unreadableLogRecord(QFileInfo(path_).fileName()));
    return Change::Updated;
  }
  const qint64 data = dataEnd >= 0 ? dataEnd : lastLineEnd(files_.data.get());
  const qint64 log = lastLineEnd(files_.log.get());
  const bool writing = posix::flockHeld(files_.log.get());
  if (fresh_) {
    // A reading from the start under way: taken in once it is done, and
    // brought on from there to the files as they stand now.
    if (fresh_->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return Change::None;
    Fresh f = fresh_->get();
    fresh_.reset();
    sink_ = std::move(f.sink);
    stream_ = std::move(f.stream);
    group_ = f.group;
    lastData_ = lastLog_ = -1;
  }
  if (stream_ && record && data == lastData_ && log == lastLog_ && writing == writing_) return Change::None;
  // The points group their records by the data file's size: a new grouping is read from the start.
  const std::uint32_t group = GroupSize(std::uint64_t(data));
  if (!stream_ || group != group_ || data < lastData_ || log < lastLog_) {
    if (stream_) ++restarts_;
    auto sink = std::make_unique<ChartSink>(group);
    records::ReadingOptions o = keys_;
    o.dataName = QFileInfo(path_).fileName();
    o.dataPath = path_;
    o.sink = sink.get();
    auto stream = std::make_unique<records::RecordStream>(files_.data.get(), files_.log.get(), o);
    if (data + log > readInCallBytes_) {
      // Long files are read on a thread of their own, through the same
      // descriptors; the record shown stays until that reading is in.
      fresh_ = std::async(std::launch::async,
                          [sink = std::move(sink), stream = std::move(stream), group, data, log, writing]() mutable {
                            stream->setBeingWritten(writing);
                            stream->update(data, log);
                            return Fresh{std::move(sink), std::move(stream), group};
                          });
      return Change::None;
    }
    sink_ = std::move(sink);
    stream_ = std::move(stream);
    group_ = group;
  }
  // Whether a run holds the log now: then its tail is still to be sealed.
  stream_->setBeingWritten(writing);
  const records::RecordReading& r = stream_->update(data, log);
  auto fresh = std::make_unique<ChartRecord>();
  fresh->dataName = QFileInfo(path_).fileName();
  fresh->logName = records::logNameFor(fresh->dataName);
  fresh->dataBytes = data;
  fresh->reading = r;
  sink_->give(*fresh);
  finishChartRecord(*fresh);
  record = std::move(fresh);
  lastData_ = data;
  lastLog_ = log;
  writing_ = writing;
  return Change::Updated;
}

ChartRecord RecordFollower::read(std::optional<qint64> dataEnd, std::optional<qint64> logEnd) const {
  return readFds(path_, keys_, files_.data.get(), files_.log.get(), dataEnd, logEnd);
}

records::RecordReading RecordFollower::readThrough(records::RecordSink& sink, qint64 dataEnd, qint64 logEnd) const {
  return readThroughFds(path_, keys_, files_.data.get(), files_.log.get(), sink,
                        dataEnd, logEnd);
}

ChartRecord RecordFollower::reread(const ChartRecord& shown) const {
  std::optional<ChartRecord> changed = changedSince(ShownBytes(shown.reading), path_, keys_, files_.data.get(),
                                                    files_.log.get());
  return changed ? std::move(*changed) : shown;
}

ChartRecord RecordFollower::readWhole() const { return read(std::nullopt, std::nullopt); }

bool RecordFollower::startVerify(const ChartRecord* shown) {
  if (verifying()) return verified_.has_value();
  const int dataFd = files_.data.get(), logFd = files_.log.get();
  std::optional<ShownBytes> bytes;
  if (shown) bytes.emplace(shown->reading);
  auto verify = [path = path_, keys = keys_, dataFd, logFd, bytes = std::move(bytes)] {
    Verified v;
    if (bytes) v.changed = changedSince(*bytes, path, keys, dataFd, logFd);
    v.whole = readFds(path, keys, dataFd, logFd, std::nullopt, std::nullopt);
    return v;
  };
  if (sizeOf(dataFd) + sizeOf(logFd) <= readInCallBytes_) {
    verified_ = verify();
    return true;
  }
  verify_ = std::async(std::launch::async, std::move(verify));
  return false;
}

std::optional<RecordFollower::Verified> RecordFollower::takeVerified() {
  if (verified_) return std::exchange(verified_, std::nullopt);
  if (!verify_ || verify_->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
  Verified v = verify_->get();
  verify_.reset();
  return v;
}

}  // namespace chart
