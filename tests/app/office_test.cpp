// The office's "Plant database" window over a catalogue in memory: what it
// lists, the cache copy of a file it opens, and that the copy is charted and
// verified as on the station, trusting the station's key only through
// trusted-keys.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QDeadlineTimer>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "app/office.h"
#include "app/program.h"
#include "app/shell.h"
#include "base/ioerror.h"
#include "chartwindow/view.h"
#include "records/keys.h"
#include "records/runlog.h"
#include "support/env.h"
#include "support/eventwait.h"
#include "support/fakecomm.h"
#include "support/files.h"
#include "support/manualclock.h"
#include "support/recording.h"
#include "support/scriptedoperator.h"

using office::SaveFetched;

namespace {

// Asked on the window's worker thread; the test reads it only once the
// window has the answer.
class FakeCatalogue : public store::Catalogue {
 public:
  std::optional<std::vector<store::StationRow>> stations(store::Failure& why) override {
    askedOn();
    if (gate) gate->wait();
    ++reads;
    if (!stationsError.isEmpty()) {
      why.message = stationsError;
      return std::nullopt;
    }
    return stationList;
  }
  std::optional<std::vector<store::ListedFile>> files(const QString& recorder, store::Failure& why) override {
    askedOn();
    const auto f = fileLists.find(recorder);
    if (f == fileLists.end()) {
      why.message = QStringLiteral("no such station");
      return std::nullopt;
    }
    return f->second;
  }
  std::optional<store::FileBytes> fetch(const store::FileRow& file, store::Failure& why) override {
    askedOn();
    if (!fetchError.isEmpty()) {
      why.message = fetchError;
      return std::nullopt;
    }
    return contents[file.id];
  }
  void askedOn() {
    const std::lock_guard lock(threadsMutex);
    threads.insert(std::this_thread::get_id());
  }
  std::vector<store::StationRow> stationList;
  std::map<QString, std::vector<store::ListedFile>> fileLists;
  std::map<qint64, store::FileBytes> contents;
  QString stationsError, fetchError;
  std::atomic<int> reads = 0;
  std::optional<std::shared_future<void>> gate;  // holds stations() until set
  std::mutex threadsMutex;
  std::set<std::thread::id> threads;  // the threads that asked
};

// Lets the window's call come back.
bool settle(const TOfficeWindow& w) {
  return waitUntil([&] { return !w.busy(); });
}

// Lists the stations, chooses the first and its first file.
void chooseFirstFile(TOfficeWindow& w) {
  w.refresh();
  ASSERT_TRUE(settle(w));
  w.stationsTable()->selectRow(0);
  ASSERT_TRUE(settle(w));
  w.filesTable()->selectRow(0);
}

// The same, and opens it.
void openFirstFile(TOfficeWindow& w) {
  chooseFirstFile(w);
  w.openChosenFile();
  ASSERT_TRUE(settle(w));
}

QDateTime utc(const char* iso) { return QDateTime::fromString(QLatin1String(iso), Qt::ISODate); }

TEST(OfficeCache, TheCopyIsByteForByteUnderAFolderNameThatCannotClimbOut) {
  QTemporaryDir dir;
  const store::FileBytes f{QByteArray("10 00 00      70.0\r\n", 20), QByteArray("a\0b\r\n", 5), {}};
  const struct {
    const char* recorder;
    const char* folder;
  } names[] = {{"VAT-2", "VAT-2"}, {"a/b", "a%2Fb"}, {"..", "%2E."}, {"", "%"}, {"Käse 1", "Käse 1"},
                {"Cuve n° 2", "Cuve n° 2"}, {"a\tb", "a%09b"}, {" Vat", "%20Vat"}, {".hidden", "%2Ehidden"}, {"50%", "50%25"},
                {"Молоко-3", "Молоко-3"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.recorder);
    const QString path = SaveFetched(dir.path(), QString::fromUtf8(n.recorder), QStringLiteral("261225a.dat"), f);
    EXPECT_EQ(path, dir.path() + u'/' + QString::fromUtf8(n.folder) + QStringLiteral("/261225a.dat"));
    EXPECT_EQ(readFile(path), f.data);
    EXPECT_EQ(readFile(records::logNameFor(path)), f.log);
  }
  for (const char* bad : {"", ".", "..", "../261225a.dat", "x/y.dat"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(SaveFetched(dir.path(), QStringLiteral("VAT-2"), QString::fromUtf8(bad), f), IoError);
  }
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("261225a.dat"))));
  // A file fetched again without its log leaves no older log beside it.
  const QString path = SaveFetched(dir.path(), QStringLiteral("VAT-2"), QStringLiteral("261225a.dat"), {f.data, {}, {}});
  EXPECT_FALSE(QFile::exists(records::logNameFor(path)));
}

