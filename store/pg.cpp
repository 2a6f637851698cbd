/*
 * Talks to PostgreSQL through libpq's asynchronous calls, and decides before connecting whether
 * the named server may be used at all. open() works out the route from the options, starts the
 * connection and then compares libpq's own reading of the options with that route. exec() and
 * copyIn() each fix one deadline and hand it through flushOut(), nextResult() and drain(), which
 * all block in wait(). A timeout, an interruption or a broken socket goes through lost(), which
 * closes the connection, while an SQL error leaves it open with its SQLSTATE set. After a failure
 * ok() therefore tells whether the same connection can still be used.
 */
#include "store/pg.h"

#include <QFile>
#include <QStringList>

#include <libpq-fe.h>
#include <poll.h>

#include <arpa/inet.h>
#include <chrono>
#include <map>
#include <utility>

#include "base/posixfile.h"

namespace store {

namespace {

// Deadlines come from the steady clock, so setting the system time neither shortens nor lengthens
// a wait. The values mean something only as differences.
qint64 nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// libpq ends its messages with a newline, which would break the one-sentence form of Failure.
QString trimmed(const char* message) { return QString::fromUtf8(message).trimmed(); }

// The value libpq settled on for one keyword of a live connection.
QByteArray option(PGconn* conn, const char* keyword) {
  QByteArray value;
  // PQconninfo returns an allocated array that the caller must free, so the value is copied out
  // first. An option that is not set gives an empty result.
  PQconninfoOption* opts = PQconninfo(conn);
  for (PQconninfoOption* o = opts; o && o->keyword; ++o)
    if (qstrcmp(o->keyword, keyword) == 0 && o->val) value = o->val;
  PQconninfoFree(opts);
  return value;
}

}  // namespace

bool isLoopbackAddress(const QString& address) {
  const QByteArray text = address.toLatin1();
  in_addr v4{};
  if (inet_pton(AF_INET, text.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.constData(), &v6) == 1)
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  return false;
}

bool isLoopbackHost(const QString& host) {
  // An empty host leaves the choice to libpq's default; a leading '/' names a socket folder and
  // '@' a socket in the abstract namespace. None of these leaves the machine.
  if (host.isEmpty() || host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@'))) return true;
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  return isLoopbackAddress(host);
}

namespace {

// Keyword -> value, for the values that are set.
using Options = std::map<QByteArray, QByteArray>;

// Empty values are dropped, so an option given as "host=" counts as not given and the next source
// is asked for it.
void take(Options& out, PQconninfoOption* opts) {
  for (PQconninfoOption* o = opts; o && o->keyword; ++o)
    if (o->val && *o->val) out[o->keyword] = o->val;
}

// One service's entry as libpq reads its service files: PGSERVICEFILE or
// ~/.pg_service.conf first, then pg_service.conf in PGSYSCONFDIR or the
// system's folder. None, with `why`, when the file is wrong or the service
// is in neither.
std::optional<Options> serviceEntry(const QByteArray& service, QString& why) {
  // A file that cannot be read gives an empty entry with `found` false, so the search goes on to
  // the next file. Only a malformed line inside the wanted section gives nullopt.
  auto parse = [&](const QString& path, bool& found) -> std::optional<Options> {
    found = false;
    Options entry;
    const std::optional<QByteArray> bytes = posix::readPlainFile(QFile::encodeName(path));
    if (!bytes) return entry;
    bool inside = false;
    for (QByteArray line : bytes->split('\n')) {
      while (!line.isEmpty() && QChar::isSpace(uchar(line.back()))) line.chop(1);
      qsizetype from = 0;
      while (from < line.size() && QChar::isSpace(uchar(line[from]))) ++from;
      line = line.mid(from);
      if (line.isEmpty() || line.startsWith('#')) continue;
      // Headers are compared whole, brackets included. Lines of other sections are skipped without
      // being judged, so a broken entry of another service does no harm here.
      if (line.startsWith('[')) {
        // Reading stops at the next header, so a second section with the same name adds nothing.
        if (found) break;  // the service's own section is over
        inside = line == '[' + service + ']';
        found = inside;
        continue;
      }
      if (!inside) continue;
      // The split is at the first '=', so a value may itself contain '=': "options=-c a=b" gives
      // the keyword "options" and the value "-c a=b".
      const qsizetype eq = line.indexOf('=');
      if (eq < 0) {
        why = QStringLiteral("the service file %1 cannot be read: a line without '='").arg(path);
        return std::nullopt;
      }
      entry.emplace(line.left(eq), line.mid(eq + 1));  // the first setting of a keyword counts
    }
    return entry;
  };
  bool found = false;
  const QByteArray userFile = qgetenv("PGSERVICEFILE");
  const QString first = !userFile.isEmpty() ? QFile::decodeName(userFile)
                                            : posix::homeFolder() + QStringLiteral("/.pg_service.conf");
  std::optional<Options> entry = parse(first, found);
  // A malformed user file ends the search with its error, and a section found there wins outright:
  // the two files are never merged.
  if (!entry || found) return entry;
  const QByteArray sysconf = qgetenv("PGSYSCONFDIR");
  entry = parse((sysconf.isEmpty() ? QStringLiteral("/etc/postgresql-common") : QFile::decodeName(sysconf)) +
                    QStringLiteral("/pg_service.conf"),
                found);
  if (entry && !found) {
    why = QStringLiteral("the service \"%1\" is not defined in any service file").arg(QString::fromUtf8(service));
    return std::nullopt;
  }
  return entry;
}

// Whether every server of a host list and of an address list is this
// machine: a socket folder, localhost or a loopback address.
bool allLocal(const QByteArray& hosts, const QByteArray& addresses) {
  for (const QByteArray& h : hosts.split(','))
    if (!isLoopbackHost(QString::fromUtf8(h.trimmed()))) return false;
  for (const QByteArray& a : addresses.split(','))
    if (!a.trimmed().isEmpty() && !isLoopbackAddress(QString::fromLatin1(a.trimmed()))) return false;
  return true;
}

// How a connection string will connect, as libpq takes its options: the
// string's, then the service's, then the PG* variables', then its defaults.
struct Route {
  bool local = true;
  QByteArray host, sslmode;
  QString problem;  // why the options cannot be made out
};

Route routeOf(const QByteArray& conninfo) {
  Route r;
  Options given;
  // On a parse error libpq allocates the message, which must go back through PQfreemem. A null
  // message means that memory ran out.
  char* error = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(conninfo.constData(), &error);
  if (!parsed) {
    r.problem = QStringLiteral("the connection string cannot be read: %1")
                    .arg(error ? trimmed(error) : QStringLiteral("out of memory"));
    PQfreemem(error);
    return r;
  }
  take(given, parsed);
  PQconninfoFree(parsed);
  Options service;
  // A service named in the string takes precedence over PGSERVICE. One that cannot be resolved
  // stops here with a problem, because host and sslmode would otherwise be judged without its
  // settings.
  const QByteArray name = given.count("service") ? given["service"] : qgetenv("PGSERVICE");
  if (!name.isEmpty()) {
    std::optional<Options> entry = serviceEntry(name, r.problem);
    if (!entry) return r;
    service = std::move(*entry);
  }
  // The first source that has the keyword decides. With host=db1 in the string, host=localhost in
  // the service and PGHOST unset, the result is db1 and the route is remote.
  auto effective = [&](const char* keyword, const char* variable) -> QByteArray {
    if (const auto it = given.find(keyword); it != given.end()) return it->second;
    if (const auto it = service.find(keyword); it != service.end()) return it->second;
    return qgetenv(variable);
  };
  r.host = effective("host", "PGHOST");
  r.local = allLocal(r.host, effective("hostaddr", "PGHOSTADDR"));
  r.sslmode = effective("sslmode", "PGSSLMODE");
  // Without an sslmode the older requiressl switch is consulted. Neither outcome is verify-full,
  // so a remote server needs that mode spelled out in one of the sources.
  if (r.sslmode.isEmpty()) r.sslmode = effective("requiressl", "PGREQUIRESSL") == "1" ? "require" : "prefer";
  return r;
}

QString notVerifiedText(const QByteArray& host) {
  return QStringLiteral(
             "the server %1 is not on this machine, and Calvor sends records to another machine only over TLS with "
             "sslmode=verify-full")
      .arg(QString::fromUtf8(host));
}

}  // namespace

QString checkConnectionString(const QByteArray& conninfo) {
  // A blank string is accepted: the connection is then described by libpq's environment alone.
  if (conninfo.trimmed().isEmpty()) return {};
  char* error = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.constData(), &error);
  if (!opts) {
    const QString why = error ? trimmed(error) : QStringLiteral("out of memory");
    PQfreemem(error);
    return QStringLiteral("the connection string cannot be read: %1").arg(why);
  }
  // An empty "password=" holds no secret and passes. The message for a real one does not repeat
  // it, so it can be shown or logged.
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

QString describeServer(const QByteArray& conninfo) {
  PQconninfoOption* opts = PQconninfoParse(conninfo.constData(), nullptr);
  if (!opts) return {};
  QStringList parts;
  // Only the listed keywords are copied, which is what keeps a password out of the text. The outer
  // loop fixes the order: "dbname=plant host=db1" becomes "host=db1 dbname=plant".
  for (const char* key : {"service", "host", "hostaddr", "port", "dbname"})
    for (PQconninfoOption* o = opts; o->keyword; ++o)
      if (qstrcmp(o->keyword, key) == 0 && o->val && *o->val)
        parts << QString::fromLatin1(key) + QLatin1Char('=') + QString::fromUtf8(o->val);
  PQconninfoFree(opts);
  return parts.join(QLatin1Char(' '));
}

Connection::~Connection() { close(); }

// Taking the pointer and leaving null behind gives the connection one owner, so PQfinish runs
// once. The cancel descriptor is merely copied; this class never closes it.
Connection::Connection(Connection&& o) noexcept
    : conn_(std::exchange(o.conn_, nullptr)), timeoutMs_(o.timeoutMs_), cancelFd_(o.cancelFd_) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    conn_ = std::exchange(o.conn_, nullptr);
    timeoutMs_ = o.timeoutMs_;
    cancelFd_ = o.cancelFd_;
  }
  return *this;
}

