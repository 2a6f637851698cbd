#pragma once
// The uploader's queue: the data files of the working directory whose logs
// name this station's recorder ID, each with its cursor entry and what was
// last seen of it on disk. The files are the queue; this part finds them,
// looks at them and reads the whole lines after their cursors, and sees a
// line changed in place behind a cursor: the last line sent at every batch,
// the whole prefix sent at each start. What to send of them is decided by
// planBatch (store/batch.h); nothing here talks to the server.
#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <set>

#include "base/posixfile.h"
#include "store/batch.h"
#include "store/cursor.h"

namespace store {

// A data file of this station: its cursor entry and what is not kept in it.
struct Tracked {
  CursorEntry sent;
  qint64 fileId = 0;  // its row in calvor.files; 0 before it is known
  std::optional<records::Stamp> started;   // its log's first entry
  std::map<qint64, Companion> companions;  // data line -> its record entry, for lines not sent
  qint64 dataCutAt = -1, logCutAt = -1;    // sizes at which only a cut line was left
  std::optional<FileStat> dataStat, logStat;
  bool prefixChecked = false;  // the sent prefix was compared since the start
  qint64 resentUpTo = 0;       // data lines in the database before its data side was set back
};

FileStat statOf(const QString& path);

class FileQueue {
 public:
  FileQueue(QString workDir, QString recorder) : workDir_(std::move(workDir)), recorder_(std::move(recorder)) {}

  // Takes the cursor's entries (at the start).
  void load(std::map<QByteArray, CursorEntry> entries);
  std::vector<const CursorEntry*> entries() const;
  std::map<QByteArray, Tracked>& files() { return files_; }
  const std::map<QByteArray, Tracked>& files() const { return files_; }

  // Adds the data files of the working directory that are new to the queue.
  void rescan();
  // Looks at a file again; false when it is gone or its name holds another
  // file now (another log's first line). A side that was replaced, cut
  // shorter or changed without growing is set back to be sent from its start.
  // With `hold`, the files are kept open until they are looked at without
  // it: a data file removed meanwhile (the run went on in a new one) is
  // still read to its last line through the descriptor held.
  bool refresh(Tracked& t, bool hold = false);
  // Compares what was sent of `t` with the files: the whole prefix the
  // first time after the start, the last line sent otherwise. A side that
  // differs is set back to be sent from its start, where the database finds
  // the line it holds in another version. False when a file could not be
  // read (it is looked at again later).
  bool checkSent(Tracked& t);
  // What planBatch needs for `t`'s next commit: its cursor and up to
  // `maxLines` whole lines of each file after it.
  BatchInput nextBatch(const Tracked& t, int maxLines, bool patient) const;
  // Moves `t`'s cursor over a batch the server committed.
  static void committed(Tracked& t, Batch b);

  QString dataPath(const Tracked& t) const;
  QString logPath(const Tracked& t) const;

  // Whether something whole may be there to send.
  static bool hasNew(const Tracked& t);
  // Unsent records of a file, counted by the record's size.
  static qint64 waitingOf(const Tracked& t);
  // Whether the data file was written in the last `ms` by its modification
  // time against `nowUtcMs`; a time that far in the future counts as old.
  static bool writtenWithin(const Tracked& t, qint64 ms, qint64 nowUtcMs);

 private:
  std::optional<bool> namesOurRecorder(const QString& logPath) const;
  Lines readLines(const Tracked& t, bool log, int maxLines) const;

  QString workDir_, recorder_;
  std::map<QByteArray, Tracked> files_;  // by identity
  std::set<QString> notOurs_;            // "name ident" of logs that name another recorder
  struct Known {
    quint64 ino = 0;
    QByteArray ident;
  };
  std::map<QString, Known> firstLines_;  // log name -> the identity read from its first line
  // The files held open, by path, with what they were when opened.
  struct Held {
    posix::UniqueFd fd;
    FileStat stat;
  };
  std::map<QString, Held> held_;
  FileStat heldStat(const QString& path) const;
  // Up to `max` bytes of `path` from `offset`: through the descriptor held
  // when it is the same file as `st` says, else through the name.
  QByteArray read(const QString& path, const std::optional<FileStat>& st, qint64 offset, qint64 max) const;
};

// The log's first line, its LF included; empty while it is not whole.
QByteArray firstLogLine(const QString& logPath);
// A file's identity: the SHA-256 of its log's first line, in hex.
QByteArray identOf(const QByteArray& firstLine);

}  // namespace store
