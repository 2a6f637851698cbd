/*
 * Sends the lines of the station's files to PostgreSQL from a thread of its own. loop() runs
 * pass() at each poll or wake-up; pass() looks at the files and calls sendBatch() until a file has
 * no more to send, and heartbeat() reports in between. A batch is committed before the cursor
 * moves and is saved, so a crash in between only sends lines again, which the insert ignores. The
 * shared state changes through publish(), under the mutex, and callers get copies. A failure drops
 * the connection and sets a growing delay before the next attempt.
 */
#include "store/uploader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QDateTime>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/posixfile.h"
#include "records/itemtexts.h"
#include "store/filequeue.h"
#include "store/pg.h"

namespace store {

namespace {

// One array parameter in PostgreSQL's text form: every element quoted, a
// NULL for an empty optional.
class ArrayText {
 public:
  // The quotes keep a text that reads NULL apart from a real NULL. Inside them only the quote and
  // the backslash need escaping: a"b becomes "a\"b".
  void add(const std::optional<QByteArray>& v) {
    text_ += text_.isEmpty() ? '{' : ',';
    if (!v) {
      text_ += "NULL";
      return;
    }
    text_ += '"';
    for (const char c : *v) {
      if (c == '"' || c == '\\') text_ += '\\';
      text_ += c;
    }
    text_ += '"';
  }
  // With no element added there is no opening brace yet, hence the separate "{}". Otherwise the
  // text is moved out and the object starts anew.
  QByteArray take() { return text_.isEmpty() ? QByteArray("{}") : std::exchange(text_, {}) + '}'; }

 private:
  QByteArray text_;
};

// 17 significant digits bring a double back unchanged: 0.1 goes out as 0.10000000000000001.
QByteArray number(double v) { return QByteArray::number(v, 'g', 17); }

UploaderEvent makeEvent(UploaderEvent::Kind kind, records::Payload entry, const QString& dataFile = {}, qint64 line = 0,
                        bool inLog = false) {
  UploaderEvent e{kind, std::move(entry), {}, dataFile, line, inLog};
  e.text = records::eventText(e.entry, temperature::Unit::Celsius);
  return e;
}

}  // namespace

// For an outage taken over from an earlier uploader: Impl then starts inside it, and fail() raises
// Stopped only when an outage begins.
UploaderEvent outageEvent(const UploaderState& s) {
  return makeEvent(UploaderEvent::Kind::Stopped, records::UploadStopped{s.reason});
}

struct Uploader::Impl {
  // Files written in this time are looked at every poll, the others at each
  // rescan of the working directory.
  static constexpr qint64 kRecentMs = 60000;
  UploaderOptions o;
  const Clock& clock;
  std::thread thread;
  posix::UniqueFd wakeFd, stopFd;
  std::atomic<bool> stopping{false};
  std::atomic<bool> runningRun{false};

  // What the other threads read, under the lock. The uploader's thread is
  // the only one that changes it.
  mutable std::mutex m;
  // Only waitUpToDate() waits on this.
  std::condition_variable changed;
  UploaderState st;
  std::vector<UploaderEvent> events;
  Counters counters;
  // The two numbers form a ticket: a caller raises wantedSeq to, say, 5 and waits until
  // upToDateSeq has reached 5.
  qint64 upToDateSeq = 0;  // passes over everything that found nothing left
  qint64 wantedSeq = 0;    // asked for by waitUpToDate
  // Set when the afterCommit hook ends the uploader; the thread sends nothing more.
  bool ended = false;

  // The thread's own.
  FileQueue queue;
  std::optional<Connection> conn;
  // All on the steady clock, so a change of the wall clock does not disturb them. A retryDelayMs
  // of 0 means no failure since the last success.
  qint64 lastUseMs = 0, nextHeartbeatMs = 0, nextRescanMs = 0, retryAtMs = 0, retryDelayMs = 0;
  std::optional<records::Stamp> lastReading;

  // The queue is built from `o`, not from `opts`, which has been moved from; `o` must therefore
  // stay declared before it. An outage in `before` is carried on with its start time, so it is not
  // announced a second time.
  Impl(UploaderOptions opts, const Clock& c) : o(std::move(opts)), clock(c), queue(o.workDir, o.recorder) {
    st.kind = UploaderState::Kind::Waiting;
    if (o.before) {
      st.conflict = o.before->conflict;
      if (o.before->outage()) {
        st.kind = UploaderState::Kind::CannotConnect;
        st.reason = o.before->reason;
        st.outageSinceMs = o.before->outageSinceMs;
        st.waiting = o.before->waiting;
        st.waitingSinceMs = o.before->waitingSinceMs;
      }
    }
  }

