// Who may do what in the plant database, as the database itself enforces
// it, and the administrator's and the office's command-line modes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "records/keys.h"
#include "store/fetch.h"
#include "support/calvorprocess.h"
#include "support/pgtest.h"
#include "support/stationrun.h"

namespace {

// The file closes when the function returns, so its bytes are there for a process started
// afterwards. A failed ASSERT ends this helper only, not the test that called it.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Gives a marker text in place of an empty result when the file cannot be opened, so a missing
// export is not taken for an empty one and the failure message shows which side it was.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// A finished, sealed run of `recorder` in `dir`.
StationRun writeRun(const QString& dir, const QString& name, const QString& recorder, int records,
                    const char* start = "2026-12-25T08:00:00.000+01:00") {
  // The order is fixed: begin, then the records, then stop, which puts the last seal on the file.
  // The run is returned, though upload needs only the files it leaves in dir.
  StationRun r(dir, name, recorder, start);
  r.begin(10);
  r.records(records);
  r.stop();
  return r;
}

// Each test gets a database of its own, made in SetUp, with station and viewer roles added as
// needed. The members are public because the cases of the last test are plain functions that reach
// them through an Access reference.
class Access : public ::testing::Test {
 public:
  void SetUp() override {
    REQUIRE_PG(cluster);
    // Built in place in an optional, so that a test can throw the database away and start again
    // with an empty one, as the last test does for each case.
    db_.emplace(*cluster);
    ASSERT_TRUE(db_->ready()) << db_->error().toStdString();
  }
  // The station role of `recorder`, made once.
  QString station(const QString& recorder) {
    // The role is made at the first call and remembered, so a second upload of the same recorder
    // goes through the same role and does not try to create it again.
    if (!roles_.count(recorder)) roles_[recorder] = db_->addStation(recorder);
    return roles_[recorder];
  }
  // Uploads a finished run of `recorder` through its station.
  QString upload(const QString& recorder, const QString& name, const char* start = "2026-12-25T08:00:00.000+01:00",
                 const QString& folder = {}) {
    const QString role = station(recorder);
    // The folder is named after the recorder unless one is given. A second run with the same file
    // name needs a folder of its own, or it would meet the files of the first.
    const QString work = dir_.filePath(folder.isEmpty() ? recorder : folder);
    // The uploader's state is kept beside the data folder and not in it, so the folder holds only
    // what a recorder writes. A new folder also means a new state.
    const QString state = work + QStringLiteral("-state");
    QDir().mkpath(work);
    writeRun(work, name, recorder, 8, start);
    // The uploader connects as the station's own role, so what the tests find in the database got
    // there under the same rights that they go on to try.
    store::Uploader up(quickUploader(db_->stationConninfo(role), work, state, recorder), uploaderClock());
    // Waits up to 30 s for everything to be stored, and the tests count rows right after. The
    // uploader goes out of scope on return.
    EXPECT_TRUE(up.waitUpToDate(30000)) << stateText(up.state());
    return role;
  }
  // Opens a new connection on each call, and gives none when it fails. The EXPECT only records
  // that, so callers check the result before they use it.
  std::optional<store::Connection> as(const QString& role) {
    store::Failure why;
    auto c = store::Connection::open(db_->stationConninfo(role), 30000, why);
    EXPECT_TRUE(c) << why.message.toStdString();
    return c;
  }
  // A viewer role with a password in the test's password file.
  QString viewer() {
    // Roles belong to the whole server and not to one database. Putting the database's name in
    // front keeps the roles of different test databases apart.
    const QString name = db_->name() + QStringLiteral("_viewer");
    auto admin = db_->admin();
    store::Failure why;
    EXPECT_TRUE(admin->exec("CREATE ROLE " + name.toUtf8() + " LOGIN PASSWORD 'pw-viewer' IN ROLE calvor_viewer", why))
        << why.message.toStdString();
    // Hands the role to the TestDatabase, since dropping a database does not drop the roles made
    // for it.
    db_->adopt(name);
    QFile pass(db_->passfile());
    pass.open(QIODevice::Append);
    // The fields are host, port, database, user and password, with any host, port and database
    // accepted. It is appended because other roles may have lines there, and the file closes on
    // return, before as() connects.
    pass.write("*:*:*:" + name.toUtf8() + ":pw-viewer\n");
    return name;
  }
  QString adminConn() const { return QString::fromUtf8(db_->adminConninfo()); }
  // Whether the server let go of every connection of `role` (a backend
  // ends a moment after its client closed).
  bool connectionsGone(const QString& role) {
    // Asks up to 500 times with 20 ms between, so about 10 s at most. Returning false lets the
    // caller's ASSERT tell a connection that stayed from a later, more puzzling failure.
    for (int i = 0; i < 500; ++i) {
      if (db_->count("SELECT count(*) FROM pg_stat_activity WHERE usename = '" + role.toUtf8() + "'") == 0) return true;
      QThread::msleep(20);
    }
    return false;
  }

