#include "app/shell.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QUrl>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>

#include "app/about.h"
#include "app/activation.h"
#include "app/alarmdesk.h"
#include "app/batchentry.h"
#include "app/guide.h"
#include "config/recentfiles.h"
#include "acquisition/runlogwriter.h"
#include "dialogs/batchdlg.h"
#include "base/clock.h"
#include "controller/codec.h"
#include "config/config.h"
#include "config/plant.h"
#include "base/ioerror.h"
#include "base/operator.h"
#include "dialogs/options.h"
#include "acquisition/run.h"
#include "acquisition/sampling.h"
#include "acquisition/texts.h"
#include "dialogs/scale.h"
#include "app/segmentpanel.h"
#include "app/sharedstatusline.h"
#include "app/storestatus.h"
#include "controller/setpoint.h"
#include "base/station.h"
#include "chartwindow/view.h"
#include "config/plant.h"
#include "dialogs/wa.h"

namespace {

const QString kComStateHint = QStringLiteral("Double Click To Start/Stop Communication");

// Places and sizes are those of a 120-pixels-per-inch design.
struct PanelSpec {
  int x, y, w, h;
};

void place(QWidget* w, const PanelSpec& p) {
  using dialogs::scaled;
  w->setGeometry(scaled(p.x), scaled(p.y), scaled(p.w), scaled(p.h));
}

// Takes a QFrame so that the labels and the SegmentPanel can share it. The SegmentPanel paints its
// caption with the WindowText colour and the font set here.
void stylePanel(QFrame* panel, const QColor& background, const QColor& text, const QFont& f) {
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(2);
  // Without this the Window colour set below would not be painted behind the text.
  panel->setAutoFillBackground(true);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, background);
  pal.setColor(QPalette::WindowText, text);
  panel->setPalette(pal);
  panel->setFont(f);
}

QLabel* makeLabel(QWidget* parent, const QString& text, const PanelSpec& p) {
  auto* l = new QLabel(text, parent);
  place(l, p);
  return l;
}

}  // namespace