  qint64 nowMs() const { return clock.steadyMs(); }

  // `f` runs with the mutex held, and the mutex is not recursive: `f` must not call publish() or
  // event().
  void publish(const std::function<void()>& f) {
    {
      std::lock_guard<std::mutex> lock(m);
      f();
    }
    changed.notify_all();
  }
  // The text is made before the lock is taken, and st.conflict copies it before the event is moved
  // away.
  void event(UploaderEvent::Kind kind, records::Payload entry, const QString& dataFile = {}, qint64 line = 0,
             bool inLog = false) {
    UploaderEvent e = makeEvent(kind, std::move(entry), dataFile, line, inLog);
    publish([&] {
      if (kind == UploaderEvent::Kind::Conflict) st.conflict = e.text;
      events.push_back(std::move(e));
    });
  }

  void saveCursor() { store::saveCursor(o.stateFolder, queue.entries()); }

  // --- the connection -----------------------------------------------------

  void fail(const QString& reason) {
    // The delay doubles from retryMinMs up to retryMaxMs: with 1000 and 60000 it runs 1000, 2000,
    // 4000 and so on, ending at 60000.
    conn.reset();
    retryDelayMs = retryDelayMs == 0 ? o.retryMinMs : std::min<qint64>(o.retryMaxMs, retryDelayMs * 2);
    retryAtMs = nowMs() + retryDelayMs;
    // Must be read before publish() changes the kind. No lock is needed to read, as this thread is
    // the only one that writes the state.
    const bool began = !st.outage();
    publish([&] {
      ++counters.failures;
      if (began) st.outageSinceMs = clock.utcMs();
      st.kind = UploaderState::Kind::CannotConnect;
      st.reason = reason;
    });
    if (began) event(UploaderEvent::Kind::Stopped, records::UploadStopped{reason});
  }

  // Called after a commit or a heartbeat, not after a mere connect: a server that accepts the
  // login but refuses the statements keeps the outage open and the delay growing.
  void succeeded() {
    retryDelayMs = 0;
    if (!st.outage()) return;
    // Waiting until the pass that follows says what is left.
    publish([&] {
      st.kind = UploaderState::Kind::Waiting;
      st.reason.clear();
      st.outageSinceMs = 0;
    });
    event(UploaderEvent::Kind::Resumed, records::UploadResumed{});
  }

  // Within the delay it returns false without trying and without counting a failure. Otherwise a
  // failed attempt goes through fail(), so callers only have to stop.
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

  // A statement; on failure the connection is given up.
  std::optional<Rows> run(const QByteArray& sql, const std::vector<std::optional<QByteArray>>& params = {}) {
    // Needs an open connection, so connected() must have returned true. An SQLSTATE means that the
    // server itself refused the statement, which the message then says.
    Failure why;
    std::optional<Rows> r = conn->exec(sql, params, why);
    if (!r) fail(why.sqlState.isEmpty() ? why.message : QStringLiteral("the database refused the records: %1").arg(why.message));
    return r;
  }

  // --- sending ------------------------------------------------------------

  // The file's row, made once; a clash with a row this station cannot see
  // (an id another station forced in under an earlier schema) is refused
  // by the server and reported, never passed over.
  bool ensureFileId(Tracked& t) {
    // A fileId of 0 means not yet known. Both halves of the UNION see the table as it was before
    // the INSERT, so a new row comes only from `made` and an existing one only from the second
    // SELECT: one id either way.
    if (t.fileId) return true;
    const QByteArray rec = o.recorder.toUtf8(), name = t.sent.name.toUtf8();
    std::optional<QByteArray> started;
    if (t.started) started = t.started->text();
    Failure why;
    const auto r = conn->exec(
        "WITH made AS (INSERT INTO calvor.files (recorder, name, ident, station_started) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT (recorder, name, ident) DO NOTHING RETURNING id) "
        "SELECT id FROM made UNION ALL SELECT id FROM calvor.files WHERE recorder = $1 AND name = $2 AND ident = $3",
        {rec, name, t.sent.ident, started}, why);
    if (!r) {
      fail(why.sqlState.isEmpty() ? why.message
                                  : QStringLiteral("the database refused the file %1: %2").arg(t.sent.name, why.message));
      return false;
    }
    // The insert met an existing row, yet the SELECT found none it may show. Handled as a failure,
    // so it is tried again after the delay.
    if (r->rows.empty() || !r->rows[0][0]) {
      fail(QStringLiteral("the database does not show the file %1 to this station").arg(t.sent.name));
      return false;
    }
    t.fileId = r->rows[0][0]->toLongLong();
    return true;
  }

