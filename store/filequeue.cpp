#include "store/filequeue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <functional>

#include "base/posixfile.h"
#include "records/runlog.h"

namespace store {

namespace {

// Up to `max` bytes of the file open as `fd` from `offset`; what could be read.
QByteArray readFd(int fd, qint64 offset, qint64 max) {
  QByteArray out;
  if (fd < 0 || max <= 0) return out;
  out.resize(qsizetype(max));
  qint64 got = 0;
  while (got < max) {
    const ssize_t n = posix::retryEintr([&] { return ::pread(fd, out.data() + got, size_t(max - got), offset + got); });
    if (n <= 0) break;
    got += n;
  }
  out.truncate(qsizetype(got));
  return out;
}

posix::UniqueFd openRead(const QString& path) {
  return posix::UniqueFd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

// Up to `max` bytes of `path` from `offset`; what could be read.
QByteArray readAt(const QString& path, qint64 offset, qint64 max) {
  const posix::UniqueFd fd = openRead(path);
  return readFd(fd.get(), offset, max);
}

FileStat statFrom(bool ok, const struct stat& st) {
  FileStat s;
  if (!ok || !S_ISREG(st.st_mode)) return s;
  s.ok = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

FileStat statOfFd(int fd) {
  struct stat st {};
  return statFrom(fd >= 0 && ::fstat(fd, &st) == 0, st);
}

// The hash of `length` bytes from `offset` of what `readAt` reads; none when fewer could be read.
std::optional<quint64> hashOf(const std::function<QByteArray(qint64, qint64)>& readAt, qint64 offset, qint64 length,
                              quint64 hash = kHashStart) {
  constexpr qint64 kChunk = 1 << 20;
  for (qint64 at = 0; at < length;) {
    const QByteArray part = readAt(offset + at, std::min(kChunk, length - at));
    if (part.isEmpty()) return std::nullopt;
    hash = extendHash(hash, part);
    at += part.size();
  }
  return hash;
}

// Sets a side back to its start.
void sendAgain(Tracked& t, bool log) {
  if (!log) t.resentUpTo = std::max(t.resentUpTo, t.sent.data.lines);
  (log ? t.sent.log : t.sent.data) = Side{};
  t.companions.clear();
}

}  // namespace

FileStat statOf(const QString& path) {
  struct stat st {};
  return statFrom(::stat(QFile::encodeName(path).constData(), &st) == 0, st);
}

QByteArray firstLogLine(const QString& logPath) {
  const QByteArray head = readAt(logPath, 0, records::kMaxLineBytes + 1);
  const qsizetype lf = head.indexOf('\n');
  return lf < 0 ? QByteArray() : head.left(lf + 1);
}

QByteArray identOf(const QByteArray& first) { return QCryptographicHash::hash(first, QCryptographicHash::Sha256).toHex(); }

void FileQueue::load(std::map<QByteArray, CursorEntry> entries) {
  for (auto& [ident, e] : entries) files_[ident].sent = std::move(e);
}

std::vector<const CursorEntry*> FileQueue::entries() const {
  std::vector<const CursorEntry*> out;
  for (const auto& [ident, t] : files_) out.push_back(&t.sent);
  return out;
}

QString FileQueue::dataPath(const Tracked& t) const { return workDir_ + QLatin1Char('/') + t.sent.name; }
QString FileQueue::logPath(const Tracked& t) const { return records::logNameFor(dataPath(t)); }

// Whether the log names this station's recorder in a run entry; none when
// it has no run entry yet. Only its first line and its run entries are read
// as entries, so a long log costs one pass over its bytes.
std::optional<bool> FileQueue::namesOurRecorder(const QString& logPath) const {
  const std::optional<QByteArray> bytes = posix::readPlainFile(QFile::encodeName(logPath));
  if (!bytes) return std::nullopt;
  QByteArray runs;
  qsizetype from = 0;
  for (bool first = true; from < bytes->size(); first = false) {
    const qsizetype lf = bytes->indexOf('\n', from);
    if (lf < 0) break;  // a cut last line is no entry yet
    const QByteArrayView line = QByteArrayView(*bytes).sliced(from, lf + 1 - from);
    const qsizetype blank = line.indexOf(' ');
    if (first || (blank > 0 && line.sliced(blank + 1).startsWith("run "))) runs += line;
    from = lf + 1;
  }
  bool any = false;
  for (const records::Entry& e : records::readRunLog(runs).entries)
    if (const auto* h = std::get_if<records::RunHeader>(&e.payload)) {
      if (h->recorder == recorder_) return true;
      any = true;
    }
  if (!any) return std::nullopt;
  return false;
}

void FileQueue::rescan() {
  QDir dir(workDir_);
  const QStringList logs = dir.entryList({QStringLiteral("*.log")}, QDir::Files | QDir::Hidden);
  for (const QString& logName : logs) {
    const QString name = logName.chopped(4);
    if (!statOf(workDir_ + QLatin1Char('/') + name).ok) continue;
    const QString log = workDir_ + QLatin1Char('/') + logName;
    const FileStat ls = statOf(log);
    if (!ls.ok) continue;
    // A log keeps its first line: it is read again only for another inode.
    Known& known = firstLines_[logName];
    QByteArray first;
    if (known.ino != ls.ino || known.ident.isEmpty()) {
      first = firstLogLine(log);
      known = {ls.ino, first.isEmpty() ? QByteArray() : identOf(first)};
    }
    if (known.ident.isEmpty()) continue;
    const QByteArray ident = known.ident;
    if (files_.count(ident)) {
      // An entry of the cursor: its log's start orders it among the others.
      Tracked& t = files_[ident];
      if (!t.started && t.sent.name == name) {
        if (first.isEmpty()) first = firstLogLine(log);
        if (const auto e = records::readRunLog(first).entries; !e.empty()) t.started = e.front().time;
      }
      continue;
    }
    // A log that names another recorder stays another's.
    const QString seen = name + QLatin1Char(' ') + QString::fromLatin1(ident);
    if (notOurs_.count(seen)) continue;
    const std::optional<bool> ours = namesOurRecorder(log);
    if (!ours || !*ours) {
      if (ours) notOurs_.insert(seen);
      continue;
    }
    if (first.isEmpty()) first = firstLogLine(log);
    Tracked t;
    t.sent.name = name;
    t.sent.ident = ident;
    t.prefixChecked = true;  // nothing sent yet
    if (const auto e = records::readRunLog(first).entries; !e.empty()) t.started = e.front().time;
    files_[ident] = std::move(t);
  }
}

FileStat FileQueue::heldStat(const QString& path) const {
  const auto it = held_.find(path);
  return it == held_.end() ? FileStat{} : statOfFd(it->second.fd.get());
}

QByteArray FileQueue::read(const QString& path, const std::optional<FileStat>& st, qint64 offset, qint64 max) const {
  const auto it = held_.find(path);
  if (it != held_.end() && st && st->ino == it->second.stat.ino && st->dev == it->second.stat.dev)
    return readFd(it->second.fd.get(), offset, max);
  return readAt(path, offset, max);
}

bool FileQueue::refresh(Tracked& t, bool hold) {
  const QString dp = dataPath(t), lp = logPath(t);
  FileStat ds = statOf(dp), ls = statOf(lp);
  for (const QString& p : {dp, lp}) {
    FileStat& st = p == dp ? ds : ls;
    if (!st.ok) {
      // Removed under its name: the file held is still there to be read to
      // its end, and let go once all of it was sent.
      st = heldStat(p);
      const Side& side = p == dp ? t.sent.data : t.sent.log;
      if (st.ok && !hold && side.offset >= st.size) {
        held_.erase(p);
        st = {};
      }
      continue;
    }
    const auto it = held_.find(p);
    if (!hold) {
      if (it != held_.end()) held_.erase(it);
    } else if (it == held_.end() || it->second.stat.ino != st.ino || it->second.stat.dev != st.dev) {
      posix::UniqueFd fd = openRead(p);
      const FileStat now = statOfFd(fd.get());
      if (now.ok && now.ino == st.ino && now.dev == st.dev) held_[p] = Held{std::move(fd), now};
    }
  }
  if (!ds.ok || !ls.ok) {
    t.dataStat.reset();
    t.logStat.reset();
    return false;
  }
  if (mustResend(t.sent.log, ls) || (t.logStat && ls.ino != t.logStat->ino)) {
    if (identOf(firstLogLine(logPath(t))) != t.sent.ident) {
      t.dataStat.reset();
      t.logStat.reset();
      return false;  // the name holds another file now; the rescan finds it
    }
  }
  if (mustResend(t.sent.data, ds)) sendAgain(t, false);
  if (mustResend(t.sent.log, ls)) sendAgain(t, true);
  t.dataStat = ds;
  t.logStat = ls;
  return true;
}

bool FileQueue::checkSent(Tracked& t) {
  for (const bool log : {false, true}) {
    Side& s = log ? t.sent.log : t.sent.data;
    if (s.offset == 0) continue;
    const QString path = log ? logPath(t) : dataPath(t);
    // Through the descriptor held when there is one: a removed file is checked too.
    const std::optional<FileStat>& st = log ? t.logStat : t.dataStat;
    const auto readAt = [&](qint64 offset, qint64 max) { return read(path, st, offset, max); };
    if (!t.sent.hashesKnown) {
      // An entry of the first version: what was sent is taken as it stands.
      const std::optional<quint64> prefix = hashOf(readAt, 0, s.offset);
      const qint64 tailLength = std::min<qint64>(s.offset, records::kMaxLineBytes * 2);
      const QByteArray tail = readAt(s.offset - tailLength, tailLength);
      if (!prefix || tail.size() != tailLength) return false;
      const qsizetype start = tail.size() < 2 ? 0 : tail.lastIndexOf('\n', tail.size() - 2) + 1;
      s.prefixHash = *prefix;
      s.lastLength = tail.size() - start;
      s.lastHash = extendHash(kHashStart, QByteArrayView(tail).sliced(start));
      continue;
    }
    const bool whole = !t.prefixChecked;
    const std::optional<quint64> now =
        whole ? hashOf(readAt, 0, s.offset) : hashOf(readAt, s.offset - s.lastLength, s.lastLength);
    if (!now) return false;
    if (*now != (whole ? s.prefixHash : s.lastHash)) sendAgain(t, log);
  }
  t.sent.hashesKnown = true;
  t.prefixChecked = true;
  return true;
}

Lines FileQueue::readLines(const Tracked& t, bool log, int maxLines) const {
  const Side& side = log ? t.sent.log : t.sent.data;
  const std::optional<FileStat>& st = log ? t.logStat : t.dataStat;
  const QString path = log ? logPath(t) : dataPath(t);
  const qint64 size = st ? st->size : 0;
  const qint64 want = std::min<qint64>(size - side.offset, qint64(maxLines) * 256 + 4096);
  if (want <= 0) return {};
  Lines l = wholeLines(read(path, st, side.offset, want), maxLines);
  if (l.ends.empty() && want < size - side.offset) {
    // A line longer than the window: read it whole (a log line is bounded).
    l = wholeLines(read(path, st, side.offset, std::min<qint64>(size - side.offset, records::kMaxLineBytes * 2)), 1);
  }
  return l;
}

BatchInput FileQueue::nextBatch(const Tracked& t, int maxLines, bool patient) const {
  BatchInput in;
  in.data = t.sent.data;
  in.log = t.sent.log;
  in.key = t.sent.key;
  in.companions = t.companions;
  in.logLines = readLines(t, true, maxLines);
  in.dataLines = readLines(t, false, maxLines);
  in.patient = patient;
  in.resentUpTo = t.resentUpTo;
  return in;
}

void FileQueue::committed(Tracked& t, Batch b) {
  if (t.logStat) b.log.dev = t.logStat->dev, b.log.ino = t.logStat->ino, b.log.mtimeNs = t.logStat->mtimeNs;
  if (t.dataStat) b.data.dev = t.dataStat->dev, b.data.ino = t.dataStat->ino, b.data.mtimeNs = t.dataStat->mtimeNs;
  t.sent.log = b.log;
  t.sent.data = b.data;
  t.sent.key = std::move(b.key);
  t.companions = std::move(b.companions);
}

bool FileQueue::hasNew(const Tracked& t) {
  if (!t.dataStat || !t.logStat) return false;
  return (t.dataStat->size > t.sent.data.offset && t.dataStat->size != t.dataCutAt) ||
         (t.logStat->size > t.sent.log.offset && t.logStat->size != t.logCutAt);
}

qint64 FileQueue::waitingOf(const Tracked& t) {
  if (!t.dataStat || t.dataStat->size == t.dataCutAt) return 0;
  return (t.dataStat->size - t.sent.data.offset + 19) / 20;
}

bool FileQueue::writtenWithin(const Tracked& t, qint64 ms, qint64 nowUtcMs) {
  if (!t.dataStat) return true;
  const qint64 age = nowUtcMs - t.dataStat->mtimeNs / 1000000;
  return age < ms && age > -ms;
}

}  // namespace store
