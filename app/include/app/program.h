#pragma once
// Creates the program's eight windows, hidden, in their fixed order and
// wires them to the logic. main() and the start-up tests share it.
#include <QStringList>
#include <QTimer>
#include <memory>

#include "controller/portmap.h"
#include "store/uploader.h"

class Clock;
class FileLayer;
class CommDriver;
class Operator;
class QtOperator;
class ActivationTracker;
class TMainForm;
class TOptionsDialog;
class TBrowseDialog;
class TInitialTimeDialog;
class TMilkDialog;
class TWaitAnswerMessage;
class TGraphic;
class TAboutBox;
class TBatchDialog;
class TOfficeWindow;
namespace store {
class Catalogue;
}
class StoreLink;
class AlarmDesk;
class QtAlarmSound;
namespace alarms {
class AlarmSound;
}
namespace acquisition {
class DataFileWriter;
class RunLogWriter;
}
namespace config {
class RecentFiles;
class SettingsHub;
}

// What the program runs on: main() gives the system clock, the termios
// serial layer and the Qt dialogs; tests give their own.
struct ProgramSetup {
  const Clock& clock;
  CommDriver& comm;
  QString configPath;
  // The devices behind the port names and the folders of other programs'
  // lock files, as the serial layer uses them: the options dialog's port
  // page shows what it would find there.
  controller::PortMap ports{};
  QStringList lockDirs{};
  // Who answers boxes and dialogs; null for the program's own Qt dialogs.
  Operator* op = nullptr;
  // The signing key's folder and the run markers' folder; empty for the
  // standard ones ($XDG_CONFIG_HOME/calvor, $XDG_STATE_HOME/calvor).
  QString keyFolder{};
  QString stateFolder{};
  // The alarm sound; null for the Qt Multimedia one.
  alarms::AlarmSound* sound = nullptr;
  // The plant database as the office reads it: the chart window then
  // offers its "Plant database" window. Null: not offered.
  store::Catalogue* catalogue = nullptr;
  // The station of calvor --station NAME, named in the window title; "" for
  // the one station of a PC. configPath and stateFolder are already its own.
  QString station{};
  // Makes the plant database's uploader; empty for the real one.
  store::UploaderFactory makeUploader{};
  // What the data files and their logs are written through; null for the
  // system's own calls (tests put faults and kills between them).
  FileLayer* files = nullptr;
};

struct Program {
  Program();
  ~Program();
  std::unique_ptr<QtOperator> qtOperator;
  Operator* op = nullptr;  // the one every window asks: qtOperator or the given one
  std::unique_ptr<acquisition::DataFileWriter> files;
  std::unique_ptr<acquisition::RunLogWriter> runLog;
  std::unique_ptr<QtAlarmSound> qtSound;
  std::unique_ptr<AlarmDesk> alarms;
  std::unique_ptr<config::RecentFiles> recentFiles;
  std::unique_ptr<TMainForm> mainForm;
  std::unique_ptr<TOptionsDialog> optionsDialog;
  std::unique_ptr<TBrowseDialog> browseDialog;
  std::unique_ptr<TInitialTimeDialog> initialTimeDialog;
  std::unique_ptr<TMilkDialog> milkDialog;
  std::unique_ptr<TWaitAnswerMessage> waitAnswerMessage;
  std::unique_ptr<TGraphic> graphic;
  std::unique_ptr<TAboutBox> aboutBox;
  // Not one of the eight windows of creationOrder: made after them.
  std::unique_ptr<TBatchDialog> batchDialog;
  std::unique_ptr<ActivationTracker> tracker;
  // The office's window, made when the chart window first asks for it.
  std::unique_ptr<TOfficeWindow> officeWindow;
  // The plant database's uploader while calvor.store names a server.
  std::unique_ptr<StoreLink> storeLink;
  // The station's settings files, read by their stamps; their lines not
  // taken are named once per change of a file and noted in each run's
  // header. The listeners above hear of every change.
  std::unique_ptr<config::SettingsHub> settings;
  std::unique_ptr<QTimer> settingsLook;  // once a second
  QStringList creationOrder;  // object names, as created
};

std::unique_ptr<Program> CreateProgram(const ProgramSetup& setup);

// Where the program started as `station` ("" for none) from programDir keeps
// its calvor.cfg and its run markers: without a station as always, with one
// in the station's folders ($XDG_CONFIG_HOME/calvor/stations/NAME,
// $XDG_STATE_HOME/calvor/stations/NAME).
struct StationFolders {
  QString configPath;
  QString stateFolder;
};
StationFolders StationFoldersFor(const QString& station, const QString& programDir);

// calvor --store-browse: the office's "Plant database" window alone, with a
// chart window of its own for the files it opens. The program ends when
// both are closed.
struct OfficeProgram {
  OfficeProgram();
  ~OfficeProgram();
  std::unique_ptr<QtOperator> qtOperator;
  std::unique_ptr<TGraphic> graphic;
  std::unique_ptr<TOfficeWindow> window;
};
// `op`: who answers boxes; null for the program's own Qt dialogs.
std::unique_ptr<OfficeProgram> CreateOfficeProgram(store::Catalogue& catalogue, Operator* op = nullptr);

// calvor FILE while the station's main window runs in another process: the
// chart window alone on FILE, in the unit of calvor.plant beside
// `configPath`. The program ends when it is closed.
struct ChartProgram {
  ChartProgram();
  ~ChartProgram();
  std::unique_ptr<QtOperator> qtOperator;
  std::unique_ptr<TGraphic> graphic;
};
std::unique_ptr<ChartProgram> CreateChartProgram(const QString& configPath, Operator* op = nullptr);
