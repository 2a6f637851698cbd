/*
 * Builds the ordered list of SQL statements that creates the calvor schema or brings an earlier
 * one up to date, and checks the names bound in it. initStatements() only returns text, and its
 * order matters: group roles come before the policies and grants that name them, a table before
 * the changes to it, station_recorder() before the policies that call it. The checks return an
 * empty string for an accepted name, otherwise the message to show. checkRecorderId() and
 * shownText() share one rule, allowed(), for the characters that may appear as they are.
 */
#include "store/schema.h"

#include <QRegularExpression>

namespace store {

namespace {

// A group role, made once; a second run or a parallel one finds it there.
QByteArray groupRole(const char* name) {
  // CREATE ROLE has no IF NOT EXISTS, so the block catches the error instead; unique_violation is
  // what the loser of two simultaneous runs can get. The name goes in unquoted and must be a plain
  // lower-case identifier.
  return QByteArray("DO $calvor$ BEGIN CREATE ROLE ") + name +
         " NOLOGIN; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $calvor$";
}

// One policy, made anew so that a second run leaves the current text.
void policy(std::vector<QByteArray>& out, const char* name, const char* table, const char* rest) {
  // PostgreSQL has no CREATE OR REPLACE POLICY, hence two statements. Policy names are per table,
  // so the same name can serve files, lines and heartbeats.
  out.push_back(QByteArray("DROP POLICY IF EXISTS ") + name + " ON calvor." + table);
  out.push_back(QByteArray("CREATE POLICY ") + name + " ON calvor." + table + " " + rest);
}

// A statement that an earlier schema needs and this one has already done.
QByteArray once(const QByteArray& statement, const char* done) {
  // Only the condition named by `done` is swallowed; another error still stops the run. The
  // statement comes without its semicolon and must not contain the $calvor$ quote.
  return "DO $calvor$ BEGIN " + statement + "; EXCEPTION WHEN " + done + " THEN NULL; END $calvor$";
}

// The rows an earlier schema let the stations stamp themselves keep what
// they said, marked as not the server's; new rows are the server's.
void stampedByServer(std::vector<QByteArray>& out, const char* table) {
  // The order of the two defaults does the marking: adding the column with false fills the rows
  // already there, and only then does the default become true. On a later run IF NOT EXISTS skips
  // the first step, so rows marked true stay true.
  out.push_back(QByteArray("ALTER TABLE calvor.") + table +
                " ADD COLUMN IF NOT EXISTS server_stamped boolean NOT NULL DEFAULT false");
  out.push_back(QByteArray("ALTER TABLE calvor.") + table + " ALTER COLUMN server_stamped SET DEFAULT true");
}

// The limit as text, so that the lines_size check in the database and the C++ code use the same
// number.
const QByteArray kLineLimit = QByteArray::number(kMaxStoredLine);

}  // namespace

std::vector<QByteArray> initStatements() {
  std::vector<QByteArray> s;
  s.push_back("CREATE SCHEMA IF NOT EXISTS calvor");
  s.push_back(groupRole("calvor_station"));
  s.push_back(groupRole("calvor_viewer"));

  s.push_back(
      "CREATE TABLE IF NOT EXISTS calvor.stations (\n"
      "  role name PRIMARY KEY,\n"
      "  recorder text NOT NULL)");
  // One role a recorder: an earlier schema let a recorder have two.
  s.push_back(
      "DO $calvor$ DECLARE twice text; BEGIN\n"
      "  SELECT string_agg(recorder || ' (' || roles || ')', ', ') INTO twice FROM (SELECT recorder, "
      "string_agg(role, ', ' ORDER BY role) AS roles FROM calvor.stations GROUP BY recorder HAVING count(*) > 1) x;\n"
      "  IF twice IS NOT NULL THEN RAISE EXCEPTION 'recorders bound to more than one role: %', twice USING HINT = "
      "'keep one role for each: DELETE FROM calvor.stations WHERE role = ''...'', then run --store-init again'; END IF;\n"
      "END $calvor$");
  // Comes after the check above, which names the recorders bound twice; the index alone would fail
  // with a less helpful error.
  s.push_back("CREATE UNIQUE INDEX IF NOT EXISTS stations_recorder ON calvor.stations (recorder)");

  // The UNIQUE triple is the conflict target the uploader names when it makes a file's row. A file
  // of the same name with another ident gets a row of its own.
  s.push_back(
      "CREATE TABLE IF NOT EXISTS calvor.files (\n"
      "  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,\n"
      "  recorder text NOT NULL,\n"
      "  name text NOT NULL,\n"
      "  ident text NOT NULL,\n"
      "  station_started timestamptz,\n"
      "  uploaded_by name NOT NULL DEFAULT session_user,\n"
      "  uploaded_at timestamptz NOT NULL DEFAULT now(),\n"
      "  server_stamped boolean NOT NULL DEFAULT true,\n"
      "  UNIQUE (recorder, name, ident))");
  // A table made by the statement above has no column `started`; the undefined_column this raises
  // means there is nothing to rename.
  s.push_back(once("ALTER TABLE calvor.files RENAME COLUMN started TO station_started", "undefined_column"));
  stampedByServer(s, "files");
  // NOT VALID leaves the rows of an earlier schema unchecked while new ones must pass. The limits
  // count bytes, not characters.
  s.push_back(once("ALTER TABLE calvor.files ADD CONSTRAINT files_size CHECK (octet_length(name) <= 255 AND "
                   "octet_length(ident) <= 64) NOT VALID",
                   "duplicate_object"));
  s.push_back("CREATE INDEX IF NOT EXISTS files_recorder_id ON calvor.files (recorder, id)");
  // Ids an earlier schema let a station choose lie behind the ones to come.
  s.push_back(
      "DO $calvor$ DECLARE seq text := pg_get_serial_sequence('calvor.files', 'id'); top bigint; last bigint; BEGIN\n"
      "  SELECT max(id) INTO top FROM calvor.files;\n"
      "  EXECUTE 'SELECT last_value FROM ' || seq INTO last;\n"
      "  IF top > last THEN PERFORM setval(seq, top); END IF;\n"
      "END $calvor$");

  // The primary key makes sending a line again harmless: the uploader inserts with ON CONFLICT DO
  // NOTHING on these three columns. Kind 'l' is a line of the log, 'd' one of the data file.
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
      "  server_stamped boolean NOT NULL DEFAULT true,\n"
      "  PRIMARY KEY (file_id, kind, line))");
  stampedByServer(s, "lines");
  // A NULL key_id passes, since a CHECK refuses a row only when its condition is false.
  s.push_back(once("ALTER TABLE calvor.lines ADD CONSTRAINT lines_size CHECK (octet_length(bytes) <= " + kLineLimit +
                       " AND octet_length(key_id) <= 64) NOT VALID",
                   "duplicate_object"));
  s.push_back("CREATE INDEX IF NOT EXISTS lines_recorder_at ON calvor.lines (recorder, at)");

