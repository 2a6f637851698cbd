#pragma once
// The station's uploader: a thread of its own that sends the data files and
// run logs of the working directory to the plant database.
//
// The files are the queue. For every file of this station (a data file X
// whose log X.log names the station's recorder ID in a run entry) the
// uploader keeps a cursor: the byte offset and line count it has sent of
// each of the two files, with their device, inode and modification time,
// in `store-cursor` in the station's state folder. It reads only whole
// lines after the cursor, sends them verbatim in transactions of many lines
// (INSERT ... ON CONFLICT DO NOTHING on file, kind and line number, the file
// named by its identity), and moves the cursor only after the commit. A
// crash between the commit and the cursor's save resends lines the database
// already holds, which doubles nothing. A file replaced (another inode),
// cut shorter, or changed without growing is sent again from its start; a
// line the database holds with other bytes is never overwritten but
// reported, once per file, as an event.
//
// Files written lately go first (the running run's file), then older files
// that are not all in the database, oldest first. The uploader connects when
// there is something to send or a heartbeat is due, and lets the connection
// go when it has been idle for a while, so that many stations need few
// server connections. Nothing here is ever waited for by the caller's
// thread: state() and takeEvents() take a lock that the uploader holds only
// while it copies its state, never while it reads a file or talks to the
// server.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "records/runlog.h"

namespace store {

// calvor.store beside calvor.cfg: one line CONNECTION=<libpq connection
// string>. No file, or an empty value: uploading is off.
QString StorePathFor(const QString& configPath);
struct StoreSettings {
  QByteArray connection;  // empty: off
  QString problem;        // why the file cannot be used (uploading is then off)
  int problemLine = 0;    // the line at fault, from 1; 0 for none or the whole file
  bool enabled() const { return !connection.isEmpty() && problem.isEmpty(); }
};
StoreSettings ReadStoreSettings(const QString& path);
// The file's text for a connection string.
QByteArray StoreSettingsText(const QByteArray& connection);

struct UploaderState {
  enum class Kind { Off, UpToDate, Waiting, CannotConnect };
  Kind kind = Kind::Off;
  qint64 waiting = 0;      // data records not yet in the database
  QDateTime waitingSince;  // since when the oldest of them waits (UTC)
  QString reason;          // CannotConnect, and Off when the settings are bad
  QDateTime lastCommit;    // UTC; invalid before the first
  QDateTime outageSince;   // CannotConnect: since when (UTC)
  QString server;          // the server the connection names (describeServer)
  // The status line's text of it now (store/status.h): "plant database: up
  // to date", "plant database: 412 records waiting since 10:20 (cannot
  // connect: ...)"; "" while uploading is off.
  QString text() const;
};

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
  // An outage that began under an uploader this one replaces (the settings
  // changed meanwhile): it goes on without a new Stopped event, and this
  // uploader's first success ends it with Resumed.
  struct Outage {
    QString reason;
    QDateTime since;  // UTC
  };
  std::optional<Outage> outageUnderWay;
};

class Uploader {
 public:
  explicit Uploader(UploaderOptions options);
  ~Uploader();  // ends the thread; a statement under way is abandoned
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // Something was appended: look at the files now, not at the next poll.
  void notify();
  // Whether a run is going on, for the heartbeat.
  void setRunning(bool running);

  UploaderState state() const;
  // The events since the last call, oldest first.
  std::vector<UploaderEvent> takeEvents();

  struct Counters {
    qint64 passes = 0, connects = 0, commits = 0, heartbeats = 0, failures = 0;
  };
  Counters counters() const;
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
