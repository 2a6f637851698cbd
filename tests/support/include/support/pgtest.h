#pragma once
// The private PostgreSQL cluster of the test run (scripts/pgcluster.sh),
// described by CALVOR_TEST_PG, and a database of its own for each test.
//
// Without CALVOR_TEST_PG the database tests skip, saying why; the test
// command (scripts/test.sh) always starts a cluster and sets
// CALVOR_TEST_PG_REQUIRED, so there they fail instead of skipping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <optional>

#include "store/admin.h"
#include "store/pg.h"

struct PgCluster {
  QMap<QString, QString> f;  // dir host port socket user passfile sslrootcert tlsname
  QString operator[](const char* key) const { return f.value(QString::fromLatin1(key)); }

  static std::optional<PgCluster> parse(const QString& text) {
    PgCluster c;
    for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      const qsizetype eq = part.indexOf(QLatin1Char('='));
      if (eq > 0) c.f[part.left(eq)] = part.mid(eq + 1);
    }
    for (const char* k : {"dir", "port", "socket", "user", "passfile"})
      if (c[k].isEmpty()) return std::nullopt;
    return c;
  }
  // A new cluster under this one's folder (stopped with it), for a test that
  // stops and restarts its server; empty when it cannot be made.
  std::optional<PgCluster> startPrivate() const {
    QProcess p;
    p.start(script(), {QStringLiteral("start"), (*this)["dir"]});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) return std::nullopt;
    return parse(QString::fromUtf8(p.readAllStandardOutput()).trimmed());
  }
  bool control(const char* what) const {
    QProcess p;
    p.start(script(), {QString::fromLatin1(what), (*this)["dir"]});
    return p.waitForFinished(120000) && p.exitCode() == 0;
  }
  static QString script() { return qEnvironmentVariable("CALVOR_SOURCE_DIR") + QStringLiteral("/scripts/pgcluster.sh"); }
};

// Stops and removes a private cluster when the scope ends, also when the
// test failed on the way.
struct PrivateCluster {
  std::optional<PgCluster> cluster;
  explicit PrivateCluster(const PgCluster& parent) : cluster(parent.startPrivate()) {}
  ~PrivateCluster() {
    if (cluster) cluster->control("stop");
  }
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;
};

// The suite's cluster, or the reason the test skips.
inline std::optional<PgCluster> suiteCluster(QString& why) {
  const QString text = qEnvironmentVariable("CALVOR_TEST_PG");
  if (text.isEmpty()) {
    why = QStringLiteral(
        "no PostgreSQL cluster for the tests: CALVOR_TEST_PG is not set (scripts/test.sh starts one; "
        "or run scripts/pgcluster.sh start and export what it prints)");
    return std::nullopt;
  }
  auto c = PgCluster::parse(text);
  if (!c) why = QStringLiteral("CALVOR_TEST_PG does not describe a cluster: ") + text;
  return c;
}

// Skips, or with CALVOR_TEST_PG_REQUIRED fails, when there is no cluster.
#define REQUIRE_PG(cluster)                                                              \
  QString pgWhy_;                                                                        \
  std::optional<PgCluster> cluster = suiteCluster(pgWhy_);                               \
  if (!cluster) {                                                                        \
    if (qEnvironmentVariableIsSet("CALVOR_TEST_PG_REQUIRED")) FAIL() << pgWhy_.toStdString(); \
    GTEST_SKIP() << pgWhy_.toStdString();                                               \
  }

