// The office's catalogue (store::Catalogue, as calvor.store names it) on the
// suite's private cluster: a station's upload listed and fetched back byte
// for byte into the cache, as the "Plant database" window does.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "config/storesettings.h"
#include "app/office.h"
#include "app/report.h"
#include "records/keys.h"
#include "store/catalogue.h"
#include "store/fetch.h"
#include "store/uploader.h"
#include "support/files.h"
#include "support/pgtest.h"
#include "support/stationrun.h"

namespace {

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// A station's working directory and the office PC's catalogue of the same
// database (its calvor.store, beside office/calvor.cfg, names it).
class OfficeCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PG(cluster);
    db.emplace(*cluster);
    ASSERT_TRUE(db->ready()) << db->error().toStdString();
    QDir().mkpath(work);
    // The office PC verifies what it lists: the stations' key is in its trusted-keys.
    configHome_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("officeconfig"))));
    const QString keys = records::defaultKeyFolder();
    QDir().mkpath(keys);
    QFile::setPermissions(keys, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile trusted(keys + QStringLiteral("/trusted-keys"));
    ASSERT_TRUE(trusted.open(QIODevice::WriteOnly));
    trusted.write(records::publicKeyLine(testKey(1).publicKey(), QStringLiteral("the station")) + "\n");
  }
  void TearDown() override {
    if (configHome_.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", configHome_);
  }
  static records::ReadingOptions stationKeys() {
    records::ReadingOptions o;
    o.trusted = {testKey(1).publicKey()};
    return o;
  }
  QByteArray configHome_;
  std::unique_ptr<store::Uploader> uploader(const QString& recorder) {
    return std::make_unique<store::Uploader>(quickUploader(db->stationConninfo(db->addStation(recorder)), work,
                                                           dir.filePath(QStringLiteral("state")), recorder), uploaderClock());
  }
  // Whether everything the station wrote is in the database.
  static bool upToDate(store::Uploader& up) {
    const bool done = up.waitUpToDate(30000);
    EXPECT_TRUE(done) << stateText(up.state());
    return done;
  }
  static std::vector<store::StationRow> stationsOf(store::Catalogue& c) {
    store::Failure why;
    const auto listed = c.stations(why);
    EXPECT_TRUE(listed) << why.message.toStdString();
    return listed.value_or(std::vector<store::StationRow>());
  }
  std::unique_ptr<store::Catalogue> catalogue() {
    QDir().mkpath(dir.filePath(QStringLiteral("office")));
    QFile store(dir.filePath(QStringLiteral("office/calvor.store")));
    if (!store.open(QIODevice::WriteOnly)) return nullptr;
    store.write(config::StoreSettingsText(db->adminConninfo()));
    store.close();
    QString why;
    return office::OpenPlantDatabase(dir.filePath(QStringLiteral("office/calvor.cfg")), false, why);
  }

  std::optional<TestDatabase> db;
  QTemporaryDir dir;
  const QString work = dir.filePath(QStringLiteral("work"));
};

TEST_F(OfficeCatalogue, ListsTheStationAndFetchesItsFileByteForByte) {
  StationRun run(work, QStringLiteral("261225a.dat"), QStringLiteral("R-7"), "2026-12-25T08:00:00.000+01:00");
  run.begin(10);
  run.records(6);
  run.stop();
  ASSERT_TRUE(upToDate(*uploader(QStringLiteral("R-7"))));
  const std::unique_ptr<store::Catalogue> catalogue = this->catalogue();
  ASSERT_TRUE(catalogue);
  const auto stations = stationsOf(*catalogue);
  ASSERT_EQ(stations.size(), 1u);
  EXPECT_EQ(stations[0].recorder, "R-7");
  store::Failure failed;
  const auto files = catalogue->files(QStringLiteral("R-7"), failed);
  ASSERT_TRUE(files) << failed.message.toStdString();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].row.name, "261225a.dat");
  const auto fetched = catalogue->fetch((*files)[0].row, failed);
  ASSERT_TRUE(fetched) << failed.message.toStdString();
  EXPECT_TRUE(fetched->gaps.isEmpty()) << fetched->gaps.toStdString();
  const QString copy =
      office::SaveFetched(dir.filePath(QStringLiteral("cache")), QStringLiteral("R-7"), (*files)[0].row.name, *fetched);
  EXPECT_EQ(bytesOf(copy), bytesOf(work + QStringLiteral("/261225a.dat")));
  EXPECT_EQ(bytesOf(copy + QStringLiteral(".log")), bytesOf(work + QStringLiteral("/261225a.dat.log")));

  // No calvor.store: only the office's own window may use libpq's environment.
  QString why;
  const QString bare = dir.filePath(QStringLiteral("bare/calvor.cfg"));
  EXPECT_FALSE(office::OpenPlantDatabase(bare, false, why));
  EXPECT_TRUE(office::OpenPlantDatabase(bare, true, why));
}

