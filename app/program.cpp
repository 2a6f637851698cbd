#include "app/program.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QSysInfo>

#include "app/about.h"
#include "app/alarmdesk.h"
#include "app/batchentry.h"
#include "app/guide.h"
#include "config/recentfiles.h"
#include "base/ioerror.h"
#include "app/activation.h"
#include "dialogs/brdir.h"
#include "controller/readingprobe.h"
#include "dialogs/controllerpage.h"
#include "acquisition/datafile.h"
#include "acquisition/runlogwriter.h"
#include "acquisition/runmarker.h"
#include "config/config.h"
#include "config/plant.h"
#include "config/settingshub.h"
#include "config/station.h"
#include "store/pg.h"
#include "dialogs/batchdlg.h"
#include "records/keys.h"
#include "dialogs/intidlg.h"
#include "dialogs/milkdlg.h"
#include "dialogs/options.h"
#include "app/office.h"
#include "app/storestatus.h"
#include "dialogs/stationsettings.h"
#include "dialogs/storepage.h"
#include "app/qtoperator.h"
#include "app/shell.h"
#include "app/storelink.h"
#include "store/status.h"
#include "store/uploader.h"
#include "chartwindow/view.h"
#include "dialogs/wa.h"

Program::Program() = default;

Program::~Program() {
  // Windows go in the reverse order of their creation.
  officeWindow.reset();
  tracker.reset();
  settingsLook.reset();  // no look reaches a listener gone
  storeLink.reset();  // a listener of the main window's run
  alarms.reset();
  batchDialog.reset();
  aboutBox.reset();
  graphic.reset();
  waitAnswerMessage.reset();
  milkDialog.reset();
  initialTimeDialog.reset();
  browseDialog.reset();
  optionsDialog.reset();
  mainForm.reset();
  settings.reset();
}

