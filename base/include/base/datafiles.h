#pragma once
// The data files as the acquisition logic uses them: created once, then one
// whole line appended per record. The real writer flushes each line to the
// disk in the background; tests replace or wrap it.
#include <QByteArray>
#include <QString>
#include <vector>

#include "base/ioerror.h"

// A line whose flush to the disk has finished; not durable when the flush failed.
struct FlushedLine {
  QString path;
  QByteArray line;
  bool durable = false;
};

// What append throws when no file is left under the name (removed, renamed
// away) while the folder it was in is still there. A folder that is gone
// (an unplugged stick) or a link whose target is gone is a plain IoError.
class DataFileGone : public IoError {
 public:
  using IoError::IoError;
};

class DataFiles {
 public:
  virtual ~DataFiles() = default;
  // Makes an empty file under a name no file holds yet and makes the new
  // directory entry durable. Throws IoError.
  virtual void create(const QString& path) = 0;
  // Appends one line to an existing file in a single write; never creates
  // the file. Throws IoError (DataFileGone for a file gone from a folder
  // that stays), also for a failed background flush of an earlier line.
  virtual void append(const QString& path, const QByteArray& line) = 0;
  // The message of a background flush that failed since the last call.
  virtual bool takeFlushError(QString& message) = 0;
  // The lines whose flush has finished since the last call, in the order
  // they were appended.
  virtual std::vector<FlushedLine> takeFlushed() = 0;
  // Blocks until every flush under way has finished.
  virtual void waitForFlushes() {}
  // Where the last append found its file not ending in a line end (CR LF),
  // so that its record went onto an unfinished line (a crash mid-write,
  // another program): the file's size then, or -1. Cleared by the call.
  virtual qint64 takeTornEnd() { return -1; }
};