// The plant, the product and the hold outcome are what each file's own
// report says: a hold met, one failed, a file without a product, and a
// file that gains its product and hold while the office looks. A file is
// judged again only when the database holds more of it. The files are
// listed as the server took them, the last first, and the station's plant
// is the one the last of them names.
TEST_F(OfficeCatalogue, ListsPlantProductAndHoldAsEachFilesReportStatesThem) {
  const QString old = QStringLiteral("Hof Berg"), plant = QStringLiteral("Hillside Dairy");
  // 64.0 °C and up (minima 63.5 and up) for a minute at 5 s a record.
  StationRun met(work, QStringLiteral("261223a.dat"), QStringLiteral("R-8"), "2026-12-23T08:00:00.000+01:00", 1, old);
  met.begin(5);
  met.event(productEntry("B1", "Vat milk", 63.0, 30));
  met.records(12, 64.0f);
  met.stop();
  StationRun failed(work, QStringLiteral("261224a.dat"), QStringLiteral("R-8"), "2026-12-24T08:00:00.000+01:00", 1, old);
  failed.begin(5);
  failed.event(productEntry("B1", "Cream", 72.0, 15));
  failed.records(12, 64.0f);
  failed.stop();
  // Written days ago: the uploader sends them oldest first.
  for (const StationRun* r : {&met, &failed}) {
    touchEarlier(r->path(), r == &met ? 2 * 86400 : 86400);
    touchEarlier(records::logNameFor(r->path()), r == &met ? 2 * 86400 : 86400);
  }
  const auto up = uploader(QStringLiteral("R-8"));
  ASSERT_TRUE(upToDate(*up));
  // The latest file names the plant anew; its run goes on.
  StationRun running(work, QStringLiteral("261225a.dat"), QStringLiteral("R-8"), "2026-12-25T08:00:00.000+01:00", 1, plant);
  running.begin(5);
  running.records(3, 64.0f);
  up->notify();
  ASSERT_TRUE(upToDate(*up));
  const std::unique_ptr<store::Catalogue> catalogue = this->catalogue();
  ASSERT_TRUE(catalogue);
  const auto stations = stationsOf(*catalogue);
  ASSERT_EQ(stations.size(), 1u);
  EXPECT_EQ(stations[0].plant, plant);
  store::Failure why;

  struct Said {
    QString name, product, hold;
  };
  const auto listed = [&] {
    std::vector<Said> out;
    const auto files = catalogue->files(QStringLiteral("R-8"), why);
    EXPECT_TRUE(files) << why.message.toStdString();
    const auto judged = catalogue->judge(files.value_or(std::vector<store::ListedFile>()), why);
    EXPECT_TRUE(judged) << why.message.toStdString();
    for (const store::ListedFile& f : judged.value_or(std::vector<store::ListedFile>())) {
      // The report of the station's own files says the same.
      const QString& name = f.row.name;
      const QString local = work + u'/' + name;
      const report::Summary r = report::summarize(name, records::logNameFor(local), readFile(local),
                                                  readFile(records::logNameFor(local)), stationKeys());
      EXPECT_EQ(f.summary.statement, r.verdict(temperature::Unit::Celsius).statement) << name.toStdString();
      out.push_back({name, f.summary.product, store::holdOutcomeText(f.summary.hold)});
    }
    return out;
  };
  const auto expect = [](const std::vector<Said>& got, const std::vector<Said>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name);
      EXPECT_EQ(got[i].product, want[i].product) << got[i].name.toStdString();
      EXPECT_EQ(got[i].hold, want[i].hold) << got[i].name.toStdString();
    }
  };
  // Listed, no file is verified on this machine yet.
  for (const store::ListedFile& f : catalogue->files(QStringLiteral("R-8"), why).value_or(std::vector<store::ListedFile>()))
    EXPECT_EQ(f.summary.hold, store::HoldOutcome::NotChecked) << f.row.name.toStdString();
  expect(listed(), {{"261225a.dat", "", "not judged"}, {"261224a.dat", "Cream", "not met"}, {"261223a.dat", "Vat milk", "met"}});
  // Listed again, nothing grew: every file is known, none reads "not checked".
  for (const store::ListedFile& f : catalogue->files(QStringLiteral("R-8"), why).value_or(std::vector<store::ListedFile>()))
    EXPECT_NE(f.summary.hold, store::HoldOutcome::NotChecked) << f.row.name.toStdString();

  // Judged once while the files stay as they are.
  std::optional<store::Connection> c = db->admin();
  ASSERT_TRUE(c);
  store::Failure failure;
  store::FileSummaries summaries;
  const auto rows = store::listFiles(*c, QStringLiteral("R-8"), failure);
  ASSERT_TRUE(rows) << failure.message.toStdString();
  ASSERT_TRUE(summaries.of(*c, *rows, stationKeys(), failure)) << failure.message.toStdString();
  ASSERT_TRUE(summaries.of(*c, *rows, stationKeys(), failure)) << failure.message.toStdString();
  EXPECT_EQ(summaries.fetched(), 3);

  // The running file gains a product and holds it, and a seal covers it:
  // judged again, alone.
  running.event(productEntry("B1", "Skim milk", 63.0, 30));
  running.records(14, 64.0f);
  up->notify();
  ASSERT_TRUE(upToDate(*up));
  expect(listed(), {{"261225a.dat", "Skim milk", "met"}, {"261224a.dat", "Cream", "not met"}, {"261223a.dat", "Vat milk", "met"}});
  const auto grown = store::listFiles(*c, QStringLiteral("R-8"), failure);
  ASSERT_TRUE(grown) << failure.message.toStdString();
  const auto again = summaries.of(*c, *grown, stationKeys(), failure);
  ASSERT_TRUE(again) << failure.message.toStdString();
  EXPECT_EQ(summaries.fetched(), 4);
  EXPECT_EQ((*again)[0].hold, store::HoldOutcome::Met);
  EXPECT_EQ((*again)[0].plant, plant);
  EXPECT_EQ((*again)[2].plant, old);
}

}  // namespace