std::unique_ptr<Program> CreateProgram(const ProgramSetup& setup) {
  // The pictures live in this static library, whose resource initializer the
  // linker would otherwise drop.
  Q_INIT_RESOURCE(calvor);
  QApplication::setApplicationName(QStringLiteral("Calvor"));
  QApplication::setApplicationDisplayName(QString());
  QApplication::setWindowIcon(QIcon(ProgramPicture(QStringLiteral(":/calvor/calvor.png"))));
  // The program ends when the main window closes, not with its last window.
  QApplication::setQuitOnLastWindowClosed(false);

  auto p = std::make_unique<Program>();
  p->qtOperator = std::make_unique<QtOperator>();
  FileLayer& fileLayer = setup.files ? *setup.files : systemFiles();
  p->files = std::make_unique<acquisition::DataFileWriter>(fileLayer);
  p->op = setup.op ? setup.op : p->qtOperator.get();
  Operator& op = *p->op;
  // The station's settings files, each read by the hub when it changed;
  // everyone below takes them from it.
  p->settings = std::make_unique<config::SettingsHub>(setup.configPath, store::checkConnectionString);
  config::SettingsHub& hub = *p->settings;
  acquisition::RunLogSetup logSetup;
  logSetup.keyFolder = setup.keyFolder.isEmpty() ? records::defaultKeyFolder() : setup.keyFolder;
  logSetup.stateFolder = setup.stateFolder.isEmpty() ? acquisition::StateFolder() : setup.stateFolder;
  // An unreadable calvor.plant names no plant or recorder in the header.
  logSetup.plantAndRecorder = [&hub] {
    hub.look();
    return std::pair(hub.settings().plant.plant, hub.settings().plant.recorder);
  };
  logSetup.host = QSysInfo::machineHostName();
  logSetup.program = QStringLiteral("Calvor " CALVOR_VERSION);
  // The lines the files' readers did not take, once per change of a file;
  // an unreadable file is named where it is used (the Station settings, the
  // alarms, the Batch dialog; the run's header names no plant).
  auto tellUntaken = [&hub, &op] {
    hub.look();
    for (const config::UntakenLines& u : hub.takeUntaken()) op.reportError(config::untakenMessage(u));
  };
  // At Start: the lines not taken then, and whether the alarms can be heard.
  logSetup.annotate = [program = p.get(), tellUntaken, &hub](records::RunHeader& header) {
    tellUntaken();
    header.untaken = hub.untakenSummary();
    header.noSound = program->alarms && !program->alarms->checkSound();
  };
  p->runLog = std::make_unique<acquisition::RunLogWriter>(fileLayer, setup.clock, op, logSetup);
  // Runs that ended without a stop are told so before a new one begins.
  p->runLog->closeAbandonedRuns();
  // Each window is kept by the program, under its object name.
  auto create = [&](auto& slot, const char* name, auto&&... args) {
    using Window = typename std::remove_reference_t<decltype(slot)>::element_type;
    slot = std::make_unique<Window>(args...);
    slot->setObjectName(QString::fromLatin1(name));
    p->creationOrder << slot->objectName();
  };
  create(p->mainForm, "MainForm", setup.clock, setup.comm, *p->files, op);
  create(p->optionsDialog, "OptionsDialog", op);
  create(p->browseDialog, "BrowseDialog");
  create(p->initialTimeDialog, "InitialTimeDialog");
  create(p->milkDialog, "MilkDialog");
  create(p->waitAnswerMessage, "WaitAnswerMessage");
  create(p->graphic, "Graphic", op);
  create(p->aboutBox, "AboutBox");
  p->batchDialog = std::make_unique<TBatchDialog>(op);
  p->batchDialog->setObjectName(QStringLiteral("BatchDialog"));

  // Each window gets the windows it opens from here.
  TMainForm& main = *p->mainForm;
  p->qtOperator->setWindows(main, *p->initialTimeDialog, *p->milkDialog);
  p->optionsDialog->setBrowseDialog(*p->browseDialog);
  p->optionsDialog->setPortMap(setup.ports, setup.lockDirs);
  main.setWindows({*p->optionsDialog, *p->graphic, *p->waitAnswerMessage, *p->aboutBox, *p->batchDialog});
  main.setConfigPath(setup.configPath);
  main.setStation(setup.station);
  main.setRunLog(*p->runLog);
  // The alarms listen after the log, so their entries follow the events that raise them.
  p->qtSound = std::make_unique<QtAlarmSound>();
  p->alarms = std::make_unique<AlarmDesk>(AlarmDeskSetup{
      setup.clock, op, *p->runLog, setup.sound ? *setup.sound : *p->qtSound,
      hub.pathOf(config::SettingsFile::Alarms), [&hub] { return hub.settings().plant.recorder; }, setup.station});
  main.addRunEvents(p->alarms->liveHold());
  main.addRunEvents(p->alarms->watch());
  main.setAlarms(*p->alarms);
  p->storeLink = std::make_unique<StoreLink>(
      StoreLink::Setup{logSetup.stateFolder, logSetup.host, logSetup.program, setup.makeUploader});
  main.addRunEvents(*p->storeLink);
  // The uploader's state on the status line. During a run its events go
  // into the run's log (here, on the GUI thread: the uploader's own thread
  // never writes a log); outside a run there is no log to take them.
  p->storeLink->onEvent = [log = p->runLog.get()](const store::UploaderEvent& e) { log->addEvent(e.entry); };
  p->storeLink->onState = [&main](const store::UploaderState& s) { main.showStoreState(s); };
  // The hub hears of calvor.cfg where the main window reads it.
  main.setSettingsCheck([&hub, &main, tellUntaken] {
    hub.configRead(config::ConfigSettingsOf(main.state()));
    tellUntaken();
  });
  static const app::PlantDatabaseSettingsFile storeSettings;
  p->optionsDialog->stationSettings().storePage()->setSettingsFile(&storeSettings);
  // Test connection and the register scan open the port chosen in the
  // options as Start would, never while a run or a download holds it.
  p->optionsDialog->stationSettings().controllerPage()->setPortAccess(
      {&setup.comm, [options = p->optionsDialog.get()] { return options->chosenPortName(); },
       [&main] { return controller::PortHeldBy(main.state()); },
       [options = p->optionsDialog.get()] {
         const QString name = options->chosenPortName();
         return name.isEmpty() ? QString() : options->portStateText(name.back().digitValue());
       }});
  // The chart window's Batch: the entry goes to the shown file's log, through
  // the run when the run writes that log.
  TGraphic& graphic = *p->graphic;
  QObject::connect(&graphic, &TGraphic::batchRequested, &graphic,
                   [log = p->runLog.get(), batch = p->batchDialog.get(), &op, &hub](const QString& dataFile) {
                     app::EnterBatchDetails(*log, dataFile, *batch, op, hub);
                   });

  if (setup.catalogue) {
    graphic.menuPlantDatabase->setVisible(true);
    QObject::connect(&graphic, &TGraphic::plantDatabaseRequested, &graphic,
                     [program = p.get(), catalogue = setup.catalogue, &op, &main] {
                       if (!program->officeWindow)
                         program->officeWindow = std::make_unique<TOfficeWindow>(
                             *catalogue, op, [&main](const QString& path) { main.showChart(path); });
                       program->officeWindow->show();
                       program->officeWindow->raise();
                       program->officeWindow->refresh();
                     });
  }

  // The tracker goes first when the program ends, so its handlers never
  // reach a destroyed window.
  p->tracker = std::make_unique<ActivationTracker>(&main);
  p->tracker->setMainHandler([&main] { main.FormActivate(); });
  p->tracker->addNonModal(&graphic, [&graphic] { graphic.FormActivate(); });
  // The files the chart window showed, for the main window's Recent menu.
  p->recentFiles = std::make_unique<config::RecentFiles>(config::RecentFiles::pathIn(logSetup.stateFolder));
  main.setRecentFiles(p->recentFiles.get());
  QObject::connect(&graphic, &TGraphic::fileOpened, &graphic,
                   [recent = p->recentFiles.get()](const QString& path) { recent->add(path); });
  QObject::connect(&graphic, &TGraphic::guideRequested, &main, &TMainForm::menuGuideClick);
  p->tracker->addNonModal(p->waitAnswerMessage.get(), {});
  main.setTracker(p->tracker.get());

  // The hub's listeners, in this order; the first look reads every file,
  // and a look once a second finds a hand edit.
  main.setSettingsHub(hub);
  p->optionsDialog->setSettingsHub(hub);
  for (config::SettingsListener* l : std::initializer_list<config::SettingsListener*>{
           &main, p->alarms.get(), p->storeLink.get(), p->optionsDialog.get()})
    hub.addListener(*l);
  hub.look();
  p->settingsLook = std::make_unique<QTimer>();
  p->settingsLook->setInterval(1000);
  QObject::connect(p->settingsLook.get(), &QTimer::timeout, p->settingsLook.get(), [&hub] { hub.look(); });
  p->settingsLook->start();
  return p;
}

