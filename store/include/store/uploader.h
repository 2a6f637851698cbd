#pragma once
// The station's uploader: a thread of its own that sends the data files and
// run logs of the working directory to the plant database.
//
// The files are the queue (store/filequeue.h), with a cursor of how far
// each was sent (store/cursor.h) that moves only after the server
// committed; what one commit holds is planned by store/batch.h. Lines go
// verbatim, the file named by its identity, and a resend doubles nothing.
// A file replaced (another inode), cut shorter, or changed without growing
// is sent again from its start, and so is one whose last line sent (at
// every batch) or whose prefix sent (at each start) changed in place; a line
// the database holds with other bytes is never overwritten but reported,
// once per file, as an event.
//
// Files written lately go first (the running run's file), then older files
// that are not all in the database, oldest first. The uploader connects when
// there is something to send or a heartbeat is due, and lets the connection
// go when it has been idle for a while. Nothing here is ever waited for by
// the caller's thread: state() and takeEvents() take a lock that the
// uploader holds only while it copies its state, never while it reads a
// file or talks to the server.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "records/runlog.h"
#include "store/status.h"

class Clock;

namespace store {

struct UploaderEvent {
  enum class Kind {
    Stopped,   // uploading stopped: `text` says why (once per outage)
    Resumed,   // uploading resumed after an outage
    Conflict,  // the database holds another version of a line (once per file)
  };
  Kind kind = Kind::Stopped;
  // The run log's entry for it (upload-stopped, upload-resumed,
  // upload-conflict) and its sentence for the operator, the one the report
  // gives of the entry.
  records::Payload entry;
  QString text;
  QString dataFile;  // Conflict: the data file's path
  qint64 line = 0;   // Conflict: the first differing line
  bool inLog = false;
};

// The Stopped event of the outage `s` is in, for a run that begins during it.
UploaderEvent outageEvent(const UploaderState& s);

// After each commit, on the uploader's thread (benchmarks, tests).
struct CommitInfo {
  QString dataPath;
  qint64 dataLines = 0, logLines = 0;  // lines of each file in the database now
  qint64 rows = 0;                     // rows sent in the transaction
};

struct UploaderOptions {
  QByteArray connection;  // a libpq connection string (empty: libpq's environment)
  QString workDir;        // where the data files are
  QString stateFolder;    // where the cursor is kept
  QString recorder;       // this station's recorder ID
  QString host, program;  // for the heartbeat
  int pollMs = 1000;          // how often the files written lately are looked at
  int rescanMs = 10000;       // how often the whole working directory is
  int idleCloseMs = 10000;    // an unused connection is closed after this
  int heartbeatMs = 60000;
  int timeoutMs = 15000;      // for connecting and for each statement
  int retryMinMs = 1000, retryMaxMs = 30000;  // after a failure, doubling
  int batchLines = 5000;      // lines per transaction at most
  // A data line waits this long for its record entry in the log (the time
  // and extremes of its row) before it goes without them.
  int companionWaitMs = 3000;
  // The fault hook: called after each commit, before the cursor is saved.
  // False makes the uploader end there as a killed program would.
  std::function<bool()> afterCommit;
  std::function<void(const CommitInfo&)> committed;
  // The state of the uploader this one replaces (the settings changed
  // meanwhile). An outage under way goes on without a new Stopped event, so
  // that this uploader's first success ends it with Resumed; a line the
  // database holds in another version stays named.
  std::optional<UploaderState> before;
};

// What the program's link asks of an uploader; the link takes a factory of
// them, so that tests hand it their own.
class Uploading {
 public:
  virtual ~Uploading() = default;
  // Something was appended: look at the files now, not at the next poll.
  virtual void notify() = 0;
  // Whether a run is going on, for the heartbeat.
  virtual void setRunning(bool running) = 0;
  virtual UploaderState state() const = 0;
  // The events since the last call, oldest first.
  virtual std::vector<UploaderEvent> takeEvents() = 0;
  struct Counters {
    qint64 passes = 0, connects = 0, commits = 0, heartbeats = 0, failures = 0;
  };
  virtual Counters counters() const = 0;
};
using UploaderFactory = std::function<std::unique_ptr<Uploading>(const UploaderOptions&)>;

class Uploader final : public Uploading {
 public:
  // `clock` gives the state's times and the waits; it is read on the
  // uploader's thread, and outlives the uploader.
  Uploader(UploaderOptions options, const Clock& clock);
  ~Uploader() override;  // ends the thread; a statement under way is abandoned
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  void notify() override;
  void setRunning(bool running) override;
  UploaderState state() const override;
  std::vector<UploaderEvent> takeEvents() override;
  Counters counters() const override;

  // Blocks until a pass over the whole working directory, begun after this
  // call, found nothing left to send, or until `timeoutMs`. For tests and
  // benchmarks; a window never calls it.
  bool waitUpToDate(int timeoutMs);
  // Whether the fault hook ended the thread.
  bool ended() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace store
