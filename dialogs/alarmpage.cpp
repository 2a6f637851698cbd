/*
 * Edits the alarm command and link-lost delay that are stored beside a station configuration.
 * load() fills the fields and remembers the path and the values read; save() checks the command,
 * compares with those values and writes only a change. Problems are shown to the operator, and
 * save() returns false when the command is refused or the write fails.
 */
#include "dialogs/alarmpage.h"

#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

#include "base/ioerror.h"
#include "base/operator.h"

namespace dialogs {

AlarmPage::AlarmPage(Operator& op, QWidget* parent)
    : StationPage(parent), op_(op), command_(new QLineEdit(this)), delay_(new QSpinBox(this)) {
  auto* commandLabel = new QLabel(QStringLiteral("Alarm &command"), this);
  auto* delayLabel = new QLabel(QStringLiteral("&Link lost after"), this);
  auto* seconds = new QLabel(QStringLiteral("s without an answer"), this);
  auto* note = new QLabel(QStringLiteral("Run at each raise, acknowledgement and clear, without a shell; "
                                         "its environment names the alarm (CALVOR_ALARM, CALVOR_ALARM_STATE, ...)."),
                          this);
  note->setWordWrap(true);
  commandLabel->setBuddy(command_);
  delayLabel->setBuddy(delay_);
  command_->setObjectName(QStringLiteral("AlarmCommand"));
  delay_->setObjectName(QStringLiteral("LinkLostDelay"));
  delay_->setRange(1, config::kMaxLinkLostDelay);
  // Laid out in design pixels; the dialog scales it with its other pages.
  commandLabel->setGeometry(16, 12, 110, 20);
  command_->setGeometry(128, 8, 290, 26);
  note->setGeometry(16, 40, 402, 54);
  delayLabel->setGeometry(16, 104, 110, 20);
  delay_->setGeometry(128, 100, 70, 26);
  seconds->setGeometry(206, 104, 200, 20);
}

void AlarmPage::load(const QString& path) {
  path_ = path;
  // Reset first, so that an empty path or a failed read shows the defaults and not the previous
  // file's values.
  loaded_ = {};
  if (!path.isEmpty()) {
    try {
      loaded_ = config::ReadAlarmSettings(path);
    } catch (const IoError& e) {
      op_.ask(BoxKind::Warning,
              QStringLiteral("The alarm settings could not be read:\r\n%1\r\n%2.").arg(path, e.message()), Button::Ok);
    }
  }
  command_->setText(loaded_.command);
  delay_->setValue(loaded_.linkLostDelaySeconds);
}

void AlarmPage::loadBeside(const QString& configPath) {
  load(configPath.isEmpty() ? QString() : config::AlarmSettingsPathFor(configPath));
}

bool AlarmPage::save() {
  // Trimmed before the check and the comparison, so spaces typed around a command are not stored.
  const config::AlarmSettings s{command_->text().trimmed(), delay_->value()};
  // Comes before the path test, so a refused command blocks saving even when there is no file to
  // write.
  if (const QString why = config::CheckAlarmCommand(s.command); !why.isEmpty()) {
    op_.ask(BoxKind::Error, QStringLiteral("Alarm command refused (%1):\r\n%2").arg(why, s.command), Button::Ok);
    command_->setFocus();
    return false;
  }
  // Without a path there is nowhere to write, and this still counts as success.
  if (path_.isEmpty() || s == loaded_) return true;
  try {
    config::WriteAlarmSettings(path_, s);
  } catch (const IoError& e) {
    op_.ask(BoxKind::Error, QStringLiteral("The alarm settings could not be written:\r\n%1\r\n%2.").arg(path_, e.message()),
            Button::Ok);
    return false;
  }
  // Updated only after a successful write, so a failed one is tried again at the next save().
  loaded_ = s;
  return true;
}

}  // namespace dialogs
