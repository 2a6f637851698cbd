#pragma once
// One connection to the plant database, over libpq directly.
//
// Every wait is bounded: the connection is made and every statement runs on
// libpq's non-blocking calls with poll(2) and a deadline, so a server or a
// relay that stops answering costs at most the timeout, and another thread
// can interrupt the wait at once (interrupt()). A connection that failed or
// timed out is closed and never used again; the caller connects anew.
//
// The connection rules: a password in the connection string is refused
// (libpq takes it from ~/.pgpass or PGPASSFILE, which Calvor never reads,
// shows or logs itself). A server that is not on this machine (a socket
// folder, localhost or a loopback address, for every host of a list and its
// address) is refused unless the connection uses TLS with
// sslmode=verify-full; this is decided before connecting, from the options
// as libpq takes them (the string, the service file's entry, the PG*
// variables), and such a connection is made with sslmode=verify-full and
// channel_binding=require given to libpq, so that it answers no cleartext or
// MD5 password request and accepts no server that skips the password.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

struct pg_conn;
struct pg_result;

namespace store {

// Why a connection string cannot be used, or empty.
QString checkConnectionString(const QByteArray& conninfo);

// The server a connection string names, for the operator: its service,
// host (or address), port and database as given ("" for libpq's defaults).
// A password is never part of it.
QString describeServer(const QByteArray& conninfo);

// One result: the rows as texts (a NULL is an empty optional).
struct Rows {
  std::vector<std::vector<std::optional<QByteArray>>> rows;
  qint64 affected = 0;  // rows an INSERT, UPDATE or DELETE touched
};

// What went wrong, in one sentence for a person.
struct Failure {
  QString message;
  QByteArray sqlState;  // "42501" and the like; empty for a lost connection
};

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects with `conninfo` (a keyword string or a URI; empty: libpq's
  // environment alone) and applies the connection rules. `cancel`, when
  // given, is a descriptor whose readability interrupts the wait.
  static std::optional<Connection> open(const QByteArray& conninfo, int timeoutMs, Failure& why,
                                        int cancelFd = -1);

  bool ok() const { return conn_ != nullptr; }
  void close();

  // One statement with text parameters (a NULL for an empty optional).
  std::optional<Rows> exec(const QByteArray& sql, const std::vector<std::optional<QByteArray>>& params,
                           Failure& why);
  std::optional<Rows> exec(const QByteArray& sql, Failure& why) { return exec(sql, {}, why); }
  // COPY ... FROM STDIN with `data` in COPY's text format.
  bool copyIn(const QByteArray& sql, const QByteArray& data, Failure& why);

  // The server as connected: host name or socket folder, and whether TLS is on.
  QString server() const;
  // Identifiers and literals quoted for SQL text.
  QByteArray identifier(const QByteArray& name) const;
  QByteArray literal(const QByteArray& text) const;

  int timeoutMs() const { return timeoutMs_; }

 private:
  bool wait(bool forWrite, qint64 deadline, Failure& why);
  bool flushOut(qint64 deadline, Failure& why);
  pg_result* nextResult(qint64 deadline, Failure& why, bool& done);
  bool drain(qint64 deadline, Rows& rows, Failure& why);
  void lost(Failure& why, const QString& what);
  pg_conn* conn_ = nullptr;
  int timeoutMs_ = 10000;
  int cancelFd_ = -1;
};

// Whether `host` (a name, an address or a socket folder) is this machine.
bool isLoopbackHost(const QString& host);
// Whether `address` is a loopback address (127.0.0.0/8, ::1).
bool isLoopbackAddress(const QString& address);

}  // namespace store