  // The rows of `b` in one statement, inserts only: the lines arrive as
  // arrays, so no statement of a commit writes the catalogue, and stations
  // insert rows of their own files only, which never wait for each other.
  // The lines the database holds in another version, by kind: their first
  // line. None on a failure.
  std::optional<Rows> commit(const Tracked& t, const Batch& b) {
    // Each array gets one element per row, NULL included, because unnest() pairs them by position;
    // a value left out would shift all that follow it.
    ArrayText kind, line, bytes, key, at, offset, temperature, low, high;
    auto opt = [](bool has, auto&& make) { return has ? std::optional<QByteArray>(make()) : std::nullopt; };
    for (const Row& r : b.rows) {
      kind.add(QByteArray(1, r.kind));
      line.add(QByteArray::number(r.line));
      // The hex form of bytea: the bytes 41 0A become \x410a, whose backslash add() then doubles.
      bytes.add("\\x" + r.bytes.toHex());
      key.add(opt(!r.key.isEmpty(), [&] { return r.key; }));
      at.add(opt(r.at.has_value(), [&] { return r.at->text(); }));
      offset.add(opt(r.at.has_value(), [&] { return QByteArray::number(r.at->offsetMinutes); }));
      temperature.add(opt(r.temperature.has_value(), [&] { return number(*r.temperature); }));
      low.add(opt(r.extremes.has_value(), [&] { return number(r.extremes->first); }));
      high.add(opt(r.extremes.has_value(), [&] { return number(r.extremes->second); }));
    }
    // DO NOTHING keeps what the database already has. The last SELECT sees the table as it was
    // before the insert, so it finds only lines stored earlier, and of those only the ones with
    // different bytes; an identical line sent again is no conflict.
    return run(
        "WITH s (kind, line, bytes, key_id, at, utc_offset, temperature, t_min, t_max) AS (SELECT * FROM "
        "unnest($3::\"char\"[], $4::integer[], $5::bytea[], $6::text[], $7::timestamptz[], $8::smallint[], "
        "$9::double precision[], $10::real[], $11::real[])), "
        "stored AS (INSERT INTO calvor.lines (file_id, kind, line, bytes, recorder, key_id, at, utc_offset, "
        "temperature, t_min, t_max) SELECT $1::bigint, kind, line, bytes, $2::text, key_id, at, utc_offset, "
        "temperature, t_min, t_max FROM s ON CONFLICT (file_id, kind, line) DO NOTHING) "
        "SELECT s.kind, min(s.line) FROM s JOIN calvor.lines l ON l.file_id = $1::bigint AND l.kind = s.kind AND "
        "l.line = s.line WHERE l.bytes <> s.bytes GROUP BY s.kind",
        {QByteArray::number(t.fileId), o.recorder.toUtf8(), kind.take(), line.take(), bytes.take(), key.take(), at.take(),
         offset.take(), temperature.take(), low.take(), high.take()});
  }

