#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <mutex>

#include "acquisition/datafile.h"
#include "acquisition/sampling.h"
#include "base/ioerror.h"
#include "support/faultyfiles.h"
#include "support/files.h"
#include "support/unprivileged.h"

using namespace acquisition;

namespace {

QString ioMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const IoError& e) {
    return e.message();
  }
  return QStringLiteral("(no error)");
}

const QByteArray kLine = "14 05 09      75.5\r\n";

TEST(RecordLine, FixedTwentyByteRecords) {
  const struct {
    qint64 ms;
    float v;
    const char* line;
  } cases[] = {
      {(14 * 3600 + 5 * 60 + 9) * 1000LL + 500, 75.5f, "14 05 09      75.5\r\n"},
      {(8 * 3600 + 5 * 60 + 9) * 1000LL, 7.0f, "08 05 09       7.0\r\n"},
      {0, -0.04f, "00 00 00      -0.0\r\n"},
      {86399999, 105.5f, "23 59 59     105.5\r\n"},
      {0, 12345678.0f, "00 00 0012345678.0\r\n"},     // ten characters: no blank left
      {0, -1e10f, "00 00 00-10000000000.0\r\n"},     // longer line, never cut
  };
  for (const auto& c : cases) EXPECT_EQ(RecordLine(c.ms, c.v), QByteArray(c.line)) << c.line;
  EXPECT_EQ(RecordLine(0, 75.5f).size(), 20);
}

class DataFileWriting : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  FaultyFiles layer;
  DataFileWriter files{layer};
  QString path(const char* name) { return dir.filePath(QLatin1String(name)); }
};

TEST_F(DataFileWriting, CreateMakesAnEmptyFileAndSyncsItsFolder) {
  const QString p = path("970315a.dat");
  files.create(p);
  EXPECT_TRUE(QFileInfo(p).isFile());
  EXPECT_EQ(QFileInfo(p).size(), 0);
  EXPECT_EQ(layer.synced(), QStringList{dir.path()});
}

TEST_F(DataFileWriting, CreateNeverTruncatesAnExistingFile) {
  const QString p = path("taken.dat");
  files.create(p);
  files.append(p, kLine);
  EXPECT_EQ(ioMessage([&] { files.create(p); }), QStringLiteral("File already exists: ") + p);
  EXPECT_EQ(readFile(p), kLine);
}

TEST_F(DataFileWriting, CreateInAMissingFolderFails) {
  EXPECT_EQ(ioMessage([&] { files.create(path("nowhere/a.dat")); }), QStringLiteral("File not found"));
}

TEST_F(DataFileWriting, AppendAddsWholeLinesAtTheEndAndFlushesThem) {
  const QString p = path("run.dat");
  QFile f(p);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("10 00 00      70.0\r\n");
  f.close();
  files.append(p, kLine);
  files.append(p, kLine);
  files.waitForFlushes();
  EXPECT_EQ(readFile(p), QByteArray("10 00 00      70.0\r\n") + kLine + kLine);
  // One flush covers every line written before it: one or two, as the
  // worker kept up, and both lines reached the disk.
  const QStringList synced = layer.synced();
  EXPECT_FALSE(synced.isEmpty());
  for (const QString& s : synced) EXPECT_EQ(s, p);
  const std::vector<FlushedLine> done = files.takeFlushed();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_TRUE(done[0].durable && done[1].durable);
}

// The run log waits for a record's flush before it vouches for the record.
TEST_F(DataFileWriting, FlushedLinesComeBackInOrderMarkedDurableOrNot) {
  const QString p = path("run.dat");
  files.create(p);
  files.append(p, "10 00 00      70.0\r\n");
  files.waitForFlushes();
  layer.failSyncs(EIO);
  files.append(p, "10 00 05      71.0\r\n");
  files.waitForFlushes();
  layer.failSyncs(0);
  QString message;
  EXPECT_TRUE(files.takeFlushError(message));
  files.append(p, "10 00 10      72.0\r\n");
  files.waitForFlushes();
  const std::vector<FlushedLine> done = files.takeFlushed();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0].line, "10 00 00      70.0\r\n");
  EXPECT_EQ(done[1].line, "10 00 05      71.0\r\n");
  EXPECT_EQ(done[2].line, "10 00 10      72.0\r\n");
  EXPECT_TRUE(done[0].durable);
  EXPECT_FALSE(done[1].durable);
  EXPECT_TRUE(done[2].durable);
  EXPECT_EQ(done[1].path, p);
  EXPECT_TRUE(files.takeFlushed().empty());
}

