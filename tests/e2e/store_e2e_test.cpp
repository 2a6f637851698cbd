// A run of the real program against calvor-sim with calvor.store naming the
// suite's PostgreSQL cluster: the program's own uploader sends the run's
// data file and log as they are written, and after Stop the database holds
// them byte for byte.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>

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

namespace {

class StoreEndToEnd : public SimProgramTest {};

TEST_F(StoreEndToEnd, TheProgramsUploaderSendsTheRunAsItIsWritten) {
  REQUIRE_PG(cluster);
  TestDatabase db(*cluster);
  ASSERT_TRUE(db.ready()) << db.error().toStdString();
  const QString role = db.addStation(QStringLiteral("VAT-7"));
  const QString folder = QFileInfo(configPath()).path();
  QFile plant(folder + QStringLiteral("/calvor.plant"));
  ASSERT_TRUE(plant.open(QIODevice::WriteOnly));
  plant.write("PLANT=Hof Berg\r\nRECORDER=VAT-7\r\n");
  plant.close();
  QFile storeFile(store::StorePathFor(configPath()));
  ASSERT_TRUE(storeFile.open(QIODevice::WriteOnly));
  storeFile.write(store::StoreSettingsText(db.stationConninfo(role)));
  storeFile.close();

  startSim({QStringLiteral("--start"), QStringLiteral("70"), QStringLiteral("--noise"), QStringLiteral("0")});
  ASSERT_TRUE(writeCalvorConfig(configPath(), 5, data));
  ScriptedOperator op;
  createProgram(*comm, op);
  MainForm->show();
  runFor(50);
  MainForm->state().SampleTime = 0;  // every tick a record
  MainForm->menuStartStop->trigger();
  ASSERT_TRUE(MainForm->state().Running);
  const QStringList files = QDir(data).entryList({QStringLiteral("*.dat")}, QDir::Files);
  ASSERT_EQ(files.size(), 1);
  const QString dataFile = QDir(data).filePath(files.first());
  // Records reach the database during the run.
  ASSERT_TRUE(waitUntil([&] { return db.count("SELECT count(*) FROM calvor.lines WHERE kind = 'd'") >= 3; }, 60000))
      << program->storeLink->state().text().toStdString();
  MainForm->menuStartStop->trigger();
  ASSERT_FALSE(MainForm->state().Running);
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();

  const QByteArray localData = readFile(dataFile), localLog = readFile(records::logNameFor(dataFile));
  const qint64 lines = localData.count('\n') + localLog.count('\n');
  ASSERT_TRUE(waitUntil([&] { return db.count("SELECT count(*) FROM calvor.lines") == lines; }, 60000))
      << program->storeLink->state().text().toStdString();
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
  const records::KeyResult key = records::loadSigningKey(records::defaultKeyFolder());
  ASSERT_TRUE(key.key);
  records::VerifyInput in;
  in.data = bytes->data;
  in.log = bytes->log;
  in.ownKey = key.key->publicKey();
  EXPECT_EQ(records::verify(in).outcome, records::Outcome::Unchanged) << records::verify(in).sentence.toStdString();
  // The station's heartbeats say it ran.
  EXPECT_GE(db.count("SELECT count(*) FROM calvor.heartbeats WHERE recorder = 'VAT-7'"), 1);
}

}  // namespace
