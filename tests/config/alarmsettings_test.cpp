// calvor.alarms: what a file gives, what is ignored, and that a written
// file reads back the same.
#include "config/alarmsettings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "base/ioerror.h"

namespace {

TEST(AlarmSettings, ReadsWhatIsValidAndIgnoresTheRest) {
  QTemporaryDir dir;
  const QString path = config::AlarmSettingsPathFor(dir.filePath(QStringLiteral("calvor.cfg")));
  EXPECT_EQ(path, dir.filePath(QStringLiteral("calvor.alarms")));
  // The folder is still empty here, so a missing file has to give the default settings and not an
  // exception.
  EXPECT_EQ(config::ReadAlarmSettings(path), config::AlarmSettings{});  // no file

  struct Case {
    const char* name;
    QByteArray text;
    config::AlarmSettings want;
  } cases[] = {
      {"both", "ALARM_COMMAND=/usr/bin/relay --on \"vat 2\"\r\nLINK_LOST_DELAY=25\r\n",
       {QStringLiteral("/usr/bin/relay --on \"vat 2\""), 25}},
      {"delay out of range and not a number", "LINK_LOST_DELAY=0\nLINK_LOST_DELAY=3601\nLINK_LOST_DELAY=ten\n", {}},
      {"an open quote and a control character", "ALARM_COMMAND=relay \"on\nALARM_COMMAND=relay\ton\n", {}},
      {"other lines", "COLOUR=red\nnothing\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.text);
    // The text must be out of the buffer before ReadAlarmSettings opens the same path.
    f.close();
    EXPECT_EQ(config::ReadAlarmSettings(path), c.want);
  }

  // The blank and the single quotes inside the command must survive the trip through the file.
  const config::AlarmSettings mine{QStringLiteral("/opt/sms/send 'Vat 2'"), 45};
  config::WriteAlarmSettings(path, mine);
  EXPECT_EQ(config::ReadAlarmSettings(path), mine);

  // A directory in place of the file is an error, unlike a file that is missing, which gave the
  // defaults above.
  EXPECT_THROW(config::ReadAlarmSettings(dir.path()), IoError);
}

}  // namespace
