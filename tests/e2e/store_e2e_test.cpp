// A run of the real program against calvor-sim with calvor.store naming the
// suite's PostgreSQL cluster: the program's own uploader sends the run's
// data file and log as they are written, and after Stop the database holds
// them byte for byte.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>

#include "config/storesettings.h"
#include "app/program.h"
#include "app/shell.h"
#include "app/storelink.h"
#include "records/keys.h"
#include "records/runlog.h"
#include "records/verify.h"
#include "store/fetch.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/pgtest.h"
#include "support/scriptedoperator.h"
#include "support/simprogram.h"
#include "support/stationrun.h"
#include "support/tcprelay.h"

namespace {

class StoreEndToEnd : public SimProgramTest {
 protected:
  // calvor.plant naming the station's recorder and calvor.store the server.
  void writeStationSettings(const QByteArray& connection) {
    ASSERT_TRUE(writeFile(QFileInfo(configPath()).path() + QStringLiteral("/calvor.plant"),
                          "PLANT=Hof Berg\r\nRECORDER=VAT-7\r\n"));
    ASSERT_TRUE(writeFile(config::StoreSettingsPathFor(configPath()), config::StoreSettingsText(connection)));
  }
  // Starts a run of the program on the simulator, a record every tick; the
  // run's data file.
  QString startRun(ScriptedOperator& op) {
    startSim({QStringLiteral("--start"), QStringLiteral("70"), QStringLiteral("--noise"), QStringLiteral("0")});
    createAndStart(op);
    return program ? program->mainForm->state().DataFile : QString();
  }
  static records::VerifyResult verifyOwn(const QByteArray& data, const QByteArray& log) {
    const records::KeyResult key = records::loadSigningKey(records::defaultKeyFolder());
    records::VerifyInput in;
    in.data = data;
    in.log = log;
    if (key.key) in.ownKey = key.key->publicKey();
    return records::verify(in);
  }
};

TEST_F(StoreEndToEnd, TheProgramsUploaderSendsTheRunAsItIsWritten) {
  REQUIRE_PG(cluster);
  TestDatabase db(*cluster);
  ASSERT_TRUE(db.ready()) << db.error().toStdString();
  const QString role = db.addStation(QStringLiteral("VAT-7"));
  writeStationSettings(db.stationConninfo(role));
  ScriptedOperator op;
  startRun(op);
  ASSERT_TRUE(program->mainForm->state().Running);
  const QStringList files = QDir(data).entryList({QStringLiteral("*.dat")}, QDir::Files);
  ASSERT_EQ(files.size(), 1);
  const QString dataFile = QDir(data).filePath(files.first());
  // Records reach the database during the run.
  ASSERT_TRUE(waitUntil([&] { return db.count("SELECT count(*) FROM calvor.lines WHERE kind = 'd'") >= 3; }, 60000))
      << stateText(program->storeLink->state());
  program->mainForm->menuStartStop->trigger();
  ASSERT_FALSE(program->mainForm->state().Running);
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();

  const QByteArray localData = readFile(dataFile), localLog = readFile(records::logNameFor(dataFile));
  const qint64 lines = localData.count('\n') + localLog.count('\n');
  ASSERT_TRUE(waitUntil([&] { return db.count("SELECT count(*) FROM calvor.lines") == lines; }, 60000))
      << stateText(program->storeLink->state());
  EXPECT_TRUE(waitUntil(
      [&] { return program->storeLink->state().kind == store::UploaderState::Kind::UpToDate; }, 30000));

  auto admin = db.admin();
  ASSERT_TRUE(admin);
  store::Failure why;
  const auto listed = store::listFiles(*admin, QStringLiteral("VAT-7"), why);
  ASSERT_TRUE(listed && listed->size() == 1) << why.message.toStdString();
  EXPECT_EQ(listed->front().name, files.first());
  const auto bytes = store::fetchFile(*admin, listed->front().id, why);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->gaps, QString());
  EXPECT_EQ(bytes->data, localData);
  EXPECT_EQ(bytes->log, localLog);
  const records::VerifyResult v = verifyOwn(bytes->data, bytes->log);
  EXPECT_EQ(v.outcome, records::Outcome::Unchanged) << v.sentence.toStdString();
  // The station's heartbeats say it ran.
  EXPECT_GE(db.count("SELECT count(*) FROM calvor.heartbeats WHERE recorder = 'VAT-7'"), 1);
}