  s.push_back(
      "CREATE TABLE IF NOT EXISTS calvor.heartbeats (\n"
      "  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,\n"
      "  recorder text NOT NULL,\n"
      "  role name NOT NULL DEFAULT session_user,\n"
      "  at timestamptz NOT NULL DEFAULT now(),\n"
      "  server_stamped boolean NOT NULL DEFAULT true,\n"
      "  host text,\n"
      "  program text,\n"
      "  running boolean,\n"
      "  waiting bigint,\n"
      "  station_waiting_since timestamptz,\n"
      "  state text,\n"
      "  station_last_reading timestamptz)");
  // Numbers the rows of an earlier table that had no id; the index heartbeats_latest below needs
  // the column.
  s.push_back("ALTER TABLE calvor.heartbeats ADD COLUMN IF NOT EXISTS id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
  s.push_back(once("ALTER TABLE calvor.heartbeats RENAME COLUMN waiting_since TO station_waiting_since", "undefined_column"));
  s.push_back(once("ALTER TABLE calvor.heartbeats RENAME COLUMN last_reading TO station_last_reading", "undefined_column"));
  stampedByServer(s, "heartbeats");
  s.push_back(once("ALTER TABLE calvor.heartbeats ADD CONSTRAINT heartbeats_size CHECK (octet_length(host) <= 255 AND "
                   "octet_length(program) <= 255 AND octet_length(state) <= 64) NOT VALID",
                   "duplicate_object"));
  // A station's latest heartbeat, whatever the history: by the server's order.
  s.push_back("DROP INDEX IF EXISTS calvor.heartbeats_recorder_at");
  // With id descending, the first index entry of a recorder is its latest heartbeat, so a long
  // history need not be read.
  s.push_back("CREATE INDEX IF NOT EXISTS heartbeats_latest ON calvor.heartbeats (recorder, id DESC)");

  // The login role's recorder. SECURITY DEFINER lets the policies read
  // calvor.stations, which the stations themselves may not; session_user is
  // the role that logged in (current_user is the definer in here).
  s.push_back(
      "CREATE OR REPLACE FUNCTION calvor.station_recorder() RETURNS text\n"
      "  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog\n"
      "  AS $calvor$ SELECT recorder FROM calvor.stations WHERE role = session_user $calvor$");
  // From here a role that is neither owner nor exempt sees and inserts only what a policy allows;
  // a grant alone is not enough.
  for (const char* t : {"files", "lines", "heartbeats"})
    s.push_back(QByteArray("ALTER TABLE calvor.") + t + " ENABLE ROW LEVEL SECURITY");
  // For a login without a row in calvor.stations the function gives NULL, the comparison is then
  // not true, and the row is refused.
  policy(s, "station_insert", "files", "FOR INSERT TO calvor_station WITH CHECK (recorder = calvor.station_recorder())");
  policy(s, "station_read", "files", "FOR SELECT TO calvor_station USING (recorder = calvor.station_recorder())");
  policy(s, "viewer_read", "files", "FOR SELECT TO calvor_viewer USING (true)");
  // A line goes only into a file of the same recorder.
  policy(s, "station_insert", "lines",
         "FOR INSERT TO calvor_station WITH CHECK (recorder = calvor.station_recorder() AND EXISTS "
         "(SELECT 1 FROM calvor.files f WHERE f.id = file_id AND f.recorder = lines.recorder))");
  // The uploader needs to read its own lines: after an insert it compares the stored bytes with
  // those it sent.
  policy(s, "station_read", "lines", "FOR SELECT TO calvor_station USING (recorder = calvor.station_recorder())");
  policy(s, "viewer_read", "lines", "FOR SELECT TO calvor_viewer USING (true)");
  policy(s, "station_insert", "heartbeats",
         "FOR INSERT TO calvor_station WITH CHECK (recorder = calvor.station_recorder())");
  policy(s, "station_read", "heartbeats", "FOR SELECT TO calvor_station USING (recorder = calvor.station_recorder())");
  policy(s, "viewer_read", "heartbeats", "FOR SELECT TO calvor_viewer USING (true)");

  // Taken whole first: an earlier schema granted INSERT on the whole table.
  s.push_back(
      "REVOKE ALL ON calvor.stations, calvor.files, calvor.lines, calvor.heartbeats FROM PUBLIC, calvor_station, "
      "calvor_viewer");
  // The grants must follow the REVOKE above, which would otherwise take them away again. Without
  // USAGE on the schema the table grants would be of no use.
  s.push_back("GRANT USAGE ON SCHEMA calvor TO calvor_station, calvor_viewer");
  s.push_back("GRANT SELECT ON calvor.files, calvor.lines, calvor.heartbeats TO calvor_station");
  // Granted by column: id, uploaded_by, uploaded_at and server_stamped are left out, so a station
  // cannot name them in an INSERT and the server's defaults fill them.
  s.push_back("GRANT INSERT (recorder, name, ident, station_started) ON calvor.files TO calvor_station");
  // Leaves out committed_at and server_stamped for the same reason; a new column that stations
  // send must be added here too.
  s.push_back(
      "GRANT INSERT (file_id, kind, line, bytes, recorder, key_id, at, utc_offset, temperature, t_min, t_max) "
      "ON calvor.lines TO calvor_station");
  // Here role, at, id and server_stamped stay with the server. The times a station states itself
  // carry the prefix station_.
  s.push_back(
      "GRANT INSERT (recorder, host, program, running, waiting, station_waiting_since, state, station_last_reading) "
      "ON calvor.heartbeats TO calvor_station");
  s.push_back("GRANT SELECT ON calvor.stations, calvor.files, calvor.lines, calvor.heartbeats TO calvor_viewer");
  // Large objects live outside the schema's rules and limits.
  s.push_back(
      "REVOKE EXECUTE ON FUNCTION pg_catalog.lo_creat(integer), pg_catalog.lo_create(oid), "
      "pg_catalog.lo_from_bytea(oid, bytea), pg_catalog.lo_import(text), pg_catalog.lo_import(text, oid), "
      "pg_catalog.lo_put(oid, bigint, bytea), pg_catalog.lowrite(integer, bytea) FROM PUBLIC");
  // Where PUBLIC may create in this schema, a station could keep tables there that none of the
  // limits above cover.
  s.push_back("REVOKE CREATE ON SCHEMA public FROM PUBLIC");
  return s;
}

// Returns an empty string when the role may be used. The length of 63 is PostgreSQL's own limit
// for a name in its default build.
QString checkRoleName(const QString& role) {
  static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_-]{0,62}$"));
  if (!name.match(role).hasMatch())
    return QStringLiteral(
        "\"%1\" cannot be a station's role: 1 to 63 letters, digits, '_' and '-', beginning with a letter or '_'")
        .arg(shownText(role));
  // Compared without regard to case, so PG_x is refused like pg_x. PostgreSQL keeps pg_ for
  // itself, and calvor_ covers the group roles made above.
  if (role.startsWith(QLatin1String("pg_"), Qt::CaseInsensitive) ||
      role.startsWith(QLatin1String("calvor_"), Qt::CaseInsensitive))
    return QStringLiteral("\"%1\" cannot be a station's role: the names pg_... and calvor_... are taken").arg(role);
  return {};
}

