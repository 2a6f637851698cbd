#pragma once
// The options dialog's "Alarms" page: the alarm command and the seconds
// without an answer that raise Link lost, kept in calvor.alarms beside
// calvor.cfg. Read at each opening of the dialog, written at OK only when
// a value changed.
#include "dialogs/stationpage.h"
#include <optional>

#include "config/alarmsettings.h"

class Operator;
class QLineEdit;
class QSpinBox;
class QTabWidget;

namespace dialogs {

class AlarmPage : public StationPage {
  Q_OBJECT

 public:
  explicit AlarmPage(Operator& op, QWidget* parent = nullptr);

  // Reads calvor.alarms at `path` (an empty path shows the defaults and
  // writes nothing; an unreadable file shows them and is named).
  void load(const QString& path);
  // For OK: false, after telling the operator, when the command is refused
  // or the file could not be written; the dialog then stays open.
  bool save() override;
  void loadBeside(const QString& configPath) override;
  // What the page holds as last loaded or saved.
  const config::AlarmSettings& saved() const { return loaded_; }

  QLineEdit* commandEdit() const { return command_; }
  QSpinBox* delayBox() const { return delay_; }

 private:
  Operator& op_;
  QString path_;
  config::AlarmSettings loaded_;
  QLineEdit* command_;
  QSpinBox* delay_;
};

}  // namespace dialogs
