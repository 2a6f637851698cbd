#pragma once
// Writes the temperature data file: created once, then opened, appended to
// and closed again for every record, so the file on disk is always whole.
#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/datafiles.h"

namespace acquisition {

class DataFileWriter : public DataFiles {
 public:
  using SyncFn = std::function<int(int fd)>;
  // The sync functions are replaceable so tests can watch or fail them.
  explicit DataFileWriter(SyncFn dataSync = {}, SyncFn dirSync = {});
  ~DataFileWriter() override;
  DataFileWriter(const DataFileWriter&) = delete;
  DataFileWriter& operator=(const DataFileWriter&) = delete;

  void create(const QString& path) override;
  // The flush to disk runs in the background.
  void append(const QString& path, const QByteArray& line) override;
  bool takeFlushError(QString& message) override;
  // Blocks until every queued flush has finished.
  void waitForFlushes();

 private:
  void flushLoop();
  void noteFlushResult(int result, int err);

  SyncFn dataSync_;
  SyncFn dirSync_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<int> pending_;
  bool busy_ = false;
  bool stopping_ = false;
  QString flushError_;
  std::thread worker_;  // started with the first append
};

}  // namespace acquisition
