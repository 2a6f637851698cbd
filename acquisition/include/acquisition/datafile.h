#pragma once
// Writes the temperature data file: created once, then opened, appended to
// and closed again for every record, so the file on disk is always whole.
// Each line is flushed to the disk in the background.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "acquisition/flusher.h"
#include "base/datafiles.h"
#include "base/filelayer.h"

namespace acquisition {

class DataFileWriter : public DataFiles {
 public:
  // Every system call goes through `files`, so tests can watch or fail it.
  explicit DataFileWriter(FileLayer& files = systemFiles());
  DataFileWriter(const DataFileWriter&) = delete;
  DataFileWriter& operator=(const DataFileWriter&) = delete;

  void create(const QString& path) override;
  void append(const QString& path, const QByteArray& line) override;
  bool takeFlushError(QString& message) override;
  std::vector<FlushedLine> takeFlushed() override;
  // Blocks until every queued flush has finished.
  void waitForFlushes() override;
  qint64 takeTornEnd() override { return std::exchange(tornEnd_, -1); }

 private:
  // Moves finished flushes to the lists the callers take them from.
  void collect();
  // The size of the file open as `fd` when it is a plain file that does not
  // end in CR LF, else -1.
  qint64 tornEndOf(const QString& path, int fd) const;

  FileLayer& files_;
  Flusher flusher_;
  std::uint64_t nextTag_ = 0;
  std::map<std::uint64_t, FlushedLine> inFlight_;
  std::vector<Flusher::Done> done_;
  std::vector<FlushedLine> flushed_;
  QString flushError_;
  // Where the last append left its file: a file found at that size again
  // ends in this writer's own CR LF and need not be read.
  QString endPath_;
  qint64 endSize_ = -1;
  qint64 tornEnd_ = -1;
};

}  // namespace acquisition
