/*
 * Wraps libpq's non-blocking calls so that connecting, statements and COPY run against one
 * deadline each. A call sends its request, flushOut pushes it to the socket, nextResult collects
 * the answers, and drain reads them to the end; whenever the socket is not ready, they go through
 * wait. Failures of two kinds come back: an error the server reports for a statement leaves the
 * connection usable, while a broken or late one goes through lost, which closes it, so that ok()
 * turns false. A new connection is handed out only after the connection string and then the server
 * actually reached have passed the rules.
 */
#include "store/pg.h"

#include <QStringList>

#include <libpq-fe.h>
#include <poll.h>

#include <arpa/inet.h>
#include <chrono>
#include <utility>

#include "base/posixfile.h"

namespace store {

namespace {

// The steady clock keeps a deadline right when the system time is set forward or back; its values
// mean nothing outside this process.
qint64 nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString trimmed(const char* message) { return QString::fromUtf8(message).trimmed(); }

// The value libpq settled on for one keyword of a live connection.
QByteArray option(PGconn* conn, const char* keyword) {
  QByteArray value;
  // PQconninfo gives the settings in effect, so a value that came from the environment or a
  // service file counts like one in the connection string. The value is copied before the options
  // are freed.
  PQconninfoOption* opts = PQconninfo(conn);
  for (PQconninfoOption* o = opts; o && o->keyword; ++o)
    if (qstrcmp(o->keyword, keyword) == 0 && o->val) value = o->val;
  PQconninfoFree(opts);
  return value;
}

}  // namespace

bool isLoopbackHost(const QString& host) {
  // An empty host and a socket folder ("/...") or abstract socket ("@...") mean a Unix socket,
  // which cannot leave the machine.
  if (host.isEmpty() || host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@'))) return true;
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QByteArray text = host.toLatin1();
  in_addr v4{};
  if (inet_pton(AF_INET, text.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.constData(), &v6) == 1)
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  return false;
}

QString checkConnectionString(const QByteArray& conninfo) {
  if (conninfo.trimmed().isEmpty()) return {};
  char* error = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.constData(), &error);
  if (!opts) {
    const QString why = error ? trimmed(error) : QStringLiteral("out of memory");
    PQfreemem(error);
    return QStringLiteral("the connection string cannot be read: %1").arg(why);
  }
  // PQconninfoParse fills in only what the string itself gives, no defaults, so a password from
  // the environment is not seen here. An empty "password=" passes.
  bool password = false;
  for (PQconninfoOption* o = opts; o->keyword; ++o)
    if (qstrcmp(o->keyword, "password") == 0 && o->val && *o->val) password = true;
  PQconninfoFree(opts);
  if (password)
    return QStringLiteral(
        "the connection string holds a password; Calvor takes none there: put it in ~/.pgpass (or the file "
        "PGPASSFILE names)");
  return {};
}

// The parts follow the order of the key list, not of the string: "dbname=plant host=db1" becomes
// "host=db1 dbname=plant". A string that cannot be parsed gives an empty text, never the raw
// string, which might hold a password.
QString describeServer(const QByteArray& conninfo) {
  PQconninfoOption* opts = PQconninfoParse(conninfo.constData(), nullptr);
  if (!opts) return {};
  QStringList parts;
  for (const char* key : {"service", "host", "hostaddr", "port", "dbname"})
    for (PQconninfoOption* o = opts; o->keyword; ++o)
      if (qstrcmp(o->keyword, key) == 0 && o->val && *o->val)
        parts << QString::fromLatin1(key) + QLatin1Char('=') + QString::fromUtf8(o->val);
  PQconninfoFree(opts);
  return parts.join(QLatin1Char(' '));
}

Connection::~Connection() { close(); }

// The source is left with a null conn_, so exactly one object ever finishes the connection.
Connection::Connection(Connection&& o) noexcept
    : conn_(std::exchange(o.conn_, nullptr)), timeoutMs_(o.timeoutMs_), cancelFd_(o.cancelFd_) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  // Without this test, assigning an object to itself would close its own connection.
  if (this != &o) {
    close();
    conn_ = std::exchange(o.conn_, nullptr);
    timeoutMs_ = o.timeoutMs_;
    cancelFd_ = o.cancelFd_;
  }
  return *this;
}