TMainForm::TMainForm(const Clock& clock, CommDriver& comm, DataFiles& files, Operator& op)
    : clock_(clock), comm_(comm), files_(files), op_(op) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Calvor"));
  // The program's icon is the application's (set once, by CreateProgram):
  // a second QIcon of the file would decode it again at start-up.
  // Single-line border: system menu and minimize only, no maximize, fixed size.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(dialogs::designFont(QStringLiteral("System"), 16, false));

  auto* client = new QWidget(this);
  setCentralWidget(client);
  client->setFixedSize(dialogs::scaled(557), dialogs::scaled(429));

  Label1 = makeLabel(client, QStringLiteral("Communication Status"), {20, 10, 224, 25});
  ComState = makeLabel(client, QStringLiteral("Stopped"), {20, 30, 511, 100});
  ComState->setObjectName(QStringLiteral("ComState"));
  stylePanel(ComState, QColor(0x80, 0x80, 0x00), Qt::red, dialogs::designFont(QStringLiteral("Times New Roman"), 58, true));
  ComState->setAlignment(Qt::AlignCenter);
  ComState->setToolTip(kComStateHint);
  ComState->installEventFilter(this);

  Label2 = makeLabel(client, QStringLiteral("Time Interval"), {20, 143, 129, 25});
  TimeInterval = makeLabel(client, QString(), {20, 163, 511, 100});
  TimeInterval->setObjectName(QStringLiteral("TimeInterval"));
  stylePanel(TimeInterval, QColor(0x80, 0x80, 0x80), Qt::white, dialogs::designFont(QStringLiteral("Times New Roman"), 50, true));
  TimeInterval->setAlignment(Qt::AlignCenter);

  Label3 = makeLabel(client, temperature::captionText(unit_), {20, 274, 161, 25});
  Temperature = new SegmentPanel(client);
  Temperature->setObjectName(QStringLiteral("Temperature"));
  place(Temperature, {20, 296, 511, 100});
  stylePanel(Temperature, QColor(0x00, 0x80, 0x80), Qt::black, dialogs::designFont(QStringLiteral("DSEG7 Classic"), 80, true));

  // The one line below the specified panels, in the room the fixed size
  // leaves there; shown only while it has something to say. Its alarm slot
  // is the alarms' StatusLine: a click on it acknowledges.
  statusLine_ = new SharedStatusLine(client);
  place(statusLine_, {20, 400, 511, 26});
  statusLine_->setFont(dialogs::designFont(QStringLiteral("MS Sans Serif"), 14, true));
  StatusLine = statusLine_->label(StatusSource::Alarm);
  StatusLine->setObjectName(QStringLiteral("StatusLine"));
  for (QLabel* l : {StatusLine, statusLine_->label(StatusSource::Hold)}) l->setAutoFillBackground(true);
  StatusLine->installEventFilter(this);

  for (QLabel* l : {ComState, TimeInterval}) l->setTextFormat(Qt::PlainText);

  connect(statusLine_, &SharedStatusLine::changed, this, &TMainForm::statusLineChanged);

  SysTimer = new QTimer(this);
  SysTimer->setObjectName(QStringLiteral("SysTimer"));
  AnswerTime = new QTimer(this);
  AnswerTime->setObjectName(QStringLiteral("AnswerTime"));
  for (QTimer* t : {SysTimer, AnswerTime}) {
    t->setInterval(1000);
    t->setTimerType(Qt::PreciseTimer);
  }
  connect(SysTimer, &QTimer::timeout, this, &TMainForm::SysTimerTimer);
  connect(AnswerTime, &QTimer::timeout, this, &TMainForm::AnswerTimeTimer);

  // The commands stand directly on the menu bar; only Help drops down.
  QMenuBar* bar = menuBar();
  menuStartStop = bar->addAction(QStringLiteral("&Start"), this, &TMainForm::menuStartStopClick);
  submenuGraphic = bar->addAction(QStringLiteral("&Graphics"), this, &TMainForm::submenuGraphicClick);
  menuBatch = bar->addAction(QStringLiteral("&Batch..."), this, &TMainForm::menuBatchClick);
  menuBatch->setVisible(false);  // only during a run
  menuOptions = bar->addAction(QStringLiteral("&Options"), this, &TMainForm::menuOptionsClick);
  menuMilk = bar->addAction(QStringLiteral("&Milk..."), this, &TMainForm::menuMilkClick);
  menuMilk->setVisible(false);  // the set-point download is complete but not offered
  menuExit = bar->addAction(QStringLiteral("&Exit"), this, &TMainForm::menuExitClick);
  // Ctrl+Q is Exit: during a run it asks first, as Exit does.
  menuExit->setShortcut(QKeySequence::Quit);
  menuAlarms = bar->addMenu(QStringLiteral("&Alarms"));
  menuAlarms->menuAction()->setVisible(false);  // while an alarm is shown
  menuHelp = bar->addMenu(QStringLiteral("&Help"));
  menuAbout = menuHelp->addAction(QStringLiteral("&About..."), this, &TMainForm::menuAboutClick);
  menuGuide = menuHelp->addAction(QStringLiteral("&Operator's guide"), this, &TMainForm::menuGuideClick);
  menuGuide->setShortcut(QKeySequence::HelpContents);
  menuGuide->setObjectName(QStringLiteral("menuGuide"));
  openUrl_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  menuRecent = bar->addMenu(QStringLiteral("&Recent"));
  menuRecent->setObjectName(QStringLiteral("menuRecent"));
  menuRecent->menuAction()->setVisible(false);  // where the program keeps the list
  connect(menuRecent, &QMenu::aboutToShow, this, &TMainForm::fillRecentMenu);
  menuStartStop->setObjectName(QStringLiteral("menuStartStop"));
  submenuGraphic->setObjectName(QStringLiteral("submenuGraphic"));
  menuBatch->setObjectName(QStringLiteral("menuBatch"));
  menuOptions->setObjectName(QStringLiteral("menuOptions"));
  menuMilk->setObjectName(QStringLiteral("menuMilk"));
  menuExit->setObjectName(QStringLiteral("menuExit"));
  menuAlarms->setObjectName(QStringLiteral("menuAlarms"));
  menuHelp->setObjectName(QStringLiteral("menuHelp"));
  menuAbout->setObjectName(QStringLiteral("menuAbout"));

  setFixedSize(client->width(), client->height() + bar->sizeHint().height());
}

TMainForm::~TMainForm() = default;

void TMainForm::setStation(const QString& station) {
  station_ = station;
  statusLineChanged();
}

void TMainForm::statusLineChanged() {
  QString title = QStringLiteral("Calvor");
  if (!station_.isEmpty()) title += QStringLiteral(" - ") + station_;
  for (const QString& t : statusLine_->displaced()) title += QStringLiteral(" - ") + t;
  setWindowTitle(title);
}

