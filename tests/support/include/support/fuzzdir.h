#pragma once
// The folder the fuzz targets write their files in: in memory where the
// system has one. On a disk's file system a rewrite that truncates a file
// with data can force it to the disk at once (ext4 does so to keep the new
// contents safe), and a wait for the disk at every input keeps a target to
// a few hundred inputs a second.
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

inline QString fuzzDirTemplate() {
  const QFileInfo shm(QStringLiteral("/dev/shm"));
  const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
  return base + QStringLiteral("/calvor-fuzz-XXXXXX");
}

inline QTemporaryDir& fuzzDir() {
  static QTemporaryDir dir(fuzzDirTemplate());
  return dir;
}
