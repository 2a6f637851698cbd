// The status line below the main window's panels and the plant database's
// state on it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <thread>

#include "app/program.h"
#include "app/segmentpanel.h"
#include "app/shell.h"
#include "app/sharedstatusline.h"
#include "app/storestatus.h"
#include "base/clock.h"
#include "store/status.h"
#include "support/eventwait.h"
#include "support/fakecomm.h"
#include "support/files.h"
#include "support/manualclock.h"
#include "support/scriptedoperator.h"

namespace {

// 2026-12-25 at hh:mm:ss, local.
qint64 at(int h, int m, int s, int day = 25) { return localMsOf(QDate(2026, 12, day), ((h * 60 + m) * 60 + s) * 1000); }

StoreState outage() {
  StoreState s;
  s.enabled = true;
  s.waiting = 412;
  s.waitingSinceMs = at(10, 20, 3);
  s.problem = QStringLiteral("cannot connect: connection refused");
  s.problemSinceMs = at(10, 20, 5);
  s.lastCommitMs = at(10, 19, 58);
  s.server = QStringLiteral("host=db.plant port=5432 dbname=calvor");
  return s;
}

TEST(StoreStatus, TheLineSaysWhatWaitsSinceWhenAndWhy) {
  StoreState upToDate;
  upToDate.enabled = true;
  upToDate.lastCommitMs = at(10, 19, 58);
  StoreState one = upToDate;
  one.waiting = 1;
  one.waitingSinceMs = at(10, 19, 59);
  StoreState yesterday = outage();
  yesterday.waitingSinceMs = at(23, 58, 0, 24);
  const struct {
    const char* name;
    StoreState state;
    const char* text;
  } cases[] = {
      {"uploading off", StoreState{}, ""},
      {"up to date", upToDate, "plant database: up to date"},
      {"one record", one, "plant database: 1 record waiting since 10:19"},
      // One thing at a time: the outage, not the records it holds back.
      {"an outage", outage(), "plant database: cannot connect: connection refused"},
      {"an outage with nothing waiting", [] {
         StoreState s = outage();
         s.waiting = 0;
         s.waitingSinceMs = 0;
         return s;
       }(), "plant database: cannot connect: connection refused"},
      {"since yesterday", [&] {
         StoreState s = yesterday;
         s.problem.clear();
         return s;
       }(), "plant database: 412 records waiting since 2026-12-24 23:58"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusItem item = app::storeStatusItem(c.state, at(11, 0, 0));
    EXPECT_EQ(item.text, QString::fromUtf8(c.text));
    if (!c.state.enabled) {
      EXPECT_TRUE(item.toolTip.isEmpty());
    }
  }
  StoreState conflict = upToDate;
  conflict.conflict = QStringLiteral("the plant database holds another version of line 7 of 261225a.dat");
  const struct {
    const char* name;
    StoreState state;
    QStringList lines;
  } tips[] = {
      {"an outage", outage(),
       {"Plant database: host=db.plant port=5432 dbname=calvor", "Last upload: 10:19:58.",
        "Waiting: 412 records since 10:20:03; they stay in the files and go when the database can be reached.",
        "Cannot connect: connection refused (since 10:20:05)."}},
      {"a line held in another version", conflict,
       {"Last upload: 10:19:58.",
        "Every record of this station's files is in the database.",
        "The plant database holds another version of line 7 of 261225a.dat."}},
  };
  for (const auto& t : tips) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(app::storeStatusItem(t.state, at(11, 0, 0)).toolTip.split(u'\n'), t.lines);
  }
}

// The uploader's own report on the line: its kind, what waits and why, and
// a plain "off" (no calvor.store) leaves the line empty; UploaderState::text()
// is the same text, now.
TEST(StoreStatus, TheUploadersReportReadsOnTheLine) {
  using Kind = store::UploaderState::Kind;
  const QDateTime since = QDateTime(QDate(2026, 12, 25), QTime(10, 20, 3));
  const QDateTime commit = QDateTime(QDate(2026, 12, 25), QTime(10, 19, 58));
  const struct {
    Kind kind;
    qint64 waiting;
    const char* reason;
    const char* text;
  } cases[] = {
      {Kind::Off, 0, "", ""},
      {Kind::UpToDate, 0, "", "plant database: up to date"},
      {Kind::Waiting, 1, "", "plant database: 1 record waiting since 10:20"},
      {Kind::CannotConnect, 412, "connection refused", "plant database: cannot connect: connection refused"},
      {Kind::Off, 0, "calvor.store: the connection string holds a password",
       "plant database: off (calvor.store: the connection string holds a password)"},
  };
  for (const auto& c : cases) {
    store::UploaderState u;
    u.kind = c.kind;
    u.waiting = c.waiting;
    u.waitingSince = since;
    u.reason = QString::fromUtf8(c.reason);
    u.lastCommit = commit;
    SCOPED_TRACE(c.text);
    const StatusItem item = app::storeStatusItem(store::stateOf(u, {}), at(11, 0, 0));
    EXPECT_EQ(item.text, QString::fromUtf8(c.text));
    if (c.kind != Kind::Off) {
      EXPECT_TRUE(item.toolTip.contains(QStringLiteral("Last upload: 10:19:58.")));
    }
    const StatusItem now = app::storeStatusItem(store::stateOf(u, {}), SystemClock().localMs());
    EXPECT_EQ(u.text(), now.text);
  }
  store::UploaderState held;
  held.kind = Kind::UpToDate;
  const QString conflict = QStringLiteral("the plant database holds another version of line 7 of 261225a.dat");
  EXPECT_TRUE(app::storeStatusItem(store::stateOf(held, conflict), at(11, 0, 0))
                  .toolTip.contains(QStringLiteral("The plant database holds another version of line 7")));
}

class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeCalvorConfig(dir.filePath(QStringLiteral("calvor.cfg")), 5, dir.path()));
    ProgramSetup setup{clock, comm, dir.filePath(QStringLiteral("calvor.cfg")), {}, {}, &op};
    setup.station = QStringLiteral("vat2");
    setup.stateFolder = dir.filePath(QStringLiteral("state"));
    program = CreateProgram(setup);
    MainForm->show();
    settle();
    bare = MainForm->size();
  }
  void TearDown() override { program.reset(); }
  static void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  QLabel* label(StatusSource s) const { return MainForm->statusLine()->label(s); }

  QTemporaryDir dir;
  ManualClock clock{at(11, 0, 0)};
  FakeComm comm;
  ScriptedOperator op;
  std::unique_ptr<Program> program;
  QSize bare;
};

