// --store-init on a database of the earlier schema: one transaction brings
// it up to this one and can be run again; what stations wrote before keeps
// its own audit columns, shown as the station's clock, and from then on a
// station can stamp, override or block nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "store/fetch.h"
#include "support/calvorprocess.h"
#include "support/pgtest.h"
#include "support/stationrun.h"

namespace {

// The schema as the earlier Calvor made it: INSERT on whole tables, the
// audit columns the station's to set, the heartbeats without an order of
// their own.
const char* const kEarlierSchema[] = {
    "CREATE SCHEMA IF NOT EXISTS calvor",
    "DO $calvor$ BEGIN CREATE ROLE calvor_station NOLOGIN; EXCEPTION WHEN duplicate_object OR unique_violation THEN "
    "NULL; END $calvor$",
    "DO $calvor$ BEGIN CREATE ROLE calvor_viewer NOLOGIN; EXCEPTION WHEN duplicate_object OR unique_violation THEN "
    "NULL; END $calvor$",
    "CREATE TABLE calvor.stations (role name PRIMARY KEY, recorder text NOT NULL)",
    "CREATE TABLE calvor.files (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, recorder text NOT NULL, name text "
    "NOT NULL, ident text NOT NULL, started timestamptz, uploaded_by name NOT NULL DEFAULT session_user, uploaded_at "
    "timestamptz NOT NULL DEFAULT now(), UNIQUE (recorder, name, ident))",
    "CREATE TABLE calvor.lines (file_id bigint NOT NULL REFERENCES calvor.files (id), kind \"char\" NOT NULL CHECK "
    "(kind IN ('d', 'l')), line integer NOT NULL CHECK (line > 0), bytes bytea NOT NULL, recorder text NOT NULL, "
    "key_id text, at timestamptz, utc_offset smallint, temperature double precision, t_min real, t_max real, "
    "committed_at timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (file_id, kind, line))",
    "CREATE INDEX lines_recorder_at ON calvor.lines (recorder, at)",
    "CREATE TABLE calvor.heartbeats (recorder text NOT NULL, role name NOT NULL DEFAULT session_user, at timestamptz "
    "NOT NULL DEFAULT now(), host text, program text, running boolean, waiting bigint, waiting_since timestamptz, "
    "state text, last_reading timestamptz)",
    "CREATE INDEX heartbeats_recorder_at ON calvor.heartbeats (recorder, at DESC)",
    "CREATE OR REPLACE FUNCTION calvor.station_recorder() RETURNS text LANGUAGE sql STABLE SECURITY DEFINER SET "
    "search_path = pg_catalog AS $calvor$ SELECT recorder FROM calvor.stations WHERE role = session_user $calvor$",
    "ALTER TABLE calvor.files ENABLE ROW LEVEL SECURITY",
    "ALTER TABLE calvor.lines ENABLE ROW LEVEL SECURITY",
    "ALTER TABLE calvor.heartbeats ENABLE ROW LEVEL SECURITY",
    "CREATE POLICY station_insert ON calvor.files FOR INSERT TO calvor_station WITH CHECK (recorder = "
    "calvor.station_recorder())",
    "CREATE POLICY station_read ON calvor.files FOR SELECT TO calvor_station USING (recorder = calvor.station_recorder())",
    "CREATE POLICY viewer_read ON calvor.files FOR SELECT TO calvor_viewer USING (true)",
    "CREATE POLICY station_insert ON calvor.lines FOR INSERT TO calvor_station WITH CHECK (recorder = "
    "calvor.station_recorder() AND EXISTS (SELECT 1 FROM calvor.files f WHERE f.id = file_id AND f.recorder = "
    "lines.recorder))",
    "CREATE POLICY station_read ON calvor.lines FOR SELECT TO calvor_station USING (recorder = calvor.station_recorder())",
    "CREATE POLICY viewer_read ON calvor.lines FOR SELECT TO calvor_viewer USING (true)",
    "CREATE POLICY station_insert ON calvor.heartbeats FOR INSERT TO calvor_station WITH CHECK (recorder = "
    "calvor.station_recorder())",
    "CREATE POLICY station_read ON calvor.heartbeats FOR SELECT TO calvor_station USING (recorder = "
    "calvor.station_recorder())",
    "CREATE POLICY viewer_read ON calvor.heartbeats FOR SELECT TO calvor_viewer USING (true)",
    "REVOKE ALL ON calvor.stations, calvor.files, calvor.lines, calvor.heartbeats FROM PUBLIC",
    "GRANT USAGE ON SCHEMA calvor TO calvor_station, calvor_viewer",
    "GRANT SELECT, INSERT ON calvor.files, calvor.lines, calvor.heartbeats TO calvor_station",
    "GRANT SELECT ON calvor.stations, calvor.files, calvor.lines, calvor.heartbeats TO calvor_viewer",
};

// One database goes through three stages: filled under the earlier schema by VAT-1's own login,
// upgraded twice by --store-init, then used by the new uploaders and a fresh station login. The
// order matters, because the rows have to be there before the upgrade for server_stamped to tell
// them from later ones.
TEST(Upgrade, AnEarlierSchemaIsBroughtUpInOneTransactionAndWhatStationsStampedIsShownAsTheirs) {
  REQUIRE_PG(cluster);
  // The calvor tables must not exist yet: the statements below create them without IF NOT EXISTS
  // and would fail on a database already set up.
  TestDatabase db(*cluster, false);
  ASSERT_TRUE(db.ready()) << db.error().toStdString();
  store::Failure why;
  {
    auto admin = db.admin();
    ASSERT_TRUE(admin);
    // Run in array order, since later statements lean on earlier ones: lines references files, and
    // the policies call station_recorder(), which reads stations. Roles belong to the whole
    // cluster, not to one database, so the DO blocks pass over a role that is already there.
    for (const char* sql : kEarlierSchema) ASSERT_TRUE(admin->exec(sql, why)) << sql << ": " << why.message.toStdString();
  }
  // The inserts below pass the row policies only if each role is bound to its recorder in
  // calvor.stations, a table that exists from the loop above on.
  const QString vat1 = db.addStation(QStringLiteral("VAT-1")), vat2 = db.addStation(QStringLiteral("VAT-2"));
  ASSERT_FALSE(vat1.isEmpty() || vat2.isEmpty()) << db.error().toStdString();
  QTemporaryDir dir;
  // The whole finished file lies on disk, but just its first log line is put into the database by
  // hand. The rest is left for the new uploader to send after the upgrade.
  StationRun run(dir.path(), QStringLiteral("261225a.dat"), QStringLiteral("VAT-1"),
                 "2026-12-25T08:00:00.000+01:00");
  run.begin();
  run.records(6);
  run.stop();
  {
    // What the earlier schema let VAT-1 do: its file and first lines as an
    // earlier uploader sent them, ids of its own choosing ahead of everyone,
    // and a heartbeat dated 2099.
    store::Failure w;
    // Logged in as the station, so that the grants and policies of calvor_station decide what goes
    // through and session_user fills in the role.
    auto station = store::Connection::open(db.stationConninfo(vat1), 30000, w);
    ASSERT_TRUE(station) << w.message.toStdString();
    // The ident ties this row to the file on disk. As (recorder, name, ident) is unique, the
    // uploader has to go on with this row later and cannot add a second one for the same file.
    ASSERT_TRUE(station->exec("INSERT INTO calvor.files (recorder, name, ident, started) VALUES ('VAT-1', '261225a.dat', "
                              "$1, '2026-12-25T08:00:00+01')",
                              {run.ident()}, w))
        << w.message.toStdString();
    // The first log line with its line end: for "abc\ndef\n" indexOf gives 3 and left(4) keeps
    // "abc\n". Rows hold their line ends, so that joining them gives the file back byte for byte.
    const QByteArray first = run.log().left(run.log().indexOf('\n') + 1);
    // Hex carries the bytes unchanged through a text parameter, and the file's id is looked up by
    // its ident instead of being assumed.
    ASSERT_TRUE(station->exec("INSERT INTO calvor.lines (file_id, kind, line, bytes, recorder) SELECT id, 'l', 1, "
                              "decode($1, 'hex'), 'VAT-1' FROM calvor.files WHERE ident = $2",
                              {first.toHex(), run.ident()}, w))
        << w.message.toStdString();
    // Explicit ids do not move the identity's sequence. The file above took id 1, these take 2 to
    // 5000, and the sequence still stands at 1: without a correction by the upgrade, the next
    // generated id would be 2, which is taken.
    ASSERT_TRUE(station->exec("INSERT INTO calvor.files (id, recorder, name, ident) OVERRIDING SYSTEM VALUE SELECT g, "
                              "'VAT-1', 'x' || g, 'x' FROM generate_series(2, 5000) g",
                              w))
        << w.message.toStdString();
    // The earlier grant covers whole tables, so the station may set the time itself. Ranked by
    // time alone, this heartbeat would stay the latest one for decades.
    ASSERT_TRUE(station->exec("INSERT INTO calvor.heartbeats (recorder, at, running, waiting_since) VALUES ('VAT-1', "
                              "'2099-01-01 00:00:00+00', true, '2099-01-01 00:00:00+00')",
                              w))
        << w.message.toStdString();
  }
  // 5000 rows here, the one real file and 4999 forced in. The upgrade may neither drop nor add
  // one.
  const qint64 files = db.count("SELECT count(*) FROM calvor.files");

  const QStringList init{QStringLiteral("--store-init"), QStringLiteral("--connection"), QString::fromUtf8(db.adminConninfo())};
  // The second pass meets a schema already upgraded. It must also exit with 0 and leave the same
  // counts, so a repeated run may not mark old rows as stamped by the server.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const Ran r = calvor(init);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(db.count("SELECT count(*) FROM calvor.files"), files);
    EXPECT_EQ(db.count("SELECT count(*) FROM calvor.files WHERE NOT server_stamped"), files);
    EXPECT_EQ(db.count("SELECT count(*) FROM calvor.heartbeats WHERE NOT server_stamped"), 1);
    EXPECT_EQ(db.count("SELECT count(*) FROM calvor.lines WHERE NOT server_stamped"), 1);
  }

