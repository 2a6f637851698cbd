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

class DataFileWriter {
 public:
  using SyncFn = std::function<int(int fd)>;
  // The sync functions are replaceable so tests can watch or fail them.
  explicit DataFileWriter(SyncFn dataSync = {}, SyncFn dirSync = {});
  virtual ~DataFileWriter();
  DataFileWriter(const DataFileWriter&) = delete;
  DataFileWriter& operator=(const DataFileWriter&) = delete;

  // Makes an empty file under a name no file holds yet and makes the new
  // directory entry durable. Throws IoError.
  virtual void create(const QString& path);
  // Appends one line to an existing file in a single write; never creates
  // the file. The flush to disk runs in the background. Throws IoError,
  // also for a failed background flush of an earlier line.
  virtual void append(const QString& path, const QByteArray& line);

  // The message of a background flush that failed since the last call.
  bool takeFlushError(QString& message);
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