void TMainForm::showStoreState(const store::UploaderState& state) {
  statusLine_->set(StatusSource::PlantDatabase, app::storeStatusItem(state, clock_.localMs()));
}

void TMainForm::setRunLog(acquisition::RunLogWriter& log) {
  // The log's entries come first: a later listener's reaction to an event
  // (an alarm, an upload) must not stand in the log before the event itself.
  Q_ASSERT(runEvents_.empty());
  // Kept besides its place as a listener, because the Batch command is offered and carried out
  // only with a run log.
  runLog_ = &log;
  runEvents_.add(log);
}

void TMainForm::setAlarms(AlarmDesk& desk) {
  alarms_ = &desk;
  desk.setWindow(this);
  // The unit is looked up at each call, so a later change of unit_ reaches the desk without
  // setting it again.
  desk.setUnit([this] { return unit_; });
  connect(&desk, &AlarmDesk::changed, this, &TMainForm::refreshStatusLine);
  refreshStatusLine();
}

void TMainForm::refreshStatusLine() {
  const std::vector<alarms::AlarmStatus> shown = alarms_ ? alarms_->board().shown() : std::vector<alarms::AlarmStatus>{};
  PartedText text = alarms::alarmLineParts(shown, unit_);
  // Without an alarm the line tells the hold of the run's product.
  const bool hold = text.empty() && alarms_ && Running;
  if (hold) text = alarms_->liveHold().textParts(unit_);
  QStringList all;
  for (const alarms::AlarmStatus& a : shown) all << alarms::alarmLineText({a}, unit_);
  // Red while an answer is due, amber while acknowledged and still there.
  QColor background(0xC0, 0x00, 0x00), fore(Qt::white);
  if (!shown.empty() && shown.front().state == alarms::AlarmState::Acknowledged) {
    background = QColor(0xFF, 0xC0, 0x00);
    fore = Qt::black;
  }
  if (hold) {
    background = palette().color(QPalette::Window);
    fore = alarms_->liveHold().metAt() ? QColor(0x00, 0x60, 0x00) : palette().color(QPalette::WindowText);
  }
  QLabel* shownLabel = statusLine_->label(hold ? StatusSource::Hold : StatusSource::Alarm);
  QPalette pal = shownLabel->palette();
  pal.setColor(QPalette::Window, background);
  pal.setColor(QPalette::WindowText, fore);
  shownLabel->setPalette(pal);
  QString tip = all.isEmpty() ? QString() : all.join(u'\n') + QStringLiteral("\nClick to acknowledge");
  if (!tip.isEmpty() && alarms_->silent())
    tip += QStringLiteral("\nNo sound device: the alarms are shown here but not heard");
  statusLine_->set(StatusSource::Alarm, hold ? StatusItem{} : partedItem(text, tip));
  statusLine_->set(StatusSource::Hold, hold ? partedItem(text) : StatusItem{});

  menuAlarms->clear();
  bool answer = false;
  for (const alarms::AlarmStatus& a : shown) {
    if (!alarms::needsAnswer(a.state)) continue;
    answer = true;
    const records::AlarmKind kind = a.kind;
    menuAlarms->addAction(QStringLiteral("Acknowledge %1...").arg(records::alarmName(kind)), this,
                          [this, kind] { alarms_->acknowledge(kind); });
  }
  if (answer) {
    menuAlarms->addSeparator();
    QAction* everyAlarm =
        menuAlarms->addAction(QStringLiteral("Acknowledge &all..."), this, [this] { alarms_->acknowledgeAll(); });
    everyAlarm->setObjectName(QStringLiteral("menuAcknowledgeAll"));
  }
  menuAlarms->menuAction()->setVisible(answer);
}

// The window itself fills two of the Station's places.
Station TMainForm::station() { return Station{*this, comm_, clock_, op_, *this, files_, runEvents_, unit_}; }

void TMainForm::setTemperatureUnit(temperature::Unit unit) {
  // Told before the comparison below, because the chart may not have the unit yet even when this
  // window already shows it.
  if (windows_) windows_->graphic.setTemperatureUnit(unit);
  if (unit == unit_) return;
  unit_ = unit;
  Label3->setText(temperature::captionText(unit_));
  // The reading on the panel changes its unit at once, not at the next tick.
  if (Running) acquisition::ShowTemperature(*this, *this, unit_);
}

void TMainForm::settingsChanged(const config::StationSettings& now, const config::SettingsChange& changed) {
  // An unreadable file leaves the unit shown; the Record page and a run's
  // header say why it cannot be read.
  if (changed.has(config::SettingsFile::Plant) && now.plantError.isEmpty()) setTemperatureUnit(now.plant.unit);
}