void Connection::close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

// Clears the SQLSTATE, which is how a caller tells a lost connection from an error the server
// reported. Callers copy libpq's message into a QString beforehand, because PQfinish frees it.
void Connection::lost(Failure& why, const QString& what) {
  why.message = what;
  why.sqlState.clear();
  close();
}

// Waits until the socket is ready (or the deadline passes, or the cancel
// descriptor becomes readable); the connection is closed on a false return.
bool Connection::wait(bool forWrite, qint64 deadline, Failure& why) {
  for (;;) {
    const qint64 left = deadline - nowMs();
    if (left <= 0) {
      // Rounded up to whole seconds: 1500 ms reads as 2 s, 15000 ms as 15 s.
      lost(why, QStringLiteral("the server did not answer within %1 s").arg((timeoutMs_ + 999) / 1000));
      return false;
    }
    // The socket is asked for anew each time, as libpq may change it while connecting. A wait for
    // writing also wakes for input, since a server that is itself blocked sending may not read
    // until its output is taken.
    pollfd fds[2] = {{PQsocket(conn_), short(forWrite ? POLLOUT | POLLIN : POLLIN), 0}, {cancelFd_, POLLIN, 0}};
    // One poll lasts at most a second, then the loop checks the deadline again; a negative cancel
    // descriptor is left out by the count.
    const int n = ::poll(fds, cancelFd_ >= 0 ? 2 : 1, int(std::min<qint64>(left, 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      lost(why, QStringLiteral("waiting for the server failed"));
      return false;
    }
    // Looked at before the socket, so an interruption wins when both are ready.
    if (cancelFd_ >= 0 && (fds[1].revents & POLLIN)) {
      lost(why, QStringLiteral("interrupted"));
      return false;
    }
    // Error and hang-up flags count as ready too; the libpq call that follows then reports the
    // actual error.
    if (fds[0].revents) return true;
  }
}

std::optional<Connection> Connection::open(const QByteArray& conninfo, int timeoutMs, Failure& why, int cancelFd) {
  why = {};
  const QString bad = checkConnectionString(conninfo);
  if (!bad.isEmpty()) {
    why.message = bad;
    return std::nullopt;
  }
  Connection c;
  c.timeoutMs_ = timeoutMs;
  c.cancelFd_ = cancelFd;
  c.conn_ = PQconnectStart(conninfo.constData());
  if (!c.conn_) {
    why.message = QStringLiteral("out of memory");
    return std::nullopt;
  }
  if (PQstatus(c.conn_) == CONNECTION_BAD) {
    why.message = trimmed(PQerrorMessage(c.conn_));
    return std::nullopt;
  }
  // The server's notices ("already exists, skipping") are no news to anyone.
  PQsetNoticeProcessor(c.conn_, [](void*, const char*) {}, nullptr);
  const qint64 deadline = nowMs() + timeoutMs;
  // libpq asks that the first wait be for writing, as if PQconnectPoll had just said so. On every
  // early return below, c's destructor closes the half-made connection.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) {
      why.message = trimmed(PQerrorMessage(c.conn_));
      return std::nullopt;
    }
    if (!c.wait(state == PGRES_POLLING_WRITING, deadline, why)) return std::nullopt;
    state = PQconnectPoll(c.conn_);
  }
  // Both the name and the address connected to must be this machine for a
  // connection without verified TLS: "host=NAME hostaddr=127.0.0.1" names
  // another server, whose traffic merely takes a local path here.
  const QString host = QString::fromUtf8(PQhost(c.conn_));
  const QString address = QString::fromUtf8(PQhostaddr(c.conn_));
  const bool local = isLoopbackHost(host) && (address.isEmpty() || isLoopbackHost(address));
  // The host is known only once connected. Both parts are needed for a remote server: TLS really
  // in use, and a mode that verifies the certificate and host name; "require" is refused.
  if (!local && !(PQsslInUse(c.conn_) && option(c.conn_, "sslmode") == "verify-full")) {
    why.message = QStringLiteral(
                      "the server %1 is not on this machine, and Calvor sends records to another machine only over "
                      "TLS with sslmode=verify-full")
                      .arg(host);
    return std::nullopt;
  }
  // From here on sends may leave data in libpq's buffer, which is why every send is followed by
  // flushOut.
  if (PQsetnonblocking(c.conn_, 1) != 0) {
    why.message = trimmed(PQerrorMessage(c.conn_));
    return std::nullopt;
  }
  return c;
}