  // The heartbeat from 2099 is the station's word, and says so.
  const QStringList status{QStringLiteral("--store-status"), QStringLiteral("--connection"),
                           QString::fromUtf8(db.adminConninfo())};
  // Taken before the uploaders start, while the heartbeat from 2099 is still VAT-1's only one.
  const Ran before = calvor(status);
  EXPECT_TRUE(before.out.contains(QStringLiteral("VAT-1: last contact 2099-01-01"))) << before.out.toStdString();
  EXPECT_TRUE(before.out.contains(QStringLiteral("(station's clock)"))) << before.out.toStdString();

  // The stations of the new program go on: VAT-1 completes its file, VAT-2's
  // first file takes an id past those VAT-1 chose, and the latest heartbeat
  // is the server's.
  QDir().mkpath(dir.filePath(QStringLiteral("vat2")));
  {
    StationRun again(dir.filePath(QStringLiteral("vat2")), QStringLiteral("261225b.dat"), QStringLiteral("VAT-2"),
                     "2026-12-25T08:00:00.000+01:00", 2);
    again.begin();
    again.records(3);
    again.stop();
    // The folder is the one run was written to, so up1 finds a half-sent file: its row and first
    // log line are in the database, the rest only on disk.
    store::Uploader up1(quickUploader(db.stationConninfo(vat1), dir.path(), dir.filePath(QStringLiteral("s1")),
                                      QStringLiteral("VAT-1")),
                        uploaderClock());
    store::Uploader up2(quickUploader(db.stationConninfo(vat2), dir.filePath(QStringLiteral("vat2")),
                                      dir.filePath(QStringLiteral("s2")), QStringLiteral("VAT-2")),
                        uploaderClock());
    EXPECT_TRUE(up1.waitUpToDate(30000)) << stateText(up1.state());
    EXPECT_TRUE(up2.waitUpToDate(30000)) << stateText(up2.state());
    // No event means that up1 took the log line already stored as equal to its own, and met
    // neither a conflict nor an outage.
    EXPECT_TRUE(up1.takeEvents().empty());
  }
  // VAT-2 has one file, so the query gives one id. 5000 is the highest that VAT-1 forced in; a
  // greater one shows that the upgrade moved the sequence past the existing rows.
  EXPECT_GT(db.count("SELECT id FROM calvor.files WHERE recorder = 'VAT-2'"), 5000);
  auto admin = db.admin();
  const auto listed = store::listFiles(*admin, QStringLiteral("VAT-1"), why);
  ASSERT_TRUE(listed);
  const store::FileRow* stored = nullptr;
  // VAT-1 has thousands of rows by now, and the forced ones carry the ident 'x', so the real file
  // is found by its ident. The pointer leads into *listed, which has to stay alive while stored is
  // used.
  for (const store::FileRow& f : *listed)
    if (f.ident == run.ident()) stored = &f;
  ASSERT_TRUE(stored);
  // The row itself dates from before the upgrade, so it still counts as the station's word
  // although the new uploader sent most of its lines.
  EXPECT_TRUE(stored->uploadedByStation);
  const auto bytes = store::fetchFile(*admin, stored->id, why);
  ASSERT_TRUE(bytes);
  // Equal bytes show that the line put in by hand and the lines up1 added join without a gap or a
  // repeat.
  EXPECT_EQ(bytes->data, run.data());
  EXPECT_EQ(bytes->log, run.log());
  // A heartbeat stamped by the server now counts as the latest although its time lies before 2099,
  // so the greatest time alone cannot be what decides.
  const Ran after = calvor(status);
  EXPECT_FALSE(after.out.contains(QStringLiteral("2099"))) << after.out.toStdString();
  EXPECT_FALSE(after.out.contains(QStringLiteral("station's clock"))) << after.out.toStdString();

