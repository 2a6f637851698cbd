// calvor.alarms: what a file gives, what is ignored, and that a written
// file reads back the same.
#include "config/alarmsettings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "base/ioerror.h"

namespace {

// Each case rewrites the same file, reads it, and compares both the settings taken and the refused
// lines. The last two steps cover a written file read back and a path that cannot be read as a
// file.
TEST(AlarmSettings, ReadsWhatIsValidAndIgnoresTheRest) {
  QTemporaryDir dir;
  const QString path = config::AlarmSettingsPathFor(dir.filePath(QStringLiteral("calvor.cfg")));
  EXPECT_EQ(path, dir.filePath(QStringLiteral("calvor.alarms")));
  EXPECT_EQ(config::ReadAlarmSettings(path), config::AlarmSettings{});  // no file

  // What is not taken keeps the default and is named with its line.
  struct Case {
    const char* name;
    QByteArray text;
    config::AlarmSettings want;
    // Line number, counted from 1, and reason, in the order of the lines: three bad delays give
    // entries 1, 2 and 3 while the settings stay at their defaults.
    std::vector<std::pair<int, QString>> untaken;
  } cases[] = {
      {"both", "ALARM_COMMAND=/usr/bin/relay --on \"vat 2\"\r\nLINK_LOST_DELAY=25\r\n",
       {QStringLiteral("/usr/bin/relay --on \"vat 2\""), 25}, {}},
      {"delay out of range and not a number", "LINK_LOST_DELAY=0\nLINK_LOST_DELAY=3601\nLINK_LOST_DELAY=ten\n", {},
       {{1, "seconds from 1 to 3600"}, {2, "seconds from 1 to 3600"}, {3, "seconds from 1 to 3600"}}},
      {"an open quote and a control character", "ALARM_COMMAND=relay \"on\nALARM_COMMAND=relay\ton\n", {},
       {{1, "alarm command: a quote that is not closed"}, {2, "alarm command: no control characters"}}},
      {"other lines", "COLOUR=red\nnothing\n# a comment\n", {},
       {{1, "unknown setting (this file knows ALARM_COMMAND, LINK_LOST_DELAY)"}, {2, "no KEY=value"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Truncate matters because the path is reused: a shorter text would otherwise leave the tail
    // of the case before it.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.text);
    // Closed before reading, since QFile buffers the text and the reader opens the file by its
    // path.
    f.close();
    std::vector<config::UntakenLine> untaken;
    EXPECT_EQ(config::ReadAlarmSettings(path, &untaken), c.want);
    std::vector<std::pair<int, QString>> got;
    for (const config::UntakenLine& l : untaken) got.emplace_back(l.line, l.reason);
    EXPECT_EQ(got, c.untaken);
  }

  const config::AlarmSettings mine{QStringLiteral("/opt/sms/send 'Vat 2'"), 45};
  config::WriteAlarmSettings(path, mine);
  EXPECT_EQ(config::ReadAlarmSettings(path), mine);

  // A missing file gives defaults, but a folder in its place is an error.
  EXPECT_THROW(config::ReadAlarmSettings(dir.path()), IoError);
}

}  // namespace