QString Connection::server() const {
  if (!conn_) return {};
  return QString::fromUtf8(PQhost(conn_));
}

QByteArray Connection::identifier(const QByteArray& name) const {
  char* q = PQescapeIdentifier(conn_, name.constData(), size_t(name.size()));
  // A null from libpq means the text could not be quoted and gives an empty array; a successful
  // result includes the surrounding quotes.
  QByteArray out(q ? q : "");
  PQfreemem(q);
  return out;
}

QByteArray Connection::literal(const QByteArray& text) const {
  char* q = PQescapeLiteral(conn_, text.constData(), size_t(text.size()));
  QByteArray out(q ? q : "");
  PQfreemem(q);
  return out;
}

bool Connection::flushOut(qint64 deadline, Failure& why) {
  for (;;) {
    const int f = PQflush(conn_);
    if (f == 0) return true;
    if (f < 0) {
      lost(why, trimmed(PQerrorMessage(conn_)));
      return false;
    }
    if (!wait(true, deadline, why)) return false;
    // Takes in what the server has sent meanwhile; otherwise both sides could stand blocked on
    // full buffers, and the poll would keep waking for the same input.
    if (PQconsumeInput(conn_) == 0) {
      lost(why, trimmed(PQerrorMessage(conn_)));
      return false;
    }
  }
}

// The next result, waiting for it; `done` when there are no more.
pg_result* Connection::nextResult(qint64 deadline, Failure& why, bool& done) {
  // A null return has two meanings: with done set the statement is finished, without it the
  // connection was lost and why is filled. A non-null result belongs to the caller, who must
  // PQclear it.
  done = false;
  while (PQisBusy(conn_)) {
    if (!wait(false, deadline, why)) return nullptr;
    if (PQconsumeInput(conn_) == 0) {
      lost(why, trimmed(PQerrorMessage(conn_)));
      return nullptr;
    }
  }
  PGresult* r = PQgetResult(conn_);
  done = r == nullptr;
  return r;
}

namespace {

// Takes a finished result apart; false with `why` for an error.
bool readResult(PGresult* r, Rows& out, Failure& why) {
  const ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_COPY_IN) {
    why.message = trimmed(PQresultErrorMessage(r));
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    why.sqlState = state ? state : "";
    return false;
  }
  // Each successful result replaces the one before, which leaves drain with the last one's rows.
  out.rows.clear();
  const int n = PQntuples(r), m = PQnfields(r);
  out.rows.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i) {
    std::vector<std::optional<QByteArray>> row;
    row.reserve(std::size_t(m));
    for (int j = 0; j < m; ++j)
      row.push_back(PQgetisnull(r, i, j) ? std::nullopt
                                         : std::optional<QByteArray>(QByteArray(PQgetvalue(r, i, j), PQgetlength(r, i, j))));
    out.rows.push_back(std::move(row));
  }
  // libpq gives the count as text, "5" for "INSERT 0 5", and an empty text for commands without
  // one, which becomes 0.
  out.affected = QByteArray(PQcmdTuples(r)).toLongLong();
  return true;
}

}  // namespace