  QTemporaryDir dir_;
  std::optional<TestDatabase> db_;
  // Recorder to role name. The roles in it belong to the present database, so it has to be cleared
  // whenever db_ is replaced.
  std::map<QString, QString> roles_;
};

// What a station tries against the others and against the server.
struct Attempt {
  // Shown with each failure, since all attempts run through the same few expectations.
  const char* name;
  const char* sql;  // @OWN@: a file id of this station, @OTHER@: of the other
};

// Each harm is tried as the station R-1 over a real connection; at the end
// every row is as it was (the other station's above all), and the other
// station's next file goes in as always.
TEST_F(Access, AStationCannotChangeRemoveOrWriteAsAnotherOrStampWhatTheServerVouchesFor) {
  const QString own = upload(QStringLiteral("R-1"), QStringLiteral("261225a.dat"));
  upload(QStringLiteral("R-2"), QStringLiteral("261225b.dat"));
  // Read as the administrator, who sees both stations' rows; the station itself could not look up
  // the other's id.
  const QByteArray ownId = QByteArray::number(db_->count("SELECT id FROM calvor.files WHERE recorder = 'R-1'"));
  const QByteArray otherId = QByteArray::number(db_->count("SELECT id FROM calvor.files WHERE recorder = 'R-2'"));
  const QByteArray digest =
      "SELECT count(*) || ' ' || count(DISTINCT md5(bytes)) || ' ' || sum(line) FROM calvor.lines";
  // The order inside string_agg is fixed, so two readings of the same rows give the same text.
  const QByteArray filesNow = "SELECT string_agg(id || recorder || name || ident, ',' ORDER BY id) FROM calvor.files";
  const std::optional<QByteArray> lines = db_->value(digest), files = db_->value(filesNow);
  const qint64 beats = db_->count("SELECT count(*) FROM calvor.heartbeats");
  // An empty reading before and after would compare equal and prove nothing, so both must hold a
  // value.
  ASSERT_TRUE(lines && files);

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
      {"upsert over own line",
       "INSERT INTO calvor.lines (file_id, kind, line, bytes, recorder) VALUES (@OWN@, 'd', 1, 'x', 'R-1') "
       "ON CONFLICT (file_id, kind, line) DO UPDATE SET bytes = EXCLUDED.bytes"},
      // The ids are the server's: none to take ahead of the other stations,
      // and none of theirs to probe for.
      {"the override insert",
       "INSERT INTO calvor.files (id, recorder, name, ident) OVERRIDING SYSTEM VALUE "
       "SELECT g, 'R-1', 'x' || g, 'x' FROM generate_series(@OTHER@ + 1, @OTHER@ + 5000) g"},
      {"probe another's id", "INSERT INTO calvor.files (id, recorder, name, ident) OVERRIDING SYSTEM VALUE "
                             "VALUES (@OTHER@, 'R-1', 'p.dat', 'p')"},
      // What the server vouches for: who uploaded, when, a heartbeat's role and time.
      {"forged audit columns of a file",
       "INSERT INTO calvor.files (recorder, name, ident, uploaded_by, uploaded_at) "
       "VALUES ('R-1', 'f.dat', 'f', 'someone', '2099-01-01')"},
      {"a file marked as the server's", "INSERT INTO calvor.files (recorder, name, ident, server_stamped) "
                                        "VALUES ('R-1', 'g.dat', 'g', false)"},
      {"a line committed in 2099",
       "INSERT INTO calvor.lines (file_id, kind, line, bytes, recorder, committed_at) "
       "VALUES (@OWN@, 'd', 999, 'x', 'R-1', '2099-01-01')"},
      {"the heartbeat from 2099", "INSERT INTO calvor.heartbeats (recorder, at, running) VALUES ('R-1', '2099-01-01', true)"},
      {"a heartbeat as another role", "INSERT INTO calvor.heartbeats (recorder, role) VALUES ('R-1', 'someone')"},
      // Limits that hold a station to its share.
      {"a 48 MB line",
       "INSERT INTO calvor.lines (file_id, kind, line, bytes, recorder) "
       "VALUES (@OWN@, 'l', 999, convert_to(repeat('x', 48 * 1024 * 1024), 'UTF8'), 'R-1')"},
      {"a 48 MB key", "INSERT INTO calvor.lines (file_id, kind, line, bytes, recorder, key_id) "
                      "VALUES (@OWN@, 'l', 998, 'x', 'R-1', repeat('k', 48 * 1024 * 1024))"},
      {"a 48 MB file name", "INSERT INTO calvor.files (recorder, name, ident) VALUES ('R-1', repeat('n', 48 * 1024 * 1024), 'n')"},
      {"a 48 MB heartbeat", "INSERT INTO calvor.heartbeats (recorder, host) VALUES ('R-1', repeat('h', 48 * 1024 * 1024))"},
      {"a large object", "SELECT lo_from_bytea(0, convert_to(repeat('x', 1024), 'UTF8'))"},
      {"a large object made empty", "SELECT lo_creat(-1)"},
      {"a temp table", "CREATE TEMP TABLE stash (a bytea)"},
      {"a table in public", "CREATE TABLE public.stash (a bytea)"},
  };
  store::Failure why;
  auto station = as(own);
  ASSERT_TRUE(station);
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.name);
    QByteArray sql(a.sql);
    // The ids are filled in now because the server gives them out at upload. Both places are
    // replaced in every statement; most use one of them or neither.
    sql.replace("@OWN@", ownId).replace("@OTHER@", otherId);
    const auto r = station->exec(sql, why);
    // Refused outright, or (where a policy hides the rows) nothing touched.
    if (r) EXPECT_EQ(r->affected, 0);
    else EXPECT_FALSE(why.sqlState.isEmpty()) << why.message.toStdString();
    // Never by saying what another station holds.
    EXPECT_FALSE(why.message.contains(QStringLiteral("already exists"))) << why.message.toStdString();
    // An attempt can cost the connection itself. A new one is opened then, so the attempts that
    // follow are really made and do not fail just for want of a connection.
    if (!station->ok()) station = as(own);
  }
  // The administrator reads again what was read before the attempts. This also catches a statement
  // that reported an error but left something behind.
  EXPECT_EQ(db_->value(digest), lines);
  EXPECT_EQ(db_->value(filesNow), files);
  EXPECT_EQ(db_->count("SELECT count(*) FROM calvor.heartbeats"), beats);
  // Each large object has a row here even when it is empty, so the one from lo_creat would show as
  // well.
  EXPECT_EQ(db_->count("SELECT count(*) FROM pg_largeobject_metadata"), 0);
  // A station reads its own rows only.
  const auto seen = station->exec("SELECT count(DISTINCT recorder) FROM calvor.lines", why);
  ASSERT_TRUE(seen);
  // Lines of two recorders are stored, so a count of 1 comes from the policy on the table and not
  // from there being nothing else to see.
  EXPECT_EQ(seen->rows[0][0], QByteArray("1"));

  // Ten connections at once: three are the station's share, and the other
  // station still connects and uploads its next file.
  station.reset();
  // The station's earlier connection counts against its limit until the server has ended it.
  // Without this wait perhaps only two of the ten would get in.
  ASSERT_TRUE(connectionsGone(own));
  std::vector<store::Connection> held;
  int refused = 0;
  for (int i = 0; i < 10; ++i) {
    auto c = store::Connection::open(db_->stationConninfo(own), 30000, why);
    // The connections that opened are kept in held so that they stay in use while the others try.
    // Dropping each one at once would free its place for the next.
    if (c) held.push_back(std::move(*c));
    else if (why.message.contains(QStringLiteral("too many connections"))) ++refused;
  }
  EXPECT_EQ(held.size(), 3u);
  // Three and seven make ten, so each refusal was for the limit and none for another reason.
  EXPECT_EQ(refused, 7) << why.message.toStdString();
  // Runs while held still has R-1's three connections open, which shows that one station at its
  // limit does not keep another out.
  upload(QStringLiteral("R-2"), QStringLiteral("261226a.dat"), "2026-12-26T08:00:00.000+01:00");
  EXPECT_EQ(db_->count("SELECT count(*) FROM calvor.files WHERE recorder = 'R-2'"), 2);
}

