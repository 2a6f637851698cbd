#pragma once
// The uploader's state: one value that the uploader publishes and the
// program's link and the main window's status line read, and its words on
// the status line. Its times are the uploader's clock in UTC milliseconds
// (Clock::utcMs): the uploader's thread never looks up a time zone; the
// status line shows them in local time.
#include <QString>
#include <QtGlobal>

namespace store {

struct UploaderState {
  enum class Kind {
    Off,            // no calvor.store, an empty CONNECTION=, or one that cannot be used
    UpToDate,       // every record of this station's files is in the database
    Waiting,        // records wait to be sent
    CannotConnect,  // an outage: uploading stopped until the server answers again
  };
  Kind kind = Kind::Off;
  // Off: why calvor.store cannot be used ("" when it simply names no
  // server); CannotConnect: why uploading is stopped.
  QString reason;
  qint64 waiting = 0;         // data records not yet committed to the database
  qint64 waitingSinceMs = 0;  // since when the oldest of them waits; 0 when none does
  qint64 outageSinceMs = 0;   // CannotConnect: since when
  qint64 lastCommitMs = 0;    // 0 before the first
  // The server as the connection names it (describeServer), never with a password.
  QString server;
  // The latest line the database holds in another version ("the plant
  // database holds another version of line N of FILE"); "" for none.
  QString conflict;

  bool outage() const { return kind == Kind::CannotConnect; }
  bool operator==(const UploaderState&) const = default;
};

struct StatusText {
  QString text;     // "" while uploading is off and calvor.store is fine
  QString toolTip;  // the detail
};
// "plant database: up to date", "plant database: 412 records waiting since
// 10:20", "plant database: cannot connect: ..." (while it cannot, in place of
// the count), "plant database: off (...)"; no text while
// uploading is simply off. The tooltip gives the server, the last upload,
// what waits since when, the problem since when and a line the database
// holds in another version, in local time. Times of another day than
// `nowLocalMs` (Clock::localMs) carry their date.
StatusText statusText(const UploaderState& s, qint64 nowLocalMs);

}  // namespace store
