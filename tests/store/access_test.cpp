// Who may do what in the plant database, as the database itself enforces
// it, and the administrator's and the office's command-line modes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "records/keys.h"
#include "store/fetch.h"
#include "support/calvorprocess.h"
#include "support/pgtest.h"
#include "support/stationrun.h"

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A finished, sealed run of `recorder` in `dir`.
StationRun writeRun(const QString& dir, const QString& name, const QString& recorder, int records) {
  StationRun r(dir, name, recorder, "2026-12-25T08:00:00.000+01:00");
  r.begin(10);
  r.records(records);
  r.stop();
  return r;
}

class Access : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PG(cluster);
    db_.emplace(*cluster);
    ASSERT_TRUE(db_->ready()) << db_->error().toStdString();
  }
  // Uploads a finished run of `recorder` through a station of its own.
  QString upload(const QString& recorder, const QString& name) {
    const QString role = db_->addStation(recorder);
    const QString work = dir_.filePath(recorder), state = dir_.filePath(recorder + QStringLiteral("-state"));
    QDir().mkpath(work);
    writeRun(work, name, recorder, 8);
    store::Uploader up(quickUploader(db_->stationConninfo(role), work, state, recorder), uploaderClock());
    EXPECT_TRUE(up.waitUpToDate(30000)) << stateText(up.state());
    return role;
  }
  QTemporaryDir dir_;
  std::optional<TestDatabase> db_;
};

// What a station tries against another's rows or its own uploaded ones.
struct Attempt {
  const char* name;
  const char* sql;  // @OWN@: a file id of this station, @OTHER@: of the other
};

TEST_F(Access, AStationCannotChangeRemoveOrWriteAsAnotherRecorder) {
  const QString own = upload(QStringLiteral("R-1"), QStringLiteral("261225a.dat"));
  upload(QStringLiteral("R-2"), QStringLiteral("261225b.dat"));
  const QByteArray ownId = QByteArray::number(db_->count("SELECT id FROM calvor.files WHERE recorder = 'R-1'"));
  const QByteArray otherId = QByteArray::number(db_->count("SELECT id FROM calvor.files WHERE recorder = 'R-2'"));
  const qint64 lines = db_->count("SELECT count(*) FROM calvor.lines"), files = db_->count("SELECT count(*) FROM calvor.files");
  const QByteArray digest = "SELECT count(DISTINCT md5(bytes)) FROM calvor.lines";
  const qint64 distinct = db_->count(digest);
  ASSERT_GT(lines, 0);

  const Attempt attempts[] = {
      {"update own line", "UPDATE calvor.lines SET bytes = 'x' WHERE file_id = @OWN@"},
      {"update another's line", "UPDATE calvor.lines SET bytes = 'x' WHERE file_id = @OTHER@"},
      {"delete own lines", "DELETE FROM calvor.lines WHERE file_id = @OWN@"},
      {"delete own file", "DELETE FROM calvor.files WHERE id = @OWN@"},
      {"truncate", "TRUNCATE calvor.lines"},
      {"insert a file as another recorder", "INSERT INTO calvor.files (recorder, name, ident) VALUES ('R-2', 'x.dat', 'x')"},
      {"insert a line as another recorder",
       "INSERT INTO calvor.lines (file_id, kind, line, bytes, recorder) VALUES (@OWN@, 'd', 999, 'x', 'R-2')"},
      {"insert own recorder's line into another's file",
       "INSERT INTO calvor.lines (file_id, kind, line, bytes, recorder) VALUES (@OTHER@, 'd', 999, 'x', 'R-1')"},
      {"heartbeat as another recorder", "INSERT INTO calvor.heartbeats (recorder) VALUES ('R-2')"},
      {"rewrite the recorder map", "UPDATE calvor.stations SET recorder = 'R-2'"},
  };
  store::Failure why;
  auto station = store::Connection::open(db_->stationConninfo(own), 30000, why);
  ASSERT_TRUE(station) << why.message.toStdString();
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.name);
    QByteArray sql(a.sql);
    sql.replace("@OWN@", ownId).replace("@OTHER@", otherId);
    const auto r = station->exec(sql, why);
    // Refused outright, or (where a policy hides the rows) nothing touched.
    if (r) EXPECT_EQ(r->affected, 0);
    else EXPECT_FALSE(why.sqlState.isEmpty()) << why.message.toStdString();
    if (!station->ok()) station = store::Connection::open(db_->stationConninfo(own), 30000, why);
  }
  EXPECT_EQ(db_->count("SELECT count(*) FROM calvor.lines"), lines);
  EXPECT_EQ(db_->count("SELECT count(*) FROM calvor.files"), files);
  EXPECT_EQ(db_->count(digest), distinct);
  // A station reads its own rows only.
  const auto seen = station->exec("SELECT count(DISTINCT recorder) FROM calvor.lines", why);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->rows[0][0], QByteArray("1"));
}

