// The uploader against the private cluster: real files written as a run
// writes them, the real uploader thread, and at the end of every case the
// database's lines equal, byte for byte, the station's files, with nothing
// doubled and nothing missing, and the files put together again from the
// database verify as the local ones do.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <functional>
#include <thread>

#include "store/fetch.h"
#include "support/pgtest.h"
#include "support/stationrun.h"
#include "support/tcprelay.h"

namespace {

// Waits for a condition the uploader's thread brings about.
bool eventually(const std::function<bool()>& done, int timeoutMs = 30000) {
  // The monotonic clock keeps the limit right even if the system's time is set while a test waits.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    // The condition runs on the test's own thread about every 20 ms, so it may change the test's
    // variables, for example gather events, without a lock.
    if (done()) return true;
    QThread::msleep(20);
  }
  // One last look after the limit, because the condition may have come true during the final
  // sleep.
  return done();
}

// GoogleTest builds a new fixture for each case, with its own database, work folder and state
// folders. An uploader declared in a test body is destroyed before the fixture, so its folders and
// database outlive it.
class Uploading : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PG(cluster);
    db_.emplace(*cluster);
    // A fatal failure in SetUp makes GoogleTest leave out the test body, so the cases use db_
    // without checking it.
    ASSERT_TRUE(db_->ready()) << db_->error().toStdString();
    work_ = dir_.filePath(QStringLiteral("work"));
    QDir().mkpath(work_);
  }
  // What one uploader remembers for the next lies in this folder. Two started one after the other
  // with the same folder stand for a restart; two stations working at once get a folder each.
  QString state(const char* station = "a") const { return dir_.filePath(QStringLiteral("state-") + QLatin1String(station)); }

  // The database holds exactly these files of their recorders: the same
  // bytes, every line once, and the rebuilt files verify as the local ones.
  void expectStored(const std::vector<const StationRun*>& runs) { expectStoredIn(*db_, runs); }
  // Static, with the database passed in, so that the case with a cluster of its own can use it
  // too. Each run's file is fetched and compared, its lines are added up, and the totals are
  // checked at the end.
  static void expectStoredIn(TestDatabase& db, const std::vector<const StationRun*>& runs) {
    auto c = db.admin();
    ASSERT_TRUE(c) << db.error().toStdString();
    store::Failure why;
    qint64 lines = 0;
    QSet<QString> recorders;
    for (const StationRun* r : runs) {
      SCOPED_TRACE(r->name().toStdString());
      recorders << r->recorder();
      lines += r->lines();
      const auto files = store::listFiles(*c, r->recorder(), why);
      ASSERT_TRUE(files) << why.message.toStdString();
      const store::FileRow* found = nullptr;
      // A name alone does not identify a file: the ident has to agree as well. The pointer leads
      // into *files and is good for this pass of the loop.
      for (const store::FileRow& f : *files)
        if (f.name == r->name() && f.ident == r->ident()) found = &f;
      ASSERT_TRUE(found) << "the database lacks the file";
      const auto bytes = store::fetchFile(*c, found->id, why);
      ASSERT_TRUE(bytes) << why.message.toStdString();
      EXPECT_EQ(bytes->gaps, QString());
      // data() and log() give what the run wrote, not what lies on disk now. Cases that edit or
      // remove the file afterwards therefore still expect the recorded bytes here.
      EXPECT_EQ(bytes->data, r->data());
      EXPECT_EQ(bytes->log, r->log());
      // The rebuilt file is measured against the local result and not against a fixed outcome,
      // since the cases pass in finished files as well as running ones.
      const records::VerifyResult local = r->verify(r->data(), r->log());
      const records::VerifyResult stored = r->verify(bytes->data, bytes->log);
      EXPECT_EQ(stored.outcome, local.outcome);
      EXPECT_EQ(stored.sentence, local.sentence);
    }
    QStringList list(recorders.begin(), recorders.end());
    // The set becomes a list of SQL literals, for example 'VAT-1','VAT-2'. An empty one would give
    // IN (), a syntax error, so callers pass at least one run.
    for (QString& s : list) s = QLatin1Char('\'') + s + QLatin1Char('\'');
    const QByteArray in = list.join(QLatin1Char(',')).toUtf8();
    // The totals catch what the comparison by file cannot: a second row for the same file, or
    // lines stored under another file of the same recorder. Rows of recorders not in the list do
    // not count.
    EXPECT_EQ(db.count("SELECT count(*) FROM calvor.lines WHERE recorder IN (" + in + ")"), lines);
    EXPECT_EQ(db.count("SELECT count(*) FROM calvor.files WHERE recorder IN (" + in + ")"), qint64(runs.size()));
  }

  static int count(const std::vector<store::UploaderEvent>& events, store::UploaderEvent::Kind k) {
    return int(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.kind == k; }));
  }

  // Declared first and so destroyed last of the three; its folder and all it holds are then
  // deleted.
  QTemporaryDir dir_;
  QString work_;
  std::optional<TestDatabase> db_;
};