// A database of its own on `cluster` with the plant schema (or none, for a
// test that makes an earlier one), and station roles with passwords in a
// password file of the test's own. Dropped at the end with its roles.
class TestDatabase {
 public:
  explicit TestDatabase(PgCluster cluster, bool schema = true) : c_(std::move(cluster)) {
    static std::atomic<int> counter{0};
    name_ = QStringLiteral("ct%1_%2").arg(::getpid()).arg(++counter);
    passfile_ = dir_.filePath(QStringLiteral("pgpass"));
    QFile::copy(c_["passfile"], passfile_);
    QFile::setPermissions(passfile_, QFile::ReadOwner | QFile::WriteOwner);
    auto root = admin(QStringLiteral("postgres"));
    if (!root) return;
    store::Failure why;
    if (!root->exec("CREATE DATABASE " + name_.toUtf8(), why)) {
      error_ = why.message;
      return;
    }
    auto db = admin(name_);
    if (!db) return;
    if (!schema) {
      ready_ = true;
      return;
    }
    const store::AdminOutcome init = store::initDatabase(*db, {});
    if (init.status != store::AdminOutcome::Status::Done) {
      error_ = init.message;
      return;
    }
    ready_ = true;
  }
  ~TestDatabase() {
    if (auto root = admin(QStringLiteral("postgres"))) {
      store::Failure why;
      root->exec("DROP DATABASE IF EXISTS " + name_.toUtf8() + " WITH (FORCE)", why);
      for (const QString& r : roles_) root->exec("DROP ROLE IF EXISTS " + r.toUtf8(), why);
    }
  }
  bool ready() const { return ready_; }
  QString error() const { return error_; }
  const QString& name() const { return name_; }
  const PgCluster& cluster() const { return c_; }
  QString passfile() const { return passfile_; }

  // The administrator over the socket.
  QByteArray adminConninfo(const QString& db = {}) const {
    return QStringLiteral("host=%1 port=%2 user=%3 dbname=%4 passfile=%5")
        .arg(c_["socket"], c_["port"], c_["user"], db.isEmpty() ? name_ : db, c_["passfile"])
        .toUtf8();
  }
  std::optional<store::Connection> admin(const QString& db = {}) {
    store::Failure why;
    auto conn = store::Connection::open(adminConninfo(db), 30000, why);
    if (!conn) error_ = why.message;
    return conn;
  }
  // A station role for `recorder` (as --store-add-station makes it, at most
  // three connections at once) with a password in the test's password
  // file. Its name is unique in the cluster.
  QString addStation(const QString& recorder) {
    const QString role = QStringLiteral("%1_s%2").arg(name_).arg(roles_.size() + 1);
    auto db = admin();
    if (!db) return {};
    const store::AdminOutcome added = store::addStation(*db, {recorder, role}, {});
    if (added.status != store::AdminOutcome::Status::Done) {
      error_ = added.message;
      return {};
    }
    roles_ << role;
    store::Failure why;
    const QByteArray r = role.toUtf8();
    const QByteArray password = "pw-" + r;
    db->exec("ALTER ROLE " + db->identifier(r) + " PASSWORD " + db->literal(password), why);
    QFile f(passfile_);
    f.open(QIODevice::Append);
    f.write("*:*:*:" + r + ":" + password + "\n");  // any port: a relay may stand between
    return role;
  }
  // A station's connection string over TCP on 127.0.0.1 (or through `port`).
  QByteArray stationConninfo(const QString& role, std::optional<int> port = std::nullopt) const {
    return QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3 passfile=%4 sslmode=disable")
        .arg(port ? QString::number(*port) : c_["port"], role, name_, passfile_)
        .toUtf8();
  }
  // One number from the administrator's view.
  qint64 count(const QByteArray& sql) {
    const std::optional<QByteArray> v = value(sql);
    return v ? v->toLongLong() : -1;
  }
  // One value from the administrator's view; none for no row, a NULL or a failure.
  std::optional<QByteArray> value(const QByteArray& sql) {
    auto db = admin();
    if (!db) return std::nullopt;
    store::Failure why;
    const auto r = db->exec(sql, why);
    if (!r) error_ = why.message;
    if (!r || r->rows.empty() || r->rows[0].empty()) return std::nullopt;
    return r->rows[0][0];
  }
  // A role the test made itself, dropped at the end with the others.
  void adopt(const QString& role) { roles_ << role; }

 private:
  PgCluster c_;
  QTemporaryDir dir_;
  QString name_, passfile_, error_;
  QStringList roles_;
  bool ready_ = false;
};
