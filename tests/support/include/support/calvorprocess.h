#pragma once
// The built calvor run as a process in the test's environment (its
// XDG folders), for the command-line modes.
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

struct Ran {
  int status = -1;  // -1: it did not end, or crashed
  QString out, err;
};

inline Ran calvor(const QStringList& args) {
  QProcess p;
  p.start(qEnvironmentVariable("CALVOR_BIN"), args);
  Ran r;
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    ADD_FAILURE() << "calvor " << args.join(u' ').toStdString() << " did not end";
    return r;
  }
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}