// --store-browse --connection STRING: the string's own rules, before any window.
TEST(OfficeConnection, AStringWithAPasswordIsRefusedAndAnyOtherTaken) {
  QString why;
  EXPECT_FALSE(store::openCatalogue("host=db1 password=secret", why));
  EXPECT_TRUE(why.contains(QStringLiteral("~/.pgpass"))) << why.toStdString();
  EXPECT_FALSE(why.contains(QStringLiteral("secret"))) << why.toStdString();
  EXPECT_FALSE(store::openCatalogue("host=db1 dbname", why));
  EXPECT_TRUE(why.contains(QStringLiteral("cannot be read"))) << why.toStdString();
  EXPECT_TRUE(store::openCatalogue("service=plant", why)) << why.toStdString();
  EXPECT_TRUE(why.isEmpty());
}

class OfficeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    rec.honestRun(4);
    rec.stop();
    store::StationRow vat1;
    vat1.recorder = QStringLiteral("VAT-1");
    vat1.lastContact = utc("2026-12-25T09:59:00Z");
    vat1.running = true;
    vat1.waiting = 3;
    vat1.lastReading = utc("2026-12-25T09:58:50Z");
    vat1.plant = QStringLiteral("Hillside Dairy");
    // A heartbeat of an earlier schema, and a plant with a right-to-left override in it.
    store::StationRow vat2;
    vat2.recorder = QStringLiteral("VAT-2");
    vat2.lastContact = utc("2099-01-01T00:00:00Z");
    vat2.contactByStation = true;
    vat2.plant = QStringLiteral("Hof \u202Egreb");
    catalogue.stationList = {vat1, vat2};
    store::ListedFile met;
    met.row.id = 7;
    met.row.recorder = QStringLiteral("VAT-1");
    met.row.name = QStringLiteral("261222a.dat");
    met.row.ident = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    met.row.firstLine = "2026-12-22T10:00:00.000+01:00 log\r\n";
    met.row.started = utc("2026-12-22T09:00:00Z");
    met.row.uploadedAt = utc("2026-12-22T09:00:04Z");
    met.summary.product = QStringLiteral("Vat milk");
    met.summary.hold = store::HoldOutcome::Met;
    met.summary.statement = QStringLiteral("held at or above 63.0 °C from 10:00:05 to 10:30:05, for 30 min, required 30 min: met");
    // Another file of the same name, told apart by its identity; the
    // database holds no log line of it yet.
    store::ListedFile other;
    other.row.id = 8;
    other.row.recorder = QStringLiteral("VAT-1");
    other.row.name = QStringLiteral("261222a.dat");
    other.row.ident = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";
    other.row.uploadedAt = utc("2026-12-20T08:00:00Z");
    other.row.uploadedByStation = true;
    catalogue.fileLists[QStringLiteral("VAT-1")] = {met, other};
    catalogue.fileLists[QStringLiteral("VAT-2")] = {};
    catalogue.contents[7] = {rec.data, rec.log, {}};
  }
  QString cache() const { return dir.filePath(QStringLiteral("cache")); }
  static QStringList row(const QTableWidget* t, int r) {
    QStringList out;
    for (int c = 0; c < t->columnCount(); ++c) out << (t->item(r, c) ? t->item(r, c)->text() : QString());
    return out;
  }

  QTemporaryDir dir;
  const ScopedEnv config{"XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config")))};
  const ScopedEnv cacheHome{"XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("xdgcache")))};
  Recording rec{testKey(9)};
  FakeCatalogue catalogue;
  ScriptedOperator op;
};