TEST_F(Access, TheViewerReadsEverythingAndWritesNothing) {
  upload(QStringLiteral("R-1"), QStringLiteral("261225a.dat"));
  auto admin = db_->admin();
  ASSERT_TRUE(admin);
  store::Failure why;
  const QByteArray viewer = db_->name().toUtf8() + "_viewer";
  ASSERT_TRUE(admin->exec("CREATE ROLE " + viewer + " LOGIN PASSWORD 'pw-viewer' IN ROLE calvor_viewer", why))
      << why.message.toStdString();
  QFile pass(db_->passfile());
  pass.open(QIODevice::Append);
  pass.write("*:" + db_->cluster()["port"].toUtf8() + ":*:" + viewer + ":pw-viewer\n");
  pass.close();
  QByteArray conninfo = db_->stationConninfo(QString::fromUtf8(viewer));
  auto office = store::Connection::open(conninfo, 30000, why);
  ASSERT_TRUE(office) << why.message.toStdString();
  const auto stations = store::listStations(*office, why);
  ASSERT_TRUE(stations) << why.message.toStdString();
  ASSERT_EQ(stations->size(), 1u);
  EXPECT_EQ(stations->front().recorder, QStringLiteral("R-1"));
  EXPECT_FALSE(office->exec("INSERT INTO calvor.heartbeats (recorder) VALUES ('R-1')", why));
  EXPECT_EQ(why.sqlState, QByteArray("42501"));
  admin->exec("DROP OWNED BY " + viewer, why);
  admin->exec("DROP ROLE " + viewer, why);
}

TEST_F(Access, InitAndAddStationPrintTheirSqlAndCanBeRunAgain) {
  const QString conn = QString::fromUtf8(db_->adminConninfo());
  const QString role = db_->name() + QStringLiteral("_cli");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const Ran init = calvor({QStringLiteral("--store-init"), QStringLiteral("--connection"), conn});
    EXPECT_EQ(init.status, 0) << init.err.toStdString();
    EXPECT_TRUE(init.out.contains(QStringLiteral("CREATE TABLE IF NOT EXISTS calvor.lines")));
    const Ran add = calvor({QStringLiteral("--store-add-station"), QStringLiteral("VAT-3"), role,
                            QStringLiteral("--connection=") + conn});
    EXPECT_EQ(add.status, 0) << add.err.toStdString();
    EXPECT_TRUE(add.out.contains(QStringLiteral("GRANT calvor_station TO \"%1\"").arg(role))) << add.out.toStdString();
    EXPECT_EQ(add.err, QString());
  }
  EXPECT_EQ(db_->count("SELECT count(*) FROM calvor.stations WHERE recorder = 'VAT-3'"), 1);
  EXPECT_EQ(db_->count("SELECT count(*) FROM pg_authid WHERE rolname = '" + role.toUtf8() +
                       "' AND rolcanlogin AND NOT rolsuper AND rolpassword IS NULL"),
            1);
  auto admin = db_->admin();
  store::Failure why;
  admin->exec("DROP OWNED BY " + role.toUtf8(), why);
  admin->exec("DROP ROLE " + role.toUtf8(), why);
}

struct UsageCase {
  QStringList args;
  const char* says;
};

