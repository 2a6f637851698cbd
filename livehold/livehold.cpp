#include "livehold/livehold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "base/mainstate.h"
#include "base/posixfile.h"
#include "base/station.h"
#include "base/temperature.h"
#include "records/datalines.h"
#include "records/reading.h"

namespace livehold {

namespace {

posix::UniqueFd openPlain(const QString& path) {
  return posix::openChecked(QFile::encodeName(path), O_RDONLY, posix::FileKind::Regular);
}

qint64 sizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
}

}  // namespace

QString holdClockText(qint64 ms) {
  const qint64 s = std::max<qint64>(ms, 0) / 1000;
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void LiveHold::runStarted(Station& st) { follow(st.s.DataFile); }

void LiveHold::dataFileReplaced(Station& st, const QString& lost, const QString&, const QString&) {
  // The run goes on in a file of its own, with a log and a hold of its own.
  if (following_ && lost == dataPath_) follow(st.s.DataFile);
}

void LiveHold::follow(const QString& dataPath) {
  dataPath_ = dataPath;
  logPath_ = records::logNameFor(dataPath_);
  following_ = true;
  restart();
  metAt_.reset();
  brokeAt_.reset();
  hadCurrent_ = false;
}

void LiveHold::restart() {
  told_ = Told::Nothing;
  dataLines_.clear();
  logLines_.clear();
  if (catchUp_) catchUp_->wait();
  catchUp_.reset();
  r_ = Reading{};
  glance_ = {};
  metPending_.reset();
  sealAsked_ = false;
}

void LiveHold::lose() {
  if (told_ == Told::All) told_ = Told::Unknown;
  dataLines_.clear();
  logLines_.clear();
}

void LiveHold::ticked(Station& st, const std::vector<FlushedLine>&) {
  if (st.s.Running) refresh();
}

void LiveHold::recordAppended(const MainState& s, const QByteArray& line) {
  if (told_ == Told::All && following_ && s.DataFile == dataPath_) dataLines_ += line;
}

void LiveHold::logWritten(const QString& logPath, const QByteArray* bytes) {
  if (!following_ || logPath != logPath_) return;
  if (!bytes) {
    lose();
    return;
  }
  if (told_ == Told::All) logLines_ += *bytes;
}

void LiveHold::Reading::takeData(const QByteArray& bytes) {
  for (qsizetype from = 0; from < bytes.size();) {
    const qsizetype lf = bytes.indexOf('\n', from);
    const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
    waiting.push_back(bytes.mid(from, end - from));
    from = end;
  }
  dataRead += bytes.size();
}

void LiveHold::Reading::claim(qint64 upTo, const records::RecordEntry* companion, const records::Stamp& time) {
  QByteArrayView line;
  while (dataTaken < upTo) {
    // The data lines told, then, while the files are read, the data file's next ones.
    QByteArray told;
    if (!waiting.empty()) {
      told = std::move(waiting.front());
      waiting.pop_front();
      line = told;
    } else if (!more || !more->next(line)) {
      return;
    } else {
      dataRead = more->offset();
    }
    const qint64 k = ++dataTaken;
    const records::DataRecord d = records::dataRecordOf(line, k);
    const records::RecordEntry* c = companion && companion->line == k ? companion : nullptr;
    stream->record(d, c, c ? time : records::Stamp{});
    if (c) lastTime = time;
  }
}

void LiveHold::Reading::takeLog(QByteArrayView bytes) {
  logRead += bytes.size();
  for (qsizetype from = 0; from < bytes.size();) {
    const qsizetype lf = bytes.indexOf('\n', from);
    const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
    const std::optional<records::Entry> e = reader.take(diagnostics, bytes.sliced(from, end - from));
    from = end;
    ++entries;
    if (!e) continue;
    stream->entry(*e);
    // The data lines an entry accounts for are judged with it, in the log's order.
    if (const auto* r = std::get_if<records::RecordEntry>(&e->payload)) claim(r->line, r, e->time);
    if (const auto* l = std::get_if<records::SealedLate>(&e->payload); l && !l->data.empty())
      claim(l->data.last, nullptr, {});
    if (const auto* s = std::get_if<records::Seal>(&e->payload)) claim(s->dataLines, nullptr, {});
    if (const auto* b = std::get_if<records::BatchEntry>(&e->payload))
      if (!b->product.isEmpty() && !stream->follows(temperature::thresholdOf(b->limit()))) newLimit = true;
  }
}

bool LiveHold::Reading::readFiles(const QString& dataPath, const QString& logPath) {
  const posix::UniqueFd data = openPlain(dataPath);
  const posix::UniqueFd log = openPlain(logPath);
  // Shorter than what was taken in: another file, read from its start next time.
  if (!data || !log || sizeOf(data.get()) < dataRead || sizeOf(log.get()) < logRead) return false;
  // The limits the log names, so that each is followed from the first record on.
  if (!stream) stream = std::make_unique<records::HoldStream>(records::holdLimitsOf(log.get()));
  const qint64 dataFrom = dataRead, logFrom = logRead;
  // The log's lines in order; the data lines each accounts for are read as it needs them.
  records::LineReader dataLines(data.get(), dataRead);
  more = &dataLines;
  const qint64 logEnd = records::eachLine(log.get(), logFrom, [&](QByteArrayView l) { takeLog(l); });
  // The data lines no entry accounts for yet wait for theirs.
  QByteArrayView rest;
  while (dataLines.next(rest)) waiting.emplace_back(rest.toByteArray());
  dataRead = dataLines.offset();
  more = nullptr;
  if (logEnd < 0 || dataLines.failed()) return false;
  bytesRead += std::uint64_t((dataLines.offset() - dataFrom) + (logEnd - logFrom));
  return true;
}

// Reads what the events did not tell: from the start, or what was appended
// since the last reading, in blocks. False when the files could not be read
// (or, for a long file read from its start, not yet).
bool LiveHold::read() {
  if (told_ == Told::Nothing) {
    restart();
    struct stat d {}, l {};
    const bool longFiles = ::stat(QFile::encodeName(dataPath_).constData(), &d) == 0 &&
                           ::stat(QFile::encodeName(logPath_).constData(), &l) == 0 &&
                           qint64(d.st_size) + qint64(l.st_size) > readInTickBytes_;
    if (longFiles) {
      // Read from the start on a thread of its own; what the run tells
      // meanwhile is read from the files once that reading is taken in.
      ++readings_;
      catchUp_ = std::async(std::launch::async, [dataPath = dataPath_, logPath = logPath_]() -> std::optional<Reading> {
        Reading r;
        if (!r.readFiles(dataPath, logPath)) return std::nullopt;
        return r;
      });
      told_ = Told::Unknown;
      return false;
    }
  }
  ++readings_;
  const std::uint64_t before = r_.bytesRead, entries = r_.entries;
  const bool ok = r_.readFiles(dataPath_, logPath_);
  bytesRead_ += r_.bytesRead - before;
  entriesTaken_ += r_.entries - entries;
  if (!ok) {
    told_ = Told::Nothing;
    return false;
  }
  told_ = Told::All;
  return true;
}

void LiveHold::refresh() {
  if (!following_) return;
  if (catchUp_) {
    if (catchUp_->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    std::optional<Reading> caught = catchUp_->get();
    catchUp_.reset();
    if (!caught) {
      told_ = Told::Nothing;
      return;
    }
    r_ = std::move(*caught);
    bytesRead_ += r_.bytesRead;
    entriesTaken_ += r_.entries;
    // What was appended since that reading began is read on now.
    told_ = Told::Unknown;
  }
  if (told_ == Told::All && r_.stream) {
    if (!dataLines_.isEmpty() || !logLines_.isEmpty()) {
      // The records first: a log line accounts for records written before it.
      const std::uint64_t entries = r_.entries;
      r_.takeData(std::exchange(dataLines_, {}));
      r_.takeLog(std::exchange(logLines_, {}));
      entriesTaken_ += r_.entries - entries;
    }
  } else if (!read()) {
    return;
  }
  if (r_.newLimit) {
    // A product of another holding temperature: judged from the first record on.
    told_ = Told::Nothing;
    if (!read()) return;
  }
  judge();
}

const records::HoldReport* LiveHold::report() const { return glance_.judged ? &glance_ : nullptr; }

void LiveHold::judge() {
  if (!r_.stream) return;
  glance_ = r_.stream->glance();
  if (!glance_.judged || !glance_.met) {
    metAt_.reset();
    metPending_.reset();
  } else if (!metAt_) {
    // Said once a seal on the disk covers the record that met it.
    if (!metPending_) {
      metPending_ = Pending{glance_.hold->end, r_.diagnostics.lines};
      sealAsked_ = false;
    }
    if (!sealed_ || sealed_(logPath_) >= metPending_->logLine) metAt_ = metPending_->end;
  }
  if (hadCurrent_ && !glance_.current) brokeAt_ = r_.lastTime;
  if (glance_.current) brokeAt_.reset();
  hadCurrent_ = glance_.current.has_value();
}

bool LiveHold::sealWanted() {
  refresh();
  if (!metPending_ || metAt_ || sealAsked_) return false;
  sealAsked_ = true;
  return true;
}

QString LiveHold::text(temperature::Unit unit) const { return joined(textParts(unit)); }

PartedText LiveHold::textParts(temperature::Unit unit) const {
  const records::HoldReport* h = report();
  if (!h) return {};
  const QString limit = temperature::limitLabel(h->batch->limit(), unit);
  if (metAt_) return {{QStringLiteral("Hold met at %1").arg(records::clockText(*metAt_, false, false)), 0}};
  if (brokeAt_)
    return {{QStringLiteral("Below ") + limit, 2},
            {QStringLiteral(" at %1: the hold starts again").arg(records::clockText(*brokeAt_, false, false)), 0}};
  return {{h->batch->product, 1},
          {u' ' + limit, 2},
          {QStringLiteral(": held %1 of %2")
               .arg(holdClockText(h->current ? h->current->durationMs : 0), holdClockText(h->requiredMs)),
           0}};
}

}  // namespace livehold
