#pragma once
// The station's settings in one place. calvor.cfg is read where the main
// window reads it (at each activation) and the hub is told the result; the
// files beside it (calvor.plant, calvor.alarms, calvor.store, calvor.ports,
// calvor.controller) the hub reads itself, each by its own reader and only
// when its stamp changed, and it tells its listeners, in the order added,
// which files changed and how every file stands now. The windows and links
// take these files from it rather than re-reading them at moments of their
// own; what reads a file where it acts keeps doing so (the Station settings'
// pages, which edit it; Start, which picks the protocol; the serial layer at
// each open).
//
// The lines a reader could not take are kept until asked for (takeUntaken),
// once per change of their file, so that the window can name them at its
// own moments (an activation, the options' OK, Start) however often the hub
// looked meanwhile.
//
//   SettingsHub hub(configPath, store::checkConnectionString);
//   hub.addListener(mainWindow);           // settingsChanged(now, changed)
//   hub.look();                            // at start, once a second, after OK
//   hub.configRead(ConfigSettingsOf(s));   // after calvor.cfg was read
//   for (const UntakenLines& u : hub.takeUntaken()) tell(untakenMessage(u));
#include <QString>
#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "config/alarmsettings.h"
#include "config/config.h"
#include "config/controllerfile.h"
#include "config/plant.h"
#include "config/ports.h"
#include "config/settingsreport.h"
#include "config/storesettings.h"

namespace config {

enum class SettingsFile { Config, Plant, Alarms, Store, Ports, Controller };

// The files a look (or a reading of calvor.cfg) found changed.
class SettingsChange {
 public:
  SettingsChange() = default;
  SettingsChange(std::initializer_list<SettingsFile> files) {
    for (SettingsFile f : files) add(f);
  }
  void add(SettingsFile f) { bits_ |= 1u << unsigned(f); }
  void add(const SettingsChange& other) { bits_ |= other.bits_; }
  bool has(SettingsFile f) const { return bits_ & (1u << unsigned(f)); }
  // Whether any of `files` changed.
  bool any(std::initializer_list<SettingsFile> files) const {
    for (SettingsFile f : files)
      if (has(f)) return true;
    return false;
  }
  bool empty() const { return bits_ == 0; }
  bool operator==(const SettingsChange&) const = default;

 private:
  unsigned bits_ = 0;
};

// Every file as last read. A file that cannot be read gives its defaults
// (no plant, recorder or product; no alarm command; uploading off; the
// controller's own protocol; the default devices) and its error.
struct StationSettings {
  ConfigSettings config;  // as the main window's reading left the record
  PlantSettings plant;
  QString plantError;
  AlarmSettings alarms;
  QString alarmsError;
  StoreSettings store;  // its problem says why it cannot be used
  PortsFile ports;      // its error says why it cannot be read
  ControllerFile controller;
  QString controllerError;
};

class SettingsListener {
 public:
  virtual ~SettingsListener() = default;
  // Told on the thread that looked, after each look that found a change.
  virtual void settingsChanged(const StationSettings& now, const SettingsChange& changed) = 0;
};

class SettingsHub {
 public:
  // The files beside `configPath`; `storeCheck` is the plant database's
  // rule for a connection string.
  explicit SettingsHub(const QString& configPath, ConnectionCheck storeCheck = {});
  SettingsHub(const SettingsHub&) = delete;
  SettingsHub& operator=(const SettingsHub&) = delete;

  // Told after those added before. A listener outlives the hub's looks.
  void addListener(SettingsListener& listener) { listeners_.push_back(&listener); }

  // Reads the files whose stamps changed since the last look (every file at
  // the first) and tells the listeners. Asked again while it tells, it
  // looks once more when the listeners are done.
  void look();
  // calvor.cfg's four settings as a reading or the options' OK left them;
  // the listeners are told when they differ from the last.
  void configRead(const ConfigSettings& settings);

  // The lines not taken of each file read since the last call that has
  // any, in the order of SettingsFile; a file read again meanwhile gives
  // its latest reading's (none once mended). calvor.controller's problems
  // are not among them: they refuse Start, which names them.
  std::vector<UntakenLines> takeUntaken();
  // Every line not taken now, for a run's header: "calvor.plant line 3: at
  // most 64 characters; ..."; "" when every line was taken.
  QString untakenSummary() const { return report_.summary(); }

  const StationSettings& settings() const { return now_; }
  QString pathOf(SettingsFile file) const;
  // How often a file was read (tests).
  int readings() const { return report_.readings(); }

 private:
  static constexpr std::size_t kFiles = std::size_t(SettingsFile::Controller) + 1;
  void watch(SettingsFile file, std::function<std::vector<UntakenLine>(const QString&)> read);
  // Tells the listeners until nothing more was asked.
  void tell();

  QString configPath_;
  ConnectionCheck storeCheck_;
  StationSettings now_;
  SettingsReport report_;
  std::vector<SettingsListener*> listeners_;
  std::array<std::optional<UntakenLines>, kFiles> pending_;
  SettingsChange read_;  // by the look under way
  bool telling_ = false, lookWanted_ = false;
  std::optional<ConfigSettings> configTold_;
};

}  // namespace config
