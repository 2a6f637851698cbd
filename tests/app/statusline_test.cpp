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
#include "support/fakeuploader.h"
#include "support/files.h"
#include "support/manualclock.h"
#include "support/scriptedoperator.h"

namespace {

// 2026-12-25 at hh:mm:ss, local.
qint64 at(int h, int m, int s, int day = 25) { return localMsOf(QDate(2026, 12, day), ((h * 60 + m) * 60 + s) * 1000); }
// The same local moment as the uploader's state keeps it: UTC milliseconds.
qint64 utc(int h, int m, int s, int day = 25) { return QDateTime(QDate(2026, 12, day), QTime(h, m, s)).toMSecsSinceEpoch(); }

// A snapshot with every time different, so a text that picks the wrong field is caught: last
// upload 10:19:58, oldest waiting record 10:20:03, outage 10:20:05. Tests copy it and change
// single fields.
store::UploaderState outage() {
  store::UploaderState s;
  s.kind = store::UploaderState::Kind::CannotConnect;
  s.waiting = 412;
  s.waitingSinceMs = utc(10, 20, 3);
  s.reason = QStringLiteral("connection refused");
  s.outageSinceMs = utc(10, 20, 5);
  s.lastCommitMs = utc(10, 19, 58);
  s.server = QStringLiteral("host=db.plant port=5432 dbname=calvor");
  return s;
}

// The first table checks the short text on the line, the second the tool tip that carries the
// details. Both pass the current time in, so the results do not depend on the day the test runs.
TEST(StoreStatus, TheLineSaysWhatWaitsSinceWhenAndWhy) {
  using Kind = store::UploaderState::Kind;
  store::UploaderState upToDate;
  upToDate.kind = Kind::UpToDate;
  upToDate.lastCommitMs = utc(10, 19, 58);
  store::UploaderState one = upToDate;
  one.kind = Kind::Waiting;
  one.waiting = 1;
  one.waitingSinceMs = utc(10, 19, 59);
  store::UploaderState yesterday = outage();
  // Day 24 against a current time on day 25. A start on another day needs its date in the text,
  // while one from today is shown as hours and minutes alone.
  yesterday.waitingSinceMs = utc(23, 58, 0, 24);
  // The kind keeps its default, Off. The reason is what separates an unusable settings file from
  // uploading that was simply not set up, which shows nothing.
  store::UploaderState badFile;
  badFile.reason = QStringLiteral("calvor.store: the connection string holds a password");
  const struct {
    const char* name;
    store::UploaderState state;
    const char* text;
  } cases[] = {
      {"uploading off", store::UploaderState{}, ""},
      {"calvor.store unusable", badFile, "plant database: off (calvor.store: the connection string holds a password)"},
      {"up to date", upToDate, "plant database: up to date"},
      {"one record", one, "plant database: 1 record waiting since 10:19"},
      // One thing at a time: the outage, not the records it holds back.
      {"an outage", outage(), "plant database: cannot connect: connection refused"},
      {"an outage with nothing waiting", [] {
         store::UploaderState s = outage();
         s.waiting = 0;
         s.waitingSinceMs = 0;
         return s;
       }(), "plant database: cannot connect: connection refused"},
      {"since yesterday", [&] {
         // The copy still has the kind of an outage, and that would hide the count. Setting it to
         // Waiting brings out the 412 records and their date.
         store::UploaderState s = yesterday;
         s.kind = Kind::Waiting;
         return s;
       }(), "plant database: 412 records waiting since 2026-12-24 23:58"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusItem item = app::storeStatusItem(c.state, at(11, 0, 0));
    EXPECT_EQ(item.text, QString::fromUtf8(c.text));
    // With uploading off and no reason given, the tool tip must be empty too, or an invisible item
    // would still carry a hint.
    if (c.state.kind == Kind::Off && c.state.reason.isEmpty()) {
      EXPECT_TRUE(item.toolTip.isEmpty());
    }
  }
  // The server is left empty here, so the expected tool tip starts with the last upload and has no
  // line naming the database. The conflict text also gains a capital and a full stop on its way
  // into the tip.
  store::UploaderState conflict = upToDate;
  conflict.conflict = QStringLiteral("the plant database holds another version of line 7 of 261225a.dat");
  const struct {
    const char* name;
    store::UploaderState state;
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
    // Splitting at the line breaks compares the number and order of the lines as well as their
    // wording.
    EXPECT_EQ(app::storeStatusItem(t.state, at(11, 0, 0)).toolTip.split(u'\n'), t.lines);
  }
}

// Sets up a program whose link gets its uploader from the test's factory, so a test can publish
// any state through uploaders.latest and watch the status line. The factory, clock, comm and
// operator are declared before the program and so outlive it.
class StatusLineTest : public ::testing::Test {
 protected:
  // The plant and store files must be in place before the program is created, as they make this a
  // station that uploads. The station name in the setup is what puts "vat2" into the window title.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeCalvorConfig(dir.filePath(QStringLiteral("calvor.cfg")), 5, dir.path()));
    // A station that uploads: the program's link runs the test's uploader.
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("calvor.plant")), "RECORDER=VAT-2\r\n"));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("calvor.store")), "CONNECTION=host=127.0.0.1 port=1\r\n"));
    ProgramSetup setup{clock, comm, dir.filePath(QStringLiteral("calvor.cfg")), {}, {}, &op};
    setup.station = QStringLiteral("vat2");
    setup.stateFolder = dir.filePath(QStringLiteral("state"));
    setup.makeUploader = uploaders.factory();
    program = CreateProgram(setup);
    program->mainForm->show();
    settle();
    // The size is taken after the window has settled, as the reference for later checks that the
    // status line does not make the window grow.
    bare = program->mainForm->size();
  }
  void TearDown() override { program.reset(); }
  static void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  QLabel* label(StatusSource s) const { return program->mainForm->statusLine()->label(s); }

  QTemporaryDir dir;
  FakeUploaders uploaders;
  ManualClock clock{at(11, 0, 0)};
  FakeComm comm;
  ScriptedOperator op;
  std::unique_ptr<Program> program;
  QSize bare;
};