  // One transaction of `t`'s next lines. False when nothing was sent (no
  // lines, or a failure).
  bool sendBatch(Tracked& t, bool& more) {
    // Stays false on each early return, so the loop in pass() ends.
    more = false;
    if (!queue.checkSent(t)) return false;
    // The order counts: ensureFileId() uses the connection that connected() opens.
    if (!connected() || !ensureFileId(t)) return false;
    const BatchInput in = queue.nextBatch(t, o.batchLines, FileQueue::writtenWithin(t, o.companionWaitMs, nowUtcMs()));
    Batch b = planBatch(in);
    if (b.rows.empty()) {
      // What is left has no line end (a write cut by a crash): nothing to
      // send until the file grows.
      if (in.logLines.ends.empty()) t.logCutAt = t.logStat->size;
      // A patient batch does not mark the data file, so its remaining lines are looked at again.
      if (in.dataLines.ends.empty() && !in.patient) t.dataCutAt = t.dataStat->size;
      return false;
    }
    const std::optional<Rows> conflicts = commit(t, b);
    // The cursor has not moved, so the same lines are planned again at the next attempt.
    if (!conflicts) return false;
    lastUseMs = nowMs();
    publish([&] {
      ++counters.commits;
      st.lastCommitMs = clock.utcMs();
    });
    succeeded();
    const QString dp = queue.dataPath(t);
    // Runs on the uploader's thread without the lock, before the cursor is saved.
    if (o.committed) o.committed({dp, b.data.lines, b.log.lines, qint64(b.rows.size())});
    // Ends the uploader between the commit and the saving of the cursor, the moment at which the
    // database is ahead of it. The next start sends these lines again, and the insert skips them.
    // Setting `ended` also releases waitUpToDate().
    if (o.afterCommit && !o.afterCommit()) {
      stopping = true;
      publish([&] { ended = true; });
      return false;
    }

    // The cursor moves only now.
    if (b.lastReading) lastReading = b.lastReading;
    // `b` is moved from here, so its last reading is taken first.
    FileQueue::committed(t, std::move(b));
    // Reported once for a file, with at most one event for its data and one for its log, since the
    // statement groups by kind.
    if (!conflicts->rows.empty() && !t.sent.conflictReported) {
      t.sent.conflictReported = true;
      for (const auto& r : conflicts->rows) {
        const bool inLog = r[0] && *r[0] == "l";
        const qint64 line = r[1] ? r[1]->toLongLong() : 0;
        const QString file = inLog ? records::logNameFor(t.sent.name) : t.sent.name;
        event(UploaderEvent::Kind::Conflict, records::UploadConflict{file, line}, dp, line, inLog);
      }
    }
    saveCursor();
    // Data lines that a patient batch held back do not count as more; otherwise pass() would send
    // empty batches in a tight loop until the wait was over.
    more = FileQueue::hasNew(t) && (t.sent.log.offset < t.logStat->size || !in.patient);
    return true;
  }

  qint64 nowUtcMs() const { return clock.utcMs(); }

  qint64 waitingNow() const {
    qint64 waiting = 0;
    for (const auto& [id, t] : queue.files()) waiting += FileQueue::waitingOf(t);
    return waiting;
  }