TEST_F(Uploading, AFinishedAndARunningFileReachTheDatabaseAndTheStateSaysUpToDate) {
  const QString role = db_->addStation(QStringLiteral("R-1"));
  StationRun done(work_, QStringLiteral("261224a.dat"), QStringLiteral("R-1"), "2026-12-24T08:00:00.000+01:00");
  done.begin();
  done.records(40);
  done.stop();
  StationRun running(work_, QStringLiteral("261225a.dat"), QStringLiteral("R-1"), "2026-12-25T08:00:00.000+01:00");
  running.begin();
  running.records(10);

  store::Uploader up(quickUploader(db_->stationConninfo(role), work_, state(), QStringLiteral("R-1")), uploaderClock());
  // The heartbeats counted WHERE running at the end rest on this call.
  up.setRunning(true);
  ASSERT_TRUE(up.waitUpToDate(30000)) << stateText(up.state());
  // The records are written before notify(), so that the uploader finds them when it looks.
  running.records(15);
  up.notify();
  ASSERT_TRUE(up.waitUpToDate(30000));
  EXPECT_EQ(up.state().kind, store::UploaderState::Kind::UpToDate);
  EXPECT_EQ(stateText(up.state()), "plant database: up to date");
  expectStored({&done, &running});
  // The data rows carry their record entry's time and extremes.
  EXPECT_EQ(db_->count("SELECT count(*) FROM calvor.lines WHERE kind = 'd' AND (at IS NULL OR t_min IS NULL)"), 0);
  // Heartbeats come on their own; the station's connection goes when idle.
  ASSERT_TRUE(eventually([&] { return db_->count("SELECT count(*) FROM calvor.heartbeats WHERE running") >= 2; }));
  // pg_stat_activity has a row for each open session. The role is this station's alone and up is
  // still alive, so a count of 0 means that the uploader closed its connection by itself.
  EXPECT_TRUE(eventually([&] {
    return db_->count("SELECT count(*) FROM pg_stat_activity WHERE usename = '" + role.toUtf8() + "'") == 0;
  }));
}

TEST_F(Uploading, DownAtStartThenUpTheOutageIsSaidOnceAndTheRowsCatchUp) {
  const QString role = db_->addStation(QStringLiteral("R-1"));
  TcpRelay relay(db_->cluster()["port"].toInt(), TcpRelay::Mode::Refuse);
  StationRun run(work_, QStringLiteral("261225a.dat"), QStringLiteral("R-1"), "2026-12-25T08:00:00.000+01:00");
  run.begin();
  run.records(5);
  store::Uploader up(quickUploader(db_->stationConninfo(role, relay.port()), work_, state(), QStringLiteral("R-1")), uploaderClock());
  // Three failures mean that the uploader has tried again at least twice. The single Stopped event
  // below then shows that the repeated attempts are not announced anew.
  ASSERT_TRUE(eventually([&] { return up.counters().failures >= 3; }));
  store::UploaderState s = up.state();
  EXPECT_EQ(s.kind, store::UploaderState::Kind::CannotConnect);
  EXPECT_GE(s.waiting, 5);
  // The line says why uploading stopped; the tooltip what waits for it.
  EXPECT_EQ(stateText(s).rfind("plant database: cannot connect: ", 0), 0u) << stateText(s);
  const QString tip = store::statusText(s, SystemClock().localMs()).toolTip;
  EXPECT_TRUE(tip.contains(QStringLiteral("Waiting: %1 records since ").arg(s.waiting))) << tip.toStdString();
  // The tooltip's detail: the server the connection names and since when it fails.
  EXPECT_NE(s.outageSinceMs, 0);
  // The port is the relay's and not the cluster's: the text names the server as the station's own
  // connection string does.
  EXPECT_TRUE(s.server.contains(QStringLiteral("port=%1").arg(relay.port()))) << s.server.toStdString();
  EXPECT_FALSE(s.server.contains(QStringLiteral("password")));
  // Written while the relay still refuses, so the catch-up covers five records from before the
  // uploader's start and five from during the outage.
  run.records(5);
  relay.setMode(TcpRelay::Mode::Forward);
  ASSERT_TRUE(up.waitUpToDate(30000)) << stateText(up.state());
  // takeEvents() hands over what has gathered and empties the list. This is the first call, so the
  // counts cover the whole outage.
  const auto events = up.takeEvents();
  EXPECT_EQ(count(events, store::UploaderEvent::Kind::Stopped), 1);
  EXPECT_EQ(count(events, store::UploaderEvent::Kind::Resumed), 1);
  expectStored({&run});
}