// The tick appends while the worker flushes and the run log takes the
// flushed lines: none may be lost, doubled or reordered. A child process
// started before (the test programs start the simulator so) must not keep
// the race-detector build from checking this.
TEST_F(DataFileWriting, ManyLinesTakenWhileFlushingComeBackOnceInOrder) {
  QProcess child;
  const QString program = QStandardPaths::findExecutable(QStringLiteral("true"));
  ASSERT_FALSE(program.isEmpty());
  child.start(program, {});
  ASSERT_TRUE(child.waitForFinished(30000));

  const QString p = path("run.dat");
  files.create(p);
  QByteArray written;
  std::vector<FlushedLine> done;
  constexpr int kLines = 300;
  for (int i = 0; i < kLines; ++i) {
    const QByteArray line = RecordLine(i * 1000LL, float(i));
    files.append(p, line);
    written += line;
    if (i % 7 == 0)
      for (FlushedLine& f : files.takeFlushed()) done.push_back(std::move(f));
  }
  files.waitForFlushes();
  for (FlushedLine& f : files.takeFlushed()) done.push_back(std::move(f));
  ASSERT_EQ(done.size(), std::size_t(kLines));
  for (int i = 0; i < kLines; ++i) {
    EXPECT_EQ(done[std::size_t(i)].line, RecordLine(i * 1000LL, float(i))) << i;
    EXPECT_TRUE(done[std::size_t(i)].durable) << i;
  }
  EXPECT_EQ(readFile(p), written);
}

// What a file holds before an append and whether the append finds its end
// torn (not CR LF): the record then joins an unfinished line, and the
// writer says where. A file it left whole itself is not read again.
TEST_F(DataFileWriting, TornEndsAreFoundBeforeTheAppend) {
  const struct {
    const char* name;
    QByteArray before;
    bool torn;
  } cases[] = {
      {"empty", "", false},
      {"whole", "10 00 00      70.0\r\n", false},
      {"cut record", "10 00 00      70.0\r\n10 00 0", true},
      {"cut before LF", "10 00 00      70.0\r", true},
      {"LF alone", "10 00 00      70.0\n", true},
      {"one byte", "1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString p = path(c.name);
    ASSERT_TRUE(writeFile(p, c.before));
    files.append(p, kLine);
    EXPECT_EQ(files.takeTornEnd(), c.torn ? c.before.size() : -1);
    EXPECT_EQ(files.takeTornEnd(), -1) << "taken once";
    files.append(p, kLine);
    EXPECT_EQ(files.takeTornEnd(), -1) << "the writer's own line end";
    EXPECT_EQ(readFile(p), c.before + kLine + kLine) << "nothing mended or added";
  }
  // Another program appends between two records.
  const QString p = path("whole");
  QFile other(p);
  ASSERT_TRUE(other.open(QIODevice::Append));
  other.write("garbage");
  other.close();
  const qint64 size = QFileInfo(p).size();
  files.append(p, kLine);
  EXPECT_EQ(files.takeTornEnd(), size);
  files.waitForFlushes();
}

// An append never makes a missing file. Only a file gone from a folder that
// stays is told apart (the run then goes on in a new file); a folder gone
// (a pulled stick) and a link whose target went are failures as before.
TEST_F(DataFileWriting, AppendToAMissingFileFailsCreatesNothingAndSaysWhetherItsFolderStays) {
  const struct {
    const char* name;
    std::function<void(const QString& folder, const QString& file)> remove;
    bool gone;
  } cases[] = {
      {"file removed", [](const QString&, const QString& f) { ASSERT_TRUE(QFile::remove(f)); }, true},
      {"folder removed", [](const QString& d, const QString&) { ASSERT_TRUE(QDir(d).removeRecursively()); }, false},
      {"link target removed",
       [](const QString& d, const QString& f) {
         ASSERT_TRUE(QFile::rename(f, d + QStringLiteral("/target")));
         ASSERT_TRUE(QFile::link(d + QStringLiteral("/target"), f));
         ASSERT_TRUE(QFile::remove(d + QStringLiteral("/target")));
       },
       false},
  };
  for (const auto& c : cases) {
    const QString folder = dir.filePath(QString::fromLatin1(c.name));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString p = folder + QStringLiteral("/gone.dat");
    files.create(p);
    files.append(p, kLine);
    c.remove(folder, p);
    bool gone = false;
    QString message;
    try {
      files.append(p, kLine);
    } catch (const DataFileGone& e) {
      gone = true;
      message = e.message();
    } catch (const IoError& e) {
      message = e.message();
    }
    EXPECT_EQ(message, QStringLiteral("File not found")) << c.name;
    EXPECT_EQ(gone, c.gone) << c.name;
    EXPECT_FALSE(QFileInfo::exists(p)) << c.name;
    files.waitForFlushes();
  }
}

TEST(DataFileDevices, FullDiskFailsAndTheNullDeviceDoesNot) {
  QTemporaryDir dir;
  DataFileWriter files;  // the real fdatasync: /dev/null refuses it with EINVAL
  const QString full = dir.filePath(QStringLiteral("full.dat"));
  const QString null = dir.filePath(QStringLiteral("null.dat"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), full));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), null));
  EXPECT_EQ(ioMessage([&] { files.append(full, kLine); }), QStringLiteral("Disk full"));
  EXPECT_EQ(ioMessage([&] { files.append(null, kLine); }), QStringLiteral("(no error)"));
  files.waitForFlushes();
  QString message;
  EXPECT_FALSE(files.takeFlushError(message)) << message.toStdString();
}