TEST_F(OfficeTest, ListsStationsAndTheChosenStationsFilesAndOpensACopy) {
  QStringList charted;
  TOfficeWindow w(catalogue, op, [&](const QString& p) { charted << p; }, cache());
  w.refresh();
  ASSERT_TRUE(settle(w));
  ASSERT_EQ(w.stationsTable()->rowCount(), 2);
  const QString contact = utc("2026-12-25T09:59:00Z").toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  const QString reading = utc("2026-12-25T09:58:50Z").toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  EXPECT_EQ(row(w.stationsTable(), 0), (QStringList{"VAT-1", "Hillside Dairy", contact, reading, "running", "3"}));
  // What the database does not tell reads "-".
  const QString forged = utc("2099-01-01T00:00:00Z").toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  EXPECT_EQ(row(w.stationsTable(), 1),
            (QStringList{"VAT-2", "Hof \\u{202e}greb", forged + " (station's clock)", "-", "not running", "-"}));
  EXPECT_EQ(w.filesTable()->rowCount(), 0);
  EXPECT_FALSE(w.openButton()->isEnabled());

  w.stationsTable()->selectRow(0);
  ASSERT_TRUE(settle(w));
  ASSERT_EQ(w.filesTable()->rowCount(), 2);
  const QString date = utc("2026-12-22T09:00:00Z").toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  EXPECT_EQ(row(w.filesTable(), 0), (QStringList{"261222a.dat", date, "Vat milk", "met", "9f86d081884c"}));
  EXPECT_EQ(w.filesTable()->item(0, TOfficeWindow::HoldColumn)->toolTip(), catalogue.fileLists["VAT-1"][0].summary.statement);
  EXPECT_EQ(row(w.filesTable(), 1), (QStringList{"261222a.dat", "-", "-", "-", "60303ae22b99"}));
  const QString uploaded = utc("2026-12-22T09:00:04Z").toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  EXPECT_EQ(w.filesTable()->item(0, TOfficeWindow::IdentityColumn)->toolTip(),
            QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\nIts log begins: "
                           "2026-12-22T10:00:00.000+01:00 log\nUploaded ") + uploaded);
  EXPECT_TRUE(w.filesTable()->item(1, TOfficeWindow::IdentityColumn)->toolTip().endsWith(u" (station's clock)"));
  w.filesTable()->selectRow(0);
  EXPECT_TRUE(w.openButton()->isEnabled());
  w.openButton()->click();
  ASSERT_TRUE(settle(w));
  ASSERT_EQ(charted.size(), 1);
  EXPECT_EQ(charted[0], cache() + QStringLiteral("/VAT-1/261222a.dat"));
  EXPECT_EQ(readFile(charted[0]), rec.data);
  EXPECT_EQ(readFile(records::logNameFor(charted[0])), rec.log);
  EXPECT_TRUE(op.asked.empty());

  // Refresh keeps the chosen station.
  w.refresh();
  ASSERT_TRUE(settle(w));
  EXPECT_EQ(w.stationsTable()->currentRow(), 0);
  EXPECT_EQ(w.filesTable()->rowCount(), 2);
}

TEST_F(OfficeTest, WhatCannotBeReadIsSaidAndNothingIsCharted) {
  QStringList charted;
  TOfficeWindow w(catalogue, op, [&](const QString& p) { charted << p; }, cache());
  chooseFirstFile(w);

  // A fetch that fails: a box with the reason, no copy, no chart.
  catalogue.fetchError = QStringLiteral("cannot connect: connection refused");
  w.openChosenFile();
  ASSERT_TRUE(settle(w));
  EXPECT_TRUE(charted.isEmpty());
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].text, "261222a.dat of VAT-1 cannot be fetched:\r\ncannot connect: connection refused");
  EXPECT_FALSE(QFile::exists(cache() + QStringLiteral("/VAT-1/261222a.dat")));

  // Lines the database lacks: charted, with a warning naming them.
  catalogue.fetchError.clear();
  catalogue.contents[7].gaps = QStringLiteral("data lines 2-3");
  w.openChosenFile();
  ASSERT_TRUE(settle(w));
  ASSERT_EQ(op.asked.size(), 2u);
  EXPECT_EQ(op.asked[1].kind, BoxKind::Warning);
  EXPECT_TRUE(op.asked[1].text.contains(QStringLiteral("lacks data lines 2-3 of 261222a.dat of VAT-1")));
  EXPECT_EQ(charted.size(), 1);

  // The stations cannot be read again: the list stays, with the reason below it.
  catalogue.stationsError = QStringLiteral("cannot connect: timeout");
  w.refresh();
  ASSERT_TRUE(settle(w));
  EXPECT_EQ(w.stationsTable()->rowCount(), 2);
  EXPECT_TRUE(w.problemLine()->isVisibleTo(&w));
  EXPECT_EQ(w.problemLine()->text(), "The plant database cannot be read: cannot connect: timeout");
}