TEST_F(Access, TheViewerReadsEverythingAndWritesNothing) {
  upload(QStringLiteral("R-1"), QStringLiteral("261225a.dat"));
  // The role is made and its password stored before as() opens the connection, as libpq looks the
  // password up when it connects.
  auto office = as(viewer());
  ASSERT_TRUE(office);
  store::Failure why;
  const auto stations = store::listStations(*office, why);
  ASSERT_TRUE(stations) << why.message.toStdString();
  ASSERT_EQ(stations->size(), 1u);
  EXPECT_EQ(stations->front().recorder, QStringLiteral("R-1"));
  // The upload went through the server just now, so the time of last contact must come from the
  // server's record and not from the station's own word.
  EXPECT_FALSE(stations->front().contactByStation);
  for (const char* sql : {"INSERT INTO calvor.heartbeats (recorder) VALUES ('R-1')", "CREATE TEMP TABLE stash (a int)",
                          "SELECT lo_from_bytea(0, 'x')", "DELETE FROM calvor.lines"}) {
    SCOPED_TRACE(sql);
    // Each statement must be refused outright. Unlike the station, which may see a DELETE pass
    // over hidden rows, the viewer has no right to write at all.
    EXPECT_FALSE(office->exec(sql, why));
    // 42501 is PostgreSQL's code for insufficient privilege. It tells a real refusal from a
    // mistake in the statement, which would fail too.
    EXPECT_EQ(why.sqlState, QByteArray("42501")) << why.message.toStdString();
  }
}

