// The office's catalogue on the suite's private cluster: a station's upload
// listed and fetched back byte for byte into the cache, as the "Plant
// database" window does.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/office.h"
#include "store/uploader.h"
#include "support/pgtest.h"
#include "support/stationrun.h"

namespace {

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

TEST(OfficeCatalogue, ListsTheStationAndFetchesItsFileByteForByte) {
  REQUIRE_PG(cluster);
  TestDatabase db(*cluster);
  ASSERT_TRUE(db.ready()) << db.error().toStdString();
  QTemporaryDir dir;
  const QString work = dir.filePath(QStringLiteral("work"));
  QDir().mkpath(work);
  StationRun run(work, QStringLiteral("261225a.dat"), QStringLiteral("R-7"), "2026-12-25T08:00:00.000+01:00");
  run.begin(10);
  run.records(6);
  run.stop();
  {
    store::Uploader up(quickUploader(db.stationConninfo(db.addStation(QStringLiteral("R-7"))), work,
                                     dir.filePath(QStringLiteral("state")), QStringLiteral("R-7")));
    ASSERT_TRUE(up.waitUpToDate(30000)) << up.state().text().toStdString();
  }

  // The office PC's calvor.store names the database.
  const QString config = dir.filePath(QStringLiteral("office/calvor.cfg"));
  QDir().mkpath(dir.filePath(QStringLiteral("office")));
  QFile store(dir.filePath(QStringLiteral("office/calvor.store")));
  ASSERT_TRUE(store.open(QIODevice::WriteOnly));
  store.write(store::StoreSettingsText(db.adminConninfo()));
  store.close();
  QString why;
  const std::unique_ptr<office::Catalogue> catalogue = office::OpenPlantDatabase(config, false, why);
  ASSERT_TRUE(catalogue) << why.toStdString();

  const auto stations = catalogue->stations(why);
  ASSERT_TRUE(stations) << why.toStdString();
  ASSERT_EQ(stations->size(), 1u);
  EXPECT_EQ((*stations)[0].recorder, "R-7");
  const auto files = catalogue->files(QStringLiteral("R-7"), why);
  ASSERT_TRUE(files) << why.toStdString();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].name, "261225a.dat");
  const auto fetched = catalogue->fetch(QStringLiteral("R-7"), (*files)[0], why);
  ASSERT_TRUE(fetched) << why.toStdString();
  EXPECT_TRUE(fetched->gaps.isEmpty()) << fetched->gaps.toStdString();
  const QString copy = office::SaveFetched(dir.filePath(QStringLiteral("cache")), QStringLiteral("R-7"), (*files)[0].name, *fetched);
  EXPECT_EQ(bytesOf(copy), bytesOf(work + QStringLiteral("/261225a.dat")));
  EXPECT_EQ(bytesOf(copy + QStringLiteral(".log")), bytesOf(work + QStringLiteral("/261225a.dat.log")));

  // No calvor.store: only the office's own window may use libpq's environment.
  const QString bare = dir.filePath(QStringLiteral("bare/calvor.cfg"));
  EXPECT_FALSE(office::OpenPlantDatabase(bare, false, why));
  EXPECT_TRUE(office::OpenPlantDatabase(bare, true, why));
}

}  // namespace