StationFolders StationFoldersFor(const QString& station, const QString& programDir) {
  if (station.isEmpty()) return {config::ConfigPathFor(programDir), acquisition::StateFolder()};
  return {config::StationConfigPath(station, programDir), acquisition::StateFolder(station)};
}

OfficeProgram::OfficeProgram() = default;
OfficeProgram::~OfficeProgram() {
  window.reset();
  graphic.reset();
}

std::unique_ptr<OfficeProgram> CreateOfficeProgram(store::Catalogue& catalogue, Operator* given) {
  Q_INIT_RESOURCE(calvor);
  QApplication::setApplicationName(QStringLiteral("Calvor"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/calvor/calvor.png")));
  auto p = std::make_unique<OfficeProgram>();
  p->qtOperator = std::make_unique<QtOperator>();
  Operator& op = given ? *given : *p->qtOperator;
  p->graphic = std::make_unique<TGraphic>(op);
  p->graphic->setObjectName(QStringLiteral("Graphic"));
  TGraphic& graphic = *p->graphic;
  p->window = std::make_unique<TOfficeWindow>(catalogue, op, [&graphic, &op](const QString& path) {
    if (graphic.loading()) return;
    try {
      graphic.OpenFile(path);
    } catch (const IoError& e) {
      op.reportError(e.message());
      return;
    }
    graphic.show();
    graphic.raise();
  });
  return p;
}

ChartProgram::ChartProgram() = default;
ChartProgram::~ChartProgram() { graphic.reset(); }

namespace {
// Ends the program when the window it watches is closed or hidden (the
// chart window's Close only hides it).
class QuitWhenHidden : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide && watched->isWidgetType() && !static_cast<QWidget*>(watched)->isVisible())
      QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    return false;
  }
};
}  // namespace

std::unique_ptr<ChartProgram> CreateChartProgram(const QString& configPath, Operator* given) {
  Q_INIT_RESOURCE(calvor);
  QApplication::setApplicationName(QStringLiteral("Calvor"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/calvor/calvor.png")));
  auto p = std::make_unique<ChartProgram>();
  p->qtOperator = std::make_unique<QtOperator>();
  p->graphic = std::make_unique<TGraphic>(given ? *given : *p->qtOperator);
  p->graphic->setObjectName(QStringLiteral("Graphic"));
  try {
    p->graphic->setTemperatureUnit(config::ReadPlantSettings(config::PlantSettingsPathFor(configPath)).unit);
  } catch (const IoError&) {
    // The chart stays in °C; the station's window names the file's trouble.
  }
  p->graphic->installEventFilter(new QuitWhenHidden(p->graphic.get()));
  Operator& op = given ? *given : *p->qtOperator;
  QObject::connect(p->graphic.get(), &TGraphic::guideRequested, p->graphic.get(), [&op] {
    const QString why = guide::openGuide(QCoreApplication::applicationDirPath(),
                                         [](const QUrl& url) { return QDesktopServices::openUrl(url); });
    if (!why.isEmpty()) op.ask(BoxKind::Information, why, Button::Ok);
  });
  return p;
}
