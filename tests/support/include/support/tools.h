#pragma once
// Outside programs a test may use to look at its output (poppler-utils).
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// The program's path on PATH; empty when it is not installed.
inline QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

// What the program wrote to standard output.
inline QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput());
}
