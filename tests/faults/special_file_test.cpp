// A data file name that comes to hold something other than a file: the tick
// must neither hang nor count the record as written, and recording resumes
// once the file is back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <bit>
#include <chrono>
#include <functional>
#include <future>

#include "acquisition/datafile.h"
#include "acquisition/sampling.h"
#include "base/clock.h"
#include "base/ioerror.h"
#include "support/fakecomm.h"
#include "support/manualclock.h"
#include "support/recordingview.h"
#include "support/records.h"
#include "support/replies.h"
#include "support/scriptedoperator.h"

using namespace acquisition;

namespace {

struct Occupant {
  const char* name;
  std::function<int(const QByteArray& path)> make;  // 0 or errno
};

void PrintTo(const Occupant& o, std::ostream* os) { *os << o.name; }

const Occupant kOccupants[] = {
    // A named pipe: opening it for writing waits for a reader that never comes.
    {"fifo", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0644) == 0 ? 0 : errno; }},
    {"directory", [](const QByteArray& p) { return ::mkdir(p.constData(), 0755) == 0 ? 0 : errno; }},
};

class FaultDataFileTakenOver : public ::testing::TestWithParam<Occupant> {
 protected:
  QTemporaryDir dir;
  MainState s;
  FakeComm comm;
  ManualClock clock{localMsOf(QDate(2024, 3, 9), 10 * 3600 * 1000)};
  ScriptedOperator op;
  RecordingView view;
  DataFileWriter files;
  Station st{s, comm, clock, op, view, files};
};

TEST_P(FaultDataFileTakenOver, TickFailsPromptlyAndRecordingResumes) {
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("240309a.dat"));
  const QString away = path + QStringLiteral(".away");
  files.create(path);
  s.DataFile = path;
  s.Running = true;
  s.SampleTime = 0;
  auto tick = [&](float value) -> QString {
    comm.arrive(replyBytes(value));
    clock.advance(1000);
    try {
      SysTimerTimer(st);
    } catch (const IoError& e) {
      return e.message();
    }
    return {};
  };
  ASSERT_EQ(tick(72.5f), QString());

  ASSERT_TRUE(QFile::rename(path, away));
  ASSERT_EQ(GetParam().make(QFile::encodeName(path)), 0);
  auto pending = std::async(std::launch::async, [&] { return tick(73.0f); });
  if (pending.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
    // Give the blocked open its reader so the test can end.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    pending.wait();
    if (reader >= 0) ::close(reader);
    FAIL() << "the tick blocked on the data file's name";
  }
  EXPECT_FALSE(pending.get().isEmpty()) << "a record counted as written into a " << GetParam().name;

  // The file is back: the waiting reading goes into the next record.
  ASSERT_TRUE(QDir(dir.path()).remove(QStringLiteral("240309a.dat")) ||
              QDir(dir.path()).rmdir(QStringLiteral("240309a.dat")));
  ASSERT_TRUE(QFile::rename(away, path));
  ASSERT_EQ(tick(74.0f), QString());
  files.waitForFlushes();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const SplitFile got = splitRecords(f.readAll());
  ASSERT_EQ(got.lines.size(), 2);
  EXPECT_EQ(got.lines[0], recordLine(10 * 3600 + 1, 72.5f));
  EXPECT_EQ(got.lines[1], recordLine(10 * 3600 + 3, 73.5f));
}

INSTANTIATE_TEST_SUITE_P(Occupants, FaultDataFileTakenOver, ::testing::ValuesIn(kOccupants),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
