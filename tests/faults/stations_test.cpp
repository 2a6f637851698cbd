// Several stations on one PC: two programs started as calvor --station NAME,
// each with its own settings, ports and run markers, record at once from two
// controllers into two files; a third station set to a port already in use
// is kept off it by the port locks.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "records/keys.h"
#include "records/runlog.h"
#include "records/verify.h"
#include "support/faultprocess.h"
#include "support/files.h"
#include "support/simharness.h"

namespace {

using faults::Driver;

class Stations : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("CALVOR_SIM")) GTEST_SKIP() << "CALVOR_SIM is not set";
    ASSERT_TRUE(dir.isValid());
    home = dir.filePath(QStringLiteral("home"));
    data = dir.filePath(QStringLiteral("data"));  // one working directory for both
    locks = dir.filePath(QStringLiteral("locks"));
    for (const QString& p : {home, data, locks}) ASSERT_TRUE(QDir().mkpath(p));
  }
  QString stationFolder(const QString& name) const { return home + QStringLiteral("/config/calvor/stations/") + name; }
  // The station's calvor.cfg (records every 1 s) and its calvor.ports.
  void writeStation(const QString& name, const QString& port, const QString& device) {
    const QString folder = stationFolder(name);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/calvor.cfg"),
                          QStringLiteral("COM=%1\r\nSAMPLE_TIME=1\r\nWORK_DIR=%2\r\nAUTO_FILE=YES\r\n").arg(port, data).toUtf8()));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/calvor.ports"), QStringLiteral("%1=%2\r\n").arg(port, device).toUtf8()));
  }
  // A simulator holding `degrees` steadily, in a folder of its own.
  void startSim(SimProcess& sim, const QString& name, const char* degrees) {
    const QString folder = dir.filePath(name);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString t = QLatin1String(degrees);
    ASSERT_TRUE(sim.start({QStringLiteral("--start"), t, QStringLiteral("--setpoint"), t, QStringLiteral("--ambient"), t,
                           QStringLiteral("--noise"), QStringLiteral("0")},
                          folder))
        << sim.errorString().toStdString();
  }
  void startStation(Driver& d, const QString& name) { d.start({QStringLiteral("--station"), name, locks}, false, home); }

  QTemporaryDir dir;
  QString home, data, locks;
};

// The temperatures of a data file's records.
QStringList temperatures(const QString& path) {
  QStringList out;
  for (const QByteArray& line : readFile(path).split('\n'))
    if (line.size() == 19) out << QString::fromLatin1(line.mid(8, 10)).trimmed();
  return out;
}

TEST_F(Stations, TwoStationsRecordAtOnceEachWithItsOwnSettingsPortAndMarkers) {
  SimProcess sim1, sim2;
  startSim(sim1, QStringLiteral("sim1"), "20");
  startSim(sim2, QStringLiteral("sim2"), "40");
  if (HasFatalFailure()) return;
  writeStation(QStringLiteral("vat1"), QStringLiteral("COM1"), sim1.devicePath());
  writeStation(QStringLiteral("vat2"), QStringLiteral("COM2"), sim2.devicePath());
  // A third station set to the first one's device.
  writeStation(QStringLiteral("vat3"), QStringLiteral("COM3"), sim1.devicePath());

  Driver vat1, vat2, vat3;
  startStation(vat1, QStringLiteral("vat1"));
  EXPECT_EQ(vat1.until(QStringLiteral("title ")), "title Calvor - vat1");
  const auto started1 = vat1.until(QStringLiteral("started "), 15000);
  ASSERT_TRUE(started1) << vat1.lines.join(u'\n').toStdString();
  // One after the other: the second sees the first one's file and takes the next name.
  startStation(vat2, QStringLiteral("vat2"));
  const auto started2 = vat2.until(QStringLiteral("started "), 15000);
  ASSERT_TRUE(started2) << vat2.lines.join(u'\n').toStdString();
  const QString file1 = started1->mid(8), file2 = started2->mid(8);
  EXPECT_NE(file1, file2);

  startStation(vat3, QStringLiteral("vat3"));
  const auto refused = vat3.until(QStringLiteral("not-started "), 15000);
  ASSERT_TRUE(refused) << vat3.lines.join(u'\n').toStdString();
  EXPECT_TRUE(refused->contains(QStringLiteral("Unable To Open COM3"))) << refused->toStdString();

  // Both record at once: each gains records while the other runs.
  for (Driver* d : {&vat1, &vat2}) {
    std::optional<Driver::Tick> t;
    while ((t = d->nextTick(10000)) && t->size < 3 * 20) {
    }
    ASSERT_TRUE(t) << d->lines.join(u'\n').toStdString();
  }
  // While they run, each holds a marker in its own state folder.
  const QString state = home + QStringLiteral("/state/calvor/stations/");
  for (const char* name : {"vat1", "vat2"})
    EXPECT_EQ(QDir(state + QLatin1String(name)).entryList({QStringLiteral("*.run")}, QDir::Files).size(), 1) << name;
  for (Driver* d : {&vat1, &vat2, &vat3}) {
    d->send("stop");
    ASSERT_TRUE(d->until(QStringLiteral("stopped")));
    EXPECT_TRUE(d->process().waitForFinished(10000));
  }

  // Each file holds its own controller's readings only.
  const struct {
    QString file;
    const char* degrees;
  } files[] = {{file1, "20.0"}, {file2, "40.0"}};
  for (const auto& f : files) {
    const QStringList t = temperatures(f.file);
    ASSERT_GE(t.size(), 3) << f.file.toStdString();
    EXPECT_EQ(t.count(QLatin1String(f.degrees)), t.size()) << f.file.toStdString() << ": " << t.join(' ').toStdString();
  }
  // One signing key for the installation seals both stations' logs; none is made per station.
  const records::KeyResult key = records::loadSigningKey(home + QStringLiteral("/config/calvor"));
  ASSERT_TRUE(key.key) << key.error.toStdString();
  for (const char* name : {"vat1", "vat2"})
    EXPECT_FALSE(QFile::exists(stationFolder(QLatin1String(name)) + QStringLiteral("/signing.key")));
  for (const QString& f : {file1, file2}) {
    const records::VerifyResult r =
        records::verify({readFile(f), readFile(records::logNameFor(f)), key.key->publicKey(), {}, {}});
    EXPECT_EQ(r.outcome, records::Outcome::Unchanged) << f.toStdString() << ": " << r.sentence.toStdString();
  }
  // The settings were read from the stations' folders, not from one beside the program.
  EXPECT_FALSE(QFile::exists(home + QStringLiteral("/config/calvor/calvor.cfg")));
}

}  // namespace