TEST_F(DataFileWriting, FailedBackgroundFlushIsReportedOnce) {
  const QString p = path("run.dat");
  files.create(p);
  layer.failSyncs(EIO);
  files.append(p, kLine);  // the write itself succeeds
  files.waitForFlushes();
  layer.failSyncs(0);
  QString message;
  ASSERT_TRUE(files.takeFlushError(message));
  EXPECT_EQ(message, ioErrorText(EIO));
  EXPECT_FALSE(files.takeFlushError(message));
}

TEST_F(DataFileWriting, FailedFlushNotTakenFailsTheNextAppend) {
  const QString p = path("run.dat");
  files.create(p);
  layer.failSyncs(ENOSPC);
  files.append(p, kLine);
  files.waitForFlushes();
  layer.failSyncs(0);
  EXPECT_EQ(ioMessage([&] { files.append(p, kLine); }), QStringLiteral("Disk full"));
  EXPECT_EQ(readFile(p), kLine);  // the failing call wrote nothing
  files.append(p, kLine);
  EXPECT_EQ(readFile(p), kLine + kLine);
}

TEST_F(DataFileWriting, RefusedFlushOfASpecialFileIsNoFailure) {
  const QString p = path("run.dat");
  files.create(p);
  layer.failSyncs(EINVAL);
  files.append(p, kLine);
  files.waitForFlushes();
  QString message;
  EXPECT_FALSE(files.takeFlushError(message));
}

// Permissions do not bind root, so as root the test runs itself again as
// an unprivileged user.
TEST(DataFilePermissions, WriteProtectedFolderAndFile) {
  if (::geteuid() == 0) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    if (!setUpUnprivileged(child, QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--gtest_filter=DataFilePermissions.WriteProtectedFolderAndFile")}))
      GTEST_SKIP() << "setpriv is needed to drop root";
    child.start();
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAll();
    if (out.contains("[  SKIPPED ]")) GTEST_SKIP() << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    return;
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  DataFileWriter files;
  const QString locked = dir.filePath(QStringLiteral("locked.dat"));
  files.create(locked);
  ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0444), 0);
  EXPECT_EQ(ioMessage([&] { files.append(locked, kLine); }), QStringLiteral("File access denied"));
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
  EXPECT_EQ(ioMessage([&] { files.create(dir.filePath(QStringLiteral("new.dat"))); }),
            QStringLiteral("File access denied"));
  ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
}

}  // namespace
