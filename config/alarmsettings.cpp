/*
 * Keeps two alarm settings, a command line and a delay in seconds, in a text file beside the
 * configuration file. Reading starts from the defaults and takes over the values that pass their
 * checks; other lines are collected with number, text and reason for a caller that asks for them.
 * CheckAlarmCommand holds the rules for the command, and an empty result from it means that the
 * command is accepted.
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
  // A blank command is accepted; one with text must split into at least one word, the program.
  if (!command.trimmed().isEmpty() && QProcess::splitCommand(command).isEmpty()) return QStringLiteral("no program named");
  return {};
}

// A file that gives no lines leaves the defaults. If a key comes twice, the last acceptable value
// stands.
AlarmSettings ReadAlarmSettings(const QString& path, std::vector<UntakenLine>* untaken) {
  AlarmSettings s;
  const auto lines = ReadNumberedSettingsLines(path);
  if (!lines) return s;
  static const QStringList known{QStringLiteral("ALARM_COMMAND"), QStringLiteral("LINK_LOST_DELAY")};
  std::vector<UntakenLine> refused;
  for (const SettingsLine& l : *lines) {
    if (const std::optional<UntakenLine> odd = UnknownSettingsLine(l, known)) {
      refused.push_back(*odd);
    } else if (l.key == u"ALARM_COMMAND") {
      if (const QString why = CheckAlarmCommand(l.value); why.isEmpty()) s.command = l.value.trimmed();
      else refused.push_back({l.number, l.text, QStringLiteral("alarm command: ") + why});
    } else {
      bool ok = false;
      const int v = l.value.trimmed().toInt(&ok);
      if (ok && v >= 1 && v <= kMaxLinkLostDelay) s.linkLostDelaySeconds = v;
      else refused.push_back({l.number, l.text, QStringLiteral("seconds from 1 to %1").arg(kMaxLinkLostDelay)});
    }
  }
  if (untaken) *untaken = std::move(refused);
  return s;
}

void WriteAlarmSettings(const QString& path, const AlarmSettings& s) {
  SaveWholeFile(path, "ALARM_COMMAND=" + s.command.toUtf8() + "\r\nLINK_LOST_DELAY=" +
                          QByteArray::number(s.linkLostDelaySeconds) + "\r\n");
}

}  // namespace config
