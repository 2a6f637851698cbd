#pragma once
// The alarms' settings, in calvor.alarms beside calvor.cfg, one a line,
// UTF-8, CR LF:
//   ALARM_COMMAND=/usr/local/bin/stacklight --vat 2
//   LINK_LOST_DELAY=10
// ALARM_COMMAND names a program and its arguments, split into words at
// blanks, double quotes grouping words; it is run without a shell, so
// nothing in it is expanded. Empty: none. LINK_LOST_DELAY is how many seconds without a valid
// answer raise Link lost (1 to 3600). A line that cannot be taken (a bad value,
// an unknown key) leaves the default and is named by ReadAlarmSettings.
#include <QString>
#include <vector>

#include "config/settingsreport.h"

namespace config {

struct AlarmSettings {
  QString command;
  int linkLostDelaySeconds = 10;
  friend bool operator==(const AlarmSettings&, const AlarmSettings&) = default;
};

inline constexpr int kMaxLinkLostDelay = 3600;

// "calvor.alarms" in the folder of the configuration file.
QString AlarmSettingsPathFor(const QString& configPath);
// A missing file gives no command and 10 s. Throws IoError when the file
// exists but cannot be read. `untaken`, when given, receives the lines not
// taken.
AlarmSettings ReadAlarmSettings(const QString& path, std::vector<UntakenLine>* untaken = nullptr);
// Throws IoError; the earlier file stays whole when the writing fails.
void WriteAlarmSettings(const QString& path, const AlarmSettings& settings);

// Why a command cannot be kept, or empty: at most 1000 characters, no
// control characters, quotes that close.
QString CheckAlarmCommand(const QString& command);

}  // namespace config
