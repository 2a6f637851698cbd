#pragma once
// A station's run on real files for the plant-database tests, and the
// uploader's settings for tests that move in fractions of a second.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>

#include "records/runlog.h"
#include "base/clock.h"
#include "records/verify.h"
#include "store/status.h"
#include "store/uploader.h"
#include "support/recording.h"

// A run written to a data file and its log as the program writes them: the
// Sealer's lines appended record by record.
class StationRun {
 public:
  StationRun(const QString& dir, const QString& name, const QString& recorder, const char* start,
             unsigned char key = 1, const QString& plant = QStringLiteral("Hof Berg"))
      : path_(dir + QLatin1Char('/') + name), rec_(testKey(key), at(start)) {
    rec_.fileName = name;
    rec_.recorder = recorder;
    rec_.plant = plant;
  }

  void begin(int sampleTime = 5) {
    rec_.begin(sampleTime);
    flush();
  }
  void record(float value) {
    rec_.record(value);
    rec_.tick(0);  // a seal when one is due
    flush();
  }
  void records(int n, float from = 60.0f) {
    for (int i = 0; i < n; ++i) record(from + float(i % 300) / 10.0f);
  }
  void stop() {
    rec_.stop();
    flush();
  }
  // An entry of the run's log (batch details and the like).
  void event(const records::Payload& p) {
    rec_.event(p);
    flush();
  }
  void seal() {
    rec_.log += rec_.sealer->seal(rec_.now);
    flush();
  }

  const QString& path() const { return path_; }
  const QString& name() const { return rec_.fileName; }
  const QString& recorder() const { return rec_.recorder; }
  const QByteArray& data() const { return rec_.data; }
  const QByteArray& log() const { return rec_.log; }
  // The file's identity in the database: SHA-256 of the log's first line.
  QByteArray ident() const {
    return QCryptographicHash::hash(log().left(log().indexOf('\n') + 1), QCryptographicHash::Sha256).toHex();
  }
  qint64 lines() const { return data().count('\n') + log().count('\n'); }
  records::VerifyResult verify(const QByteArray& data, const QByteArray& log) const {
    records::VerifyInput in;
    in.data = data;
    in.log = log;
    in.ownKey = rec_.key()->publicKey();
    return records::verify(in);
  }

 private:
  void flush() {
    append(path_, data().mid(writtenData_));
    append(records::logNameFor(path_), log().mid(writtenLog_));
    writtenData_ = data().size();
    writtenLog_ = log().size();
  }
  static void append(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }

  QString path_;
  Recording rec_;
  qsizetype writtenData_ = 0, writtenLog_ = 0;
};

// Sets a file's modification time `seconds` before now: a file written
// earlier, or (set anew) one changed since it was last looked at.
inline void touchEarlier(const QString& path, int seconds) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
}

// Record `line`'s last digit changed in place (the same size), and its
// modification time moved `seconds` back.
inline void editRecord(const QString& path, int line, int seconds) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  const qint64 at = qint64(line - 1) * 20 + 17;
  ASSERT_TRUE(f.seek(at));
  const char digit = f.read(1).at(0);
  ASSERT_TRUE(f.seek(at));
  f.write(digit == '9' ? "8" : "9");
  f.close();
  touchEarlier(path, seconds);
}

// The uploaders' clock in these tests: the system's, read on their threads.
inline const Clock& uploaderClock() {
  static const SystemClock clock;
  return clock;
}
// The state in the status line's words now, for a failure message.
inline std::string stateText(const store::UploaderState& s) {
  return store::statusText(s, SystemClock().localMs()).text.toStdString();
}

inline store::UploaderOptions quickUploader(const QByteArray& conninfo, const QString& work, const QString& state,
                                            const QString& recorder) {
  store::UploaderOptions o;
  o.connection = conninfo;
  o.workDir = work;
  o.stateFolder = state;
  o.recorder = recorder;
  o.host = QStringLiteral("milkroom");
  o.program = QStringLiteral("calvor test");
  o.pollMs = 50;
  o.rescanMs = 200;
  o.idleCloseMs = 300;
  o.heartbeatMs = 500;
  o.timeoutMs = 3000;
  o.retryMinMs = 50;
  o.retryMaxMs = 200;
  o.companionWaitMs = 100;
  return o;
}
