/*
 * Holds the current values of the station's settings files in `now_` and tells listeners which
 * files changed. A look runs the readers of files whose stamps changed; they store their values or
 * error in `now_` and hand back the lines not taken, which wait in `pending_` until fetched. The
 * main configuration is not read here but handed in through configRead. Both ways end in tell,
 * which updates `now_` before any listener is called.
 */
#include "config/settingshub.h"

#include <utility>

#include "base/ioerror.h"

namespace config {

// The readers capture `this`, so the hub must stay at its address while `report_` holds them.
SettingsHub::SettingsHub(const QString& configPath, ConnectionCheck storeCheck)
    : configPath_(configPath), storeCheck_(std::move(storeCheck)) {
  // The order of the operator's messages and of a run header's summary.
  watch(SettingsFile::Plant, [this](const QString& path) {
    try {
      PlantFile f = ReadPlantFile(path);
      now_.plant = std::move(f.settings);
      now_.plantError.clear();
      return std::move(f.untaken);
    } catch (const IoError& e) {
      // An unreadable file must not leave the values of an earlier reading beside the error, so
      // they are reset.
      now_.plant = {};
      now_.plantError = e.message();
      return std::vector<UntakenLine>{};
    }
  });
  watch(SettingsFile::Alarms, [this](const QString& path) {
    std::vector<UntakenLine> untaken;
    try {
      now_.alarms = ReadAlarmSettings(path, &untaken);
      now_.alarmsError.clear();
    } catch (const IoError& e) {
      now_.alarms = {};
      now_.alarmsError = e.message();
    }
    return untaken;
  });
  watch(SettingsFile::Store, [this](const QString& path) {
    now_.store = ReadStoreSettings(path, storeCheck_);
    // A problem of the whole file has no line number and gives no entry here; it remains in
    // now_.store.problem.
    std::vector<UntakenLine> untaken;
    // Its reader names the file in its reason; the message names it already.
    if (!now_.store.problem.isEmpty() && now_.store.problemLine > 0)
      untaken.push_back({now_.store.problemLine, {}, QString(now_.store.problem).remove(path + QStringLiteral(": "))});
    return untaken;
  });
  watch(SettingsFile::Ports, [this](const QString& path) {
    now_.ports = ReadPortsFile(path);
    return now_.ports.untaken;
  });
  watch(SettingsFile::Controller, [this](const QString& path) {
    try {
      now_.controller = ReadControllerFile(path);
      now_.controllerError.clear();
    } catch (const IoError& e) {
      now_.controller = {};
      now_.controllerError = e.message();
    }
    return std::vector<UntakenLine>{};
  });
}

QString SettingsHub::pathOf(SettingsFile file) const {
  switch (file) {
    case SettingsFile::Config: return configPath_;
    case SettingsFile::Plant: return PlantSettingsPathFor(configPath_);
    case SettingsFile::Alarms: return AlarmSettingsPathFor(configPath_);
    case SettingsFile::Store: return StoreSettingsPathFor(configPath_);
    case SettingsFile::Ports: return PortsFilePathFor(configPath_);
    case SettingsFile::Controller: return ControllerSettingsPathFor(configPath_);
  }
  return {};
}

// Wraps the reader so that `read_` records which files a look actually read, including those
// without untaken lines.
void SettingsHub::watch(SettingsFile file, std::function<std::vector<UntakenLine>(const QString&)> read) {
  report_.watch(pathOf(file), [this, file, read = std::move(read)](const QString& path) {
    read_.add(file);
    return read(path);
  });
}

void SettingsHub::look() {
  lookWanted_ = true;
  tell();
}

void SettingsHub::configRead(const ConfigSettings& settings) {
  configTold_ = settings;
  tell();
}

void SettingsHub::tell() {
  // A listener that asks again gets its answer after the others heard this one.
  if (telling_) return;
  // A call made by a listener only leaves its request in the flags and returns; the loop below
  // picks it up. The guard object clears the flag even when a listener throws.
  telling_ = true;
  struct Done {
    bool& telling;
    ~Done() { telling = false; }
  } done{telling_};
  while (lookWanted_ || configTold_) {
    SettingsChange changed;
    if (configTold_) {
      if (*configTold_ != now_.config) {
        now_.config = *configTold_;
        changed.add(SettingsFile::Config);
      }
      configTold_.reset();
    }
    if (std::exchange(lookWanted_, false)) {
      // Emptied first, because the wrapped readers fill it during the look.
      read_ = {};
      const std::vector<UntakenLines> untaken = report_.look();
      // Old lines of a file read again are dropped before the new ones are stored, so a file
      // mended before anyone fetched its lines is no longer reported.
      for (std::size_t i = 0; i < kFiles; ++i)
        if (read_.has(SettingsFile(i))) pending_[i].reset();
      for (const UntakenLines& u : untaken)
        for (std::size_t i = 0; i < kFiles; ++i)
          if (pathOf(SettingsFile(i)) == u.path) pending_[i] = u;
      changed.add(read_);
    }
    if (changed.empty()) continue;
    for (SettingsListener* l : listeners_) l->settingsChanged(now_, changed);
  }
}

// Hands out each file's waiting lines once, in the order of SettingsFile, and leaves nothing
// pending.
std::vector<UntakenLines> SettingsHub::takeUntaken() {
  std::vector<UntakenLines> out;
  for (std::optional<UntakenLines>& p : pending_)
    if (p) out.push_back(*std::exchange(p, std::nullopt));
  return out;
}

}  // namespace config
