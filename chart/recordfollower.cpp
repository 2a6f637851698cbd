/*
 * Keeps a ChartRecord in step with a data file and its run log while both grow, taking in just the
 * added lines where it can. GrowingLines turns a file's new bytes, or lines passed in, into a
 * Step, which counts as seen only after keep. RecordFollower hands the Steps of the changed files
 * to take, which adds them to the record, joins and judges. append works only on a record that
 * load or update has made before.
 */
#include "chart/recordfollower.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "base/ioerror.h"
#include "base/posixfile.h"
#include "chart/loader.h"

namespace chart {

namespace {

// Reads [at, at + n) whole, or as much as the file holds.
std::size_t readAt(int fd, char* buf, std::size_t n, std::uint64_t at) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = posix::retryEintr([&] { return ::pread(fd, buf + got, n - got, off_t(at + got)); });
    if (r < 0) throwErrno(errno);
    if (r == 0) break;
    got += std::size_t(r);
  }
  return got;
}

}  // namespace

GrowingLines::Found GrowingLines::read(Step& step) {
  bytesRead_ = 0;
  struct stat st {};
  if (::stat(QFile::encodeName(path_).constData(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Found::Missing;
    throwErrno(errno);
  }
  // An equal stamp spares opening the file. After extend the stamp is unknown, so the next read
  // opens the file and checks the bytes before seen_.end.
  if (kept_ && seen_.stampKnown && stampOf(st) == seen_.stamp) return Found::Same;
  // openDataFile takes only a plain file: a FIFO under the name must not block.
  const posix::UniqueFd fd = openDataFile(path_);
  if (::fstat(fd.get(), &st) != 0) throwErrno(errno);
  step = {};
  // Taken before the bytes are read: if the file grows meanwhile, the next stamp differs and the
  // rest is read then.
  step.stamp = stampOf(st);
  const std::uint64_t size = step.stamp.size;
  std::uint64_t from = 0;
  // A replaced or shortened file fails this test and is read from byte 0.
  if (kept_ && step.stamp.device == seen_.stamp.device && step.stamp.inode == seen_.stamp.inode &&
      size >= seen_.end) {
    // Appended to, unless the bytes before the point reached were rewritten.
    std::array<char, 20> bytes{};
    const std::size_t n = readAt(fd.get(), bytes.data(), seen_.beforeSize, seen_.end - seen_.beforeSize);
    bytesRead_ += n;
    if (n == seen_.beforeSize && std::memcmp(bytes.data(), seen_.before.data(), n) == 0) from = seen_.end;
  }
  step.fromStart = from == 0;
  QByteArray added(qsizetype(size - from), Qt::Uninitialized);
  added.resize(qsizetype(readAt(fd.get(), added.data(), std::size_t(added.size()), from)));
  bytesRead_ += std::uint64_t(added.size());
  // The unterminated tail waits for its line end.
  added.truncate(added.lastIndexOf('\n') + 1);
  // With 45 bytes added and the last line end at index 39, 40 are taken and the other 5 are read
  // again next time. Without a line end nothing is taken.
  step.end = from + std::uint64_t(added.size());
  if (step.fromStart || !added.isEmpty()) {
    // The bytes just before the new end, from what was read or, when less
    // was added than that, from the file.
    step.beforeSize = std::size_t(std::min<std::uint64_t>(step.before.size(), step.end));
    const std::uint64_t start = step.end - step.beforeSize;
    // With from at 100, 12 bytes added and 20 to keep, start is 92, so the file has to be read;
    // with 40 added, start is 120 and the copy begins at index 20.
    if (start >= from) {
      std::memcpy(step.before.data(), added.constData() + (start - from), step.beforeSize);
    } else if (readAt(fd.get(), step.before.data(), step.beforeSize, start) != step.beforeSize) {
      throwErrno(EIO);
    }
  } else {
    step.before = seen_.before;
    step.beforeSize = seen_.beforeSize;
  }
  step.lines = std::move(added);
  return Found::Read;
}

// Lines without a final line end are refused, as seen_.end has to stay at the start of a line.
bool GrowingLines::extend(const QByteArray& lines, Step& step) const {
  if (!kept_ || !lines.endsWith('\n')) return false;
  step = {};
  step.lines = lines;
  step.stamp = seen_.stamp;
  step.stampKnown = false;
  step.end = seen_.end + std::uint64_t(lines.size());
  // The bytes just before the new end: the last of those kept, then the lines.
  const std::size_t fromLines = std::min(step.before.size(), std::size_t(lines.size()));
  // With room for 20 bytes, a 12-byte line leaves 8 for the old ones; 20 or more new bytes push
  // them all out.
  const std::size_t kept = std::min(step.before.size() - fromLines, seen_.beforeSize);
  std::memcpy(step.before.data(), seen_.before.data() + (seen_.beforeSize - kept), kept);
  std::memcpy(step.before.data() + kept, lines.constData() + (lines.size() - qsizetype(fromLines)), fromLines);
  step.beforeSize = kept + fromLines;
  return true;
}

void GrowingLines::keep(const Step& step) {
  seen_.fromStart = false;
  seen_.stampKnown = step.stampKnown;
  seen_.stamp = step.stamp;
  seen_.end = step.end;
  seen_.before = step.before;
  seen_.beforeSize = step.beforeSize;
  kept_ = true;
}

RecordFollower::RecordFollower(const QString& dataPath)
    : data_(dataPath), log_(records::logNameFor(dataPath)), dataName_(QFileInfo(dataPath).fileName()) {}

// A missing log leaves record null, while one that cannot be read gives a record that says so.
void RecordFollower::load(std::unique_ptr<ChartRecord>& record) {
  data_.forget();
  log_.forget();
  dataRecords_.clear();
  joiner_.reset();
  record.reset();
  logUnreadable_ = false;
  try {
    update(record);
  } catch (const IoError&) {
    record = std::make_unique<ChartRecord>(unreadableLogRecord(dataName_));
    logUnreadable_ = true;
  }
}

RecordFollower::Change RecordFollower::update(std::unique_ptr<ChartRecord>& record) {
  if (data_.path().isEmpty()) return Change::None;
  GrowingLines::Step logStep;
  GrowingLines::Found logFound = GrowingLines::Found::Missing;
  try {
    // Nothing is kept before take, so a failure here leaves the record as it was and the next
    // update tries the same bytes again.
    logFound = log_.read(logStep);
  } catch (const IoError& e) {
    throw IoError(QStringLiteral("The run log %1 could not be read: %2").arg(records::logNameFor(dataName_), e.message()));
  }
  if (logFound == GrowingLines::Found::Missing) {
    if (!record) return Change::None;
    throw IoError(QStringLiteral("The run log %1 is gone; the chart shows it as it was last read.")
                      .arg(records::logNameFor(dataName_)));
  }
  GrowingLines::Step dataStep;
  GrowingLines::Found dataFound = GrowingLines::Found::Same;
  try {
    dataFound = data_.read(dataStep);
  } catch (const IoError&) {
    // Reported by the data file's own following; the data records stay.
  }
  // Makes take start a new record instead of adding entries to the one made for an unreadable log.
  if (logUnreadable_ || !record) logStep.fromStart = true;
  if (logFound == GrowingLines::Found::Same && dataFound != GrowingLines::Found::Read) return Change::None;
  take(record, logFound == GrowingLines::Found::Read ? &logStep : nullptr,
       dataFound == GrowingLines::Found::Read ? &dataStep : nullptr);
  return Change::Updated;
}

bool RecordFollower::append(std::unique_ptr<ChartRecord>& record, const QByteArray& dataLines,
                            const QByteArray& logLines) {
  if (!record || logUnreadable_) return false;
  GrowingLines::Step logStep, dataStep;
  // Both steps are made before either is kept: if one is refused, nothing has changed and the
  // caller can read the files instead.
  if ((!logLines.isEmpty() && !log_.extend(logLines, logStep)) ||
      (!dataLines.isEmpty() && !data_.extend(dataLines, dataStep)))
    return false;
  if (logLines.isEmpty() && dataLines.isEmpty()) return true;
  take(record, logLines.isEmpty() ? nullptr : &logStep, dataLines.isEmpty() ? nullptr : &dataStep);
  return true;
}

void RecordFollower::take(std::unique_ptr<ChartRecord>& record, const GrowingLines::Step* logStep,
                          const GrowingLines::Step* dataStep) {
  if (logStep && logStep->fromStart) {
    auto fresh = std::make_unique<ChartRecord>();
    fresh->dataName = dataName_;
    fresh->logName = records::logNameFor(dataName_);
    // This call may bring no data step, so the size known so far is carried over.
    fresh->dataBytes = record ? record->dataBytes : 0;
    reader_ = {};
    joiner_.reset();
    record = std::move(fresh);
    logUnreadable_ = false;
  }
  if (logStep) {
    reader_.append(record->log, logStep->lines);
    log_.keep(*logStep);
  }
  if (dataStep) {
    if (dataStep->fromStart) {
      dataRecords_.clear();
      joiner_.reset();
      record->progress.judge.reset();
    }
    records::appendDataRecords(dataStep->lines, dataRecords_);
    data_.keep(*dataStep);
    record->dataBytes = qint64(dataStep->end);
  }
  // Runs even when just one file changed, since new log entries may belong to data records read
  // earlier. Joining comes first, as judging works on record->joined.
  joiner_.update(record->joined, dataRecords_, record->log);
  judgeJoinedRecord(*record);
}

}  // namespace chart
