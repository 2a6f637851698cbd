// Runs of the real program against calvor-sim, a record every tick, with its
// own uploader sending to the suite's PostgreSQL cluster through a TCP relay
// the test can turn. Each row does one harm to the upload while the run goes
// on, and every row ends alike: after Stop the database holds each of the
// station's files byte for byte, every line once and none missing, and
// `calvor --store-export` writes them back as they are, and `calvor --verify`
// on the export says unchanged.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <memory>

#include "config/storesettings.h"
#include "app/program.h"
#include "app/sharedstatusline.h"
#include "app/shell.h"
#include "app/storelink.h"
#include "records/keys.h"
#include "records/runlog.h"
#include "store/fetch.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/calvorprocess.h"
#include "support/pgtest.h"
#include "support/scriptedoperator.h"
#include "support/simprogram.h"
#include "support/stationrun.h"
#include "support/tcprelay.h"

namespace {

constexpr int kWaitMs = 60000;  // a guard against a hang, not a measure of speed

class StoreTable;

struct Row {
  const char* name;
  bool ownServer;                     // a cluster of its own, to stop and restart
  void (*before)(StoreTable&);        // before the program starts (may be null)
  void (*during)(StoreTable&);        // while the run goes on
  int outages;                        // upload-stopped (and upload-resumed) entries in the run's log
  int conflicts;                      // upload-conflict entries
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class StoreTable : public SimProgramTest, public ::testing::WithParamInterface<Row> {
 public:
  using SimProgramTest::data;
  using SimProgramTest::dir;
  // A file the database must hold at the end, as it was recorded.
  struct Expected {
    QString recorder, name;
    QByteArray data, log;
  };

  StoreLink& link() { return *program->storeLink; }
  qint64 records() const { return readFile(runFile).count('\n'); }
  // The kinds of the upload entries in the run's log, in order.
  QStringList logged() const {
    QStringList kinds;
    for (const records::Entry& e : records::readRunLog(readFile(records::logNameFor(runFile))).entries)
      if (const QString k = QLatin1String(records::kindName(e.payload)); k.startsWith(u"upload-")) kinds << k;
    return kinds;
  }
  QString statusText() const { return program->mainForm->statusLine()->label(StatusSource::PlantDatabase)->text(); }
  bool waitFailures(qint64 n) {
    return waitUntil([&] { return link().counters().failures >= n; }, kWaitMs);
  }
  bool waitCommits(qint64 n) {
    return waitUntil([&] { return link().counters().commits >= n; }, kWaitMs);
  }
  void writeConnection(const QByteArray& connection) {
    ASSERT_TRUE(writeFile(config::StoreSettingsPathFor(configPath()), config::StoreSettingsText(connection)));
  }
  // An older, finished run of `recorder` in the working directory, written
  // days ago, that the database must hold at the end when it is this
  // station's.
  StationRun& olderRun(const char* name, const char* start, const char* recorder = "VAT-7") {
    StationRun& r = stationRun(name, start, recorder);
    r.records(12);
    r.stop();
    const int days = 10 - int(older.size());
    touchEarlier(r.path(), 86400 * days);
    touchEarlier(records::logNameFor(r.path()), 86400 * days);
    return r;
  }
  // A run of `recorder` begun in the working directory, signed with a key
  // of its own.
  StationRun& stationRun(const char* name, const char* start, const char* recorder) {
    older.push_back(std::make_unique<StationRun>(data, QString::fromLatin1(name), QString::fromLatin1(recorder), start,
                                                 static_cast<unsigned char>(older.size() + 1)));
    older.back()->begin();
    return *older.back();
  }
  // The station role's password in the password file, `from` made `to`.
  void setPassword(const QByteArray& from, const QByteArray& to) {
    QByteArray text = readFile(db->passfile());
    text.replace(":" + role.toUtf8() + ":" + from + "\n", ":" + role.toUtf8() + ":" + to + "\n");
    ASSERT_TRUE(writeFile(db->passfile(), text, 0600));
  }

  void run();

  std::optional<PrivateCluster> own;
  std::optional<TestDatabase> db;
  std::unique_ptr<TcpRelay> relay;
  QString role;
  QByteArray conninfo;  // what calvor.store says at the start
  std::vector<std::unique_ptr<StationRun>> older;  // files of the test writer, this station's or others'
  QStringList uploading{QStringLiteral("VAT-7")};  // the recorders whose files the database must hold
  std::unique_ptr<store::Uploader> second;         // another station's uploader on this PC
  QString runFile;

 private:
  void expectStored(const std::vector<Expected>& files);
};

void StoreTable::run() {
  const Row& row = GetParam();
  REQUIRE_PG(cluster);
  if (row.ownServer) {
    own.emplace(*cluster);
    ASSERT_TRUE(own->cluster) << "a private cluster could not be started";
  }
  db.emplace(row.ownServer ? *own->cluster : *cluster);
  ASSERT_TRUE(db->ready()) << db->error().toStdString();
  role = db->addStation(QStringLiteral("VAT-7"));
  relay = std::make_unique<TcpRelay>(db->cluster()["port"].toInt());
  conninfo = db->stationConninfo(role, relay->port());
  ASSERT_TRUE(writeFile(QFileInfo(configPath()).path() + QStringLiteral("/calvor.plant"),
                        "PLANT=Hof Berg\r\nRECORDER=VAT-7\r\n"));
  if (row.before) row.before(*this);
  if (HasFatalFailure()) return;
  writeConnection(conninfo);

  ScriptedOperator op;
  startSim({QStringLiteral("--start"), QStringLiteral("70"), QStringLiteral("--noise"), QStringLiteral("0")});
  createAndStart(op);
  ASSERT_TRUE(program->mainForm->state().Running);
  runFile = program->mainForm->state().DataFile;
  ASSERT_TRUE(waitUntil([&] { return records() >= 2; }, kWaitMs));
  row.during(*this);
  if (HasFatalFailure()) return;
  // Each outage ends inside the run, so that its log says so too (a
  // resumed entry after Stop has no log to go to).
  EXPECT_TRUE(waitUntil([&] { return logged().count(QStringLiteral("upload-resumed")) >= row.outages; }, kWaitMs))
      << logged().join(u' ').toStdString();
  // The run went on through it all.
  const qint64 recorded = records();
  ASSERT_TRUE(waitUntil([&] { return records() >= recorded + 2; }, kWaitMs));
  program->mainForm->menuStartStop->trigger();
  ASSERT_FALSE(program->mainForm->state().Running);
  // Nothing of it was a message box.
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();
  EXPECT_TRUE(op.asked.empty()) << op.asked.front().text.toStdString();

  // Said once per outage, each one ended, in the run's log.
  const QStringList kinds = logged();
  EXPECT_EQ(kinds.count(QStringLiteral("upload-stopped")), row.outages) << kinds.join(u' ').toStdString();
  EXPECT_EQ(kinds.count(QStringLiteral("upload-resumed")), row.outages) << kinds.join(u' ').toStdString();
  EXPECT_EQ(kinds.count(QStringLiteral("upload-conflict")), row.conflicts) << kinds.join(u' ').toStdString();

  std::vector<Expected> files{{QStringLiteral("VAT-7"), QFileInfo(runFile).fileName(), readFile(runFile),
                               readFile(records::logNameFor(runFile))}};
  for (const auto& r : older)
    if (uploading.contains(r->recorder())) files.push_back({r->recorder(), r->name(), r->data(), r->log()});
  expectStored(files);
}

// The database's lines are the files' lines: the same bytes, each line once,
// numbered from 1 with no gap, and nothing else of any recorder; the export
// writes the files back and they verify unchanged.
void StoreTable::expectStored(const std::vector<Expected>& files) {
  qint64 lines = 0;
  for (const Expected& f : files) lines += f.data.count('\n') + f.log.count('\n');
  ASSERT_TRUE(waitUntil([&] { return db->count("SELECT count(*) FROM calvor.lines") == lines; }, kWaitMs))
      << db->count("SELECT count(*) FROM calvor.lines") << " of " << lines << " lines; "
      << stateText(link().state());
  EXPECT_EQ(db->count("SELECT count(*) FROM calvor.files"), qint64(files.size()));
  EXPECT_EQ(db->count("SELECT count(*) FROM (SELECT file_id, kind FROM calvor.lines GROUP BY file_id, kind "
                      "HAVING min(line) <> 1 OR max(line) <> count(*)) gaps"),
            0);

  // The older files are signed with the test's keys: this installation
  // trusts them, as an office PC trusts its stations.
  QByteArray trusted;
  for (unsigned char k = 1; k <= older.size(); ++k) trusted += records::publicKeyLine(testKey(k).publicKey()) + "\n";
  const QString keys = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/calvor");
  ASSERT_TRUE(QDir().mkpath(keys));
  ASSERT_TRUE(writeFile(keys + QStringLiteral("/trusted-keys"), trusted, 0600));

  const QString admin = QString::fromUtf8(db->adminConninfo());
  for (const Expected& f : files) {
    SCOPED_TRACE(f.name.toStdString());
    const QString out = dir.filePath(QStringLiteral("export-") + f.name);
    ASSERT_TRUE(QDir().mkpath(out));
    const Ran exported =
        calvor({QStringLiteral("--store-export"), f.recorder, f.name, out, QStringLiteral("--connection"), admin});
    ASSERT_EQ(exported.status, 0) << exported.err.toStdString();
    const QString copy = out + QLatin1Char('/') + f.name;
    EXPECT_EQ(readFile(copy), f.data);
    EXPECT_EQ(readFile(records::logNameFor(copy)), f.log);
    const Ran verified = calvor({QStringLiteral("--verify"), copy});
    EXPECT_EQ(verified.status, 0) << verified.out.toStdString() << verified.err.toStdString();
    EXPECT_TRUE(verified.out.startsWith(QStringLiteral("Unchanged since recorded"))) << verified.out.toStdString();
  }
}

TEST_P(StoreTable, TheDatabaseEndsWithTheStationsFilesByteForByte) { run(); }

// --- the scenarios --------------------------------------------------------

void refuseAtStart(StoreTable& t) { t.relay->setMode(TcpRelay::Mode::Refuse); }
void comeUp(StoreTable& t) {
  ASSERT_TRUE(t.waitFailures(2));
  t.relay->setMode(TcpRelay::Mode::Forward);
}

void killAndRestartServer(StoreTable& t) {
  ASSERT_TRUE(t.waitCommits(1));
  ASSERT_TRUE(t.own->cluster->control("kill"));
  ASSERT_TRUE(waitUntil(
      [&] { return t.link().state().kind == store::UploaderState::Kind::CannotConnect; }, kWaitMs));
  ASSERT_TRUE(t.own->cluster->control("restart"));
}

// The relay keeps the connection but passes nothing: the uploader waits
// inside a statement while the ticks go on recording; a reset then cuts it.
void stallThenReset(StoreTable& t) {
  ASSERT_TRUE(t.waitCommits(1));
  t.relay->setMode(TcpRelay::Mode::Stall);
  // A tick on, what was on its way before the stall is through.
  ASSERT_TRUE(waitUntil([&, at = t.records()] { return t.records() > at; }, kWaitMs));
  const store::Uploader::Counters before = t.link().counters();
  const qint64 recorded = t.records();
  ASSERT_TRUE(waitUntil([&] { return t.records() >= recorded + 4; }, kWaitMs));
  EXPECT_EQ(t.link().counters().commits, before.commits);
  EXPECT_EQ(t.link().counters().failures, before.failures);
  t.relay->setMode(TcpRelay::Mode::Forward);
  t.relay->reset();
}

// Each reset cuts the connection the uploader holds between its commits:
// one outage, over at the next connection.
void resetThrice(StoreTable& t) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(t.waitCommits(t.link().counters().commits + 1));
    t.relay->reset();
    ASSERT_TRUE(waitUntil([&] { return t.logged().count(QStringLiteral("upload-resumed")) == i + 1; }, kWaitMs))
        << t.logged().join(u' ').toStdString();
  }
}