// The running file removed while uploading was stopped (the run went on in
// a new file): its last records and its log's last lines, the continued-in
// entry and the seal, still reach the database.
TEST_F(Uploading, ARunningFileRemovedIsSentToItsLastLine) {
  const QString role = db_->addStation(QStringLiteral("R-1"));
  TcpRelay relay(db_->cluster()["port"].toInt(), TcpRelay::Mode::Forward);
  StationRun run(work_, QStringLiteral("261225a.dat"), QStringLiteral("R-1"), "2026-12-25T08:00:00.000+01:00");
  run.begin();
  run.records(5);
  store::Uploader up(quickUploader(db_->stationConninfo(role, relay.port()), work_, state(), QStringLiteral("R-1")),
                     uploaderClock());
  up.setRunning(true);
  // The uploader has to know the file before it disappears; what follows tests its end, not its
  // discovery.
  ASSERT_TRUE(up.waitUpToDate(30000)) << stateText(up.state());
  // The relay refuses before the next records are written; otherwise they could be uploaded before
  // the file is removed, and the case would show nothing.
  relay.setMode(TcpRelay::Mode::Refuse);
  run.records(2);
  run.event(records::ContinuedIn{QStringLiteral("261225b.dat"), QStringLiteral("File not found")});
  run.seal();
  // The data file goes, the log beside it stays. The last two records can no longer be read under
  // the file's path and still have to arrive.
  ASSERT_TRUE(QFile::remove(run.path()));
  up.notify();
  // The relay opens again once an attempt has really failed, so the lines do pass through an
  // outage.
  ASSERT_TRUE(eventually([&] { return up.counters().failures >= 1; }));
  relay.setMode(TcpRelay::Mode::Forward);
  up.notify();
  ASSERT_TRUE(up.waitUpToDate(30000)) << stateText(up.state());
  expectStored({&run});
}

TEST_F(Uploading, ServerKilledMidRunAndRestarted) {
  // A cluster of its own: the others' tests go on on the suite's.
  PrivateCluster privateCluster(db_->cluster());
  const std::optional<PgCluster>& own = privateCluster.cluster;
  ASSERT_TRUE(own) << "a private cluster could not be started";
  // Declared after the cluster it lives on, and therefore destroyed before it.
  TestDatabase db(*own);
  ASSERT_TRUE(db.ready()) << db.error().toStdString();
  const QString role = db.addStation(QStringLiteral("R-1"));
  StationRun run(work_, QStringLiteral("261225a.dat"), QStringLiteral("R-1"), "2026-12-25T08:00:00.000+01:00");
  run.begin();
  run.records(20);
  store::Uploader up(quickUploader(db.stationConninfo(role), work_, state(), QStringLiteral("R-1")), uploaderClock());
  ASSERT_TRUE(up.waitUpToDate(30000));
  ASSERT_TRUE(own->control("kill"));
  run.records(20);
  up.notify();
  // The restart waits until the outage has been noticed. A server back too early might not be
  // missed at all, and the one Stopped event expected below would not come.
  ASSERT_TRUE(eventually([&] { return up.state().kind == store::UploaderState::Kind::CannotConnect; }));
  run.records(5);
  ASSERT_TRUE(own->control("restart"));
  // Twice the usual limit: a killed server first recovers from its log, and the uploader's next
  // attempt has to fall after that.
  ASSERT_TRUE(up.waitUpToDate(60000)) << stateText(up.state());
  const auto events = up.takeEvents();
  EXPECT_EQ(count(events, store::UploaderEvent::Kind::Stopped), 1);
  EXPECT_EQ(count(events, store::UploaderEvent::Kind::Resumed), 1);
  expectStoredIn(db, {&run});
}

