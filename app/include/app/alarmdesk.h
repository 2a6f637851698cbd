#pragma once
// The alarms of the station, wired: the board, the listener that raises
// them from the run's events, the alarm command, the sound, the desktop
// notification and the operator's acknowledgement. The main window shows
// what it holds on its status line.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "alarms/board.h"
#include "alarms/command.h"
#include "alarms/watch.h"
#include "config/settingshub.h"
#include "livehold/livehold.h"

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
  bool heard() override;

 private:
  void look();
  bool looked_ = false;
  QSoundEffect* effect_ = nullptr;
};

// The desktop's bubbles of the alarms: one an alarm, replaced while the
// alarm is up and closed once it is answered or over.
class AlarmNotices {
 public:
  virtual ~AlarmNotices() = default;
  // Shows the alarm's bubble, or replaces the one it has.
  virtual void show(records::AlarmKind alarm, const QString& summary, const QString& body) = 0;
  // Closes the alarm's bubble, if it has one.
  virtual void close(records::AlarmKind alarm) = 0;
};

// Freedesktop notifications (org.freedesktop.Notifications) over a bus,
// the session bus unless given: Notify with the bubble's replaces_id while
// the alarm is up, CloseNotification when it is answered or over. No call
// is waited for, so a missing or slow service never holds up the tick; a
// bubble asked for again or closed before its id came back is replaced or
// closed once it comes. Nothing happens without a bus.
class DesktopNotices : public QObject, public AlarmNotices {
 public:
  explicit DesktopNotices(std::function<QDBusConnection()> bus = {}, QObject* parent = nullptr);
  ~DesktopNotices() override;
  void show(records::AlarmKind alarm, const QString& summary, const QString& body) override;
  void close(records::AlarmKind alarm) override;

 private:
  struct Bubble {
    uint id = 0;          // the server's, once known
    bool waiting = false;  // a Notify is under way
    std::optional<std::pair<QString, QString>> next;  // shown again when the id comes
    bool closeWhenKnown = false;
  };
  void notify(records::AlarmKind alarm, Bubble& b, const QString& summary, const QString& body);
  QDBusConnection* bus();

  std::function<QDBusConnection()> connect_;
  std::unique_ptr<QDBusConnection> bus_;
  std::map<records::AlarmKind, Bubble> bubbles_;
};

struct AlarmDeskSetup {
  const Clock& clock;
  Operator& op;
  acquisition::RunLogWriter& log;
  alarms::AlarmSound& sound;
  QString alarmsPath;  // calvor.alarms, named when it cannot be read
  // The recorder's ID as the settings stand.
  std::function<QString()> recorder;
  // The station of calvor --station NAME: the bubbles name it ("vat2 – Hold
  // lost"), or else the recorder ID.
  QString station;
  // The desktop's bubbles; none: the session bus's.
  AlarmNotices* notices = nullptr;
};

class AlarmDesk : public QObject, public alarms::AlarmSink, public config::SettingsListener {
  Q_OBJECT
 public:
  explicit AlarmDesk(AlarmDeskSetup setup);
  ~AlarmDesk() override;

  alarms::AlarmBoard& board() { return board_; }
  alarms::AlarmWatch& watch() { return watch_; }
  // The hold of the running file, which the watch's Hold lost reads; a
  // listener of the run's events before the watch.
  livehold::LiveHold& liveHold() { return liveHold_; }
  alarms::AlarmCommand& command() { return *command_; }

  // Takes calvor.alarms as it now stands when it changed.
  void settingsChanged(const config::StationSettings& now, const config::SettingsChange& changed) override;
  // Looks whether the alarm sound can be heard (at Start: the run's header
  // notes it); silent() then tells the status line.
  bool checkSound();
  bool silent() const { return silent_; }
  // The window whose being in front makes a notification needless.
  void setWindow(QWidget* window) { window_ = window; }
  void setNotices(AlarmNotices& notices) { notices_ = &notices; }
  // "vat2 – Hold lost": the station, else the recorder ID, else "Calvor".
  QString noticeSummary(records::AlarmKind alarm) const;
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
  // Asks who answers, listing what the answer covers.
  bool askName(const std::vector<alarms::AlarmStatus>& covered);

  AlarmDeskSetup setup_;
  alarms::AlarmBoard board_;
  livehold::LiveHold liveHold_;
  alarms::AlarmWatch watch_;
  std::unique_ptr<alarms::AlarmCommand> command_;
  QTimer* poll_;
  std::unique_ptr<DesktopNotices> desktop_;
  AlarmNotices* notices_ = nullptr;
  QWidget* window_ = nullptr;
  QString lastName_;
  std::function<temperature::Unit()> unit_;
  QString logError_;  // the last failure reported, so each is told once
  bool silent_ = false;
};