// Reads every result of the statement sent; the last one's rows go to
// `rows`. False with the first error, or when the connection was lost.
bool Connection::drain(qint64 deadline, Rows& rows, Failure& why) {
  bool ok = true;
  // Reads on after an error until libpq has no more results, because the next statement cannot be
  // sent before that. Only the first error is kept.
  for (;;) {
    bool done = false;
    PGresult* r = nextResult(deadline, why, done);
    if (done) break;
    if (!r) return false;
    Failure f;
    if (!readResult(r, rows, f) && ok) {
      ok = false;
      why = f;
    }
    PQclear(r);
  }
  // An error that also ended the session keeps its message but loses its SQLSTATE, so it counts as
  // a lost connection.
  if (PQstatus(conn_) == CONNECTION_BAD) {
    lost(why, ok ? trimmed(PQerrorMessage(conn_)) : why.message);
    return false;
  }
  return ok;
}

std::optional<Rows> Connection::exec(const QByteArray& sql, const std::vector<std::optional<QByteArray>>& params,
                                     Failure& why) {
  why = {};
  if (!conn_) {
    why.message = QStringLiteral("not connected");
    return std::nullopt;
  }
  std::vector<const char*> values;
  // The pointers reach into params, which outlives the call. An empty optional becomes a null
  // pointer, so SQL NULL, while an empty array stays an empty string.
  for (const auto& p : params) values.push_back(p ? p->constData() : nullptr);
  // One deadline covers sending and all the results together, not each wait.
  const qint64 deadline = nowMs() + timeoutMs_;
  if (!PQsendQueryParams(conn_, sql.constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0)) {
    lost(why, trimmed(PQerrorMessage(conn_)));
    return std::nullopt;
  }
  if (!flushOut(deadline, why)) return std::nullopt;
  Rows rows;
  if (!drain(deadline, rows, why)) return std::nullopt;
  return rows;
}

bool Connection::copyIn(const QByteArray& sql, const QByteArray& data, Failure& why) {
  why = {};
  if (!conn_) {
    why.message = QStringLiteral("not connected");
    return false;
  }
  const qint64 deadline = nowMs() + timeoutMs_;
  if (!PQsendQuery(conn_, sql.constData())) {
    lost(why, trimmed(PQerrorMessage(conn_)));
    return false;
  }
  if (!flushOut(deadline, why)) return false;
  bool done = false;
  PGresult* r = nextResult(deadline, why, done);
  if (!r) {
    if (done) why.message = QStringLiteral("no answer to COPY");
    return false;
  }
  Rows ignored;
  const bool started = PQresultStatus(r) == PGRES_COPY_IN;
  // The server refused the COPY, for instance over a missing table; its error goes to why, and the
  // remaining results are read off so that the connection can take another statement.
  if (!started) readResult(r, ignored, why);
  PQclear(r);
  if (!started) {
    while (PGresult* rest = nextResult(deadline, why, done)) PQclear(rest);
    return false;
  }
  constexpr qsizetype kChunk = 64 * 1024;
  // 150000 bytes go as 65536, 65536 and 18928. On 0 libpq took nothing of the chunk, so at stays
  // put and the same chunk is offered again once the socket is ready.
  for (qsizetype at = 0; at < data.size();) {
    const int n = int(std::min(kChunk, data.size() - at));
    const int put = PQputCopyData(conn_, data.constData() + at, n);
    if (put < 0) {
      lost(why, trimmed(PQerrorMessage(conn_)));
      return false;
    }
    if (put == 0) {
      if (!wait(true, deadline, why)) return false;
      continue;
    }
    at += n;
  }
  for (;;) {
    const int end = PQputCopyEnd(conn_, nullptr);
    if (end < 0) {
      lost(why, trimmed(PQerrorMessage(conn_)));
      return false;
    }
    if (end == 1) break;
    if (!wait(true, deadline, why)) return false;
  }
  if (!flushOut(deadline, why)) return false;
  // Errors in the rows themselves show up only in this final answer, so true means the server
  // completed the whole COPY.
  return drain(deadline, ignored, why);
}

}  // namespace store