TEST_F(Uploading, KilledBetweenCommitAndCursorSaveResendsWithoutDoubling) {
  const QString role = db_->addStation(QStringLiteral("R-1"));
  StationRun run(work_, QStringLiteral("261225a.dat"), QStringLiteral("R-1"), "2026-12-25T08:00:00.000+01:00");
  run.begin();
  run.records(30);
  {
    store::UploaderOptions o = quickUploader(db_->stationConninfo(role), work_, state(), QStringLiteral("R-1"));
    // 30 records at 20 lines a batch need more than one commit, so there is a second one to die
    // after.
    o.batchLines = 20;
    int commits = 0;
    // True lets the uploader go on, false ends it: the first commit gives 1 < 2, the second 2 < 2.
    // The second batch is then in the database while the saved cursor still stands before it. The
    // counter is captured by reference and so is declared before the uploader.
    o.afterCommit = [&] { return ++commits < 2; };  // dies after the second commit
    store::Uploader up(o, uploaderClock());
    ASSERT_TRUE(eventually([&] { return up.ended(); }));
    EXPECT_EQ(up.counters().commits, 2);
  }
  const qint64 before = db_->count("SELECT count(*) FROM calvor.lines");
  EXPECT_GT(before, 0);
  run.records(10);
  // With the same state folder this uploader starts from the older cursor and sends the second
  // batch again. Lines equal to those stored must pass as already there, neither doubled nor
  // reported as a conflict.
  store::Uploader again(quickUploader(db_->stationConninfo(role), work_, state(), QStringLiteral("R-1")), uploaderClock());
  ASSERT_TRUE(again.waitUpToDate(30000));
  EXPECT_EQ(count(again.takeEvents(), store::UploaderEvent::Kind::Conflict), 0);
  expectStored({&run});
}

TEST_F(Uploading, ALocalLineChangedAfterUploadIsReportedOnceAndTheRowKept) {
  const QString role = db_->addStation(QStringLiteral("R-1"));
  StationRun run(work_, QStringLiteral("261225a.dat"), QStringLiteral("R-1"), "2026-12-25T08:00:00.000+01:00");
  run.begin();
  run.records(10);
  run.stop();
  store::Uploader up(quickUploader(db_->stationConninfo(role), work_, state(), QStringLiteral("R-1")), uploaderClock());
  ASSERT_TRUE(up.waitUpToDate(30000));

  // Line 4's temperature edited in place: the same size, a new time stamp.
  editRecord(run.path(), 4, 3600);
  up.notify();
  std::vector<store::UploaderEvent> seen;
  // takeEvents() empties the list at every look, so the events are moved to seen; counting just
  // the latest batch would lose earlier ones.
  ASSERT_TRUE(eventually([&] {
    for (auto& e : up.takeEvents()) seen.push_back(std::move(e));
    return count(seen, store::UploaderEvent::Kind::Conflict) > 0;
  }));
  ASSERT_TRUE(up.waitUpToDate(30000));
  EXPECT_EQ(count(seen, store::UploaderEvent::Kind::Conflict), 1);
  // A second edit of the same file is not said again.
  editRecord(run.path(), 6, 7200);
  up.notify();
  ASSERT_TRUE(up.waitUpToDate(30000));
  // This covers the time since the last look above, too. One file gives one Conflict event, even
  // when another of its lines changes later.
  EXPECT_TRUE(up.takeEvents().empty());
  // The database keeps what was recorded.
  expectStored({&run});
}

TEST_F(Uploading, TheConflictSentenceNamesTheLineAndTheFile) {
  const QString role = db_->addStation(QStringLiteral("R-1"));
  StationRun run(work_, QStringLiteral("261225a.dat"), QStringLiteral("R-1"), "2026-12-25T08:00:00.000+01:00");
  run.begin();
  run.records(6);
  run.stop();
  {
    store::Uploader up(quickUploader(db_->stationConninfo(role), work_, state(), QStringLiteral("R-1")), uploaderClock());
    ASSERT_TRUE(up.waitUpToDate(30000));
  }
  // Changed while no uploader ran: found when the next one starts.
  editRecord(run.path(), 3, 3600);
  // The same state folder again: this uploader knows the file as sent and has to notice by itself
  // that it differs from what was sent.
  store::Uploader up(quickUploader(db_->stationConninfo(role), work_, state(), QStringLiteral("R-1")), uploaderClock());
  ASSERT_TRUE(up.waitUpToDate(30000));
  const auto events = up.takeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, store::UploaderEvent::Kind::Conflict);
  // Lines count from 1 in the data file: the 3 given to editRecord() comes back both in the
  // sentence and in the event's line.
  EXPECT_EQ(events[0].text, QStringLiteral("the plant database holds another version of line 3 of 261225a.dat"));
  EXPECT_EQ(events[0].line, 3);
  expectStored({&run});
}