// Refused, told on the status line (once in the log) and the run goes on
// recording; nothing reaches the database until the setting is put right,
// and then all of it does.
void wrongPassword(StoreTable& t) { t.setPassword("pw-" + t.role.toUtf8(), "not-the-password"); }
void passwordFixed(StoreTable& t) {
  ASSERT_TRUE(t.waitFailures(2));
  EXPECT_EQ(t.link().counters().commits, 0);
  EXPECT_TRUE(t.link().state().reason.contains(QStringLiteral("password"))) << t.link().state().reason.toStdString();
  EXPECT_TRUE(t.statusText().startsWith(QStringLiteral("plant database: cannot connect: "))) << t.statusText().toStdString();
  EXPECT_FALSE(t.statusText().contains(QStringLiteral("not-the-password")));
  EXPECT_EQ(t.db->count("SELECT count(*) FROM calvor.lines"), 0);
  t.setPassword("not-the-password", "pw-" + t.role.toUtf8());
}

// The server named as another machine's, without TLS: refused until the
// connection asks for a verified certificate.
void serverByName(StoreTable& t) {
  t.conninfo.replace("host=127.0.0.1", "host=" + t.db->cluster()["tlsname"].toUtf8() + " hostaddr=127.0.0.1");
}
void tlsRequired(StoreTable& t) {
  ASSERT_TRUE(t.waitFailures(2));
  EXPECT_TRUE(t.link().state().reason.contains(QStringLiteral("sslmode=verify-full")))
      << t.link().state().reason.toStdString();
  EXPECT_TRUE(t.statusText().startsWith(QStringLiteral("plant database: cannot connect: "))) << t.statusText().toStdString();
  EXPECT_EQ(t.db->count("SELECT count(*) FROM calvor.lines"), 0);
  QByteArray verified = t.conninfo;
  verified.replace("sslmode=disable", "sslmode=verify-full sslrootcert=" + t.db->cluster()["sslrootcert"].toUtf8());
  t.writeConnection(verified);
}