// What the operator was told of the plant database during the run is in its
// log: the run starts while the server cannot be reached and the connection
// comes back; it goes again mid-run (the relay cuts it and refuses) and comes
// back; an older file of the station, changed after its upload, is named.
// However often the uploader retried, each outage is one stopped and one
// resumed entry and the conflict one entry; the log with them verifies
// unchanged and reaches the database byte for byte.
TEST_F(StoreEndToEnd, OutagesAndAConflictDuringTheRunAreEntriesOfItsLog) {
  REQUIRE_PG(cluster);
  TestDatabase db(*cluster);
  ASSERT_TRUE(db.ready()) << db.error().toStdString();
  const QString role = db.addStation(QStringLiteral("VAT-7"));
  TcpRelay relay(db.cluster()["port"].toInt(), TcpRelay::Mode::Refuse);
  writeStationSettings(db.stationConninfo(role, relay.port()));
  StationRun older(data, QStringLiteral("201224a.dat"), QStringLiteral("VAT-7"), "2020-12-24T08:00:00.000+01:00");
  older.begin();
  older.records(10);
  older.stop();
  auto olderLines = [&] {
    return db.count("SELECT count(*) FROM calvor.lines l JOIN calvor.files f ON f.id = l.file_id "
                    "WHERE f.name = '201224a.dat'");
  };

  ScriptedOperator op;
  const QString dataFile = startRun(op);
  ASSERT_TRUE(program->mainForm->state().Running);
  StoreLink& link = *program->storeLink;
  const QString logFile = records::logNameFor(dataFile);
  auto logged = [&] {
    QStringList kinds;
    for (const records::Entry& e : records::readRunLog(readFile(logFile)).entries)
      if (const QString k = QLatin1String(records::kindName(e.payload)); k.startsWith(u"upload-")) kinds << k;
    return kinds;
  };

  // Down from the start: retried, and said once.
  ASSERT_TRUE(waitUntil([&] { return link.counters().failures >= 3; }, 60000));
  relay.setMode(TcpRelay::Mode::Forward);
  ASSERT_TRUE(waitUntil([&] { return olderLines() == older.lines(); }, 60000)) << stateText(link.state());
  ASSERT_TRUE(waitUntil([&] { return logged().size() == 2; }, 10000)) << logged().join(u' ').toStdString();

  // Gone mid-run, retried, back.
  const qint64 failures = link.counters().failures;
  relay.setMode(TcpRelay::Mode::Refuse);
  ASSERT_TRUE(waitUntil([&] { return link.counters().failures >= failures + 3; }, 60000));
  const qint64 commits = link.counters().commits;
  relay.setMode(TcpRelay::Mode::Forward);
  ASSERT_TRUE(waitUntil([&] { return link.counters().commits > commits + 2; }, 60000))
      << stateText(link.state());

  // The older file changed after its upload: named once, however often it changes.
  editRecord(older.path(), 3, 3600);
  ASSERT_TRUE(waitUntil([&] { return logged().contains(u"upload-conflict"); }, 60000))
      << stateText(link.state());
  editRecord(older.path(), 5, 3600);
  runFor(3000);
  program->mainForm->menuStartStop->trigger();
  ASSERT_FALSE(program->mainForm->state().Running);
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();

  EXPECT_EQ(logged(), (QStringList{"upload-stopped", "upload-resumed", "upload-stopped", "upload-resumed",
                                   "upload-conflict"}));
  const QByteArray localData = readFile(dataFile), localLog = readFile(logFile);
  for (const records::Entry& e : records::readRunLog(localLog).entries)
    if (const auto* c = std::get_if<records::UploadConflict>(&e.payload)) {
      EXPECT_EQ(c->file, QStringLiteral("201224a.dat"));
      EXPECT_EQ(c->line, 3);
    }
  const records::VerifyResult local = verifyOwn(localData, localLog);
  EXPECT_EQ(local.outcome, records::Outcome::Unchanged) << local.sentence.toStdString();

  // The entries went up with the rest of the log.
  const qint64 lines = older.lines() + localData.count('\n') + localLog.count('\n');
  ASSERT_TRUE(waitUntil([&] { return db.count("SELECT count(*) FROM calvor.lines") == lines; }, 60000))
      << stateText(link.state());
  auto admin = db.admin();
  ASSERT_TRUE(admin);
  store::Failure why;
  const auto listed = store::listFiles(*admin, QStringLiteral("VAT-7"), why);
  ASSERT_TRUE(listed) << why.message.toStdString();
  const store::FileRow* run = nullptr;
  for (const store::FileRow& f : *listed)
    if (f.name == QFileInfo(dataFile).fileName()) run = &f;
  ASSERT_TRUE(run);
  const auto bytes = store::fetchFile(*admin, run->id, why);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->data, localData);
  EXPECT_EQ(bytes->log, localLog);
}

}  // namespace