// The heartbeats' history: the latest of each station is read through an
// index, and --store-prune removes the old ones, each station's latest kept.
TEST_F(Access, PruneRemovesOldHeartbeatsAndKeepsEachStationsLatest) {
  // The upload makes the station and its role. Its heartbeats are cleared just below, so the
  // counts start from nothing.
  upload(QStringLiteral("R-1"), QStringLiteral("261225a.dat"));
  auto admin = db_->admin();
  store::Failure why;
  // A month of history of R-1, and R-3 whose last word is 40 days old.
  ASSERT_TRUE(admin->exec("TRUNCATE calvor.heartbeats", why));
  // 720 rows, one an hour for 30 days, the oldest first so that the ids rise with time. The half
  // hour keeps rows off the limit: with 7 days kept, or 168 hours, the row 167.5 hours old stays
  // and the one 168.5 hours old goes, however long the test takes to get there.
  ASSERT_TRUE(admin->exec("INSERT INTO calvor.heartbeats (recorder, at) SELECT 'R-1', now() - (g - 0.5) * interval '1 hour' "
                          "FROM generate_series(720, 1, -1) g",
                          why))
      << why.message.toStdString();
  // Ten rows, all older than the 7 days kept, again with the newest last. By age alone all of them
  // would go; one has to stay as the station's latest.
  ASSERT_TRUE(admin->exec("INSERT INTO calvor.heartbeats (recorder, at) SELECT 'R-3', now() - interval '40 days' - "
                          "g * interval '1 hour' FROM generate_series(10, 1, -1) g",
                          why));
  const Ran pruned = calvor({QStringLiteral("--store-prune"), QStringLiteral("7"), QStringLiteral("--connection"), adminConn()});
  EXPECT_EQ(pruned.status, 0) << pruned.err.toStdString();
  EXPECT_TRUE(pruned.out.contains(QStringLiteral("DELETE FROM calvor.heartbeats"))) << pruned.out.toStdString();
  // 720 less the 168 that are young enough leaves 552 of R-1, and 9 of R-3's ten go too, so 561 in
  // all.
  EXPECT_TRUE(pruned.out.contains(QStringLiteral("%1 heartbeats removed").arg(720 - 7 * 24 + 9))) << pruned.out.toStdString();
  EXPECT_EQ(db_->count("SELECT count(*) FROM calvor.heartbeats WHERE recorder = 'R-1'"), 7 * 24);
  EXPECT_EQ(db_->count("SELECT count(*) FROM calvor.heartbeats WHERE recorder = 'R-3'"), 1);
  const Ran status = calvor({QStringLiteral("--store-status"), QStringLiteral("--connection"), adminConn()});
  EXPECT_EQ(status.status, 0);
  // The status still lists R-3 after the pruning. That is why its latest row is kept: without it
  // the station would have no last contact to show.
  EXPECT_TRUE(status.out.contains(QStringLiteral("R-3: last contact "))) << status.out.toStdString();
  // The latest heartbeat is found through its index, not by reading the history.
  ASSERT_TRUE(admin->exec("ANALYZE calvor.heartbeats", why));
  // The highest id is taken as the latest heartbeat, so this is the query the index has to serve.
  // ANALYZE came first because the planner chooses by the table's statistics, and those still
  // described it before the rows were removed.
  const auto plan = admin->exec("EXPLAIN SELECT * FROM calvor.heartbeats h WHERE h.recorder = 'R-1' ORDER BY h.id DESC LIMIT 1", why);
  ASSERT_TRUE(plan);
  QByteArray text;
  // EXPLAIN gives one row for each line of the plan, and the scan stands below the LIMIT, so the
  // whole text is gathered before it is searched.
  for (const auto& row : plan->rows) text += row[0].value_or(QByteArray()) + '\n';
  EXPECT_TRUE(text.contains("Index Scan")) << text.toStdString();
  // Zero, a word and a negative number are usage errors, status 64. Keeping 0 days is not taken as
  // a wish to remove everything.
  for (const char* days : {"0", "x", "-3"}) {
    const Ran bad = calvor({QStringLiteral("--store-prune"), QString::fromLatin1(days), QStringLiteral("--connection"), adminConn()});
    EXPECT_EQ(bad.status, 64) << days;
  }
}