// The last line sent, edited in place, and the file grown after it: the
// growth hides the edit from the file's size and time, not from the
// uploader, which compares that line at its next batch.
TEST_F(Uploading, ALineEditedInPlaceAndThenGrownIsReported) {
  const QString role = db_->addStation(QStringLiteral("R-1"));
  StationRun run(work_, QStringLiteral("261225a.dat"), QStringLiteral("R-1"), "2026-12-25T08:00:00.000+01:00");
  run.begin();
  run.records(6);
  store::Uploader up(quickUploader(db_->stationConninfo(role), work_, state(), QStringLiteral("R-1")), uploaderClock());
  ASSERT_TRUE(up.waitUpToDate(30000)) << stateText(up.state());
  editRecord(run.path(), 6, 0);
  run.records(2);
  up.notify();
  ASSERT_TRUE(up.waitUpToDate(30000)) << stateText(up.state());
  const auto events = up.takeEvents();
  ASSERT_EQ(count(events, store::UploaderEvent::Kind::Conflict), 1);
  EXPECT_EQ(events.back().text, QStringLiteral("the plant database holds another version of line 6 of 261225a.dat"));
  // The state keeps the sentence after takeEvents() has emptied the list, so it can still be
  // shown.
  EXPECT_EQ(up.state().conflict, events.back().text);
  // The database keeps the line as it was first sent, and has the new ones.
  expectStored({&run});
}

// An id the server gives to a new file that a row forced in under an
// earlier schema already holds: the server refuses it, the uploader says
// so (an outage with the reason, never a file passed over), and the next
// id it is given goes through.
TEST_F(Uploading, AFileWhoseIdIsTakenIsReportedAndGoesInAtTheNextId) {
  const QString role = db_->addStation(QStringLiteral("R-1"));
  auto admin = db_->admin();
  store::Failure why;
  // Forced ids leave the identity's sequence at its start. The new file is offered 1, 2 and 3, all
  // taken, and goes in at 4, because a refused insert does not give its number back.
  ASSERT_TRUE(admin->exec("INSERT INTO calvor.files (id, recorder, name, ident) OVERRIDING SYSTEM VALUE SELECT "
                          "g, 'R-9', 'x' || g, 'x' FROM generate_series(1, 3) g",
                          why))
      << why.message.toStdString();
  StationRun run(work_, QStringLiteral("261225a.dat"), QStringLiteral("R-1"), "2026-12-25T08:00:00.000+01:00");
  run.begin();
  run.records(3);
  run.stop();
  store::Uploader up(quickUploader(db_->stationConninfo(role), work_, state(), QStringLiteral("R-1")), uploaderClock());
  std::vector<store::UploaderEvent> seen;
  ASSERT_TRUE(eventually([&] {
    for (auto& e : up.takeEvents()) seen.push_back(std::move(e));
    return count(seen, store::UploaderEvent::Kind::Stopped) > 0;
  }));
  EXPECT_TRUE(seen.front().text.contains(QStringLiteral("refused the file 261225a.dat"))) << seen.front().text.toStdString();
  ASSERT_TRUE(up.waitUpToDate(30000)) << stateText(up.state());
  for (auto& e : up.takeEvents()) seen.push_back(std::move(e));
  // Several refusals in a row are one outage: one Stopped when it begins and one Resumed when the
  // file is in.
  EXPECT_EQ(count(seen, store::UploaderEvent::Kind::Stopped), 1);
  EXPECT_EQ(count(seen, store::UploaderEvent::Kind::Resumed), 1);
  EXPECT_GT(db_->count("SELECT id FROM calvor.files WHERE recorder = 'R-1'"), 3);
  expectStored({&run});
}

