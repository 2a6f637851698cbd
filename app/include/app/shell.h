#pragma once
// The main window: its panels, menu bar, timers and the main state record.
// Handlers read their controls, call the plain logic and show the result.
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <optional>

#include "base/mainstate.h"
#include "base/mainview.h"
#include "base/runevents.h"
#include "base/temperature.h"
#include "config/settingshub.h"
#include "store/status.h"

class QAction;
class QMenu;
class Clock;
class CommDriver;
class DataFiles;
class Operator;
class ActivationTracker;
class SegmentPanel;
class SharedStatusLine;
class TAboutBox;
class TBatchDialog;
class TGraphic;
class TOptionsDialog;
class TWaitAnswerMessage;
class AlarmDesk;
struct Station;
namespace acquisition {
class RunLogWriter;
}
namespace config {
class RecentFiles;
}
class QUrl;

// The windows the main window opens; the program makes them after it.
struct MainFormWindows {
  TOptionsDialog& options;
  TGraphic& graphic;
  TWaitAnswerMessage& waitAnswer;
  TAboutBox& about;
  TBatchDialog& batch;
};

class TMainForm : public QMainWindow, private MainState, public MainView, public config::SettingsListener {
  Q_OBJECT
 public:
  TMainForm(const Clock& clock, CommDriver& comm, DataFiles& files, Operator& op);
  ~TMainForm() override;

  // Given once, before the window is shown.
  void setWindows(const MainFormWindows& windows) { windows_.emplace(windows); }
  void setTracker(ActivationTracker* tracker) { tracker_ = tracker; }
  void setConfigPath(const QString& path) { configPath_ = path; }
  // The station of calvor --station NAME: the title names it ("Calvor - NAME").
  void setStation(const QString& station);

  // The status line below the panels, shared by the sources of
  // StatusSource; hidden while it is empty. While an alarm has it, the
  // title names what it cannot show.
  SharedStatusLine* statusLine() const { return statusLine_; }
  // The plant database's uploader state on the status line (the program's
  // link brings it on this window's thread).
  void showStoreState(const store::UploaderState& state);

  // The run's log writer: the first to hear the run's events; it takes
  // batch details too. Given before any other listener.
  void setRunLog(acquisition::RunLogWriter& log);
  // One more listener for the run's events, told after those added before.
  void addRunEvents(RunEvents& listener) { runEvents_.add(listener); }
  // The station's alarms: shown on the status line, answered from the
  // Alarms menu or a click on the line; told again after the options dialog.
  void setAlarms(AlarmDesk& desk);
  // The station's settings: the Batch command takes the products from it.
  void setSettingsHub(config::SettingsHub& hub) { settings_ = &hub; }
  // Tells the settings hub what the record holds of calvor.cfg, has it look
  // at the other files and names the lines they did not take: at each
  // activation and each time the options dialog has closed (after its pages
  // wrote their files), however it ended.
  void setSettingsCheck(std::function<void()> check) { settingsCheck_ = std::move(check); }
  // calvor.plant's unit reaches the panel, its caption and the chart window.
  void settingsChanged(const config::StationSettings& now, const config::SettingsChange& changed) override;
  // The status line below the panels: the alarm shown, in a colour that
  // reads without sound; hidden while there is nothing to say.
  void refreshStatusLine();

  // The record is the window's private data; tests and the operator's
  // options dialog reach it through these.
  MainState& state() { return *this; }
  const MainState& state() const { return *this; }
  void editOptionsDialog();
  // The unit of the panel and its caption, and of the chart window.
  void setTemperatureUnit(temperature::Unit unit);
  temperature::Unit temperatureUnit() const { return unit_; }
  int activationCount() const { return activations_; }

  // Controls, named by role.
  QLabel* Label1;
  QLabel* ComState;
  QLabel* Label2;
  QLabel* TimeInterval;
  QLabel* Label3;
  SegmentPanel* Temperature;
  QLabel* StatusLine;
  QTimer* SysTimer;
  QTimer* AnswerTime;
  QAction* menuStartStop;
  QAction* submenuGraphic;
  QAction* menuBatch;
  QAction* menuOptions;
  QAction* menuMilk;
  QAction* menuExit;
  QMenu* menuAlarms;
  QMenu* menuHelp;
  QAction* menuAbout;
  // After About: the operator's guide in the desktop's viewer (F1).
  QAction* menuGuide;
  // After the specified commands: the last files the chart window showed,
  // one gone since shown as gone and not offered.
  QMenu* menuRecent;

  // Handlers.
  void FormActivate();
  void menuStartStopClick();
  void ComStateDblClick();
  void SysTimerTimer();
  void AnswerTimeTimer();
  void submenuGraphicClick();
  // Opens the data file `name` in the chart window and shows it (Graphics,
  // or a file named on the command line); a file that cannot be read is
  // reported.
  void showChart(const QString& name);
  void menuBatchClick();
  void menuOptionsClick();
  void menuMilkClick();
  void menuExitClick();
  void menuAboutClick();
  void menuGuideClick();
  // The recent files' list; null for none (the menu then stays hidden).
  void setRecentFiles(config::RecentFiles* recent);
  // How the guide is handed to the desktop (QDesktopServices::openUrl); tests give their own.
  void setUrlOpener(std::function<bool(const QUrl&)> open) { openUrl_ = std::move(open); }

  // MainView
  void setComState(const QString& caption) override;
  void setTimeInterval(const QString& caption) override;
  void setTemperature(const QString& caption) override;
  void setComStateNotice(const QString& notice) override;
  void setRunningMenus(bool running) override;
  void setSysTimer(bool on) override;
  void setAnswerTimer(bool on) override;
  bool answerTimerActive() const override;
  void showWaitNotice(bool shown) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Station station();
  // The status line changed: the title names what an alarm hides.
  void statusLineChanged();
  MainFormWindows& windows();
  // Runs a handler's work; an I/O failure goes to the general error report.
  template <typename F>
  void guarded(F&& work);
  // Runs a handler of the run or the set-point download on this window's station.
  void onStation(void (*handler)(Station&));
  // Takes the unit from calvor.plant beside calvor.cfg; an unreadable file
  // leaves the unit shown.

  const Clock& clock_;
  CommDriver& comm_;
  DataFiles& files_;
  Operator& op_;
  std::optional<MainFormWindows> windows_;
  ActivationTracker* tracker_ = nullptr;
  RunListeners runEvents_;
  acquisition::RunLogWriter* runLog_ = nullptr;
  AlarmDesk* alarms_ = nullptr;
  std::function<void()> settingsCheck_;
  config::SettingsHub* settings_ = nullptr;
  QString configPath_;
  QString station_;
  SharedStatusLine* statusLine_ = nullptr;
  bool centred_ = false;
  temperature::Unit unit_ = temperature::Unit::Celsius;
  int activations_ = 0;
  config::RecentFiles* recent_ = nullptr;
  std::function<bool(const QUrl&)> openUrl_;
  void fillRecentMenu();
};

namespace app {
// The options dialog on the record (EditOptions): an empty PortName becomes
// COM1 and a SampleTime of 0 becomes 1, also when the dialog is cancelled;
// the dialog shows the record beside `mainWindow`, and the settings chosen
// at OK are stored back and the configuration file written (its IoError
// reaches the caller, the record already holding the new settings).
void EditOptions(MainState& s, TOptionsDialog& d, QWidget* mainWindow);
}  // namespace app
