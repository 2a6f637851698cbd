/*
 * Loads and saves the alarm command and link-lost delay as KEY=value lines, where reading starts
 * from the defaults and a bad line leaves the value before it standing.
 */
#include "config/alarmsettings.h"

#include <QFileInfo>
#include <QProcess>

#include "config/config.h"
#include "config/plant.h"

namespace config {

namespace {
constexpr int kMaxCommand = 1000;
}

QString AlarmSettingsPathFor(const QString& configPath) {
  return QFileInfo(configPath).path() + QStringLiteral("/calvor.alarms");
}

QString CheckAlarmCommand(const QString& command) {
  if (command.size() > kMaxCommand) return QStringLiteral("at most %1 characters").arg(kMaxCommand);
  for (QChar c : command)
    if (c.category() == QChar::Other_Control) return QStringLiteral("no control characters");
  if (command.count(u'"') % 2 != 0) return QStringLiteral("a quote that is not closed");
  // A command of just "" has paired quotes yet splits into no words; a blank one passes, as it
  // means no command.
  if (!command.trimmed().isEmpty() && QProcess::splitCommand(command).isEmpty()) return QStringLiteral("no program named");
  return {};
}

AlarmSettings ReadAlarmSettings(const QString& path) {
  AlarmSettings s;
  const auto lines = ReadSettingsLines(path);
  if (!lines) return s;
  for (const auto& [key, value] : *lines) {
    if (key == u"ALARM_COMMAND" && CheckAlarmCommand(value).isEmpty()) {
      s.command = value.trimmed();
    } else if (key == u"LINK_LOST_DELAY") {
      bool ok = false;
      const int v = value.trimmed().toInt(&ok);
      if (ok && v >= 1 && v <= kMaxLinkLostDelay) s.linkLostDelaySeconds = v;
    }
  }
  return s;
}

// Nothing is checked here: a line break in the command would cut its line short, and a delay of 0
// would read back as 10.
void WriteAlarmSettings(const QString& path, const AlarmSettings& s) {
  SaveWholeFile(path, "ALARM_COMMAND=" + s.command.toUtf8() + "\r\nLINK_LOST_DELAY=" +
                          QByteArray::number(s.linkLostDelaySeconds) + "\r\n");
}

}  // namespace config