TEST_F(Uploading, ALineCutByACrashWaitsUntilItIsWholeAndCountsAsNothingWaiting) {
  const QString role = db_->addStation(QStringLiteral("R-1"));
  StationRun run(work_, QStringLiteral("261225a.dat"), QStringLiteral("R-1"), "2026-12-25T08:00:00.000+01:00");
  run.begin();
  run.records(4);
  run.stop();
  const QByteArray data = run.data();
  // The program died in the middle of appending a fifth record.
  QFile f(run.path());
  // Appended past the StationRun, and without a line end, which is what marks the line as not yet
  // whole.
  ASSERT_TRUE(f.open(QIODevice::Append));
  f.write("08 00 30      6");
  f.close();
  touchEarlier(run.path(), 600);
  store::Uploader up(quickUploader(db_->stationConninfo(role), work_, state(), QStringLiteral("R-1")), uploaderClock());
  ASSERT_TRUE(up.waitUpToDate(30000)) << stateText(up.state());
  // The cut line neither counts as waiting nor keeps the uploader from being up to date; otherwise
  // a crash would leave the state waiting for as long as nobody completed the line.
  EXPECT_EQ(up.state().waiting, 0);
  EXPECT_EQ(db_->count("SELECT count(*) FROM calvor.lines WHERE kind = 'd'"), 4);
  // The line completed later goes as a whole.
  ASSERT_TRUE(f.open(QIODevice::Append));
  f.write("1.0\r\n");
  f.close();
  up.notify();
  ASSERT_TRUE(up.waitUpToDate(30000));
  // Counted directly instead of with expectStored(), because the run itself wrote four records and
  // knows nothing of the fifth line.
  EXPECT_EQ(db_->count("SELECT count(*) FROM calvor.lines WHERE kind = 'd'"), 5);
  EXPECT_EQ(db_->count("SELECT count(*) FROM calvor.lines WHERE kind = 'd' AND line = 5 AND bytes = "
                       "'08 00 30      61.0\r\n'::bytea"),
            1);
}

TEST_F(Uploading, TwoStationsInOneFolderUploadAtOnceEachItsOwn) {
  const QString a = db_->addStation(QStringLiteral("VAT-1")), b = db_->addStation(QStringLiteral("VAT-2"));
  StationRun one(work_, QStringLiteral("261225a.dat"), QStringLiteral("VAT-1"), "2026-12-25T08:00:00.000+01:00");
  // Both files lie in one folder and differ in their recorder, by which each uploader has to pick
  // its own and leave the other's alone.
  StationRun two(work_, QStringLiteral("261225b.dat"), QStringLiteral("VAT-2"), "2026-12-25T08:00:01.000+01:00", 2);
  one.begin();
  two.begin();
  store::Uploader upA(quickUploader(db_->stationConninfo(a), work_, state("a"), QStringLiteral("VAT-1")), uploaderClock());
  store::Uploader upB(quickUploader(db_->stationConninfo(b), work_, state("b"), QStringLiteral("VAT-2")), uploaderClock());
  // The appends alternate with short pauses, so that both uploaders read and commit while both
  // files are still growing.
  for (int i = 0; i < 30; ++i) {
    one.record(60.0f + float(i));
    two.record(70.0f + float(i));
    upA.notify();
    upB.notify();
    QThread::msleep(5);
  }
  ASSERT_TRUE(upA.waitUpToDate(30000));
  ASSERT_TRUE(upB.waitUpToDate(30000));
  expectStored({&one, &two});
}

TEST_F(Uploading, BackfillSendsOlderFilesOfThisRecorderOldestFirstAfterTheRunningOne) {
  const QString role = db_->addStation(QStringLiteral("R-1"));
  std::vector<std::unique_ptr<StationRun>> old;
  const char* starts[] = {"2026-12-20T08:00:00.000+01:00", "2026-12-21T08:00:00.000+01:00",
                          "2026-12-22T08:00:00.000+01:00"};
  const char* names[] = {"261222a.dat", "261220a.dat", "261221a.dat"};  // not in time order by name
  for (int i = 0; i < 3; ++i) {
    // (i + 2) % 3 gives 2, 0, 1, so 261222a.dat starts on the 22nd, 261220a.dat on the 20th and
    // 261221a.dat on the 21st.
    old.push_back(std::make_unique<StationRun>(work_, QString::fromLatin1(names[i]), QStringLiteral("R-1"),
                                               starts[(i + 2) % 3]));
    old.back()->begin();
    old.back()->records(25);
    old.back()->stop();
    // The files' times disagree with their starts: old[0] becomes three days old, old[1] two and
    // old[2] one. Sorted by file time they would go 22nd, 20th, 21st; the order expected below is
    // that of the starts.
    touchEarlier(old.back()->path(), 86400 * (3 - i));
    touchEarlier(records::logNameFor(old.back()->path()), 86400 * (3 - i));
  }
  // Another recorder's file in the same folder, which must be passed over: the count for R-9 at
  // the end has to be 0.
  StationRun other(work_, QStringLiteral("261223a.dat"), QStringLiteral("R-9"), "2026-12-23T08:00:00.000+01:00", 3);
  other.begin();
  other.records(5);
  other.stop();
  StationRun running(work_, QStringLiteral("261225a.dat"), QStringLiteral("R-1"), "2026-12-25T08:00:00.000+01:00");
  running.begin();
  running.records(5);

  QStringList order;
  // The committed hook runs on the uploader's thread, so order is guarded by this mutex. Both are
  // declared before the uploader and outlive it.
  std::mutex m;
  store::UploaderOptions o = quickUploader(db_->stationConninfo(role), work_, state(), QStringLiteral("R-1"));
  o.committed = [&](const store::CommitInfo& c) {
    std::lock_guard<std::mutex> lock(m);
    // Commits of the same file in a row give one entry. A file taken up again after another one
    // would appear twice and break the comparison.
    const QString name = QFileInfo(c.dataPath).fileName();
    if (order.isEmpty() || order.back() != name) order << name;
  };
  store::Uploader up(o, uploaderClock());
  ASSERT_TRUE(up.waitUpToDate(30000));
  // The uploader is still running, so order is read under the lock. Declared after up, the lock is
  // released before up is destroyed, and the uploader's thread cannot be left waiting for it.
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(order, (QStringList{QStringLiteral("261225a.dat"), old[1]->name(), old[2]->name(), old[0]->name()}));
  expectStored({old[0].get(), old[1].get(), old[2].get(), &running});
  EXPECT_EQ(db_->count("SELECT count(*) FROM calvor.files WHERE recorder = 'R-9'"), 0);
}

