#include "store/uploader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/posixfile.h"
#include "records/datalines.h"
#include "records/itemtexts.h"
#include "records/runlog.h"
#include "store/pg.h"

namespace store {

QString StorePathFor(const QString& configPath) {
  const int slash = int(configPath.lastIndexOf(QLatin1Char('/')));
  return (slash < 0 ? QString() : configPath.left(slash + 1)) + QStringLiteral("calvor.store");
}

StoreSettings ReadStoreSettings(const QString& path) {
  StoreSettings s;
  const std::optional<QByteArray> bytes = posix::readPlainFile(QFile::encodeName(path));
  if (!bytes) {
    if (errno != ENOENT) s.problem = QStringLiteral("%1 cannot be read").arg(path);
    return s;
  }
  int number = 0, connectionLine = 0;
  for (QByteArray line : bytes->split('\n')) {
    ++number;
    if (line.endsWith('\r')) line.chop(1);
    if (line.trimmed().isEmpty()) continue;
    if (!line.startsWith("CONNECTION=")) {
      s.problem = QStringLiteral("%1: a line that is not CONNECTION=...").arg(path);
      s.problemLine = number;
      return s;
    }
    if (!s.connection.isEmpty()) {
      s.problem = QStringLiteral("%1: more than one CONNECTION= line").arg(path);
      s.problemLine = number;
      return s;
    }
    s.connection = line.mid(11).trimmed();
    connectionLine = number;
  }
  if (!s.connection.isEmpty()) {
    const QString bad = checkConnectionString(s.connection);
    if (!bad.isEmpty()) {
      s.problem = QStringLiteral("%1: %2").arg(path, bad);
      s.problemLine = connectionLine;
    }
  }
  return s;
}

QByteArray StoreSettingsText(const QByteArray& connection) { return "CONNECTION=" + connection + "\r\n"; }

namespace {

using Clock = std::chrono::steady_clock;
qint64 nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// One of the two files of a data file, as far as it was sent.
struct Side {
  qint64 offset = 0, lines = 0;
  quint64 dev = 0, ino = 0;
  qint64 mtimeNs = 0;
};

struct Stat {
  bool ok = false;
  quint64 dev = 0, ino = 0;
  qint64 size = 0, mtimeNs = 0;
};

Stat statOf(const QString& path) {
  struct stat st{};
  Stat s;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
  s.ok = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

// Up to `max` bytes of `path` from `offset`; what could be read.
QByteArray readAt(const QString& path, qint64 offset, qint64 max) {
  posix::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  QByteArray out;
  if (!fd) return out;
  out.resize(qsizetype(max));
  qint64 got = 0;
  while (got < max) {
    const ssize_t n = posix::retryEintr([&] { return ::pread(fd.get(), out.data() + got, size_t(max - got), offset + got); });
    if (n <= 0) break;
    got += n;
  }
  out.truncate(qsizetype(got));
  return out;
}

// The log's first line, its LF included; empty while it is not whole.
QByteArray firstLine(const QString& logPath) {
  const QByteArray head = readAt(logPath, 0, records::kMaxLineBytes + 1);
  const qsizetype lf = head.indexOf('\n');
  return lf < 0 ? QByteArray() : head.left(lf + 1);
}

QByteArray identOf(const QByteArray& first) { return QCryptographicHash::hash(first, QCryptographicHash::Sha256).toHex(); }

struct Companion {
  records::Stamp at;
  float min = 0, max = 0;
  bool extremes = false;
};

// A data file of this station and how far it was sent.
struct Tracked {
  QString name;  // the data file's name in the working directory
  QByteArray ident;
  Side data, log;
  QByteArray key;  // the key ID in force at the last line sent
  bool conflictReported = false;
  // Not kept in the cursor:
  qint64 fileId = 0;
  std::optional<records::Stamp> started;
  std::map<qint64, Companion> companions;  // data line -> its record entry, for lines not sent
  qint64 dataCutAt = -1, logCutAt = -1;    // sizes at which only a cut line was left
  std::optional<Stat> dataStat, logStat;
};

// One row for COPY's text format.
void copyField(QByteArray& out, const std::optional<QByteArray>& v) {
  if (!v) {
    out += "\\N";
    return;
  }
  for (char c : *v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

QByteArray byteaText(QByteArrayView bytes) { return "\\x" + bytes.toByteArray().toHex(); }

QByteArray number(double v) { return QByteArray::number(v, 'g', 17); }


}  // namespace

struct Uploader::Impl {
  // Files written in this time are looked at every poll, the others at each
  // rescan of the working directory.
  static constexpr qint64 kRecentMs = 60000;
  UploaderOptions o;
  std::thread thread;
  posix::UniqueFd wakeFd, stopFd;
  std::atomic<bool> stopping{false};
  std::atomic<bool> runningRun{false};

  mutable std::mutex m;
  std::condition_variable changed;
  UploaderState st;
  std::vector<UploaderEvent> events;
  Counters counters;
  qint64 upToDateSeq = 0;  // passes over everything that found nothing left
  qint64 wantedSeq = 0;    // asked for by waitUpToDate
  bool ended = false;

  // The thread's own state.
  std::map<QByteArray, Tracked> files;  // by identity
  std::set<QString> notOurs;            // "name ident" of logs that name another recorder
  struct Known {
    quint64 ino = 0;
    QByteArray ident;
  };
  std::map<QString, Known> firstLines;  // log name -> the identity read from its first line
  std::optional<Connection> conn;
  qint64 lastUseMs = 0, nextHeartbeatMs = 0, nextRescanMs = 0, retryAtMs = 0, retryDelayMs = 0;
  bool outage = false;
  QString outageReason;
  QDateTime outageSince;
  std::optional<QDateTime> waitingSince;
  QDateTime lastReading;

  explicit Impl(UploaderOptions opts) : o(std::move(opts)) {
    if (!o.outageUnderWay) return;
    outage = true;
    outageReason = o.outageUnderWay->reason;
    outageSince = o.outageUnderWay->since;
    st.kind = UploaderState::Kind::CannotConnect;
    st.reason = outageReason;
    st.outageSince = outageSince;
  }

  void publish(const std::function<void()>& f) {
    {
      std::lock_guard<std::mutex> lock(m);
      f();
    }
    changed.notify_all();
  }
  void event(UploaderEvent::Kind kind, records::Payload entry, const QString& dataFile = {}, qint64 line = 0,
             bool inLog = false) {
    UploaderEvent e{kind, std::move(entry), {}, dataFile, line, inLog};
    e.text = records::eventText(e.entry, temperature::Unit::Celsius);
    publish([&] { events.push_back(std::move(e)); });
  }

  // --- the cursor ---------------------------------------------------------

  QString cursorPath() const { return o.stateFolder + QStringLiteral("/store-cursor"); }

  void loadCursor() {
    const std::optional<QByteArray> bytes = posix::readPlainFile(QFile::encodeName(cursorPath()));
    if (!bytes) return;
    for (const QByteArray& line : bytes->split('\n')) {
      const QList<QByteArray> f = line.split(' ');
      if (f.size() != 15 || f[0] != "file") continue;
      Tracked t;
      t.name = QUrl::fromPercentEncoding(f[1]);
      t.ident = f[2];
      auto side = [&](Side& s, int at) {
        s.dev = f[at].toULongLong();
        s.ino = f[at + 1].toULongLong();
        s.offset = f[at + 2].toLongLong();
        s.lines = f[at + 3].toLongLong();
        s.mtimeNs = f[at + 4].toLongLong();
      };
      side(t.data, 3);
      side(t.log, 8);
      t.key = f[13] == "-" ? QByteArray() : f[13];
      t.conflictReported = f[14] == "conflict";
      files[t.ident] = std::move(t);
    }
  }

  bool saveCursor() {
    QByteArray text = "calvor-store-cursor 1\n";
    for (const auto& [ident, t] : files) {
      auto side = [&](const Side& s) {
        text += ' ' + QByteArray::number(s.dev) + ' ' + QByteArray::number(s.ino) + ' ' + QByteArray::number(s.offset) +
                ' ' + QByteArray::number(s.lines) + ' ' + QByteArray::number(s.mtimeNs);
      };
      text += "file " + QUrl::toPercentEncoding(t.name) + ' ' + ident;
      side(t.data);
      side(t.log);
      text += ' ' + (t.key.isEmpty() ? QByteArray("-") : t.key) + ' ' +
              (t.conflictReported ? QByteArray("conflict") : QByteArray("-")) + '\n';
    }
    QDir().mkpath(o.stateFolder);
    const QByteArray path = QFile::encodeName(cursorPath());
    const QByteArray tmp = path + ".new";
    posix::UniqueFd fd(::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return false;
    qsizetype at = 0;
    while (at < text.size()) {
      const ssize_t n = posix::retryEintr([&] { return ::write(fd.get(), text.constData() + at, size_t(text.size() - at)); });
      if (n <= 0) return false;
      at += n;
    }
    if (::fdatasync(fd.get()) != 0 || fd.close() != 0) return false;
    if (::rename(tmp.constData(), path.constData()) != 0) return false;
    posix::UniqueFd dir(::open(QFile::encodeName(o.stateFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return true;
  }

  // --- finding the files --------------------------------------------------

  QString dataPath(const Tracked& t) const { return o.workDir + QLatin1Char('/') + t.name; }
  QString logPath(const Tracked& t) const { return records::logNameFor(dataPath(t)); }

  // Whether the log names this station's recorder in a run entry; none when
  // it has no run entry yet. Only its first line and its run entries are
  // read as entries, so a long log costs one pass over its bytes.
  std::optional<bool> namesOurRecorder(const QString& logPath) {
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
        if (h->recorder == o.recorder) return true;
        any = true;
      }
    if (!any) return std::nullopt;
    return false;
  }

  // Adds the data files of the working directory that are new to the cursor.
  void rescan() {
    QDir dir(o.workDir);
    const QStringList logs = dir.entryList({QStringLiteral("*.log")}, QDir::Files | QDir::Hidden);
    for (const QString& logName : logs) {
      const QString name = logName.chopped(4);
      const QString data = o.workDir + QLatin1Char('/') + name;
      const Stat ds = statOf(data);
      if (!ds.ok) continue;
      const QString log = o.workDir + QLatin1Char('/') + logName;
      const Stat ls = statOf(log);
      if (!ls.ok) continue;
      // A log keeps its first line: it is read again only for another inode.
      Known& known = firstLines[logName];
      if (known.ino != ls.ino || known.ident.isEmpty()) {
        const QByteArray first = firstLine(log);
        known = {ls.ino, first.isEmpty() ? QByteArray() : identOf(first)};
      }
      if (known.ident.isEmpty()) continue;
      const QByteArray ident = known.ident;
      if (files.count(ident)) continue;
      // A log that names another recorder stays another's.
      const QString seen = name + QLatin1Char(' ') + QString::fromLatin1(ident);
      if (notOurs.count(seen)) continue;
      const std::optional<bool> ours = namesOurRecorder(log);
      if (!ours || !*ours) {
        if (ours) notOurs.insert(seen);
        continue;
      }
      const QByteArray first = firstLine(log);
      Tracked t;
      t.name = name;
      t.ident = ident;
      if (const auto e = records::readRunLog(first).entries; !e.empty()) t.started = e.front().time;
      files[ident] = std::move(t);
    }
  }

  // Whether a side must be sent again from its start: the file was replaced,
  // cut shorter, or changed without growing.
  static bool mustResend(const Side& s, const Stat& now) {
    if (s.offset == 0) return false;
    if (s.dev != now.dev || s.ino != now.ino) return true;
    if (now.size < s.offset) return true;
    return now.size == s.offset && now.mtimeNs != s.mtimeNs;
  }

  // Unsent records of a file, counted by the record's size.
  static qint64 waitingOf(const Tracked& t) {
    if (!t.dataStat || t.dataStat->size == t.dataCutAt) return 0;
    return (t.dataStat->size - t.data.offset + 19) / 20;
  }

  // Looks at a file; false when it is gone or no longer this identity.
  bool refresh(Tracked& t) {
    const Stat ds = statOf(dataPath(t)), ls = statOf(logPath(t));
    if (!ds.ok || !ls.ok) {
      t.dataStat.reset();
      t.logStat.reset();
      return false;
    }
    if (mustResend(t.log, ls) || (t.logStat && ls.ino != t.logStat->ino)) {
      if (identOf(firstLine(logPath(t))) != t.ident) {
        t.dataStat.reset();
        t.logStat.reset();
        return false;  // the name holds another file now; the rescan finds it
      }
    }
    if (mustResend(t.data, ds)) t.data = Side{}, t.companions.clear();
    if (mustResend(t.log, ls)) t.log = Side{}, t.companions.clear();
    t.dataStat = ds;
    t.logStat = ls;
    return true;
  }

  // Whether the data file was written in the last `ms` (by the clock of its
  // modification time).
  static bool writtenWithin(const Tracked& t, qint64 ms) {
    if (!t.dataStat) return true;
    return QDateTime::currentMSecsSinceEpoch() - t.dataStat->mtimeNs / 1000000 < ms;
  }

  bool hasNew(const Tracked& t) const {
    if (!t.dataStat || !t.logStat) return false;
    return (t.dataStat->size > t.data.offset && t.dataStat->size != t.dataCutAt) ||
           (t.logStat->size > t.log.offset && t.logStat->size != t.logCutAt);
  }

  // --- the connection -----------------------------------------------------

  void fail(const QString& reason) {
    conn.reset();
    retryDelayMs = retryDelayMs == 0 ? o.retryMinMs : std::min<qint64>(o.retryMaxMs, retryDelayMs * 2);
    retryAtMs = nowMs() + retryDelayMs;
    if (!outage) {
      outage = true;
      outageSince = QDateTime::currentDateTimeUtc();
      event(UploaderEvent::Kind::Stopped, records::UploadStopped{reason});
    }
    outageReason = reason;
    publish([&] { ++counters.failures; });
  }

  void succeeded() {
    retryDelayMs = 0;
    if (outage) {
      outage = false;
      event(UploaderEvent::Kind::Resumed, records::UploadResumed{});
    }
  }

  bool connected() {
    if (conn && conn->ok()) return true;
    if (nowMs() < retryAtMs) return false;
    Failure why;
    conn = Connection::open(o.connection, o.timeoutMs, why, stopFd.get());
    publish([&] { ++counters.connects; });
    if (!conn) {
      fail(why.message);
      return false;
    }
    lastUseMs = nowMs();
    return true;
  }

  // A statement of a transaction; on failure the transaction and the
  // connection are given up.
  std::optional<Rows> run(const QByteArray& sql, const std::vector<std::optional<QByteArray>>& params = {}) {
    Failure why;
    std::optional<Rows> r = conn->exec(sql, params, why);
    if (!r) fail(why.sqlState.isEmpty() ? why.message : QStringLiteral("the database refused the records: %1").arg(why.message));
    return r;
  }

  // --- sending ------------------------------------------------------------

  // Whole lines of `path` from `side`, at most `maxLines`; their offsets.
  struct Lines {
    QByteArray bytes;
    std::vector<qsizetype> ends;  // end of each line in `bytes`
  };
  static Lines wholeLines(const QString& path, const Side& side, qint64 size, int maxLines) {
    Lines l;
    const qint64 want = std::min<qint64>(size - side.offset, qint64(maxLines) * 256 + 4096);
    if (want <= 0) return l;
    l.bytes = readAt(path, side.offset, want);
    qsizetype from = 0;
    while (int(l.ends.size()) < maxLines) {
      const qsizetype lf = l.bytes.indexOf('\n', from);
      if (lf < 0) break;
      from = lf + 1;
      l.ends.push_back(from);
    }
    if (l.ends.empty() && l.bytes.size() == want && want < size - side.offset) {
      // A line longer than the window: read it whole (a log line is bounded).
      const QByteArray more = readAt(path, side.offset, std::min<qint64>(size - side.offset, records::kMaxLineBytes * 2));
      const qsizetype lf = more.indexOf('\n');
      if (lf >= 0) {
        l.bytes = more;
        l.ends.push_back(lf + 1);
      }
    }
    l.bytes.truncate(l.ends.empty() ? 0 : l.ends.back());
    return l;
  }

  bool ensureFileId(Tracked& t) {
    if (t.fileId) return true;
    const QByteArray rec = o.recorder.toUtf8(), name = t.name.toUtf8();
    std::optional<QByteArray> started;
    if (t.started) started = t.started->text();
    if (!run("INSERT INTO calvor.files (recorder, name, ident, started) VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING",
             {rec, name, t.ident, started}))
      return false;
    const auto r = run("SELECT id FROM calvor.files WHERE recorder = $1 AND name = $2 AND ident = $3", {rec, name, t.ident});
    if (!r) return false;
    if (r->rows.empty() || !r->rows[0][0]) {
      fail(QStringLiteral("the database does not show the file %1 to this station").arg(t.name));
      return false;
    }
    t.fileId = r->rows[0][0]->toLongLong();
    return true;
  }

  // One transaction of `t`'s next lines. False when nothing was sent (no
  // lines, or a failure).
  bool sendBatch(Tracked& t, bool& more) {
    more = false;
    const QString dp = dataPath(t), lp = logPath(t);
    if (!connected() || !ensureFileId(t)) return false;
    Lines logLines = wholeLines(lp, t.log, t.logStat->size, o.batchLines);
    QByteArray copy;
    const QByteArray recorder = o.recorder.toUtf8();
    QByteArray key = t.key;
    // The log's lines first: their record entries give the data rows' times.
    records::RunLog parsed;
    parsed.lines = t.log.lines;
    records::RunLogReader reader;
    reader.append(parsed, logLines.bytes);
    std::map<qint64, const records::Entry*> byLine;
    for (const records::Entry& e : parsed.entries) byLine[e.line] = &e;
    std::map<qint64, Companion> companions = t.companions;
    qsizetype from = 0;
    qint64 n = t.log.lines;
    auto row = [&](char kind, qint64 line, QByteArrayView bytes, const std::optional<records::Stamp>& at,
                   std::optional<double> temperature, std::optional<std::pair<float, float>> extremes) {
      copyField(copy, QByteArray::number(t.fileId));
      copy += '\t';
      copy += kind;
      copy += '\t';
      copy += QByteArray::number(line);
      copy += '\t';
      copyField(copy, byteaText(bytes));
      copy += '\t';
      copyField(copy, recorder);
      copy += '\t';
      copyField(copy, key.isEmpty() ? std::nullopt : std::optional<QByteArray>(key));
      copy += '\t';
      copyField(copy, at ? std::optional<QByteArray>(at->text()) : std::nullopt);
      copy += '\t';
      copyField(copy, at ? std::optional<QByteArray>(QByteArray::number(at->offsetMinutes)) : std::nullopt);
      copy += '\t';
      copyField(copy, temperature ? std::optional<QByteArray>(number(*temperature)) : std::nullopt);
      copy += '\t';
      copyField(copy, extremes ? std::optional<QByteArray>(number(extremes->first)) : std::nullopt);
      copy += '\t';
      copyField(copy, extremes ? std::optional<QByteArray>(number(extremes->second)) : std::nullopt);
      copy += '\n';
    };
    for (qsizetype end : logLines.ends) {
      ++n;
      std::optional<records::Stamp> at;
      std::optional<std::pair<float, float>> extremes;
      if (auto it = byLine.find(n); it != byLine.end()) {
        at = it->second->time;
        if (const auto* h = std::get_if<records::RunHeader>(&it->second->payload)) key = h->keyId.toUtf8();
        if (const auto* s = std::get_if<records::Seal>(&it->second->payload)) key = s->keyId.toUtf8();
        if (const auto* r = std::get_if<records::RecordEntry>(&it->second->payload)) {
          if (r->valid > 0) extremes = std::pair{r->min, r->max};
          companions[r->line] = {it->second->time, r->min, r->max, r->valid > 0};
        }
      }
      row('l', n, QByteArrayView(logLines.bytes).sliced(from, end - from), at, std::nullopt, extremes);
      from = end;
    }
    const qint64 newLogLines = n;
    // Data lines go once their record entry is known, or after a while
    // without one (a run whose log could not be written).
    Lines dataLines = wholeLines(dp, t.data, t.dataStat->size, o.batchLines);
    const bool patient = writtenWithin(t, o.companionWaitMs);
    from = 0;
    n = t.data.lines;
    qint64 dataSent = 0;
    qsizetype dataBytes = 0;
    for (qsizetype end : dataLines.ends) {
      const qint64 line = n + 1;
      const auto c = companions.find(line);
      if (c == companions.end() && patient) break;
      const QByteArrayView bytes = QByteArrayView(dataLines.bytes).sliced(from, end - from);
      const records::DataLine d = records::readDataLine(bytes);
      std::optional<double> temperature;
      if (d.kind == records::LineKind::Record) temperature = d.numbers.temperature;
      std::optional<records::Stamp> at;
      std::optional<std::pair<float, float>> extremes;
      if (c != companions.end()) {
        at = c->second.at;
        if (c->second.extremes) extremes = std::pair{c->second.min, c->second.max};
      }
      row('d', line, bytes, at, temperature, extremes);
      if (at) lastReading = at->toDateTime();
      n = line;
      ++dataSent;
      dataBytes = end;
      from = end;
    }
    const qint64 rows = qint64(logLines.ends.size()) + dataSent;
    if (rows == 0) {
      // What is left has no line end (a write cut by a crash): nothing to
      // send until the file grows.
      if (logLines.ends.empty()) t.logCutAt = t.logStat->size;
      if (dataLines.ends.empty() && !patient) t.dataCutAt = t.dataStat->size;
      return false;
    }

    if (!run("BEGIN")) return false;
    if (!run("CREATE TEMP TABLE calvor_stage (LIKE calvor.lines INCLUDING DEFAULTS) ON COMMIT DROP")) return false;
    Failure why;
    if (!conn->copyIn("COPY calvor_stage (file_id, kind, line, bytes, recorder, key_id, at, utc_offset, temperature, "
                      "t_min, t_max) FROM STDIN",
                      copy, why)) {
      fail(why.sqlState.isEmpty() ? why.message : QStringLiteral("the database refused the records: %1").arg(why.message));
      return false;
    }
    const auto conflicts = run(
        "SELECT s.kind, min(s.line) FROM calvor_stage s JOIN calvor.lines l "
        "ON l.file_id = s.file_id AND l.kind = s.kind AND l.line = s.line WHERE l.bytes <> s.bytes GROUP BY s.kind");
    if (!conflicts) return false;
    if (!run("INSERT INTO calvor.lines SELECT * FROM calvor_stage ON CONFLICT DO NOTHING")) return false;
    if (!run("COMMIT")) return false;
    lastUseMs = nowMs();
    publish([&] {
      ++counters.commits;
      st.lastCommit = QDateTime::currentDateTimeUtc();
    });
    succeeded();
    if (o.committed) o.committed({dp, n, newLogLines, rows});
    if (o.afterCommit && !o.afterCommit()) {
      stopping = true;
      publish([&] { ended = true; });
      return false;
    }

    // The cursor moves only now.
    t.log.offset += logLines.ends.empty() ? 0 : logLines.ends.back();
    t.log.lines = newLogLines;
    t.log.dev = t.logStat->dev, t.log.ino = t.logStat->ino, t.log.mtimeNs = t.logStat->mtimeNs;
    t.data.offset += dataBytes;
    t.data.lines = n;
    t.data.dev = t.dataStat->dev, t.data.ino = t.dataStat->ino, t.data.mtimeNs = t.dataStat->mtimeNs;
    t.key = key;
    companions.erase(companions.begin(), companions.upper_bound(n));
    t.companions = std::move(companions);
    if (!conflicts->rows.empty() && !t.conflictReported) {
      t.conflictReported = true;
      for (const auto& r : conflicts->rows) {
        const bool inLog = r[0] && *r[0] == "l";
        const qint64 line = r[1] ? r[1]->toLongLong() : 0;
        const QString file = inLog ? records::logNameFor(t.name) : t.name;
        event(UploaderEvent::Kind::Conflict, records::UploadConflict{file, line}, dp, line, inLog);
      }
    }
    saveCursor();
    more = hasNew(t) && (t.log.offset < t.logStat->size || !patient);
    return true;
  }

  void heartbeat() {
    if (!connected()) return;
    qint64 waiting = 0;
    for (const auto& [id, t] : files) waiting += waitingOf(t);
    std::optional<QByteArray> since, reading;
    if (waitingSince) since = waitingSince->toString(Qt::ISODateWithMs).toUtf8();
    if (lastReading.isValid()) reading = lastReading.toString(Qt::ISODateWithMs).toUtf8();
    Failure why;
    const auto r = conn->exec(
        "INSERT INTO calvor.heartbeats (recorder, host, program, running, waiting, waiting_since, state, last_reading) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        {o.recorder.toUtf8(), o.host.toUtf8(), o.program.toUtf8(), QByteArray(runningRun ? "true" : "false"),
         QByteArray::number(waiting), since, (waiting ? QByteArray("waiting") : QByteArray("up to date")), reading},
        why);
    if (!r) {
      fail(why.message);
      return;
    }
    succeeded();
    lastUseMs = nowMs();
    nextHeartbeatMs = nowMs() + o.heartbeatMs;
    publish([&] { ++counters.heartbeats; });
  }

  // One pass: look at the files, send what is new, report the state.
  // True when everything was looked at and nothing is left to send.
  bool pass(bool everything) {
    if (everything) rescan();
    // Looked at first, so that the order below knows when each was written.
    std::vector<Tracked*> order;
    std::vector<QByteArray> gone;
    for (auto& [id, t] : files) {
      if (!everything && t.dataStat && !writtenWithin(t, kRecentMs)) continue;
      if (refresh(t)) order.push_back(&t);
      else if (statOf(dataPath(t)).ok) gone.push_back(id);  // the name holds another file now
    }
    // Files written lately first, the latest first (the running run's);
    // the rest oldest first by their log's start.
    std::sort(order.begin(), order.end(), [](const Tracked* a, const Tracked* b) {
      const bool la = a->dataStat && writtenWithin(*a, kRecentMs), lb = b->dataStat && writtenWithin(*b, kRecentMs);
      if (la != lb) return la;
      if (la) return a->dataStat->mtimeNs > b->dataStat->mtimeNs;
      const qint64 sa = a->started ? a->started->utcMs : 0, sb = b->started ? b->started->utcMs : 0;
      return sa != sb ? sa < sb : a->name < b->name;
    });
    bool leftOver = false;
    for (Tracked* t : order) {
      if (stopping) return false;
      bool more = hasNew(*t);
      while (more && !stopping) {
        if (!sendBatch(*t, more)) break;
        if (more) refresh(*t);
      }
      if (hasNew(*t)) leftOver = true;
    }
    for (const QByteArray& id : gone) files.erase(id);
    if (!gone.empty()) rescan();
    qint64 waiting = 0;
    for (const auto& [id, t] : files) waiting += waitingOf(t);
    // In UTC: the local time zone is looked up only where the state is shown.
    if (waiting > 0 && !waitingSince) waitingSince = QDateTime::currentDateTimeUtc();
    if (waiting == 0 && !outage) waitingSince.reset();
    publish([&] {
      ++counters.passes;
      st.waiting = waiting;
      st.waitingSince = waitingSince.value_or(QDateTime());
      st.reason = outage ? outageReason : QString();
      st.outageSince = outage ? outageSince : QDateTime();
      st.kind = outage ? UploaderState::Kind::CannotConnect
                       : (waiting > 0 || leftOver ? UploaderState::Kind::Waiting : UploaderState::Kind::UpToDate);
    });
    return everything && !leftOver && waiting == 0 && !outage;
  }

  void loop() {
    loadCursor();
    nextHeartbeatMs = nowMs();
    bool first = true;
    while (!stopping) {
      qint64 wanted;
      {
        std::lock_guard<std::mutex> lock(m);
        wanted = wantedSeq;
      }
      const bool everything = first || nowMs() >= nextRescanMs || wanted > upToDateSeq;
      if (everything) nextRescanMs = nowMs() + o.rescanMs;
      first = false;
      const bool done = pass(everything);
      if (stopping) break;
      if (nowMs() >= nextHeartbeatMs && !(outage && nowMs() < retryAtMs)) heartbeat();
      if (done && everything) publish([&] { upToDateSeq = std::max(upToDateSeq, wanted); });
      if (conn && nowMs() - lastUseMs >= o.idleCloseMs) conn.reset();
      // Sleep until the next poll, a notify or the end.
      qint64 sleep = o.pollMs;
      if (conn) sleep = std::min<qint64>(sleep, std::max<qint64>(1, o.idleCloseMs - (nowMs() - lastUseMs)));
      pollfd fds[2] = {{wakeFd.get(), POLLIN, 0}, {stopFd.get(), POLLIN, 0}};
      posix::retryEintr([&] { return ::poll(fds, 2, int(sleep)); });
      if (fds[0].revents & POLLIN) {
        eventfd_t v;
        eventfd_read(wakeFd.get(), &v);
      }
    }
    conn.reset();
  }
};

Uploader::Uploader(UploaderOptions options) : d_(std::make_unique<Impl>(std::move(options))) {
  d_->wakeFd = posix::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  d_->stopFd = posix::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  {
    std::lock_guard<std::mutex> lock(d_->m);
    if (!d_->outage) d_->st.kind = UploaderState::Kind::Waiting;
    d_->st.server = describeServer(d_->o.connection);
    const QString bad = checkConnectionString(d_->o.connection);
    if (!bad.isEmpty()) {
      d_->st.kind = UploaderState::Kind::Off;
      d_->st.reason = bad;
      return;
    }
  }
  d_->thread = std::thread([this] { d_->loop(); });
}

Uploader::~Uploader() {
  d_->stopping = true;
  if (d_->stopFd) eventfd_write(d_->stopFd.get(), 1);
  if (d_->thread.joinable()) d_->thread.join();
}

void Uploader::notify() {
  if (d_->wakeFd) eventfd_write(d_->wakeFd.get(), 1);
}

void Uploader::setRunning(bool running) { d_->runningRun = running; }

UploaderState Uploader::state() const {
  std::lock_guard<std::mutex> lock(d_->m);
  return d_->st;
}

std::vector<UploaderEvent> Uploader::takeEvents() {
  std::lock_guard<std::mutex> lock(d_->m);
  return std::exchange(d_->events, {});
}

Uploader::Counters Uploader::counters() const {
  std::lock_guard<std::mutex> lock(d_->m);
  return d_->counters;
}

bool Uploader::ended() const {
  std::lock_guard<std::mutex> lock(d_->m);
  return d_->ended;
}

bool Uploader::waitUpToDate(int timeoutMs) {
  std::unique_lock<std::mutex> lock(d_->m);
  if (!d_->thread.joinable() || d_->ended) return false;
  const qint64 seq = ++d_->wantedSeq;
  lock.unlock();
  notify();
  lock.lock();
  return d_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return d_->upToDateSeq >= seq || d_->ended; }) &&
         !d_->ended;
}

}  // namespace store