// The uploader's state, published on its own thread, reaches the line
// through the program's link and goes when uploading is off; the window
// keeps its size and its panels their places.
TEST_F(StatusLineTest, TheUploadersStateComesFromItsThreadAndTheLineGoesWhenItIsOff) {
  // The link starts its uploader in its own time, so the pointer is waited for. The check is fatal
  // because it is dereferenced next.
  ASSERT_TRUE(waitUntil([&] { return uploaders.latest != nullptr; }, 5000)) << "the link started no uploader";
  FakeUploader& uploader = *uploaders.latest;
  // Publishing the Off state first gives a known start with the line hidden, from which the
  // panels' geometry is measured.
  uploader.publish(store::UploaderState{});
  ASSERT_TRUE(waitUntil([&] { return !program->mainForm->statusLine()->isVisible(); }, 5000));
  EXPECT_EQ(program->mainForm->windowTitle(), "Calvor - vat2");
  const QRect panels = program->mainForm->centralWidget()->geometry();

  // Publishing from another thread imitates the uploader. After join() the state has been handed
  // over, but the widgets change only when the main thread processes its events, hence the wait
  // that follows.
  std::thread thread([&] { uploader.publish(outage()); });
  thread.join();
  ASSERT_TRUE(waitUntil([&] { return program->mainForm->statusLine()->isVisible(); }, 5000));
  settle();
  EXPECT_EQ(label(StatusSource::PlantDatabase)->text(),
            "plant database: cannot connect: connection refused");
  EXPECT_TRUE(label(StatusSource::PlantDatabase)->toolTip().contains(QStringLiteral("Last upload: 10:19:58.")));
  EXPECT_EQ(program->mainForm->size(), bare);
  EXPECT_EQ(program->mainForm->centralWidget()->geometry(), panels);
  // Below the panels, inside the window.
  const QRect line = program->mainForm->statusLine()->geometry();
  EXPECT_GE(line.top(), program->mainForm->Temperature->geometry().bottom());
  EXPECT_LE(line.bottom(), program->mainForm->centralWidget()->height());

  std::thread off([&] { uploader.publish(store::UploaderState{}); });
  off.join();
  ASSERT_TRUE(waitUntil([&] { return !program->mainForm->statusLine()->isVisible(); }, 5000));
  settle();
  EXPECT_EQ(program->mainForm->size(), bare);
  EXPECT_EQ(program->mainForm->windowTitle(), "Calvor - vat2");
}

// An alarm takes the line; what it hides goes to the title until it clears.
TEST_F(StatusLineTest, AnAlarmTakesTheLineAndTheTitleNamesWhatItHides) {
  ASSERT_TRUE(waitUntil([&] { return uploaders.latest != nullptr; }, 5000));
  store::UploaderState ok;
  ok.kind = store::UploaderState::Kind::UpToDate;
  uploaders.latest->publish(ok);
  ASSERT_TRUE(waitUntil([&] { return label(StatusSource::PlantDatabase)->isVisible(); }, 5000));
  // Hold and plant database fit on the line together, so nothing is hidden and the title stays as
  // it was.
  program->mainForm->statusLine()->set(StatusSource::Hold, {QStringLiteral("hold: 12 min of 30 at 63.4 °C"), {}});
  settle();
  EXPECT_TRUE(label(StatusSource::PlantDatabase)->isVisible());
  EXPECT_TRUE(label(StatusSource::Hold)->isVisible());
  EXPECT_EQ(program->mainForm->windowTitle(), "Calvor - vat2");

  program->mainForm->statusLine()->set(StatusSource::Alarm, {QStringLiteral("ALARM: Hold lost"), {}});
  settle();
  EXPECT_TRUE(label(StatusSource::Alarm)->isVisible());
  EXPECT_FALSE(label(StatusSource::PlantDatabase)->isVisible());
  EXPECT_FALSE(label(StatusSource::Hold)->isVisible());
  // Both hidden items go into the title, the hold before the database, although the database's
  // state was set first.
  EXPECT_EQ(program->mainForm->windowTitle(), "Calvor - vat2 - hold: 12 min of 30 at 63.4 °C - plant database: up to date");

  // An empty item clears its source. The items behind the alarm were kept, so they return without
  // being set again.
  program->mainForm->statusLine()->set(StatusSource::Alarm, {});
  settle();
  EXPECT_TRUE(label(StatusSource::PlantDatabase)->isVisible());
  EXPECT_EQ(program->mainForm->windowTitle(), "Calvor - vat2");
}

}  // namespace
