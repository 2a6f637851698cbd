// The station's settings hub: each file read only when its stamp changed,
// the listeners told in their order what changed, and the lines not taken
// kept until asked for, once per change of their file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "config/config.h"
#include "config/settingshub.h"
#include "support/files.h"

using namespace config;

namespace {

// What each listener heard, in order; `during` runs inside its first call.
struct Heard : SettingsListener {
  Heard(QString n, std::vector<QString>& l) : name(std::move(n)), log(l) {}
  void settingsChanged(const StationSettings& now, const SettingsChange& changed) override {
    log.push_back(name);
    last = now;
    changes.push_back(changed);
    if (during) std::exchange(during, nullptr)();
  }
  QString name;
  std::vector<QString>& log;
  StationSettings last;
  std::vector<SettingsChange> changes;
  std::function<void()> during;
};

class SettingsHubTest : public ::testing::Test {
 protected:
  QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
  // Written beside and renamed: a new stamp however soon after the last.
  void put(const char* name, const QByteArray& text) { SaveWholeFile(file(name), text); }

  QTemporaryDir dir;
  SettingsHub hub{dir.filePath(QStringLiteral("calvor.cfg")),
                  [](const QByteArray& c) { return c.contains("password") ? QStringLiteral("no password") : QString(); }};
  std::vector<QString> log;
  Heard first{QStringLiteral("first"), log}, second{QStringLiteral("second"), log};
};

TEST_F(SettingsHubTest, ReadsAFileOnlyWhenItChangedAndTellsWhatChanged) {
  using F = SettingsFile;
  put("calvor.plant", "PLANT=Hillside\r\nRECORDER=VAT-2\r\nUNIT=F\r\n");
  put("calvor.store", "CONNECTION=host=db1\r\n");
  hub.addListener(first);
  hub.addListener(second);
  hub.look();
  ASSERT_EQ(log, (std::vector<QString>{"first", "second"}));
  EXPECT_EQ(first.changes[0], (SettingsChange{F::Plant, F::Alarms, F::Store, F::Ports, F::Controller}))
      << "the first look reads every file";
  EXPECT_EQ(first.last.plant.recorder, "VAT-2");
  EXPECT_EQ(first.last.plant.unit, temperature::Unit::Fahrenheit);
  EXPECT_TRUE(first.last.store.enabled());
  EXPECT_EQ(first.last.alarms, AlarmSettings{}) << "no file: the defaults";
  EXPECT_FALSE(first.last.controller.exists);
  const int readings = hub.readings();

  hub.look();
  EXPECT_EQ(hub.readings(), readings) << "an unchanged file is not read again";
  EXPECT_EQ(log.size(), 2u) << "nor is anyone told";

  put("calvor.alarms", "LINK_LOST_DELAY=30\r\n");
  QFile::remove(file("calvor.store"));
  hub.look();
  ASSERT_EQ(first.changes.size(), 2u);
  EXPECT_EQ(first.changes[1], (SettingsChange{F::Alarms, F::Store}));
  EXPECT_EQ(hub.readings(), readings + 2);
  EXPECT_EQ(second.last.alarms.linkLostDelaySeconds, 30);
  EXPECT_FALSE(second.last.store.enabled()) << "a file gone is its defaults again";
  EXPECT_EQ(second.last.plant.recorder, "VAT-2") << "every file as it stands, not only those changed";

  // calvor.cfg is the main window's to read: told only when it differs.
  const ConfigSettings cfg{QStringLiteral("COM2"), 5, dir.path(), true};
  hub.configRead(cfg);
  hub.configRead(cfg);
  ASSERT_EQ(first.changes.size(), 3u);
  EXPECT_EQ(first.changes[2], SettingsChange{F::Config});
  EXPECT_EQ(hub.settings().config, cfg);
}

// A file that cannot be read is its defaults with the reason; the store's
// connection rule is the one the hub was given.
TEST_F(SettingsHubTest, AFileThatCannotBeReadGivesItsDefaultsAndWhy) {
  for (const char* name : {"calvor.plant", "calvor.alarms", "calvor.ports", "calvor.controller"})
    ASSERT_TRUE(QDir().mkdir(file(name)));
  put("calvor.store", "CONNECTION=host=db1 password=x\r\n");
  hub.look();
  const StationSettings& now = hub.settings();
  EXPECT_FALSE(now.plantError.isEmpty());
  EXPECT_TRUE(now.plant.recorder.isEmpty());
  EXPECT_FALSE(now.alarmsError.isEmpty());
  EXPECT_EQ(now.alarms, AlarmSettings{});
  EXPECT_FALSE(now.ports.error.isEmpty());
  EXPECT_FALSE(now.controllerError.isEmpty());
  EXPECT_EQ(now.controller.settings.protocol, ProtocolKind::Original);
  EXPECT_FALSE(now.store.enabled());
  EXPECT_TRUE(now.store.problem.endsWith(QStringLiteral("no password"))) << now.store.problem.toStdString();
}

// The lines not taken wait until asked for, in the order of the files, once
// per change; a file mended before anyone asked names nothing, and the
// controller's problems are Start's to name.
TEST_F(SettingsHubTest, KeepsTheLinesNotTakenUntilAskedOncePerChange) {
  put("calvor.ports", "COM1=ttyUSB0\r\n");
  put("calvor.plant", "PLANT=" + QByteArray(65, 'p') + "\r\n");
  put("calvor.alarms", "LINK_LOST_DELAY=0\r\n");
  put("calvor.store", "HOST=db1\r\n");
  put("calvor.controller", "PROTOCOL=MODBUS-RTU\r\nBAUD=9601\r\n");
  hub.look();
  hub.look();
  const std::vector<UntakenLines> told = hub.takeUntaken();
  std::vector<QString> paths;
  for (const UntakenLines& u : told) paths.push_back(u.path);
  EXPECT_EQ(paths, (std::vector<QString>{file("calvor.plant"), file("calvor.alarms"), file("calvor.store"),
                                         file("calvor.ports")}));
  EXPECT_EQ(told[3].lines, (std::vector<UntakenLine>{{1, "COM1=ttyUSB0", "a device is a path from / (/dev/ttyUSB0)"}}));
  EXPECT_EQ(told[2].lines, (std::vector<UntakenLine>{{1, {}, "a line that is not CONNECTION=..."}}))
      << "the reason without the file's name, which the message names";
  EXPECT_EQ(hub.untakenSummary(),
            "calvor.plant line 1: plant name: at most 64 characters; calvor.alarms line 1: seconds from 1 to 3600; "
            "calvor.store line 1: a line that is not CONNECTION=...; calvor.ports line 1: a device is a path from / "
            "(/dev/ttyUSB0)");
  hub.look();
  EXPECT_TRUE(hub.takeUntaken().empty()) << "named once";

  put("calvor.plant", "PLANT=" + QByteArray(66, 'p') + "\r\n");
  put("calvor.alarms", "LINK_LOST_DELAY=1\r\n");
  hub.look();
  put("calvor.plant", "PLANT=Hillside\r\n");
  hub.look();
  EXPECT_TRUE(hub.takeUntaken().empty()) << "broken and mended before anyone asked";
  put("calvor.plant", "PLANT=" + QByteArray(67, 'p') + "\r\n");
  hub.look();
  ASSERT_EQ(hub.takeUntaken().size(), 1u) << "broken again: named again";
}

// A listener that asks the hub to look, or tells it of calvor.cfg, while it
// is being told is answered after every listener heard the change at hand.
TEST_F(SettingsHubTest, AListenerThatAsksAgainIsAnsweredAfterTheOthers) {
  hub.addListener(first);
  hub.addListener(second);
  first.during = [&] {
    put("calvor.alarms", "LINK_LOST_DELAY=20\r\n");
    hub.look();
    hub.configRead({QStringLiteral("COM1"), 1, dir.path(), false});
  };
  hub.look();
  EXPECT_EQ(log, (std::vector<QString>{"first", "second", "first", "second"}));
  ASSERT_EQ(second.changes.size(), 2u);
  EXPECT_EQ(second.changes[1], (SettingsChange{SettingsFile::Config, SettingsFile::Alarms}));
  EXPECT_EQ(second.last.alarms.linkLostDelaySeconds, 20);
}

}  // namespace
