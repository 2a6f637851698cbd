#pragma once
// The alarms of the station, wired: the board, the listener that raises
// them from the run's events, the alarm command, the sound, the desktop
// notification and the operator's acknowledgement. The main window shows
// what it holds on its status line.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "alarms/board.h"
#include "alarms/command.h"
#include "alarms/watch.h"
#include "chart/livehold.h"

class QSoundEffect;
class QTimer;
class QWidget;
namespace acquisition {
class RunLogWriter;
}

// The alarm sound through Qt Multimedia, from the sound the program ships.
// Without an audio device (or on the offscreen platform) it stays silent.
class QtAlarmSound : public alarms::AlarmSound {
 public:
  ~QtAlarmSound() override;
  void play() override;

 private:
  bool looked_ = false;
  QSoundEffect* effect_ = nullptr;
};

// A freedesktop notification over the session bus; nothing without one.
void NotifyDesktop(const QString& summary, const QString& body);

struct AlarmDeskSetup {
  const Clock& clock;
  Operator& op;
  acquisition::RunLogWriter& log;
  alarms::AlarmSound& sound;
  QString alarmsPath;  // calvor.alarms
  // The recorder's ID as the settings stand.
  std::function<QString()> recorder;
  // Tells the desktop of a raise while the window is not in front.
  std::function<void(const QString& summary, const QString& body)> notify = NotifyDesktop;
};

class AlarmDesk : public QObject, public alarms::AlarmSink {
  Q_OBJECT
 public:
  explicit AlarmDesk(AlarmDeskSetup setup);
  ~AlarmDesk() override;

  alarms::AlarmBoard& board() { return board_; }
  alarms::AlarmWatch& watch() { return watch_; }
  // The hold of the running file, which the watch's Hold lost reads; a
  // listener of the run's events before the watch.
  chart::LiveHold& liveHold() { return liveHold_; }
  alarms::AlarmCommand& command() { return *command_; }

  // Reads calvor.alarms again (at start and after the options dialog).
  void applySettings();
  // The window whose being in front makes a notification needless.
  void setWindow(QWidget* window) { window_ = window; }
  void setNotify(std::function<void(const QString&, const QString&)> notify) { setup_.notify = std::move(notify); }
  // The unit the window shows temperatures in; the notification uses it.
  void setUnit(std::function<temperature::Unit()> unit) { unit_ = std::move(unit); }

  // Asks who answers (offering the last name given) and acknowledges the
  // alarm, or every alarm that needs it; false when nothing was done.
  bool acknowledge(records::AlarmKind kind);
  bool acknowledgeAll();
  QString lastName() const { return lastName_; }

  void alarmChanged(const records::AlarmEntry& entry, const alarms::AlarmStatus& status) override;

 signals:
  void changed();

 private:
  bool askName();

  AlarmDeskSetup setup_;
  alarms::AlarmBoard board_;
  chart::LiveHold liveHold_;
  alarms::AlarmWatch watch_;
  std::unique_ptr<alarms::AlarmCommand> command_;
  QTimer* poll_;
  QWidget* window_ = nullptr;
  QString lastName_;
  std::function<temperature::Unit()> unit_;
  QString logError_;  // the last failure reported, so each is told once
};
