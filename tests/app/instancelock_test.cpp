// One main window a station: the lock in the station's state folder.
#include "app/instancelock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "support/eventwait.h"

namespace {

TEST(StationLock, OneHolderAStationAndStationsSideBySide) {
  QTemporaryDir dir;
  const QString vat1 = dir.filePath(QStringLiteral("stations/vat1")), vat2 = dir.filePath(QStringLiteral("stations/vat2"));
  std::optional<StationLock> first = StationLock::take(vat1);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->held()) << "the folder was made";
  QString holder;
  // This second take comes from the same process, so the lock has to tell holders apart, not just
  // processes. The refusal also fills in who holds it.
  EXPECT_FALSE(StationLock::take(vat1, &holder));
  EXPECT_EQ(holder, QStringLiteral("process %1").arg(::getpid()));
  const std::optional<StationLock> other = StationLock::take(vat2);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->held());
  // Destroying the holder frees the station. The take below is a temporary, so it gives the lock
  // up again at the end of its statement.
  first.reset();
  EXPECT_TRUE(StationLock::take(vat1)) << "released with its holder";
  // The first 62 characters end right after "(process", before the pid, which differs from run to
  // run.
  EXPECT_EQ(stationRunningText(QStringLiteral("vat1"), holder).left(62),
            QStringLiteral("Calvor is already running for station vat1 on this PC (process"));
}

// A holder that dies, even by SIGKILL, leaves the station free.
TEST(StationLock, ReleasedWhenItsHolderIsKilled) {
  QTemporaryDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stays in scope through the pause, so SIGKILL ends the child without a destructor: the
    // release cannot come from StationLock's own cleanup.
    const std::optional<StationLock> lock = StationLock::take(dir.path());
    // A failed take still writes its 'n', so the parent's read returns.
    const char c = lock && lock->held() ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has written, so the take below cannot get in ahead of the child's.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  QString holder;
  EXPECT_FALSE(StationLock::take(dir.path(), &holder));
  EXPECT_EQ(holder, QStringLiteral("process %1").arg(child));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child is already reaped here, its descriptors closed, so a single try must succeed.
  EXPECT_TRUE(StationLock::take(dir.path()));
  ::close(ready[0]);
  ::close(ready[1]);
}

// The real program: a second copy of a station is refused with its name,
// another station starts beside it.
TEST(StationLock, ASecondCopyOfTheStationIsRefused) {
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Keeps the copies off the user's own settings and state; XDG_STATE_HOME also fixes where the
  // lock file is looked for below.
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
  env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral(".state")));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  auto start = [&](QProcess& p, const QString& station) {
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("CALVOR_BIN"), {QStringLiteral("--station"), station});
    return p.waitForStarted(10000);
  };
  const QString lock = StationLock::fileIn(home.filePath(QStringLiteral(".state/calvor/stations/vat1")));
  QProcess first, second, other;
  ASSERT_TRUE(start(first, QStringLiteral("vat1")));
  // A started process need not hold its lock yet; without this wait the second copy could win the
  // station.
  ASSERT_TRUE(waitUntil([&] { return QFile(lock).size() > 0; }, 20000)) << "the first copy took no lock";
  ASSERT_TRUE(start(second, QStringLiteral("vat1")));
  ASSERT_TRUE(start(other, QStringLiteral("vat2")));
  // The refusal is said on standard error too (its box waits for a person).
  QByteArray said;
  // Each read drains the pipe, so the pieces are joined in case the phrase arrives split.
  EXPECT_TRUE(waitUntil([&] { return (said += second.readAllStandardError()).contains("already running for station vat1"); }, 20000));
  EXPECT_EQ(first.state(), QProcess::Running);
  // Gives the vat2 copy time to exit, should it wrongly be refused.
  runFor(500);
  EXPECT_EQ(other.state(), QProcess::Running) << other.readAllStandardError().toStdString();
  for (QProcess* p : {&first, &second, &other}) {
    p->kill();
    p->waitForFinished(5000);
  }
}

}  // namespace
