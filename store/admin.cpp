/*
 * Prepares the plant database, binds recorders to login roles and deletes old heartbeats, each as
 * one transaction on a connection the caller supplies. Statements that change something go to the
 * caller's ShowStatement just before they run, while plain lookups run unshown. A failed statement
 * writes its message into the AdminOutcome, so callers return that outcome at once and the
 * Transaction's destructor rolls back. Refusals leave by the same path, with a status of their
 * own. Advice that does not stop the work is gathered in the outcome's notes.
 */
#include "store/admin.h"

#include "store/schema.h"

namespace store {

namespace {

using Status = AdminOutcome::Status;

// The statements of one transaction, each shown first. The first failure
// ends it: the connection's transaction is rolled back (or gone with it).
class Transaction {
 public:
  Transaction(Connection& c, const ShowStatement& show) : c_(c), show_(show) {}
  // Rolls back on every return that did not reach commit(), refusals included. The result goes
  // into a throwaway Failure, so the message that caused the early return stays in the outcome.
  ~Transaction() {
    if (open_) {
      Failure ignored;
      c_.exec("ROLLBACK", ignored);
    }
  }
  // open_ becomes true only if BEGIN succeeded; otherwise the destructor has nothing to roll back.
  bool begin(AdminOutcome& out) { return open_ = run("BEGIN", out); }
  bool commit(AdminOutcome& out) {
    // Cleared before COMMIT runs, so the destructor sends no ROLLBACK after it, whether COMMIT
    // succeeds or fails.
    open_ = false;
    return run("COMMIT", out);
  }
  // A statement that changes something: shown, then run.
  bool run(const QByteArray& sql, AdminOutcome& out, const std::vector<std::optional<QByteArray>>& params = {}) {
    // Only the SQL text is shown, not the parameters, so callers write values into the text as
    // literals to show a complete statement.
    if (show_) show_(sql);
    return query(sql, out, params).has_value();
  }
  // A statement that only looks.
  std::optional<Rows> query(const QByteArray& sql, AdminOutcome& out,
                            const std::vector<std::optional<QByteArray>>& params = {}) {
    Failure why;
    std::optional<Rows> r = c_.exec(sql, params, why);
    if (!r) {
      out.status = Status::Failed;
      out.message = why.message;
      // After a failed statement on a live connection the transaction still needs its ROLLBACK; on
      // a lost connection there is nobody to send it to.
      open_ = open_ && c_.ok();
    }
    return r;
  }