TEST_F(Uploading, AStallingRelayDelaysNoTickAndAResetIsOvercome) {
  const QString role = db_->addStation(QStringLiteral("R-1"));
  TcpRelay relay(db_->cluster()["port"].toInt());
  StationRun run(work_, QStringLiteral("261225a.dat"), QStringLiteral("R-1"), "2026-12-25T08:00:00.000+01:00");
  run.begin();
  run.records(5);
  store::UploaderOptions o = quickUploader(db_->stationConninfo(role, relay.port()), work_, state(), QStringLiteral("R-1"));
  o.timeoutMs = 120000;  // the uploader stays inside its wait while the ticks go on
  // Ten minutes, so that the connection is not closed for idleness and is still open when the
  // relay stalls.
  o.idleCloseMs = 600000;
  store::Uploader up(o, uploaderClock());
  ASSERT_TRUE(up.waitUpToDate(30000));
  relay.setMode(TcpRelay::Mode::Stall);
  // Everything is sent at this point, so any later rise of the counter would have come through the
  // stalled relay.
  const qint64 commits = up.counters().commits;
  // The program's tick: a record appended, the uploader told, its state read.
  int ticks = 0;
  // 40 ticks of at least 10 ms take some 400 ms. If notify() or state() waited for the uploader's
  // thread, the loop would hang for as long as the 120 s timeout.
  for (int i = 0; i < 40; ++i) {
    run.record(61.0f);
    up.notify();
    (void)up.state();
    ++ticks;
    QThread::msleep(10);
  }
  EXPECT_EQ(ticks, 40);
  // None of those records got through: the uploader was stuck all along.
  EXPECT_EQ(up.counters().commits, commits);
  // The stall has lasted far less than the timeout, so it is still a wait and not yet a failure.
  EXPECT_EQ(up.counters().failures, 0);
  // A reset cuts the stalled connection; the next one goes through.
  relay.setMode(TcpRelay::Mode::Forward);
  // The mode changes before the reset. The other way round, the new connection could run into the
  // stall and wait out its 120 s, longer than the 30 s allowed below.
  relay.reset();
  ASSERT_TRUE(up.waitUpToDate(30000)) << stateText(up.state());
  expectStored({&run});
}

TEST_F(Uploading, AStallAgainstTheTimeoutIsAnOutageNotAHang) {
  const QString role = db_->addStation(QStringLiteral("R-1"));
  TcpRelay relay(db_->cluster()["port"].toInt(), TcpRelay::Mode::Stall);
  StationRun run(work_, QStringLiteral("261225a.dat"), QStringLiteral("R-1"), "2026-12-25T08:00:00.000+01:00");
  run.begin();
  run.records(3);
  store::UploaderOptions o = quickUploader(db_->stationConninfo(role, relay.port()), work_, state(), QStringLiteral("R-1"));
  // Short, unlike in the case before: here the wait has to run out, and the relay stalls from the
  // first connection on.
  o.timeoutMs = 300;
  store::Uploader up(o, uploaderClock());
  // A second failure shows that the uploader came back from its first wait and tried again; a hang
  // would leave the count at 0.
  ASSERT_TRUE(eventually([&] { return up.counters().failures >= 2; }));
  EXPECT_TRUE(up.state().reason.contains(QStringLiteral("did not answer"))) << up.state().reason.toStdString();
  relay.setMode(TcpRelay::Mode::Forward);
  ASSERT_TRUE(up.waitUpToDate(30000));
  EXPECT_EQ(count(up.takeEvents(), store::UploaderEvent::Kind::Stopped), 1);
  expectStored({&run});
}