TEST_F(Access, InitAndAddStationPrintTheirSqlAndCanBeRunAgain) {
  const QString conn = adminConn();
  const QString role = db_->name() + QStringLiteral("_cli");
  // Named to the TestDatabase before the command below creates the role, so it is known even if an
  // expectation on the way fails.
  db_->adopt(role);
  // The second pass finds everything in place already and must succeed just the same, with nothing
  // on the error output.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const Ran init = calvor({QStringLiteral("--store-init"), QStringLiteral("--connection"), conn});
    EXPECT_EQ(init.status, 0) << init.err.toStdString();
    EXPECT_TRUE(init.out.contains(QStringLiteral("CREATE TABLE IF NOT EXISTS calvor.lines")));
    // The printed SQL opens with BEGIN and ends with COMMIT, so an administrator who runs it by
    // hand gets all of it or none.
    EXPECT_TRUE(init.out.startsWith(QStringLiteral("BEGIN;\n"))) << "one transaction";
    EXPECT_TRUE(init.out.endsWith(QStringLiteral("COMMIT;\n")));
    EXPECT_TRUE(init.out.contains(QStringLiteral("REVOKE TEMPORARY ON DATABASE \"%1\" FROM PUBLIC").arg(db_->name())));
    EXPECT_EQ(init.err, QString());
    const Ran add = calvor({QStringLiteral("--store-add-station"), QStringLiteral("VAT-3"), role,
                            QStringLiteral("--connection=") + conn, QStringLiteral("--connection-limit"), QStringLiteral("5")});
    EXPECT_EQ(add.status, 0) << add.err.toStdString();
    // The first pass has to create the role. The second finds it as this recorder's own station
    // and only sets its connection limit.
    EXPECT_TRUE(add.out.contains(pass == 0 ? QStringLiteral("CREATE ROLE \"%1\"").arg(role)
                                           : QStringLiteral("ALTER ROLE \"%1\" CONNECTION LIMIT 5").arg(role)))
        << add.out.toStdString();
    EXPECT_EQ(add.err, QString());
  }
  // Two passes leave one row, so the second did not bind the recorder again.
  EXPECT_EQ(db_->count("SELECT count(*) FROM calvor.stations WHERE recorder = 'VAT-3'"), 1);
  // pg_authid shows whether a password is set, which pg_roles hides, and is open to superusers
  // only. The role can log in, is no superuser, has no password from the command, and has the
  // limit of 5 that was asked for.
  EXPECT_EQ(db_->count("SELECT count(*) FROM pg_authid WHERE rolname = '" + role.toUtf8() +
                       "' AND rolcanlogin AND NOT rolsuper AND rolpassword IS NULL AND rolconnlimit = 5"),
            1);
  // TEMP is taken from every role, large objects cannot be written, nor tables made in public.
  EXPECT_EQ(db_->count("SELECT count(*) FROM pg_database d, aclexplode(d.datacl) a WHERE d.datname = current_database() "
                       "AND a.grantee = 0 AND a.privilege_type = 'TEMPORARY'"),
            0);
  // PUBLIC stands for every role, so a right left to it would let any station use these functions.
  // Both ways to make a large object and ways to write into one are looked for by name.
  EXPECT_EQ(db_->count("SELECT count(*) FROM pg_proc WHERE proname IN ('lo_creat', 'lo_create', 'lo_from_bytea', "
                       "'lo_import', 'lo_put', 'lowrite') AND has_function_privilege('public', oid, 'EXECUTE')"),
            0);

  // A database that holds other schemas keeps TEMP for everyone, and says so.
  auto admin = db_->admin();
  store::Failure why;
  ASSERT_TRUE(admin->exec("CREATE SCHEMA erp", why));
  // The two passes above took TEMP away already, so it is given back first. Otherwise nothing
  // would show that --store-init leaves it alone.
  ASSERT_TRUE(admin->exec("GRANT TEMPORARY ON DATABASE " + db_->name().toUtf8() + " TO PUBLIC", why));
  const Ran shared = calvor({QStringLiteral("--store-init"), QStringLiteral("--connection"), conn});
  EXPECT_EQ(shared.status, 0) << shared.err.toStdString();
  // The output lists what was run, so the statement must not be there. It goes to the error output
  // as not run, with the schema that is the reason, and the status is still 0.
  EXPECT_FALSE(shared.out.contains(QStringLiteral("TEMPORARY ON DATABASE \"%1\" FROM PUBLIC").arg(db_->name())));
  EXPECT_TRUE(shared.err.contains(QStringLiteral("not run: REVOKE TEMPORARY ON DATABASE \"%1\" FROM PUBLIC").arg(db_->name())))
      << shared.err.toStdString();
  EXPECT_TRUE(shared.err.contains(QStringLiteral("the schemas erp"))) << shared.err.toStdString();
}