TEST(StoreCommandLine, UsageErrorsExitWith64AndSayWhy) {
  const UsageCase cases[] = {
      {{QStringLiteral("--store-add-station"), QStringLiteral("R-1")}, "--store-add-station takes RECORDER ROLE"},
      {{QStringLiteral("--store-add-station"), QStringLiteral("R-1"), QStringLiteral("pg_monitor")}, "are taken"},
      {{QStringLiteral("--store-add-station"), QStringLiteral("R-1"), QStringLiteral("a b")}, "cannot be a station's role"},
      {{QStringLiteral("--store-export"), QStringLiteral("R-1"), QStringLiteral("x/y.dat"), QStringLiteral(".")},
       "without a folder"},
      {{QStringLiteral("--store-init"), QStringLiteral("extra")}, "--store-init takes no operands"},
      {{QStringLiteral("--store-status"), QStringLiteral("--report")}, "does not go with"},
      {{QStringLiteral("--store-what")}, "unknown option"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
    const Ran r = calvor(c.args);
    EXPECT_EQ(r.status, 64);
    EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.says))) << r.err.toStdString();
    EXPECT_EQ(r.out, QString());
  }
  // A password in the connection string is refused before anything connects.
  const Ran pw = calvor({QStringLiteral("--store-status"), QStringLiteral("--connection"),
                         QStringLiteral("host=127.0.0.1 port=1 password=secret")});
  EXPECT_EQ(pw.status, 2);
  EXPECT_TRUE(pw.err.contains(QStringLiteral("~/.pgpass"))) << pw.err.toStdString();
  EXPECT_FALSE(pw.err.contains(QStringLiteral("secret")));
}

TEST_F(Access, ExportWritesBothFilesByteForByteAndTheyVerifyAsTheStationsDo) {
  upload(QStringLiteral("R-1"), QStringLiteral("261225a.dat"));
  const QString local = dir_.filePath(QStringLiteral("R-1/261225a.dat"));
  // This installation trusts the station's key, as an office PC would.
  const QString keys = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/calvor");
  QDir().mkpath(keys);
  writeFile(keys + QStringLiteral("/trusted-keys"), records::publicKeyLine(testKey(1).publicKey()) + "\n");

  const QString out = dir_.filePath(QStringLiteral("export"));
  QDir().mkpath(out);
  const QString conn = QString::fromUtf8(db_->adminConninfo());
  const Ran r = calvor({QStringLiteral("--store-export"), QStringLiteral("R-1"), QStringLiteral("261225a.dat"), out,
                        QStringLiteral("--connection"), conn});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  for (const char* suffix : {"", ".log"}) {
    QFile a(local + QLatin1String(suffix)), b(out + QStringLiteral("/261225a.dat") + QLatin1String(suffix));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll()) << suffix;
  }
  const Ran mine = calvor({QStringLiteral("--verify"), local});
  const Ran theirs = calvor({QStringLiteral("--verify"), out + QStringLiteral("/261225a.dat")});
  EXPECT_EQ(theirs.status, 0) << theirs.out.toStdString() << theirs.err.toStdString();
  EXPECT_EQ(theirs.out, mine.out);
  EXPECT_TRUE(theirs.out.startsWith(QStringLiteral("Unchanged"))) << theirs.out.toStdString();

  // Not over what is there, and not what the database lacks.
  const Ran again = calvor({QStringLiteral("--store-export"), QStringLiteral("R-1"), QStringLiteral("261225a.dat"), out,
                            QStringLiteral("--connection"), conn});
  EXPECT_EQ(again.status, 2);
  EXPECT_TRUE(again.err.contains(QStringLiteral("already exists"))) << again.err.toStdString();
  const Ran none = calvor({QStringLiteral("--store-export"), QStringLiteral("R-1"), QStringLiteral("261299z.dat"), out,
                           QStringLiteral("--connection"), conn});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.err.contains(QStringLiteral("holds no file 261299z.dat of recorder R-1"))) << none.err.toStdString();

  const Ran status = calvor({QStringLiteral("--store-status"), QStringLiteral("--connection"), conn});
  EXPECT_EQ(status.status, 0) << status.err.toStdString();
  EXPECT_TRUE(status.out.startsWith(QStringLiteral("R-1: last contact "))) << status.out.toStdString();
}

}  // namespace