 private:
  Connection& c_;
  // Both references must outlive the transaction, since the destructor still uses the connection.
  const ShowStatement& show_;
  bool open_ = false;
};

// SQL null becomes an empty string. string_agg gives null when it has no rows, so an empty result
// here means that nothing was found.
QString text(const std::optional<QByteArray>& v) { return v ? QString::fromUtf8(*v) : QString(); }
// PostgreSQL sends a true boolean as the text "t"; null counts as no.
bool yes(const std::optional<QByteArray>& v) { return v && *v == "t"; }

}  // namespace

AdminOutcome initDatabase(Connection& c, const ShowStatement& show) {
  AdminOutcome out;
  Transaction t(c, show);
  if (!t.begin(out)) return out;
  // PostgreSQL's schema changes are transactional, so a failure at any of these statements undoes
  // the ones before it.
  for (const QByteArray& sql : initStatements())
    if (!t.run(sql, out)) return out;
  // A SELECT without a FROM gives exactly one row, which is why rows[0] is read without a check.
  // The second column lists the schemas that belong neither to Calvor nor to PostgreSQL itself.
  const auto db = t.query("SELECT current_database(), (SELECT string_agg(nspname, ', ' ORDER BY nspname) FROM "
                          "pg_namespace WHERE nspname NOT IN ('calvor', 'public', 'information_schema') AND nspname "
                          "!~ '^pg_')",
                          out);
  if (!db) return out;
  // An identifier cannot be a bound parameter, so the name is quoted into the text.
  const QByteArray name = c.identifier(db->rows[0][0].value_or(QByteArray()));
  const QString others = text(db->rows[0][1]);
  if (!t.run("REVOKE TEMPORARY ON DATABASE " + name + " FROM calvor_station, calvor_viewer", out)) return out;
  // TEMP is every role's through PUBLIC: taken only from a database given
  // to Calvor, whose other users have none to lose.
  const QByteArray temp = "REVOKE TEMPORARY ON DATABASE " + name + " FROM PUBLIC";
  if (others.isEmpty()) {
    if (!t.run(temp, out)) return out;
  } else {
    out.notes << QStringLiteral("not run: %1; the database also holds the schemas %2, whose roles may need temporary "
                                "tables. Where they do not, run it as the database's owner.")
                     .arg(QString::fromUtf8(temp), others);
  }
  if (!t.commit(out)) return out;

  // A REVOKE by a role that does not own the right only warns: look.
  const auto left = t.query(
      "SELECT (SELECT string_agg(p.oid::regprocedure::text, ', ' ORDER BY p.proname) FROM pg_proc p WHERE "
      "p.pronamespace = 'pg_catalog'::regnamespace AND p.proname IN ('lo_creat', 'lo_create', 'lo_from_bytea', "
      "'lo_import', 'lo_put', 'lowrite') AND has_function_privilege('public', p.oid, 'EXECUTE')), "
      "(SELECT bool_or(a.grantee = 0 AND a.privilege_type = 'TEMPORARY') FROM pg_database d, "
      "aclexplode(coalesce(d.datacl, acldefault('d', d.datdba))) a WHERE d.datname = current_database()), "
      "(SELECT bool_or(a.grantee = 0 AND a.privilege_type = 'CREATE') FROM pg_namespace n, "
      "aclexplode(coalesce(n.nspacl, acldefault('n', n.nspowner))) a WHERE n.nspname = 'public')",
      out);
  if (!left) return out;
  // The first column names the large object functions PUBLIC may still execute, and is null when
  // there are none.
  if (const QString lo = text(left->rows[0][0]); !lo.isEmpty())
    out.notes << QStringLiteral("every role may still write large objects through %1: only a superuser can take "
                                "that; run --store-init as one")
                     .arg(lo);
  // With other schemas present, the note above has already given this statement. In the query,
  // grantee 0 is PUBLIC, and acldefault fills in for a null access list, which in PostgreSQL means
  // the built-in defaults apply.
  if (others.isEmpty() && yes(left->rows[0][1]))
    out.notes << QStringLiteral("every role may still make temporary tables: run %1 as the database's owner")
                     .arg(QString::fromUtf8(temp));
  if (yes(left->rows[0][2]))
    out.notes << QStringLiteral("every role may still create tables in the schema public: run REVOKE CREATE ON "
                                "SCHEMA public FROM PUBLIC as its owner");
  return out;
}

AdminOutcome addStation(Connection& c, const NewStation& st, const ShowStatement& show) {
  AdminOutcome out;
  const QByteArray role = st.role.toUtf8(), recorder = st.recorder.toUtf8();
  // The quoted form serves where SQL wants a role name; the raw one is used as a parameter or
  // literal compared with stored names.
  const QByteArray quoted = c.identifier(role), limit = QByteArray::number(st.connectionLimit);
  // Returns a copy of the outcome; the Transaction then rolls back as it leaves scope, which also
  // releases the table lock.
  auto refuse = [&](const QString& why) {
    out.status = Status::Refused;
    out.message = why;
    return out;
  };
  Transaction t(c, show);
  if (!t.begin(out)) return out;
  // Two administrators at once: one waits for the other's answer.
  if (!t.run("LOCK TABLE calvor.stations IN SHARE ROW EXCLUSIVE MODE", out)) return out;
  const auto existing = t.query(
      "SELECT r.rolsuper OR r.rolcreaterole OR r.rolcreatedb OR r.rolreplication OR r.rolbypassrls, r.rolsuper, "
      "pg_has_role(r.oid, 'calvor_viewer', 'MEMBER'), (SELECT s.recorder FROM calvor.stations s WHERE s.role = "
      "r.rolname) FROM pg_roles r WHERE r.rolname = $1",
      out, {role});
  if (!existing) return out;
  const auto bound = t.query(
      "SELECT s.role, coalesce(r.rolsuper OR pg_has_role(r.oid, 'calvor_viewer', 'MEMBER'), false) FROM "
      "calvor.stations s LEFT JOIN pg_roles r ON r.rolname = s.role WHERE s.recorder = $1 AND s.role <> $2",
      out, {recorder, role});
  if (!bound) return out;
  const QString shownRole = st.role, shownRecorder = shownText(st.recorder);

  // Role names are unique, so there is at most one row. Every path in this block returns, and the
  // code after it deals only with a role that does not exist yet.
  if (!existing->rows.empty()) {
    // Columns: 0 is any special privilege, 1 superuser, 2 viewer, 3 the recorder bound to this
    // role, or null if it is no station's.
    const auto& r = existing->rows[0];
    const QString itsRecorder = text(r[3]);
    // Must come before the viewer test: pg_has_role is true of a superuser for any role, so the
    // viewer message would be given instead.
    if (yes(r[1]))
      return refuse(QStringLiteral("the role %1 is a superuser: Calvor makes a new role for a station and changes no "
                                   "other")
                        .arg(shownRole));
    if (yes(r[2]))
      return refuse(QStringLiteral("the role %1 reads the plant database as a viewer (calvor_viewer): a station "
                                   "needs a role of its own")
                        .arg(shownRole));
    // A role bound to recorder A is refused when B is asked for; asked for A again, it goes on to
    // the checks below.
    if (r[3] && itsRecorder != st.recorder)
      return refuse(QStringLiteral("the role %1 is already the station role of recorder %2")
                        .arg(shownRole, shownText(itsRecorder)));
    if (!r[3])
      return refuse(QStringLiteral("the role %1 exists already and is no station's: give a new role name, which "
                                   "Calvor makes")
                        .arg(shownRole));
    if (yes(r[0]))
      return refuse(QStringLiteral("the role %1 is recorder %2's station role, but may create roles or databases, "
                                   "replicate or bypass row-level security: Calvor changes no such role")
                        .arg(shownRole, shownRecorder));
    // This recorder's own station role again: its limit, as given now.
    if (!t.run("ALTER ROLE " + quoted + " CONNECTION LIMIT " + limit, out)) return out;
    // Granting a membership the role already has does no harm, and this restores one that was
    // taken away.
    if (!t.run("GRANT calvor_station TO " + quoted, out)) return out;
    // The result needs no test, as a failed COMMIT has already put its status and message into the
    // outcome.
    t.commit(out);
    return out;
  }

  if (!bound->rows.empty()) {
    const QString old = text(bound->rows[0][0]);
    if (!st.replace)
      return refuse(QStringLiteral("recorder %1 is bound to the role %2 already: give --replace to bind it to %3 "
                                   "instead (%2 then writes nothing more)")
                        .arg(shownRecorder, old, shownRole));
    if (!t.run("DELETE FROM calvor.stations WHERE role = " + c.literal(old.toUtf8()), out)) return out;
    // A superuser or a viewer that was bound by hand keeps what it has.
    if (!yes(bound->rows[0][1]) && !t.run("REVOKE calvor_station FROM " + c.identifier(old.toUtf8()), out)) return out;
    out.notes << QStringLiteral("recorder %1 was bound to the role %2, which writes nothing more; drop it when no "
                                "program uses it: DROP ROLE %3")
                     .arg(shownRecorder, old, QString::fromUtf8(c.identifier(old.toUtf8())));
  }
  // The attributes are spelled out to match what the check on an existing role refuses. No
  // password is set here.
  if (!t.run("CREATE ROLE " + quoted +
                 " LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS CONNECTION LIMIT " + limit +
                 " IN ROLE calvor_station",
             out))
    return out;
  // Role and binding are committed together. A role left without its row would be refused on the
  // next try as no station's.
  if (!t.run("INSERT INTO calvor.stations (role, recorder) VALUES (" + c.literal(role) + ", " + c.literal(recorder) +
                 ")",
             out))
    return out;
  t.commit(out);
  return out;
}

AdminOutcome pruneHeartbeats(Connection& c, int keepDays, const ShowStatement& show) {
  AdminOutcome out;
  Transaction t(c, show);
  if (!t.begin(out)) return out;
  // The newest heartbeat of each recorder stays, however old. With keepDays 30 and ids 5, 9 and 12
  // all older than that, 5 and 9 go and 12 remains. Rows not stamped by the server go whatever
  // their age.
  const QByteArray sql =
      "DELETE FROM calvor.heartbeats h WHERE (h.at < now() - interval '" + QByteArray::number(keepDays) +
      " days' OR NOT h.server_stamped) AND h.id < (SELECT max(x.id) FROM calvor.heartbeats x WHERE x.recorder = "
      "h.recorder)";
  // Shown by hand, because query() does not show and run() would drop the row count needed below.
  if (show) show(sql);
  const auto r = t.query(sql, out);
  if (!r) return out;
  if (!t.commit(out)) return out;
  out.message = r->affected == 1 ? QStringLiteral("1 heartbeat removed")
                                 : QStringLiteral("%1 heartbeats removed").arg(r->affected);
  return out;
}

}  // namespace store