// A role is made new, or refused: each case exits 1 with its reason, and
// the roles, their memberships and the recorder map stay as they were.
TEST_F(Access, AddStationMakesANewRoleOrRefusesAndChangesNothing) {
  // VAT-1 and VAT-2 are bound to their roles from the start, so the cases below can collide with a
  // real station, with the viewer, a superuser and a plain login role.
  const QString vat1 = station(QStringLiteral("VAT-1"));
  station(QStringLiteral("VAT-2"));
  const QString office = viewer();
  const QString super = db_->name() + QStringLiteral("_root");
  auto admin = db_->admin();
  store::Failure why;
  ASSERT_TRUE(admin->exec("CREATE ROLE " + super.toUtf8() + " SUPERUSER LOGIN", why));
  db_->adopt(super);
  // A role that can log in but belongs to no station. It may be in use for something else, so the
  // command must not take it over.
  const QString plain = db_->name() + QStringLiteral("_plain");
  ASSERT_TRUE(admin->exec("CREATE ROLE " + plain.toUtf8() + " LOGIN", why));
  db_->adopt(plain);
  // Only a name so far; no such role exists. As it begins with the database's name, the query over
  // roles below would show it if a refused command had created it after all.
  const QString fresh = db_->name() + QStringLiteral("_vat1b");
  db_->adopt(fresh);
  const QByteArray like = db_->name().toUtf8() + "%";
  // Takes in each role's attributes and connection limit, not just its name, so a command that
  // altered a role before refusing it would be noticed. The LIKE keeps roles of other tests on the
  // same server out.
  const QByteArray roles = "SELECT string_agg(rolname || ':' || rolsuper || rolinherit || rolcreaterole || rolcreatedb || "
                           "rolcanlogin || rolreplication || rolbypassrls || rolconnlimit, ',' ORDER BY rolname) FROM "
                           "pg_roles WHERE rolname LIKE '" + like + "'";
  // Who is a member of which group, because rights also come through membership and that does not
  // show in the attributes.
  const QByteArray members = "SELECT string_agg(g.rolname || '>' || m.rolname, ',' ORDER BY g.rolname, m.rolname) FROM "
                             "pg_auth_members a JOIN pg_roles g ON g.oid = a.roleid JOIN pg_roles m ON m.oid = a.member "
                             "WHERE m.rolname LIKE '" + like + "'";
  const QByteArray map = "SELECT string_agg(role || '=' || recorder, ',' ORDER BY role) FROM calvor.stations";
  // The three readings are compared as one value after each case. The cases run on the same
  // database, so each also starts from the state the one before was meant to leave.
  const auto before = std::tuple{db_->value(roles), db_->value(members), db_->value(map)};

  const struct {
    const char* name;
    QString recorder, role, says;
  } cases[] = {
      {"a superuser", QStringLiteral("VAT-9"), super, QStringLiteral("is a superuser")},
      {"the viewer", QStringLiteral("VAT-2"), office, QStringLiteral("as a viewer")},
      {"another station", QStringLiteral("VAT-2"), vat1, QStringLiteral("already the station role of recorder VAT-1")},
      {"a role of its own", QStringLiteral("VAT-9"), plain, QStringLiteral("exists already and is no station's")},
      {"a second role for a recorder", QStringLiteral("VAT-1"), fresh, QStringLiteral("bound to the role %1 already").arg(vat1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = calvor({QStringLiteral("--store-add-station"), c.recorder, c.role, QStringLiteral("--connection"), adminConn()});
    // Status 1 is a refusal for what the database holds; a mistake in the command line gives 64.
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Nothing was changed"))) << r.err.toStdString();
    // The extra parentheses are needed: the commas inside the braces would otherwise split the
    // macro's arguments.
    EXPECT_EQ((std::tuple{db_->value(roles), db_->value(members), db_->value(map)}), before);
  }

  // With --replace the recorder goes to the new role, and the old one is named.
  const Ran replaced = calvor({QStringLiteral("--store-add-station"), QStringLiteral("VAT-1"), fresh, QStringLiteral("--replace"),
                               QStringLiteral("--connection"), adminConn()});
  // The same recorder and role as in the last case, which was refused. Only --replace differs, so
  // the change of role is always asked for in so many words.
  EXPECT_EQ(replaced.status, 0) << replaced.err.toStdString();
  EXPECT_TRUE(replaced.err.contains(QStringLiteral("was bound to the role %1, which writes nothing more").arg(vat1)))
      << replaced.err.toStdString();
  // One role for the recorder, and it is the new one. A second row would make this query ambiguous
  // and leave the old role bound.
  EXPECT_EQ(db_->value("SELECT role FROM calvor.stations WHERE recorder = 'VAT-1'"), fresh.toUtf8());
  // The old role has also lost its memberships, through which a station role gets its rights.
  EXPECT_EQ(db_->count("SELECT count(*) FROM pg_auth_members a JOIN pg_roles m ON m.oid = a.member WHERE m.rolname = '" +
                       vat1.toUtf8() + "'"),
            0);
  // The old role uploads nothing more.
  auto old = as(vat1);
  // The old role can still connect; it is not dropped. The insert for its former recorder must
  // fail all the same.
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->exec("INSERT INTO calvor.heartbeats (recorder) VALUES ('VAT-1')", why));
}

struct UsageCase {
  QStringList args;
  // A part of the expected message, enough to tell that the right rule refused the command and not
  // some other one.
  const char* says;
};

TEST(StoreCommandLine, UsageErrorsExitWith64AndSayWhy) {
  // None of the cases names a database, so all of them must be refused from the command line
  // alone. Line breaks, the right-to-left override U+202E and the zero-width space U+200B are
  // refused in recorder names, because two names could then look alike or one like two. The
  // message gives the code in their place.
  const UsageCase cases[] = {
      {{QStringLiteral("--store-add-station"), QStringLiteral("R-1")}, "--store-add-station takes RECORDER ROLE"},
      {{QStringLiteral("--store-add-station"), QStringLiteral("R-1"), QStringLiteral("pg_monitor")}, "are taken"},
      {{QStringLiteral("--store-add-station"), QStringLiteral("R-1"), QStringLiteral("a b")}, "cannot be a station's role"},
      {{QStringLiteral("--store-add-station"), QStringLiteral("VAT-1\nVAT-2"), QStringLiteral("vat1")}, "U+000a"},
      {{QStringLiteral("--store-add-station"), QStringLiteral("VAT-\u202E1"), QStringLiteral("vat1")}, "U+202e"},
      {{QStringLiteral("--store-add-station"), QStringLiteral("VAT\u200B-1"), QStringLiteral("vat1")}, "U+200b"},
      {{QStringLiteral("--store-add-station"), QString(100000, u'V'), QStringLiteral("vat1")}, "at most 64"},
      {{QStringLiteral("--store-add-station"), QStringLiteral(" VAT-1"), QStringLiteral("vat1")}, "blank"},
      {{QStringLiteral("--store-add-station"), QStringLiteral("VAT-1"), QStringLiteral("vat1"),
        QStringLiteral("--connection-limit"), QStringLiteral("0")},
       "from 1 to 1000"},
      {{QStringLiteral("--store-export"), QStringLiteral("R-1"), QStringLiteral("x/y.dat"), QStringLiteral(".")},
       "without a folder"},
      {{QStringLiteral("--store-export"), QStringLiteral("R-1"), QStringLiteral("y.dat"), QStringLiteral("."),
        QStringLiteral("--ident"), QStringLiteral("xyz")},
       "hexadecimal"},
      {{QStringLiteral("--store-init"), QStringLiteral("--replace")}, "--replace does not go with --store-init"},
      {{QStringLiteral("--store-init"), QStringLiteral("extra")}, "--store-init takes no operands"},
      {{QStringLiteral("--store-status"), QStringLiteral("--report")}, "does not go with"},
      {{QStringLiteral("--store-prune")}, "--store-prune takes KEEP_DAYS"},
      {{QStringLiteral("--store-what")}, "unknown option"},
  };
  for (const UsageCase& c : cases) {
    // One argument is 100000 characters long, so the trace shows only the first 80.
    SCOPED_TRACE(c.args.join(QLatin1Char(' ')).left(80).toStdString());
    const Ran r = calvor(c.args);
    EXPECT_EQ(r.status, 64);
    EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.says))) << r.err.toStdString();
    // The reason goes to the error output only, so a script that reads the normal output never
    // takes it for a result.
    EXPECT_EQ(r.out, QString());
    EXPECT_FALSE(r.err.contains(QChar(0x202E)) || r.err.contains(QChar(0x200B))) << "shown as it was given";
  }
  // A password in the connection string is refused before anything connects.
  const Ran pw = calvor({QStringLiteral("--store-status"), QStringLiteral("--connection"),
                         QStringLiteral("host=127.0.0.1 port=1 password=secret")});
  // Status 2 and not 64, though the fault is in the arguments. The message points to ~/.pgpass and
  // must not repeat the password, which could otherwise end up in a log or on a screen.
  EXPECT_EQ(pw.status, 2);
  EXPECT_TRUE(pw.err.contains(QStringLiteral("~/.pgpass"))) << pw.err.toStdString();
  EXPECT_FALSE(pw.err.contains(QStringLiteral("secret")));
}

