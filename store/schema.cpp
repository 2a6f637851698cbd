/*
 * Builds the SQL text that sets up the plant database and admits a station to it; the statements
 * are returned in order for a caller to execute. Each login role is tied to one recorder in
 * calvor.stations, and the row policies compare that recorder with the one in every row a station
 * writes or reads. Viewers read all recorders. The statements are worded so that the whole list
 * can be run again on a database that already has them.
 */
#include "store/schema.h"

#include <QRegularExpression>

namespace store {

namespace {

// A group role, made once; a second run or a parallel one finds it there.
QByteArray groupRole(const char* name) {
  // CREATE ROLE has no IF NOT EXISTS, so the block swallows the error instead: duplicate_object
  // when the role is there, unique_violation when two sessions create it at the same moment. The
  // name is spliced in unquoted and must be a plain lower-case identifier.
  return QByteArray("DO $calvor$ BEGIN CREATE ROLE ") + name +
         " NOLOGIN; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $calvor$";
}

// One policy, made anew so that a second run leaves the current text.
void policy(std::vector<QByteArray>& out, const char* name, const char* table, const char* rest) {
  // PostgreSQL keeps policy names per table, so files, lines and heartbeats can each have their
  // own station_insert.
  out.push_back(QByteArray("DROP POLICY IF EXISTS ") + name + " ON calvor." + table);
  out.push_back(QByteArray("CREATE POLICY ") + name + " ON calvor." + table + " " + rest);
}

}  // namespace

// The order carries dependencies: roles come before the policies and grants that name them, files
// before the lines that reference it, stations before the function that selects from it, and that
// function before the policies that call it. IF NOT EXISTS leaves an existing table as it is, so a
// column added to the text here does not reach a database already set up.
std::vector<QByteArray> initStatements() {
  std::vector<QByteArray> s;
  s.push_back("CREATE SCHEMA IF NOT EXISTS calvor");
  s.push_back(groupRole("calvor_station"));
  s.push_back(groupRole("calvor_viewer"));
  s.push_back(
      "CREATE TABLE IF NOT EXISTS calvor.stations (\n"
      "  role name PRIMARY KEY,\n"
      "  recorder text NOT NULL)");
  // The UNIQUE key lets the uploader insert a file blindly and then select its id by the same
  // three columns.
  s.push_back(
      "CREATE TABLE IF NOT EXISTS calvor.files (\n"
      "  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,\n"
      "  recorder text NOT NULL,\n"
      "  name text NOT NULL,\n"
      "  ident text NOT NULL,\n"
      "  started timestamptz,\n"
      "  uploaded_by name NOT NULL DEFAULT session_user,\n"
      "  uploaded_at timestamptz NOT NULL DEFAULT now(),\n"
      "  UNIQUE (recorder, name, ident))");
  // The primary key makes sending a line twice harmless, as the second copy meets the first.
  // utc_offset is stored beside the time because timestamptz keeps the instant but not the offset
  // it was written with.
  s.push_back(
      "CREATE TABLE IF NOT EXISTS calvor.lines (\n"
      "  file_id bigint NOT NULL REFERENCES calvor.files (id),\n"
      "  kind \"char\" NOT NULL CHECK (kind IN ('d', 'l')),\n"
      "  line integer NOT NULL CHECK (line > 0),\n"
      "  bytes bytea NOT NULL,\n"
      "  recorder text NOT NULL,\n"
      "  key_id text,\n"
      "  at timestamptz,\n"
      "  utc_offset smallint,\n"
      "  temperature double precision,\n"
      "  t_min real,\n"
      "  t_max real,\n"
      "  committed_at timestamptz NOT NULL DEFAULT now(),\n"
      "  PRIMARY KEY (file_id, kind, line))");
  s.push_back("CREATE INDEX IF NOT EXISTS lines_recorder_at ON calvor.lines (recorder, at)");
  s.push_back(
      "CREATE TABLE IF NOT EXISTS calvor.heartbeats (\n"
      "  recorder text NOT NULL,\n"
      "  role name NOT NULL DEFAULT session_user,\n"
      "  at timestamptz NOT NULL DEFAULT now(),\n"
      "  host text,\n"
      "  program text,\n"
      "  running boolean,\n"
      "  waiting bigint,\n"
      "  waiting_since timestamptz,\n"
      "  state text,\n"
      "  last_reading timestamptz)");
  s.push_back("CREATE INDEX IF NOT EXISTS heartbeats_recorder_at ON calvor.heartbeats (recorder, at DESC)");
  // The login role's recorder. SECURITY DEFINER lets the policies read
  // calvor.stations, which the stations themselves may not; session_user is
  // the role that logged in (current_user is the definer in here).
  s.push_back(
      "CREATE OR REPLACE FUNCTION calvor.station_recorder() RETURNS text\n"
      "  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog\n"
      "  AS $calvor$ SELECT recorder FROM calvor.stations WHERE role = session_user $calvor$");
  // With row level security on, a row that no policy admits is refused or hidden. calvor.stations
  // is not in this list; stations are kept out of it by getting no grant on it.
  for (const char* t : {"files", "lines", "heartbeats"})
    s.push_back(QByteArray("ALTER TABLE calvor.") + t + " ENABLE ROW LEVEL SECURITY");
  // A login role without a row in calvor.stations gets NULL from the function, the comparison is
  // then not true, and it can neither insert nor see anything.
  policy(s, "station_insert", "files", "FOR INSERT TO calvor_station WITH CHECK (recorder = calvor.station_recorder())");
  policy(s, "station_read", "files", "FOR SELECT TO calvor_station USING (recorder = calvor.station_recorder())");
  policy(s, "viewer_read", "files", "FOR SELECT TO calvor_viewer USING (true)");
  // A line goes only into a file of the same recorder.
  policy(s, "station_insert", "lines",
         "FOR INSERT TO calvor_station WITH CHECK (recorder = calvor.station_recorder() AND EXISTS "
         "(SELECT 1 FROM calvor.files f WHERE f.id = file_id AND f.recorder = lines.recorder))");
  policy(s, "station_read", "lines", "FOR SELECT TO calvor_station USING (recorder = calvor.station_recorder())");
  policy(s, "viewer_read", "lines", "FOR SELECT TO calvor_viewer USING (true)");
  policy(s, "station_insert", "heartbeats",
         "FOR INSERT TO calvor_station WITH CHECK (recorder = calvor.station_recorder())");
  policy(s, "station_read", "heartbeats", "FOR SELECT TO calvor_station USING (recorder = calvor.station_recorder())");
  policy(s, "viewer_read", "heartbeats", "FOR SELECT TO calvor_viewer USING (true)");
  s.push_back("REVOKE ALL ON calvor.stations, calvor.files, calvor.lines, calvor.heartbeats FROM PUBLIC");
  s.push_back("GRANT USAGE ON SCHEMA calvor TO calvor_station, calvor_viewer");
  // Policies only filter rows, so the table privilege is needed as well. Without UPDATE or DELETE
  // here, a station can add rows but not alter stored ones.
  s.push_back("GRANT SELECT, INSERT ON calvor.files, calvor.lines, calvor.heartbeats TO calvor_station");
  s.push_back("GRANT SELECT ON calvor.stations, calvor.files, calvor.lines, calvor.heartbeats TO calvor_viewer");
  return s;
}

QString checkRoleName(const QString& role) {
  // One leading character and up to 62 more make the 63 that PostgreSQL keeps of an identifier.
  static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_-]{0,62}$"));
  if (!name.match(role).hasMatch())
    return QStringLiteral(
        "\"%1\" cannot be a station's role: 1 to 63 letters, digits, '_' and '-', beginning with a letter or '_'")
        .arg(role);
  if (role.startsWith(QLatin1String("pg_"), Qt::CaseInsensitive) ||
      role.startsWith(QLatin1String("calvor_"), Qt::CaseInsensitive))
    return QStringLiteral("\"%1\" cannot be a station's role: the names pg_... and calvor_... are taken").arg(role);
  return {};
}

// The arguments are spliced in as they are: the caller must pass the role once quoted as an
// identifier and once as a string literal, and the recorder as a literal.
std::vector<QByteArray> addStationStatements(const QByteArray& quotedRole, const QByteArray& roleLiteral,
                                             const QByteArray& recorderLiteral) {
  // CREATE ROLE does nothing for a role that exists, so ALTER ROLE then brings either kind to the
  // same attributes; an old role with CREATEDB loses it here. Adding a role again with another
  // recorder moves it to that one.
  return {
      "DO $calvor$ BEGIN CREATE ROLE " + quotedRole +
          " LOGIN; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $calvor$",
      "ALTER ROLE " + quotedRole + " LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOBYPASSRLS",
      "GRANT calvor_station TO " + quotedRole,
      "INSERT INTO calvor.stations (role, recorder) VALUES (" + roleLiteral + ", " + recorderLiteral +
          ") ON CONFLICT (role) DO UPDATE SET recorder = EXCLUDED.recorder",
  };
}

}  // namespace store