void Connection::close() {
  // Setting the pointer to null makes a second close() harmless and is what ok() and exec() test.
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

// Callers pass the text of PQerrorMessage already copied into a QString, because close() frees the
// buffer it came from. The empty SQLSTATE marks a lost connection as opposed to an SQL error.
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
      // Rounded up to whole seconds, so 1500 ms is reported as 2 s and a timeout below a second
      // never as 0 s.
      lost(why, QStringLiteral("the server did not answer within %1 s").arg((timeoutMs_ + 999) / 1000));
      return false;
    }
    // The socket is asked for in each round, since libpq may change it while connecting. Waiting
    // to write also watches for input, which flushOut() needs.
    pollfd fds[2] = {{PQsocket(conn_), short(forWrite ? POLLOUT | POLLIN : POLLIN), 0}, {cancelFd_, POLLIN, 0}};
    // One poll lasts a second at most; when it ends with nothing ready, the loop checks the
    // deadline again.
    const int n = ::poll(fds, cancelFd_ >= 0 ? 2 : 1, int(std::min<qint64>(left, 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      lost(why, QStringLiteral("waiting for the server failed"));
      return false;
    }
    // Checked before the socket, so an interruption wins even when the server's answer is ready
    // too.
    if (cancelFd_ >= 0 && (fds[1].revents & POLLIN)) {
      lost(why, QStringLiteral("interrupted"));
      return false;
    }
    // Any event counts, errors and hang-ups included: the libpq call that follows then finds the
    // failure and supplies its message.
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
  // The rule is decided before any byte goes: libpq sends the password as
  // soon as the server asks for it, whatever the connection turns out to be.
  const Route route = routeOf(conninfo);
  if (!route.problem.isEmpty()) {
    why.message = route.problem;
    return std::nullopt;
  }
  if (!route.local && route.sslmode != "verify-full") {
    why.message = notVerifiedText(route.host);
    return std::nullopt;
  }
  // To another machine libpq is told so itself, and with channel binding it
  // answers only a SCRAM exchange bound to that TLS session: never a
  // cleartext or MD5 password request, nor a server that skips the password.
  std::vector<const char*> keys{"dbname"}, values{conninfo.constData()};
  if (!route.local) {
    keys.insert(keys.end(), {"sslmode", "channel_binding"});
    values.insert(values.end(), {"verify-full", "require"});
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  Connection c;
  // Set before the first wait(), which reads both the timeout, for its message, and the cancel
  // descriptor.
  c.timeoutMs_ = timeoutMs;
  c.cancelFd_ = cancelFd;
  c.conn_ = PQconnectStartParams(keys.data(), values.data(), 1);
  if (!c.conn_) {
    why.message = QStringLiteral("out of memory");
    return std::nullopt;
  }
  if (PQstatus(c.conn_) == CONNECTION_BAD) {
    why.message = trimmed(PQerrorMessage(c.conn_));
    return std::nullopt;
  }
  // libpq's own reading of the options, before anything but a TCP
  // handshake has happened: it must not be less safe than the rule's.
  const bool local = allLocal(option(c.conn_, "host"), option(c.conn_, "hostaddr"));
  // A route judged local got no forced TLS options, so if libpq sees a remote host after all, the
  // attempt ends here. Returning destroys `c`, which closes the connection.
  if (!local && route.local) {
    why.message = QStringLiteral("the server the connection names could not be made out before connecting");
    return std::nullopt;
  }
  if (!local && (option(c.conn_, "sslmode") != "verify-full" || option(c.conn_, "channel_binding") != "require")) {
    why.message = notVerifiedText(option(c.conn_, "host"));
    return std::nullopt;
  }
  // The server's notices ("already exists, skipping") are no news to anyone.
  PQsetNoticeProcessor(c.conn_, [](void*, const char*) {}, nullptr);
  const qint64 deadline = nowMs() + timeoutMs;
  // libpq asks that a fresh connection be treated as if it had last reported WRITING: wait until
  // the socket is writable, then call PQconnectPoll.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) {
      why.message = trimmed(PQerrorMessage(c.conn_));
      return std::nullopt;
    }
    if (!c.wait(state == PGRES_POLLING_WRITING, deadline, why)) return std::nullopt;
    state = PQconnectPoll(c.conn_);
  }
  // The options say what was asked for; this confirms that the finished connection really runs
  // over TLS.
  if (!local && !PQsslInUse(c.conn_)) {
    why.message = notVerifiedText(option(c.conn_, "host"));
    return std::nullopt;
  }
  // In non-blocking mode, sending returns instead of blocking when the socket is full. flushOut()
  // and the retry loops of copyIn() depend on it to keep to their deadline.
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

// The result includes the surrounding double quotes, with inner ones doubled, so callers add none.
// A failed escape gives an empty array.
QByteArray Connection::identifier(const QByteArray& name) const {
  char* q = PQescapeIdentifier(conn_, name.constData(), size_t(name.size()));
  QByteArray out(q ? q : "");
  PQfreemem(q);
  return out;
}

// Brings its own single quotes as well: O'Neil becomes 'O''Neil'.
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
    // Input is read while output is still pending: a server blocked on sending to us would stop
    // reading, and neither side would get on.
    if (PQconsumeInput(conn_) == 0) {
      lost(why, trimmed(PQerrorMessage(conn_)));
      return false;
    }
  }
}