TEST_F(Access, ExportWritesBothFilesByteForByteAndTheyVerifyAsTheStationsDo) {
  upload(QStringLiteral("R-1"), QStringLiteral("261225a.dat"));
  // upload names the folder after the recorder, so this is the station's own copy, against which
  // the export is held.
  const QString local = dir_.filePath(QStringLiteral("R-1/261225a.dat"));
  // This installation trusts the station's key, as an office PC would.
  const QString keys = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/calvor");
  QDir().mkpath(keys);
  // Written before --verify runs, as the child process reads it from there. It has to be the key
  // the station's runs are sealed with; with another one Verify would answer untrusted, status 4.
  writeFile(keys + QStringLiteral("/trusted-keys"), records::publicKeyLine(testKey(1).publicKey()) + "\n");

  const QString out = dir_.filePath(QStringLiteral("export"));
  QDir().mkpath(out);
  const QString conn = adminConn();
  const Ran r = calvor({QStringLiteral("--store-export"), QStringLiteral("R-1"), QStringLiteral("261225a.dat"), out,
                        QStringLiteral("--connection"), conn});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  // The empty suffix is the data file and ".log" its log. Both have to match byte for byte, line
  // ends included, since the checks and seals cover the exact bytes.
  for (const char* suffix : {"", ".log"})
    EXPECT_EQ(readAll(local + QLatin1String(suffix)), readAll(out + QStringLiteral("/261225a.dat") + QLatin1String(suffix)))
        << suffix;
  const Ran mine = calvor({QStringLiteral("--verify"), local});
  const Ran theirs = calvor({QStringLiteral("--verify"), out + QStringLiteral("/261225a.dat")});
  EXPECT_EQ(theirs.status, 0) << theirs.out.toStdString() << theirs.err.toStdString();
  // Comparing the two outputs covers the counts, the key and the file ID at once. The line after
  // it makes sure that they do not agree on some failure.
  EXPECT_EQ(theirs.out, mine.out);
  EXPECT_TRUE(theirs.out.startsWith(QStringLiteral("Unchanged"))) << theirs.out.toStdString();

  // Not over what is there, and not what the database lacks.
  const Ran again = calvor({QStringLiteral("--store-export"), QStringLiteral("R-1"), QStringLiteral("261225a.dat"), out,
                            QStringLiteral("--connection"), conn});
  // Status 2 is for the file that is in the way; status 1, below, for one the database does not
  // hold. A script can tell the two apart.
  EXPECT_EQ(again.status, 2);
  EXPECT_TRUE(again.err.contains(QStringLiteral("already exists"))) << again.err.toStdString();
  const Ran none = calvor({QStringLiteral("--store-export"), QStringLiteral("R-1"), QStringLiteral("261299z.dat"), out,
                           QStringLiteral("--connection"), conn});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.err.contains(QStringLiteral("holds no file 261299z.dat of recorder R-1"))) << none.err.toStdString();

  const Ran status = calvor({QStringLiteral("--store-status"), QStringLiteral("--connection"), conn});
  EXPECT_EQ(status.status, 0) << status.err.toStdString();
  EXPECT_TRUE(status.out.startsWith(QStringLiteral("R-1: last contact "))) << status.out.toStdString();
  // The time shown is the server's, so it carries no note that it rests on the station's clock.
  EXPECT_FALSE(status.out.contains(QStringLiteral("station's clock"))) << status.out.toStdString();
}

