#pragma once
// The program in a process of its own (tests/faults/run_driver.cpp), to kill
// it or to run it as an unprivileged user, against calvor-sim.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <optional>

#include "support/files.h"
#include "support/simharness.h"
#include "support/unprivileged.h"

namespace faults {

inline QByteArray encoded(const QString& p) { return QFile::encodeName(p); }

// A run that went on from the data file `lost` in `replacement`: each file
// verifies unchanged against its own log with the driver's key under
// `home`, the old log notes the move once and the new log's run names the
// lost file. (In runlog_kill_test.cpp: the tests that include the data-file
// helpers of support/records.h cannot see the records namespace.)
void expectMovedRun(const QString& home, const QString& lost, const QString& replacement);


class Driver {
 public:
  ~Driver() {
    if (p_.state() != QProcess::NotRunning) {
      p_.kill();
      p_.waitForFinished(5000);
    }
  }
  void start(const QStringList& args, bool unprivileged, const QString& home, const QString& killAt = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!killAt.isEmpty()) env.insert(QStringLiteral("CALVOR_TEST_KILL_AT"), killAt);
    // The run's key and markers in folders of the test that the driver's user owns.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p_.setProcessEnvironment(env);
    p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!unprivileged || !setUpUnprivileged(p_, QStringLiteral(FAULTS_DRIVER), args)) {
      p_.setProgram(QStringLiteral(FAULTS_DRIVER));
      p_.setArguments(args);
    }
    p_.start();
    p_.waitForStarted(10000);
  }
  // The next line, or nothing when none comes within the time or the driver ended.
  std::optional<QString> next(int ms = 10000) {
    const QDeadlineTimer deadline(ms);
    while (!p_.canReadLine()) {
      if (deadline.hasExpired() || p_.state() == QProcess::NotRunning) return std::nullopt;
      p_.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    const QString line = QString::fromUtf8(p_.readLine()).chopped(1);
    lines << line;
    return line;
  }
  // Reads up to the line starting with `prefix`.
  std::optional<QString> until(const QString& prefix, int ms = 10000) {
    const QDeadlineTimer deadline(ms);
    while (auto l = next(int(qMax<qint64>(1, deadline.remainingTime()))))
      if (l->startsWith(prefix)) return l;
    return std::nullopt;
  }
  struct Tick {
    int n;
    qint64 size;
  };
  std::optional<Tick> nextTick(int ms = 5000) {
    const auto l = until(QStringLiteral("tick "), ms);
    if (!l) return std::nullopt;
    const QStringList f = l->split(u' ');
    return Tick{f.value(1).toInt(), f.value(2).toLongLong()};
  }
  void send(const QByteArray& command) {
    p_.write(command + '\n');
    p_.waitForBytesWritten(5000);
  }
  QStringList linesStartingWith(const QString& prefix) const {
    QStringList out;
    for (const QString& l : lines)
      if (l.startsWith(prefix)) out << l;
    return out;
  }
  QProcess& process() { return p_; }
  QStringList lines;

 private:
  QProcess p_;
};

class FaultProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("CALVOR_SIM")) GTEST_SKIP() << "CALVOR_SIM is not set";
    ASSERT_TRUE(dir.isValid());
  }

  // Starts the simulator and the driver; as root the driver runs as nobody,
  // which needs the folders and the device handed over to that user.
  // `keysWritable`: false leaves the driver's key folder to root.
  void start(const QStringList& simArgs, bool unprivileged, bool keysWritable = true) {
    ASSERT_TRUE(sim.start(simArgs, dir.path())) << sim.errorString().toStdString();
    data = dir.filePath(QStringLiteral("data"));
    const QString locks = dir.filePath(QStringLiteral("locks"));
    home = dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(QDir().mkpath(locks));
    ASSERT_TRUE(QDir().mkpath(home));
    const QString cfg = dir.filePath(QStringLiteral("calvor.cfg"));
    ASSERT_TRUE(writeCalvorConfig(cfg, sampleTime, data));
    if (unprivileged) {
      ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
      for (const QString& p : {data, locks, home, sim.devicePath()})
        ASSERT_EQ(::chown(QFile::encodeName(p).constData(), kNobody, kNobody), 0) << p.toStdString();
    }
    if (!keysWritable) {
      const QString config = home + QStringLiteral("/config");
      ASSERT_TRUE(QDir().mkpath(config));
      ASSERT_EQ(::chown(QFile::encodeName(config).constData(), 0, 0), 0);
      ASSERT_EQ(::chmod(QFile::encodeName(config).constData(), 0555), 0);
    }
    driver.start(driverArgs(), unprivileged, home, killAt);
    const auto started = driver.until(QStringLiteral("started "), 15000);
    ASSERT_TRUE(started) << driver.lines.join(u'\n').toStdString();
    dataFile = started->mid(8);
    if (unprivileged) {
      struct stat st {};
      ASSERT_EQ(::stat(encoded(dataFile).constData(), &st), 0);
      ASSERT_EQ(st.st_uid, kNobody) << "the driver did not run as the unprivileged user";
    }
  }

  QStringList driverArgs() const {
    return {dir.filePath(QStringLiteral("calvor.cfg")), sim.devicePath(), dir.filePath(QStringLiteral("locks"))};
  }

  // Stops the run from the menu and lets the driver end.
  void stopDriver() {
    stopDriver(driver);
  }
  void stopDriver(Driver& which) {
    which.send("stop");
    const auto stopped = which.until(QStringLiteral("stopped"), 10000);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, "stopped Stopped");
    EXPECT_TRUE(which.process().waitForFinished(10000));
  }

  int lastTick() const {
    const QStringList ticks = driver.linesStartingWith(QStringLiteral("tick "));
    return ticks.isEmpty() ? 0 : ticks.last().split(u' ').value(1).toInt();
  }
  // Sends `command`, which arms the moment of killAt, and waits for the
  // driver to die there, then reads all it said; false when it did not.
  bool killedAfter(const QByteArray& command, int ms = 30000) {
    driver.send(command);
    if (!driver.process().waitForFinished(ms)) return false;
    while (driver.next(0)) {
    }
    return driver.process().exitStatus() == QProcess::CrashExit;
  }
  // The data file's size the last tick the driver reported saw.
  qint64 lastTickSize() const {
    const QStringList ticks = driver.linesStartingWith(QStringLiteral("tick "));
    return ticks.isEmpty() ? 0 : ticks.last().split(u' ').value(2).toLongLong();
  }

  // Set before start(): the run's sample time, and the moment a power cut
  // ends the driver (support/killinglayer.h), if one does.
  int sampleTime = 0;
  QString killAt;

  QTemporaryDir dir;
  QString data;
  QString home;
  QString dataFile;
  SimProcess sim;
  Driver driver;
};

}  // namespace faults