void anOlderFile(StoreTable& t) { t.olderRun("201224a.dat", "2020-12-24T08:00:00.000+01:00"); }
// Changed twice after its upload: said once; the database keeps what was
// recorded, so the end check compares against the lines as first written.
void changeTheOlderFile(StoreTable& t) {
  StationRun& r = *t.older.front();
  ASSERT_TRUE(waitUntil([&] {
    return t.db->count("SELECT count(*) FROM calvor.lines l JOIN calvor.files f ON f.id = l.file_id "
                       "WHERE f.name = '201224a.dat'") == r.lines();
  }, kWaitMs));
  editRecord(r.path(), 3, 3600);
  ASSERT_TRUE(waitUntil([&] { return t.logged().contains(u"upload-conflict"); }, kWaitMs));
  editRecord(r.path(), 5, 3600);
  const qint64 recorded = t.records();
  ASSERT_TRUE(waitUntil([&] { return t.records() >= recorded + 3; }, kWaitMs));
}

// Three of this station's and one of another station sharing the folder.
void olderFiles(StoreTable& t) {
  t.olderRun("201222a.dat", "2020-12-22T08:00:00.000+01:00");
  t.olderRun("201220a.dat", "2020-12-20T08:00:00.000+01:00");
  t.olderRun("201223a.dat", "2020-12-23T08:00:00.000+01:00", "VAT-9");
  t.olderRun("201221a.dat", "2020-12-21T08:00:00.000+01:00");
}
void nothing(StoreTable&) {}