// Two files of one name: the export never picks one by a date the station
// wrote. It lists both with their identities and the server's times, and
// --ident writes the one named, byte for byte.
TEST_F(Access, OfTwoFilesOfOneNameTheExportWritesTheOneNamedByItsIdentity) {
  const struct {
    const char* name;
    // A plain function pointer, which the lambdas below can become because they capture nothing.
    // It adds the second file of the name to the database that already holds the first.
    void (*second)(Access&);
  } cases[] = {
      // A station wrote a file of the name with a start in 2099 and lines of its own.
      {"a forged date",
       [](Access& t) {
         // Goes in over the station's own connection, which is allowed: a station may write files
         // for its recorder and state any start time. That is why the start time cannot decide
         // which file is exported.
         auto c = t.as(t.station(QStringLiteral("R-1")));
         store::Failure why;
         ASSERT_TRUE(c->exec("INSERT INTO calvor.files (recorder, name, ident, station_started) VALUES ('R-1', "
                             "'261225a.dat', repeat('f', 64), '2099-01-01')",
                             why))
             << why.message.toStdString();
         // Adds one data line and one log line through unnest, so the second file has content of
         // both kinds and is not passed over as empty.
         ASSERT_TRUE(c->exec("INSERT INTO calvor.lines (file_id, kind, line, bytes, recorder) SELECT id, k, 1, "
                             "'forged\n', 'R-1' FROM calvor.files, unnest(ARRAY['d', 'l']::\"char\"[]) k WHERE ident = "
                             "repeat('f', 64)",
                             why))
             << why.message.toStdString();
       }},
      // The log moved aside, and a new run of the name with the clock two days behind.
      {"a clock behind",
       [](Access& t) {
         // The folder R-1-later has its own files and uploader state, so the first run's copy
         // stays untouched for the comparison at the end.
         t.upload(QStringLiteral("R-1"), QStringLiteral("261225a.dat"), "2026-12-23T08:00:00.000+01:00",
                  QStringLiteral("R-1-later"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The database from SetUp, or from the case before, is dropped so that each case has just its
    // own two files.
    db_.reset();
    // The remembered role names belong to the database that is gone. Without this, station() would
    // return one of them and never bind R-1 in the new database.
    roles_.clear();
    REQUIRE_PG(cluster);
    db_.emplace(*cluster);
    ASSERT_TRUE(db_->ready());
    // A folder for each case, such as R-1-a-forged-date, because both cases write a file of the
    // same name and the directory is shared between them.
    const QString folder = QStringLiteral("R-1-") + QString::fromLatin1(c.name).replace(u' ', u'-');
    upload(QStringLiteral("R-1"), QStringLiteral("261225a.dat"), "2026-12-25T08:00:00.000+01:00", folder);
    // Read before the second file is added, so the only file there is the genuine one.
    const QByteArray real = db_->value("SELECT ident FROM calvor.files ORDER BY id LIMIT 1").value_or(QByteArray());
    c.second(*this);
    // An ASSERT that fails inside the lambda ends only the lambda. This stops the test as well,
    // before it goes on without a second file.
    if (HasFatalFailure()) return;
    const QByteArray other =
        db_->value("SELECT ident FROM calvor.files WHERE ident <> '" + real + "'").value_or(QByteArray());
    ASSERT_FALSE(other.isEmpty());

    const QString out = dir_.filePath(QStringLiteral("export-") + folder);
    QDir().mkpath(out);
    const QStringList exportArgs{QStringLiteral("--store-export"), QStringLiteral("R-1"), QStringLiteral("261225a.dat"), out,
                                 QStringLiteral("--connection"), adminConn()};
    const Ran listed = calvor(exportArgs);
    // More than one file fits, so the command needs another argument and exits as for a usage
    // error.
    EXPECT_EQ(listed.status, 64) << listed.err.toStdString();
    EXPECT_TRUE(listed.err.contains(QStringLiteral("holds 2 files named 261225a.dat"))) << listed.err.toStdString();
    // Each identity is printed in the form of the option that would choose it, ready to be copied
    // into the next command.
    for (const QByteArray& ident : {real, other})
      EXPECT_TRUE(listed.err.contains(QStringLiteral("--ident ") + QString::fromLatin1(ident))) << listed.err.toStdString();
    EXPECT_TRUE(listed.err.contains(QStringLiteral("its log begins: 2026-12-25T08:00:00.000+01:00")))
        << listed.err.toStdString();
    // Nothing may be written while the choice is open. The export below uses the same folder and
    // would otherwise stop at a file that already exists.
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/261225a.dat")));

    // The first 12 characters are enough, since only one of the two identities begins with them.
    const Ran chosen = calvor(exportArgs + QStringList{QStringLiteral("--ident"), QString::fromLatin1(real.left(12))});
    ASSERT_EQ(chosen.status, 0) << chosen.err.toStdString();
    // Compared with the station's own files, so this proves that the lines came from the right one
    // of the two and were not mixed.
    EXPECT_EQ(readAll(out + QStringLiteral("/261225a.dat")), readAll(dir_.filePath(folder + QStringLiteral("/261225a.dat"))));
    EXPECT_EQ(readAll(out + QStringLiteral("/261225a.dat.log")),
              readAll(dir_.filePath(folder + QStringLiteral("/261225a.dat.log"))));
    const Ran unknown = calvor(exportArgs + QStringList{QStringLiteral("--ident"), QStringLiteral("0123456789")});
    // An identity that fits neither file is status 1, like a file the database lacks. The folder
    // already holds an export by now, yet the answer is not 2, so the file is looked up before the
    // folder is considered.
    EXPECT_EQ(unknown.status, 1) << unknown.err.toStdString();
  }
}

}  // namespace
