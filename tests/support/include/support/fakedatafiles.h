#pragma once
// Data files kept in memory: what was created and appended, per path.
#include <QByteArray>
#include <QHash>
#include <QString>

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
    if (!files.contains(path)) throwErrno(ENOENT);
    files[path] += line;
  }
  bool takeFlushError(QString&) override { return false; }
};