  // And the rights are this schema's.
  store::Failure w;
  // The same login tries again what it was allowed above: a heartbeat with its own time and a file
  // with its own id.
  auto station = store::Connection::open(db.stationConninfo(vat1), 30000, w);
  ASSERT_TRUE(station);
  EXPECT_FALSE(station->exec("INSERT INTO calvor.heartbeats (recorder, at) VALUES ('VAT-1', '2099-01-01')", w));
  // 42501 is PostgreSQL's insufficient_privilege, so the refusal comes from the rights and not
  // from a mistake in the statement.
  EXPECT_EQ(w.sqlState, QByteArray("42501"));
  EXPECT_FALSE(station->exec("INSERT INTO calvor.files (id, recorder, name, ident) OVERRIDING SYSTEM VALUE VALUES "
                             "(9999, 'VAT-1', 'y', 'y')",
                             w));
  // A taken id would give 23505, a unique violation; 42501 shows that the station may not choose
  // an id at all.
  EXPECT_EQ(w.sqlState, QByteArray("42501"));
}

// A recorder bound to two roles by the earlier schema cannot be made one
// for the administrator: --store-init says which, and changes nothing.
TEST(Upgrade, ARecorderWithTwoRolesStopsTheUpgradeWithTheirNames) {
  REQUIRE_PG(cluster);
  TestDatabase db(*cluster, false);
  ASSERT_TRUE(db.ready()) << db.error().toStdString();
  store::Failure why;
  auto admin = db.admin();
  for (const char* sql : kEarlierSchema) ASSERT_TRUE(admin->exec(sql, why)) << why.message.toStdString();
  // The earlier table has its key on role alone, so two rows with the same recorder go in. The
  // role column refers to no login, so vat1 and vat3 need not exist as roles.
  ASSERT_TRUE(admin->exec("INSERT INTO calvor.stations VALUES ('vat1', 'VAT-1'), ('vat3', 'VAT-1')", why));
  const Ran r = calvor({QStringLiteral("--store-init"), QStringLiteral("--connection"), QString::fromUtf8(db.adminConninfo())});
  // A successful run exits with 0, as in the test above; a script can tell the refusal by the 2.
  EXPECT_EQ(r.status, 2);
  // The recorder stands with both its roles in brackets, which is what the administrator needs to
  // decide between them.
  EXPECT_TRUE(r.err.contains(QStringLiteral("VAT-1 (vat1, vat3)"))) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("Nothing was changed"))) << r.err.toStdString();
  // The upgrade adds this column to several tables. Finding it in none of them shows that no part
  // of the transaction stayed behind, whatever the message says.
  EXPECT_EQ(db.count("SELECT count(*) FROM information_schema.columns WHERE table_schema = 'calvor' AND column_name = "
                     "'server_stamped'"),
            0);
}

}  // namespace