// Another station of this PC records into the same folder and uploads with
// its own role while the program's run goes on: each sends its own files.
void secondStation(StoreTable& t) {
  const QString role = t.db->addStation(QStringLiteral("VAT-8"));
  t.uploading << QStringLiteral("VAT-8");
  t.stationRun("201225b.dat", "2020-12-25T08:00:00.000+01:00", "VAT-8");
  t.second = std::make_unique<store::Uploader>(quickUploader(t.db->stationConninfo(role), t.data,
                                                             t.dir.filePath(QStringLiteral("state-b")),
                                                             QStringLiteral("VAT-8")), uploaderClock());
}
void bothRecord(StoreTable& t) {
  StationRun& other = *t.older.back();
  for (qint64 seen = t.records(), until = seen + 4; seen < until;) {
    other.record(72.0f);
    t.second->notify();
    runFor(100);
    seen = t.records();
  }
  other.stop();
  t.second->notify();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StoreTable,
    ::testing::Values(Row{"DownAtStartThenUp", false, refuseAtStart, comeUp, 1, 0},
                      Row{"ServerKilledMidRunAndRestarted", true, nullptr, killAndRestartServer, 1, 0},
                      Row{"AStallDelaysNoTickAndAResetEndsIt", false, nullptr, stallThenReset, 1, 0},
                      Row{"ResetsMidRun", false, nullptr, resetThrice, 3, 0},
                      Row{"WrongPasswordUntilFixed", false, wrongPassword, passwordFixed, 1, 0},
                      Row{"NoTlsToANamedServerUntilVerified", false, serverByName, tlsRequired, 1, 0},
                      Row{"AnOlderFileChangedAfterUpload", false, anOlderFile, changeTheOlderFile, 0, 1},
                      Row{"BackfillOfOlderFiles", false, olderFiles, nothing, 0, 0},
                      Row{"TwoStationsOfOnePcAtOnce", false, secondStation, bothRecord, 0, 0}),
    [](const ::testing::TestParamInfo<Row>& r) { return std::string(r.param.name); });

}  // namespace
