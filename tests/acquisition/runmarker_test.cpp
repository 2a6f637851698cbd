// Markers of runs in progress: a crashed program's is found and taken, a
// running one's is left alone.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "acquisition/runmarker.h"
#include "support/env.h"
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
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const QString own = QDir::cleanPath(QFile::decodeName(entry->pw_dir));
  const QString ownState = (own == QStringLiteral("/") ? QString() : own) + QStringLiteral("/.local/state/calvor");
  const struct {
    std::optional<QByteArray> state, home;
    QString expected;
  } cases[] = {
      {QByteArray("/var/tmp/state"), QByteArray("/home/op"), QStringLiteral("/var/tmp/state/calvor")},
      {QByteArray("relative/state"), QByteArray("/home/op"), QStringLiteral("/home/op/.local/state/calvor")},
      {std::nullopt, QByteArray("/"), QStringLiteral("/.local/state/calvor")},
      // No usable HOME: the home of the user's entry, never "//.local".
      {std::nullopt, std::nullopt, ownState},
      {QByteArray("relative/state"), QByteArray("home"), ownState},
  };
  for (const auto& c : cases) {
    const ScopedEnv state("XDG_STATE_HOME", c.state);
    const ScopedEnv home("HOME", c.home);
    EXPECT_EQ(StateFolder(), c.expected) << c.state.value_or("(unset)").constData() << " "
                                         << c.home.value_or("(unset)").constData();
    // A station's markers have a folder of their own below it; no station is the folder itself.
    EXPECT_EQ(StateFolder(QStringLiteral("vat2")), c.expected + QStringLiteral("/stations/vat2"));
    EXPECT_EQ(StateFolder(QString()), c.expected);
  }
}

}  // namespace
