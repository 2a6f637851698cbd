#pragma once
// What the plant database's uploader tells the windows about itself: whether
// it uploads at all, how much of the station's files the database still
// lacks and since when, and why it cannot get on. The uploader reports it
// through StoreStateListener; the main window's status line shows it.
#include <QString>
#include <QtGlobal>

struct StoreState {
  // Off: no calvor.store or an empty CONNECTION=; the line shows nothing
  // unless `off` says why calvor.store cannot be used.
  bool enabled = false;
  QString off;
  // Records of the station's files not yet committed to the database.
  qint64 waiting = 0;
  // Local time (Clock::localMs) of the oldest of them; 0 when none waits.
  qint64 waitingSinceMs = 0;
  // Why uploading is stopped, in a few words ("cannot connect: ...",
  // "refused: the server is not on this machine and the connection does not
  // use sslmode=verify-full"); "" while it goes on.
  QString problem;
  // Local time since when the problem lasts; 0 without one.
  qint64 problemSinceMs = 0;
  // Local time of the last commit; 0 before the first one.
  qint64 lastCommitMs = 0;
  // The server as the connection names it (host, port, database), never
  // with a password.
  QString server;
  // A line of the database that holds other bytes than the local file's
  // ("the plant database holds another version of line N of FILE"); "" for none.
  QString conflict;

  bool operator==(const StoreState&) const = default;
};

// Told of every change of the state. It may be called on any thread: a
// listener that shows it moves it to its own.
class StoreStateListener {
 public:
  virtual ~StoreStateListener() = default;
  virtual void storeStateChanged(const StoreState& state) = 0;
};