// Connections the station must not make, and the one it may.
struct RuleCase {
  const char* name;
  const char* extra;  // added to the station's connection string
  bool wrongPassword;
  const char* reason;  // in the state's reason; empty: it uploads
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// Uploading already brings ::testing::Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ConnectionRules : public Uploading, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ConnectionRules, AreRefusedOnceAndTheRunGoesOn) {
  const RuleCase& c = GetParam();
  const QString role = db_->addStation(QStringLiteral("R-1"));
  QByteArray conninfo = db_->stationConninfo(role).replace("sslmode=disable", c.extra);
  // The name makes the server another machine's in the eyes of the rule, while hostaddr still
  // leads to this one. libpq connects to hostaddr and checks the certificate against host.
  conninfo.replace("host=127.0.0.1", "host=" + db_->cluster()["tlsname"].toUtf8() + " hostaddr=127.0.0.1");
  // Follows the first replacement, because @ROOT@ comes in with the case's extra text.
  conninfo.replace("@ROOT@", db_->cluster()["sslrootcert"].toUtf8());
  if (c.wrongPassword) {
    QFile pass(db_->passfile());
    pass.open(QIODevice::ReadOnly);
    QByteArray text = pass.readAll();
    pass.close();
    // Just the password changes. The entry's other fields still match, so libpq finds it and sends
    // a wrong password instead of having none.
    text.replace("pw-" + role.toUtf8(), "not-the-password");
    // Rewritten in place, which keeps the file's permissions; libpq ignores a password file that
    // others may read.
    pass.open(QIODevice::WriteOnly | QIODevice::Truncate);
    pass.write(text);
  }
  StationRun run(work_, QStringLiteral("261225a.dat"), QStringLiteral("R-1"), "2026-12-25T08:00:00.000+01:00");
  run.begin();
  run.records(3);
  store::Uploader up(quickUploader(conninfo, work_, state(), QStringLiteral("R-1")), uploaderClock());
  // An empty reason marks the connection that is allowed: its file has to arrive whole, and the
  // checks for a refusal do not apply.
  if (!*c.reason) {
    ASSERT_TRUE(up.waitUpToDate(30000)) << stateText(up.state());
    expectStored({&run});
    return;
  }
  ASSERT_TRUE(eventually([&] { return up.counters().failures >= 3; }));
  run.records(3);  // the run goes on
  const store::UploaderState s = up.state();
  EXPECT_EQ(s.kind, store::UploaderState::Kind::CannotConnect);
  EXPECT_TRUE(s.reason.contains(QString::fromLatin1(c.reason))) << s.reason.toStdString();
  EXPECT_FALSE(s.reason.contains(QStringLiteral("pw-"))) << "a password in a message";
  const auto events = up.takeEvents();
  EXPECT_EQ(count(events, store::UploaderEvent::Kind::Stopped), 1);
  // Not one line may have arrived, neither from before the refusals nor from the records added
  // since.
  EXPECT_EQ(db_->count("SELECT count(*) FROM calvor.lines"), 0);
}

// Two cases stop at the rule itself, the others at the server's or libpq's own check: /dev/null
// holds no root certificate, so the server's cannot be verified. The last argument makes each
// case's name part of its test's name, where GoogleTest accepts no spaces or hyphens, and the
// names must differ.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionRules,
    ::testing::Values(RuleCase{"VerifiedTls", "sslmode=verify-full sslrootcert=@ROOT@", false, ""},
                      RuleCase{"NoTlsToAnotherMachine", "sslmode=disable", false, "sslmode=verify-full"},
                      RuleCase{"TlsNotVerified", "sslmode=require", false, "sslmode=verify-full"},
                      RuleCase{"WrongPassword", "sslmode=verify-full sslrootcert=@ROOT@", true, "password"},
                      RuleCase{"UntrustedCertificate", "sslmode=verify-full sslrootcert=/dev/null", false,
                               "certificate"}),
    [](const ::testing::TestParamInfo<RuleCase>& c) { return std::string(c.param.name); });

}  // namespace
