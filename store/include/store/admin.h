#pragma once
// What the administrator's commands do in the plant database, each in one
// transaction: --store-init (the schema, or its upgrade, and the rights
// taken from every role), --store-add-station (a new station role, or a
// refusal) and --store-prune (the heartbeats' history). Every statement
// that changes something is shown before it runs.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

#include "store/pg.h"

namespace store {

using ShowStatement = std::function<void(const QByteArray& sql)>;

struct AdminOutcome {
  enum class Status {
    Done,
    Refused,  // nothing was changed: `message` says why
    Failed,   // the server refused a statement or went away: rolled back
  };
  Status status = Status::Done;
  QString message;
  // Done: what the administrator should know (a right that stays, the
  // role a recorder was taken from).
  QStringList notes;
};

// The schema of store/schema.h, an earlier one brought up to it, and the
// rights no role of the database needs: TEMP (from PUBLIC, when the
// database holds no schema but calvor and public; otherwise a note gives
// the statement and why it was not run), the large-object functions that
// write, and CREATE on public. A right that stays after its REVOKE (the
// administrator does not own what grants it) is a note too.
AdminOutcome initDatabase(Connection& c, const ShowStatement& show);

struct NewStation {
  QString recorder, role;
  int connectionLimit = 3;
  // The recorder is bound to another role: bind it to this new one.
  bool replace = false;
};
// Makes ROLE a new login role (without a password) that may write rows of
// RECORDER only, at most `connectionLimit` connections at once. Run again
// for the same recorder and role it sets the limit again. Refused: a role
// that exists and is not already this recorder's station role (a
// superuser, a viewer, another station, any other role), and a recorder
// bound to another role unless `replace` (the old role then writes
// nothing more, and a note names it). Nothing is changed on a refusal.
AdminOutcome addStation(Connection& c, const NewStation& station, const ShowStatement& show);

// Removes heartbeats older than `keepDays` days by the server's clock (and
// those a station stamped itself under an earlier schema), keeping each
// station's latest. The message says how many went.
AdminOutcome pruneHeartbeats(Connection& c, int keepDays, const ShowStatement& show);

}  // namespace store
