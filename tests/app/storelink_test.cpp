// The program's link to the uploader, with the test's uploaders in place
// of the real one and the settings from a hub of the test's own: an outage
// is one episode however often new settings start the uploader anew, and a
// run that begins during it is told once.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/storelink.h"
#include "base/mainstate.h"
#include "base/station.h"
#include "config/config.h"
#include "config/settingshub.h"
#include "store/pg.h"
#include "support/eventwait.h"
#include "support/fakecomm.h"
#include "support/fakedatafiles.h"
#include "support/fakeuploader.h"
#include "support/files.h"
#include "support/manualclock.h"
#include "support/recordingview.h"
#include "support/scriptedoperator.h"

namespace {

using Kind = store::UploaderEvent::Kind;

store::UploaderEvent event(Kind kind, const QString& reason = {}) {
  store::UploaderEvent e;
  e.kind = kind;
  if (kind == Kind::Stopped) e.entry = records::UploadStopped{reason};
  else e.entry = records::UploadResumed{};
  return e;
}

store::UploaderState outage(const QString& reason, qint64 since) {
  store::UploaderState s;
  s.kind = store::UploaderState::Kind::CannotConnect;
  s.reason = reason;
  s.outageSinceMs = since;
  s.waiting = 3;
  s.conflict = QStringLiteral("the plant database holds another version of line 4 of 261225a.dat");
  return s;
}

class StoreLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("calvor.plant")), "RECORDER=VAT-7\r\n"));
    connectTo("host=127.0.0.1 port=1");
    link = std::make_unique<StoreLink>(StoreLink::Setup{dir.filePath(QStringLiteral("state")), QStringLiteral("milkroom"),
                                                        QStringLiteral("test"), uploaders.factory()});
    link->onEvent = [this](const store::UploaderEvent& e) { told.push_back(e.kind); };
    hub.addListener(*link);
    hub.configRead({QStringLiteral("COM1"), 5, dir.path(), true});
    hub.look();
  }
  // Written beside and renamed, as the Database page writes it: a new stamp
  // however soon after the last.
  void connectTo(const QByteArray& connection) {
    config::SaveWholeFile(dir.filePath(QStringLiteral("calvor.store")), config::StoreSettingsText(connection));
  }
  int toldOf(Kind k) const { return int(std::count(told.begin(), told.end(), k)); }

  QTemporaryDir dir;
  config::SettingsHub hub{dir.filePath(QStringLiteral("calvor.cfg")), store::checkConnectionString};
  FakeUploaders uploaders;
  std::unique_ptr<StoreLink> link;
  std::vector<Kind> told;

  // What a run hands its listeners; the link looks at none of it.
  MainState main;
  FakeComm comm;
  ManualClock clock;
  ScriptedOperator op;
  RecordingView view;
  FakeDataFiles files;
  Station station{main, comm, clock, op, view, files};
};

TEST_F(StoreLinkTest, AnOutageGoesOnUnderTheUploaderNewSettingsStartAndEndsOnce) {
  ASSERT_EQ(uploaders.made.size(), 1u);
  EXPECT_FALSE(uploaders.made[0].before);
  uploaders.latest->publish(outage(QStringLiteral("connection refused"), 1234), {event(Kind::Stopped, "connection refused")});
  ASSERT_TRUE(waitUntil([&] { return toldOf(Kind::Stopped) == 1; }));

  // New settings: the new uploader is made in the outage, its state the old one's.
  connectTo("host=127.0.0.1 port=2");
  hub.look();
  ASSERT_EQ(uploaders.made.size(), 2u);
  ASSERT_TRUE(uploaders.made[1].before);
  EXPECT_EQ(*uploaders.made[1].before, outage(QStringLiteral("connection refused"), 1234));
  EXPECT_TRUE(link->state().outage());
  EXPECT_EQ(link->state().outageSinceMs, 1234);

  // Its first success ends the outage: resumed once, never stopped again.
  store::UploaderState fine;
  fine.kind = store::UploaderState::Kind::UpToDate;
  uploaders.latest->publish(fine, {event(Kind::Resumed)});
  ASSERT_TRUE(waitUntil([&] { return toldOf(Kind::Resumed) == 1; }));
  runFor(1200);
  EXPECT_EQ(told, (std::vector<Kind>{Kind::Stopped, Kind::Resumed}));

  // Settings that cannot be used end the uploader; the state says why.
  connectTo("host=127.0.0.1 password=secret");
  hub.look();
  EXPECT_FALSE(uploaders.latest);
  EXPECT_EQ(link->state().kind, store::UploaderState::Kind::Off);
  EXPECT_TRUE(link->state().reason.contains(QStringLiteral("password"))) << link->state().reason.toStdString();
}

TEST_F(StoreLinkTest, ARunThatBeginsDuringAnOutageIsToldOfItOnce) {
  // Told before the run: the run's start tells it again, for its own log.
  uploaders.latest->publish(outage(QStringLiteral("timeout"), 10), {event(Kind::Stopped, "timeout")});
  ASSERT_TRUE(waitUntil([&] { return toldOf(Kind::Stopped) == 1; }));
  link->runStarted(station);
  EXPECT_EQ(toldOf(Kind::Stopped), 2);
  link->runStopping(station);

  // Not yet told when the run begins: once, not twice.
  store::UploaderState fine;
  fine.kind = store::UploaderState::Kind::UpToDate;
  uploaders.latest->publish(fine, {event(Kind::Resumed)});
  ASSERT_TRUE(waitUntil([&] { return toldOf(Kind::Resumed) == 1; }));
  uploaders.latest->publish(outage(QStringLiteral("timeout"), 20), {event(Kind::Stopped, "timeout")});
  link->runStarted(station);
  EXPECT_EQ(toldOf(Kind::Stopped), 3);
  // The run going on in a new data file is told again: that file's log needs it.
  link->dataFileReplaced(station, {}, {}, {});
  EXPECT_EQ(toldOf(Kind::Stopped), 4);
  runFor(1200);
  EXPECT_EQ(toldOf(Kind::Stopped), 4);

  // A record flushed reaches the uploader at once.
  const int before = uploaders.latest->notified();
  link->ticked(station, {FlushedLine{}});
  EXPECT_EQ(uploaders.latest->notified(), before + 1);
}

}  // namespace
