#include "app/storelink.h"

#include "base/ioerror.h"
#include "config/plant.h"

namespace {

// The settings are read again every this many looks (of a second each).
constexpr int kSettingsEvery = 10;

}  // namespace

StoreLink::StoreLink(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &StoreLink::look);
  timer_.start();
  refresh();
}

StoreLink::~StoreLink() = default;

void StoreLink::refresh() {
  const store::StoreSettings s = store::ReadStoreSettings(store::StorePathFor(setup_.configPath));
  problem_ = s.problem;
  QString recorder;
  try {
    recorder = config::ReadPlantSettings(config::PlantSettingsPathFor(setup_.configPath)).recorder;
  } catch (const IoError&) {
  }
  const QString work = setup_.workDir ? setup_.workDir() : QString();
  const bool usable = s.enabled() && !work.isEmpty() && !recorder.isEmpty();
  const QString key = usable ? QString::fromUtf8(s.connection) + QChar(0) + work + QChar(0) + recorder : QString();
  if (key == key_) return;
  key_ = key;
  uploader_.reset();  // ends its thread; a statement under way is abandoned
  if (!usable) return;
  store::UploaderOptions o;
  o.connection = s.connection;
  o.workDir = work;
  o.stateFolder = setup_.stateFolder;
  o.recorder = recorder;
  o.host = setup_.host;
  o.program = setup_.program;
  uploader_ = std::make_unique<store::Uploader>(o);
  uploader_->setRunning(running_);
}

void StoreLink::look() {
  if (++looks_ == 1 || looks_ % kSettingsEvery == 0) refresh();  // the first look follows the settings' reading
  if (!uploader_) return;
  for (const store::UploaderEvent& e : uploader_->takeEvents())
    if (onEvent) onEvent(e);
}

store::UploaderState StoreLink::state() const {
  if (uploader_) return uploader_->state();
  store::UploaderState s;
  s.reason = problem_;
  return s;
}

void StoreLink::runStarted(Station&) {
  running_ = true;
  refresh();
  if (uploader_) uploader_->setRunning(true);
}

void StoreLink::runStopping(Station&) {
  running_ = false;
  if (uploader_) uploader_->setRunning(false);
}

void StoreLink::ticked(Station&, const std::vector<FlushedLine>& flushed) {
  if (uploader_ && !flushed.empty()) uploader_->notify();
}