MainFormWindows& TMainForm::windows() {
  // The windows must have been attached before a command that needs one of them runs.
  Q_ASSERT(windows_);
  return *windows_;
}

// Turns an IoError into a message to the operator, so that it does not escape from a slot or event
// handler into Qt's event loop. Other exceptions pass through. The work stops where it throws, so
// a result it was to set needs a sensible value beforehand, as canClose has in closeEvent.
template <typename F>
void TMainForm::guarded(F&& work) {
  try {
    work();
  } catch (const IoError& e) {
    op_.reportError(e.message());
  }
}

void TMainForm::onStation(void (*handler)(Station&)) {
  // The Station is a local object and ends with this call, so a handler must not keep a reference
  // to it.
  Station st = station();
  guarded([&] { handler(st); });
}

void TMainForm::showEvent(QShowEvent* event) {
  // Only the first showing centres the window; after that it stays where the operator has moved
  // it.
  if (!centred_) {
    centred_ = true;
    // With the screen's centre at (960, 520) and a window of 700 by 560, whose own centre is (349,
    // 279), the corner goes to (611, 241).
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  }
  QMainWindow::showEvent(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ComState && event->type() == QEvent::MouseButtonDblClick) {
    ComStateDblClick();
    return true;
  }
  // Until the alarms are attached the click goes on to the base class. Returning true ends the
  // event here, so the label does not handle it too.
  if (watched == StatusLine && event->type() == QEvent::MouseButtonRelease && alarms_) {
    alarms_->acknowledgeAll();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::FormActivate() {
  ++activations_;
  SetPointCommand = &controller::SetPointMessage();
  guarded([&] { config::ReadConfiguration(*this, op_, configPath_); });
  if (settingsCheck_) settingsCheck_();
}

void TMainForm::menuStartStopClick() { onStation(&acquisition::menuStartStopClick); }

void TMainForm::ComStateDblClick() { onStation(&acquisition::ComStateDblClick); }

void TMainForm::SysTimerTimer() {
  onStation(&acquisition::SysTimerTimer);
  // Comes after the tick so that the line reflects what the tick has changed. It runs even when
  // the tick failed, since onStation has already caught the IoError.
  refreshStatusLine();
}

void TMainForm::AnswerTimeTimer() { onStation(&controller::AnswerTimeTimer); }

void TMainForm::submenuGraphicClick() {
  TGraphic& graphic = windows().graphic;
  if (graphic.loading()) return;  // a modal box of a running load must not start another
  // During a run the dialog starts with the run's data file selected.
  const QString name = op_.chooseOpenFile(WorkDir, Running ? DataFile : QString());
  // An empty name means the operator cancelled; the chart stays as it is.
  if (name.isEmpty()) return;
  showChart(name);
}

void TMainForm::showChart(const QString& name) {
  TGraphic& graphic = windows().graphic;
  // Tested here as well, because events went on running while the file dialog was open and a load
  // may have begun since.
  if (graphic.loading()) return;
  try {
    // If the file cannot be opened, the error is reported and the chart window is not brought up.
    graphic.OpenFile(name);
  } catch (const IoError& e) {
    op_.reportError(e.message());
    return;
  }
  // A chart window that is already visible would not be repainted by being shown again.
  graphic.update();
  // The tracker is optional; without one the window is shown directly.
  if (tracker_)
    tracker_->showNonModal(&graphic);
  else
    graphic.show();
}

void TMainForm::menuBatchClick() {
  // The main window's Batch belongs to the run; its command is hidden otherwise.
  if (!Running || !runLog_ || !settings_) return;
  app::EnterBatchDetails(*runLog_, runLog_->dataPath(), windows().batch, op_, *settings_);
  // The product named just now shows at once.
  if (alarms_) alarms_->liveHold().refresh();
  refreshStatusLine();
}

void TMainForm::editOptionsDialog() {
  // The Station settings' pages write their files at their own OK, also
  // when writing calvor.cfg fails after it: the hub hears of both however
  // the dialog ends, and its listeners take what changed.
  struct Tell {
    TMainForm* form;
    ~Tell() {
      if (form->settingsCheck_) form->settingsCheck_();
    }
  } tell{this};
  app::EditOptions(*this, windows().options, this);
}

void TMainForm::menuOptionsClick() {
  guarded([&] { editOptionsDialog(); });
}

void TMainForm::menuMilkClick() { onStation(&controller::menuMilkClick); }

void TMainForm::menuExitClick() { close(); }

void TMainForm::menuAboutClick() { windows().about.exec(); }

void TMainForm::menuGuideClick() {
  const QString why = guide::openGuide(QCoreApplication::applicationDirPath(), openUrl_);
  if (!why.isEmpty()) op_.ask(BoxKind::Information, why, Button::Ok);
}

void TMainForm::setRecentFiles(config::RecentFiles* recent) {
  recent_ = recent;
  menuRecent->menuAction()->setVisible(recent_ != nullptr);
  fillRecentMenu();
}

void TMainForm::fillRecentMenu() {
  // Made anew each time it opens: a file removed since shows as gone.
  menuRecent->clear();
  if (!recent_) return;
  const std::vector<config::RecentFiles::Entry> entries = recent_->entries();
  if (entries.empty()) menuRecent->addAction(QStringLiteral("No files shown yet"))->setEnabled(false);
  int n = 0;
  for (const config::RecentFiles::Entry& e : entries) {
    ++n;
    QString text = QStringLiteral("&%1 %2").arg(n).arg(QString(e.path).replace(QLatin1Char('&'), QStringLiteral("&&")));
    if (e.gone) text += QStringLiteral(" (gone)");
    QAction* a = menuRecent->addAction(text, this, [this, path = e.path] { showChart(path); });
    a->setEnabled(!e.gone);
    a->setToolTip(e.gone ? QStringLiteral("%1 is no longer there").arg(e.path) : e.path);
  }
}

void TMainForm::closeEvent(QCloseEvent* event) {
  Station st = station();
  // Starts as false, so the window stays open when FormCloseQuery throws and guarded has reported
  // the error.
  bool canClose = false;
  guarded([&] { canClose = acquisition::FormCloseQuery(st); });
  if (!canClose) {
    event->ignore();
    return;
  }
  // The quit below is queued, so this handler and the closing of the window finish before the
  // event loop ends.
  event->accept();
  // The program ends with the main window, whatever else is still shown.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TMainForm::setComState(const QString& caption) { ComState->setText(caption); }
void TMainForm::setTimeInterval(const QString& caption) { TimeInterval->setText(caption); }
void TMainForm::setTemperature(const QString& caption) { Temperature->setText(caption); }

void TMainForm::setComStateNotice(const QString& notice) {
  // A notice stands above the hint on a line of its own; an empty one brings back the hint alone.
  ComState->setToolTip(notice.isEmpty() ? kComStateHint : notice + QLatin1Char('\n') + kComStateHint);
}

void TMainForm::setRunningMenus(bool running) {
  menuStartStop->setText(running ? QStringLiteral("&Stop") : QStringLiteral("&Start"));
  // Options and Milk are disabled for the length of a run, so neither can be started from the menu
  // under it.
  menuOptions->setEnabled(!running);
  menuMilk->setEnabled(!running);
  menuBatch->setVisible(running && runLog_);
}

// Starting a timer that is already running begins its interval of 1000 ms again.
void TMainForm::setSysTimer(bool on) { on ? SysTimer->start() : SysTimer->stop(); }
void TMainForm::setAnswerTimer(bool on) { on ? AnswerTime->start() : AnswerTime->stop(); }
bool TMainForm::answerTimerActive() const { return AnswerTime->isActive(); }

void TMainForm::showWaitNotice(bool shown) {
  // The notice is shown without blocking, so timers and commands go on while it stands, and a
  // later call with false takes it down.
  TWaitAnswerMessage& notice = windows().waitAnswer;
  if (shown) {
    if (tracker_)
      tracker_->showNonModal(&notice);
    else
      notice.show();
  } else {
    notice.hideNotice();
  }
}

namespace app {

void EditOptions(MainState& s, TOptionsDialog& d, QWidget* mainWindow) {
  // The two completions stay in the record whatever the operator answers.
  if (s.PortName.isEmpty()) s.PortName = QStringLiteral("COM1");
  if (s.SampleTime == 0) s.SampleTime = 1;
  const std::optional<dialogs::OptionSettings> chosen =
      d.chooseSettings({s.PortName, s.SampleTime, s.WorkDir, s.AutoFileName}, s.ConfigPath, mainWindow);
  if (!chosen) return;
  s.PortName = chosen->portName;
  s.SampleTime = chosen->sampleTime;
  s.WorkDir = chosen->workDir;
  s.AutoFileName = chosen->autoFileName;
  config::WriteConfiguration(s);
}

}  // namespace app
