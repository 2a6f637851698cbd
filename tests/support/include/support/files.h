#pragma once
// Reading and writing whole files in tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QFile>
#include <QString>

// The file's bytes; empty when it cannot be read.
inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes the file anew with the given mode; a failure fails the test.
inline bool writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0666) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
    ADD_FAILURE() << "cannot write " << path.toStdString();
    return false;
  }
  f.close();
  if (::chmod(QFile::encodeName(path).constData(), mode) != 0) {
    ADD_FAILURE() << "cannot set the mode of " << path.toStdString();
    return false;
  }
  return true;
}

// A calvor.cfg with COM1, automatic names and the given sample time.
inline bool writeCalvorConfig(const QString& path, int sampleTime, const QString& workDir) {
  return writeFile(path, QStringLiteral("COM=COM1\r\nSAMPLE_TIME=%1\r\nWORK_DIR=%2\r\nAUTO_FILE=YES\r\n")
                             .arg(sampleTime)
                             .arg(workDir)
                             .toUtf8());
}