// The uploader's reports, from its own thread, bring the line and take it
// away again; the window keeps its size and its panels their places.
TEST_F(StatusLineTest, TheUploadersStateComesFromItsThreadAndTheLineGoesWhenItIsOff) {
  EXPECT_FALSE(MainForm->statusLine()->isVisible());
  EXPECT_EQ(MainForm->windowTitle(), "Calvor - vat2");
  const QRect panels = MainForm->centralWidget()->geometry();

  std::thread uploader([] { MainForm->storeStateChanged(outage()); });
  uploader.join();
  ASSERT_TRUE(waitUntil([&] { return MainForm->statusLine()->isVisible(); }, 5000));
  settle();
  EXPECT_EQ(label(StatusSource::PlantDatabase)->text(),
            "plant database: cannot connect: connection refused");
  EXPECT_TRUE(label(StatusSource::PlantDatabase)->toolTip().contains(QStringLiteral("Last upload: 10:19:58.")));
  EXPECT_EQ(MainForm->size(), bare);
  EXPECT_EQ(MainForm->centralWidget()->geometry(), panels);
  // Below the panels, inside the window.
  const QRect line = MainForm->statusLine()->geometry();
  EXPECT_GE(line.top(), MainForm->Temperature->geometry().bottom());
  EXPECT_LE(line.bottom(), MainForm->centralWidget()->height());

  std::thread off([] { MainForm->storeStateChanged(StoreState{}); });
  off.join();
  ASSERT_TRUE(waitUntil([&] { return !MainForm->statusLine()->isVisible(); }, 5000));
  settle();
  EXPECT_EQ(MainForm->size(), bare);
  EXPECT_EQ(MainForm->windowTitle(), "Calvor - vat2");
}

// An alarm takes the line; what it hides goes to the title until it clears.
TEST_F(StatusLineTest, AnAlarmTakesTheLineAndTheTitleNamesWhatItHides) {
  StoreState ok;
  ok.enabled = true;
  MainForm->showStoreState(ok);
  MainForm->statusLine()->set(StatusSource::Hold, {QStringLiteral("hold: 12 min of 30 at 63.4 °C"), {}});
  settle();
  EXPECT_TRUE(label(StatusSource::PlantDatabase)->isVisible());
  EXPECT_TRUE(label(StatusSource::Hold)->isVisible());
  EXPECT_EQ(MainForm->windowTitle(), "Calvor - vat2");

  MainForm->statusLine()->set(StatusSource::Alarm, {QStringLiteral("ALARM: Hold lost"), {}});
  settle();
  EXPECT_TRUE(label(StatusSource::Alarm)->isVisible());
  EXPECT_FALSE(label(StatusSource::PlantDatabase)->isVisible());
  EXPECT_FALSE(label(StatusSource::Hold)->isVisible());
  EXPECT_EQ(MainForm->windowTitle(), "Calvor - vat2 - hold: 12 min of 30 at 63.4 °C - plant database: up to date");

  MainForm->statusLine()->set(StatusSource::Alarm, {});
  settle();
  EXPECT_TRUE(label(StatusSource::PlantDatabase)->isVisible());
  EXPECT_EQ(MainForm->windowTitle(), "Calvor - vat2");
}

}  // namespace