// The next result, waiting for it; `done` when there are no more.
pg_result* Connection::nextResult(qint64 deadline, Failure& why, bool& done) {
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
    // An error without a SQLSTATE field leaves it empty.
    why.sqlState = state ? state : "";
    return false;
  }
  out.rows.clear();
  const int n = PQntuples(r), m = PQnfields(r);
  out.rows.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i) {
    std::vector<std::optional<QByteArray>> row;
    row.reserve(std::size_t(m));
    // Values are copied by length, and SQL NULL stays distinct from an empty text.
    for (int j = 0; j < m; ++j)
      row.push_back(PQgetisnull(r, i, j) ? std::nullopt
                                         : std::optional<QByteArray>(QByteArray(PQgetvalue(r, i, j), PQgetlength(r, i, j))));
    out.rows.push_back(std::move(row));
  }
  // PQcmdTuples gives an empty string for commands that count no rows, which converts to 0.
  out.affected = QByteArray(PQcmdTuples(r)).toLongLong();
  return true;
}

}  // namespace

// Reads every result of the statement sent; the last one's rows go to
// `rows`. False with the first error, or when the connection was lost.
bool Connection::drain(qint64 deadline, Rows& rows, Failure& why) {
  bool ok = true;
  // libpq takes no new statement until PQgetResult has returned null, so reading goes on after an
  // error. `ok` keeps the first error from being overwritten by later ones.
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
  // A server that ends the session, for instance on shutdown, reports an error and then drops the
  // connection. The earlier message is kept, but the SQLSTATE is cleared because the connection is
  // gone.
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
  // A null pointer sends SQL NULL, while an empty QByteArray still points at a terminator and
  // sends an empty text. The pointers borrow from `params`, which outlives the send.
  for (const auto& p : params) values.push_back(p ? p->constData() : nullptr);
  // One deadline covers the whole statement, sending and reading together, and does not start
  // afresh with each wait.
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
  // The server must first answer that it is ready for COPY data. Any other answer is taken apart
  // for its error, and the remaining results are read off so that the connection can take another
  // statement.
  bool done = false;
  PGresult* r = nextResult(deadline, why, done);
  if (!r) {
    if (done) why.message = QStringLiteral("no answer to COPY");
    return false;
  }
  Rows ignored;
  const bool started = PQresultStatus(r) == PGRES_COPY_IN;
  if (!started) readResult(r, ignored, why);
  PQclear(r);
  if (!started) {
    while (PGresult* rest = nextResult(deadline, why, done)) PQclear(rest);
    return false;
  }
  constexpr qsizetype kChunk = 64 * 1024;
  // 150000 bytes go out as 65536, 65536 and 18928. `at` moves only once libpq has taken a chunk;
  // on 0 its buffer is full and the same chunk is offered again after a wait.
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
    // The null argument ends the COPY normally; a message there would make the server fail it.
    // Empty `data` gets here too and copies no rows.
    const int end = PQputCopyEnd(conn_, nullptr);
    if (end < 0) {
      lost(why, trimmed(PQerrorMessage(conn_)));
      return false;
    }
    if (end == 1) break;
    if (!wait(true, deadline, why)) return false;
  }
  if (!flushOut(deadline, why)) return false;
  // The outcome of the COPY arrives only now: a bad row or a broken constraint shows up as an
  // error in this last result.
  return drain(deadline, ignored, why);
}

}  // namespace store