namespace {

// Whether a character may stand in a recorder ID: printable, and neither a
// control, a format character (the bidi marks and overrides, the
// zero-width ones), a private or unassigned one, nor a line or paragraph
// separator.
bool allowed(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return false;
    // Of the space characters only the ordinary blank passes; a no-break space looks the same and
    // would make two IDs that cannot be told apart.
    case QChar::Separator_Space:
      return c == U' ';
    default:
      return true;
  }
}

}  // namespace

// Works on whole code points, so a character outside the basic plane counts once and not as two
// surrogates. The empty case is settled first because front() and back() below need an element.
QString checkRecorderId(const QString& recorder) {
  const QList<uint> chars = recorder.toUcs4();
  if (chars.isEmpty()) return QStringLiteral("the recorder ID cannot be empty");
  if (chars.size() > kMaxRecorderId)
    return QStringLiteral("the recorder ID has %1 characters: at most %2").arg(chars.size()).arg(kMaxRecorderId);
  for (const uint c : chars)
    if (!allowed(char32_t(c)))
      return QStringLiteral("the recorder ID \"%1\" holds U+%2, which is not printable (a control, bidi, zero-width "
                            "or unassigned character)")
          .arg(shownText(recorder))
          .arg(c, 4, 16, QLatin1Char('0'));
  // Testing for U+0020 is enough, as the loop has already refused the other blanks.
  if (chars.front() == U' ' || chars.back() == U' ') return QStringLiteral("the recorder ID begins or ends with a blank");
  return {};
}

QString shownText(const QString& text) {
  QString out;
  for (const uint c : text.toUcs4()) {
    if (allowed(char32_t(c))) out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
    else out += QStringLiteral("\\u{%1}").arg(c, 4, 16, QLatin1Char('0'));
  }
  return out;
}

}  // namespace store