  // The role and the time are not sent: the server fills them in. The state follows from the count
  // taken here, not from st.kind.
  void heartbeat() {
    if (!connected()) return;
    const qint64 waiting = waitingNow();
    std::optional<QByteArray> since, reading;
    if (st.waitingSinceMs)
      since = QDateTime::fromMSecsSinceEpoch(st.waitingSinceMs, Qt::UTC).toString(Qt::ISODateWithMs).toUtf8();
    if (lastReading) reading = lastReading->text();
    Failure why;
    const auto r = conn->exec(
        "INSERT INTO calvor.heartbeats (recorder, host, program, running, waiting, station_waiting_since, state, "
        "station_last_reading) "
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
    // Moves on only after success, so a failed heartbeat is due again as soon as the retry delay
    // allows.
    nextHeartbeatMs = nowMs() + o.heartbeatMs;
    publish([&] { ++counters.heartbeats; });
  }

  // One pass: look at the files, send what is new, report the state.
  // True when everything was looked at and nothing is left to send.
  bool pass(bool everything) {
    if (everything) queue.rescan();
    // Looked at first, so that the order below knows when each was written.
    const qint64 now = nowUtcMs();
    // `looked`, `recent` and `order` share their indexes, and sendOrder() gives positions in them.
    // `looked` points into the queue's files, so none may be erased before the sending is over.
    std::vector<Tracked*> looked;
    std::vector<Queued> order;
    std::vector<QByteArray> gone;
    std::vector<bool> recent;
    for (auto& [id, t] : queue.files()) {
      const bool lately = FileQueue::writtenWithin(t, kRecentMs, now);
      // Between rescans an old file is skipped, unless it has not been looked at yet.
      if (!everything && t.dataStat && !lately) continue;
      // A file written lately is held open: removed while its run went on
      // in a new one, it is still sent to its last line.
      if (queue.refresh(t, lately)) {
        looked.push_back(&t);
        recent.push_back(lately);
        order.push_back({t.sent.name, FileQueue::writtenWithin(t, kRecentMs, now), t.dataStat->mtimeNs,
                         t.started ? std::optional<qint64>(t.started->utcMs) : std::nullopt});
      } else if (statOf(queue.dataPath(t)).ok) {
        gone.push_back(id);  // the name holds another file now
      }
    }
    bool leftOver = false;
    for (const std::size_t i : sendOrder(order)) {
      Tracked& t = *looked[i];
      if (stopping) return false;
      bool more = FileQueue::hasNew(t);
      while (more && !stopping) {
        if (!sendBatch(t, more)) break;
        if (more) queue.refresh(t, recent[i]);
      }
      if (FileQueue::hasNew(t)) leftOver = true;
    }
    // Done only now, when neither the loop over the files nor the pointers in `looked` are in use.
    // The rescan then picks up the file that has taken the name.
    for (const QByteArray& id : gone) queue.files().erase(id);
    if (!gone.empty()) queue.rescan();
    const qint64 waiting = waitingNow();
    publish([&] {
      ++counters.passes;
      st.waiting = waiting;
      // Set when records first start to wait and kept while any do, so the time shown is the start
      // of the backlog and not that of the latest record.
      if (waiting > 0 && st.waitingSinceMs == 0) st.waitingSinceMs = clock.utcMs();
      if (waiting == 0 && !st.outage()) st.waitingSinceMs = 0;
      // An outage is left alone here; only succeeded() ends it. A file with something new keeps
      // the state at Waiting even when the count is 0.
      if (!st.outage()) st.kind = waiting > 0 || leftOver ? UploaderState::Kind::Waiting : UploaderState::Kind::UpToDate;
    });
    // A pass over recent files only cannot say that all is sent.
    return everything && !leftOver && waiting == 0 && !st.outage();
  }

  void loop() {
    queue.load(loadCursor(o.stateFolder));
    nextHeartbeatMs = nowMs();
    bool first = true;
    while (!stopping) {
      // Read before the pass: a request made while it runs may concern lines written after their
      // file was looked at. With 4 read here and 5 asked for meanwhile, upToDateSeq becomes 4 and
      // another full pass follows.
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
      // During the retry delay a heartbeat could not connect anyway.
      if (nowMs() >= nextHeartbeatMs && !(st.outage() && nowMs() < retryAtMs)) heartbeat();
      if (done && everything) publish([&] { upToDateSeq = std::max(upToDateSeq, wanted); });
      if (conn && nowMs() - lastUseMs >= o.idleCloseMs) conn.reset();
      // Sleep until the next poll, a notify or the end.
      qint64 sleep = o.pollMs;
      // Wakes in time to close an idle connection: last used 29000 ms ago with a limit of 30000,
      // the sleep is at most 1000 ms. The lower bound of 1 keeps poll() from getting a zero or
      // negative timeout.
      if (conn) sleep = std::min<qint64>(sleep, std::max<qint64>(1, o.idleCloseMs - (nowMs() - lastUseMs)));
      pollfd fds[2] = {{wakeFd.get(), POLLIN, 0}, {stopFd.get(), POLLIN, 0}};
      posix::retryEintr([&] { return ::poll(fds, 2, int(sleep)); });
      // Reading sets the counter back to 0; otherwise poll() would return at once each time.
      // Several notifies before this point thus lead to one pass. stopFd is not read here, so it
      // stays ready.
      if (fds[0].revents & POLLIN) {
        eventfd_t v;
        eventfd_read(wakeFd.get(), &v);
      }
    }
    conn.reset();
  }
};

// The descriptors must exist before the thread starts, as loop() polls them. With an unusable
// connection string no thread is started: the state is Off with its reason, replacing what
// `before` brought along.
Uploader::Uploader(UploaderOptions options, const Clock& clock) : d_(std::make_unique<Impl>(std::move(options), clock)) {
  d_->wakeFd = posix::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  d_->stopFd = posix::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  {
    std::lock_guard<std::mutex> lock(d_->m);
    d_->st.server = describeServer(d_->o.connection);
    const QString bad = checkConnectionString(d_->o.connection);
    if (!bad.isEmpty()) {
      UploaderState off;
      off.reason = bad;
      off.server = d_->st.server;
      d_->st = off;
      return;
    }
  }
  d_->thread = std::thread([this] { d_->loop(); });
}

// The flag is set before the write, so the woken loop finds it. The join comes before Impl is
// destroyed, which the thread still uses.
Uploader::~Uploader() {
  d_->stopping = true;
  if (d_->stopFd) eventfd_write(d_->stopFd.get(), 1);
  if (d_->thread.joinable()) d_->thread.join();
}

void Uploader::notify() {
  if (d_->wakeFd) eventfd_write(d_->wakeFd.get(), 1);
}

// Wakes nothing; the next heartbeat carries the new value.
void Uploader::setRunning(bool running) { d_->runningRun = running; }

UploaderState Uploader::state() const {
  std::lock_guard<std::mutex> lock(d_->m);
  return d_->st;
}

// Hands each event over once: the list is emptied under the same lock.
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

// False at once without a thread or after the uploader has ended, and false on a timeout.
// wantedSeq is raised before notify(), so the woken loop sees the request; the lock is released
// meanwhile so that the thread can take it.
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
