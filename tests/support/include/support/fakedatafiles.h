/*
 * Replaces the disk behind DataFiles with a hash of path to bytes. Each append extends the file
 * and also queues the line as flushed, until takeFlushed hands the queue over.
 */
#pragma once
// Data files kept in memory: what was created and appended, per path.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <utility>
#include <vector>

#include "base/datafiles.h"
#include "base/ioerror.h"

class FakeDataFiles : public DataFiles {
 public:
  QHash<QString, QByteArray> files;

  void create(const QString& path) override {
    if (files.contains(path)) throw IoError(QStringLiteral("File already exists: ") + path);
    files.insert(path, {});
  }
  void append(const QString& path, const QByteArray& line) override {
    // A file must be created first; append never makes one.
    if (!files.contains(path)) throwErrno(ENOENT);
    files[path] += line;
    flushed.push_back({path, line, true});
  }
  bool takeFlushError(QString&) override { return false; }
  // The exchange leaves the queue empty, so each line is reported once.
  std::vector<FlushedLine> takeFlushed() override { return std::exchange(flushed, {}); }

 private:
  std::vector<FlushedLine> flushed;
};