// From the chart window's menu, through the program: the copy is charted in
// the chart window, and Verify trusts the station's key only once its line
// is in trusted-keys.
TEST_F(OfficeTest, TheChartWindowOpensItAndVerifyTrustsOnlyTrustedKeys) {
  ManualClock clock{0};
  FakeComm comm;
  ASSERT_TRUE(writeCalvorConfig(dir.filePath(QStringLiteral("calvor.cfg")), 5, dir.path()));
  ProgramSetup setup{clock, comm, dir.filePath(QStringLiteral("calvor.cfg")), {}, {}, &op};
  setup.stateFolder = dir.filePath(QStringLiteral("state"));
  {
    // Without a catalogue the chart window offers no plant database.
    auto plain = CreateProgram(setup);
    EXPECT_FALSE(plain->graphic->menuPlantDatabase->isVisible());
  }
  setup.catalogue = &catalogue;
  auto program = CreateProgram(setup);
  EXPECT_TRUE(program->graphic->menuPlantDatabase->isVisible());
  program->graphic->menuPlantDatabase->trigger();
  ASSERT_TRUE(program->officeWindow);
  TOfficeWindow& w = *program->officeWindow;
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.windowTitle(), "Plant database");
  openFirstFile(w);
  ASSERT_EQ(w.openedCount(), 1);
  const QString copy = dir.filePath(QStringLiteral("xdgcache/calvor/plant-database/VAT-1/261222a.dat"));
  EXPECT_EQ(QFileInfo(program->graphic->FileName).absoluteFilePath(), copy);
  EXPECT_TRUE(program->graphic->isVisible());
  EXPECT_FALSE(program->graphic->Points.empty());

  program->graphic->menuVerifyClick();
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].kind, BoxKind::Warning) << op.asked[0].text.toStdString();
  const QString keyId = rec.key()->keyId();
  EXPECT_TRUE(op.asked[0].text.contains(keyId)) << op.asked[0].text.toStdString();

  const QString folder = records::defaultKeyFolder();
  ASSERT_TRUE(QDir().mkpath(folder));
  writeFile(folder + QStringLiteral("/trusted-keys"), records::publicKeyLine(rec.key()->publicKey(), "VAT-1") + "\n", 0644);
  program->graphic->menuVerifyClick();
  ASSERT_EQ(op.asked.size(), 2u);
  EXPECT_EQ(op.asked[1].kind, BoxKind::Information) << op.asked[1].text.toStdString();
  EXPECT_TRUE(op.asked[1].text.startsWith(QStringLiteral("Unchanged since recorded"))) << op.asked[1].text.toStdString();
}

// A database that does not answer holds neither this window nor the
// program's other timers (a run's tick among them): the event loop goes on
// while the call waits, counted in timer firings; what was asked meanwhile
// follows the answer.
TEST_F(OfficeTest, AWaitingCatalogueHoldsNoWindow) {
  std::promise<void> release;
  catalogue.gate = release.get_future().share();
  QStringList charted;
  TOfficeWindow w(catalogue, op, [&](const QString& p) { charted << p; }, cache());
  w.refresh();
  EXPECT_TRUE(w.busy());
  int fired = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++fired; });
  tick.start(1);
  EXPECT_TRUE(waitUntil([&] { return fired >= 5; }));
  EXPECT_TRUE(w.busy());
  EXPECT_EQ(w.stationsTable()->rowCount(), 0);
  w.refresh();  // asked again while the first call waits: once more after it
  release.set_value();
  ASSERT_TRUE(waitUntil([&] { return !w.busy() && catalogue.reads == 2; }));
  EXPECT_EQ(w.stationsTable()->rowCount(), 2);
}

// Every call runs on one thread of the window's own, never the window's,
// and a fetched file is written there too: the copy is on the disk before
// the window's thread, kept out of its event loop, could take the answer.
TEST_F(OfficeTest, OneWorkerMakesEveryCallAndWritesTheCopy) {
  QStringList charted;
  TOfficeWindow w(catalogue, op, [&](const QString& p) { charted << p; }, cache());
  chooseFirstFile(w);
  w.openChosenFile();
  const QString copy = cache() + QStringLiteral("/VAT-1/261222a.dat");
  const QDeadlineTimer guard(20000);  // against a hang, not a measure of speed
  while (!QFile::exists(copy) && !guard.hasExpired()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(readFile(copy), rec.data);
  EXPECT_TRUE(charted.isEmpty()) << "charted only once the window took the answer";
  ASSERT_TRUE(settle(w));
  EXPECT_EQ(charted, QStringList{copy});
  w.refresh();
  ASSERT_TRUE(settle(w));
  const std::lock_guard lock(catalogue.threadsMutex);
  EXPECT_EQ(catalogue.threads.size(), 1u) << "one worker for the window's life";
  EXPECT_FALSE(catalogue.threads.count(std::this_thread::get_id()));
}

// calvor --store-browse: the window alone with a chart window of its own.
TEST_F(OfficeTest, TheOfficeAloneChartsInItsOwnChartWindow) {
  auto office = CreateOfficeProgram(catalogue, &op);
  TOfficeWindow& w = *office->window;
  w.show();
  openFirstFile(w);
  ASSERT_EQ(w.openedCount(), 1);
  EXPECT_TRUE(office->graphic->isVisible());
  EXPECT_EQ(QFileInfo(office->graphic->FileName).absoluteFilePath(),
            dir.filePath(QStringLiteral("xdgcache/calvor/plant-database/VAT-1/261222a.dat")));
  EXPECT_FALSE(office->graphic->Points.empty());
}

}  // namespace
