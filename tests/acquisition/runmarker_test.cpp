// Markers of runs in progress: a crashed program's is found and taken, a
// running one's is left alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include "acquisition/runmarker.h"
#include "support/files.h"

using namespace acquisition;

namespace {

TEST(RunMarker, StoppedRunLeavesNothing) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("state/calvor"));
  RunMarker m;
  ASSERT_TRUE(m.leave(folder, QStringLiteral("/data/261222a.dat.log")));
  EXPECT_TRUE(TakeAbandonedRuns(folder).isEmpty()) << "our own run is still going";
  m.release();
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

TEST(RunMarker, ProgramThatDiedLeavesItsLogToBeTold) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("calvor"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RunMarker m;
    const bool ok = m.leave(folder, QStringLiteral("/data/with space/261222b.dat.log"));
    ::_exit(ok ? 0 : 1);  // no stop, no destructor: as after a kill
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(TakeAbandonedRuns(folder), QStringList{QStringLiteral("/data/with space/261222b.dat.log")});
  EXPECT_TRUE(TakeAbandonedRuns(folder).isEmpty()) << "taken once";
}

TEST(RunMarker, StateFolderFollowsTheXdgRules) {
  const QByteArray saved = qgetenv("XDG_STATE_HOME");
  qputenv("XDG_STATE_HOME", "/var/tmp/state");
  EXPECT_EQ(StateFolder(), QStringLiteral("/var/tmp/state/calvor"));
  qputenv("XDG_STATE_HOME", "relative/state");
  EXPECT_EQ(StateFolder(), QDir::homePath() + QStringLiteral("/.local/state/calvor"));
  qputenv("XDG_STATE_HOME", saved);
}

}  // namespace
