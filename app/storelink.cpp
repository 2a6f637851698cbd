#include "app/storelink.h"

#include "base/clock.h"

StoreLink::StoreLink(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {
  if (!setup_.makeUploader)
    setup_.makeUploader = [](const store::UploaderOptions& o) -> std::unique_ptr<store::Uploading> {
      static const SystemClock clock;
      return std::make_unique<store::Uploader>(o, clock);
    };
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &StoreLink::look);
  timer_.start();
}

StoreLink::~StoreLink() = default;

void StoreLink::settingsChanged(const config::StationSettings& now, const config::SettingsChange& changed) {
  using F = config::SettingsFile;
  if (!changed.any({F::Store, F::Plant, F::Config})) return;
  const config::StoreSettings& s = now.store;
  problem_ = s.problem;
  // An unreadable calvor.plant names no recorder: nothing is uploaded then.
  const QString& recorder = now.plant.recorder;
  const QString& work = now.config.workDir;
  const bool usable = s.enabled() && !work.isEmpty() && !recorder.isEmpty();
  const QString key = usable ? QString::fromUtf8(s.connection) + QChar(0) + work + QChar(0) + recorder : QString();
  if (key == key_) return;
  key_ = key;
  // The new uploader takes over the old one's state, an outage under way
  // included, so that its first success ends the outage in the log.
  std::optional<store::UploaderState> before;
  if (uploader_) {
    deliver();
    before = uploader_->state();
  }
  uploader_.reset();  // ends its thread; a statement under way is abandoned
  if (!usable) return;
  store::UploaderOptions o;
  o.connection = s.connection;
  o.workDir = work;
  o.stateFolder = setup_.stateFolder;
  o.recorder = recorder;
  o.host = setup_.host;
  o.program = setup_.program;
  o.before = before;
  uploader_ = setup_.makeUploader(o);
  uploader_->setRunning(running_);
}

bool StoreLink::deliver() {
  if (!uploader_) return false;
  bool stopped = false;
  for (const store::UploaderEvent& e : uploader_->takeEvents()) {
    if (e.kind == store::UploaderEvent::Kind::Stopped) stopped = true;
    if (e.kind == store::UploaderEvent::Kind::Resumed) stopped = false;
    if (onEvent) onEvent(e);
  }
  return stopped;
}

void StoreLink::tellOutage() {
  // The outage's own Stopped event, when it came just now, told it already.
  if (deliver() || !uploader_ || !onEvent) return;
  if (const store::UploaderState s = uploader_->state(); s.outage()) onEvent(store::outageEvent(s));
}

void StoreLink::look() {
  deliver();
  if (onState) onState(state());
}

store::UploaderState StoreLink::state() const {
  if (uploader_) return uploader_->state();
  store::UploaderState s;
  s.reason = problem_;
  return s;
}

void StoreLink::runStarted(Station&) {
  running_ = true;
  if (uploader_) uploader_->setRunning(true);
  tellOutage();
}

void StoreLink::dataFileReplaced(Station&, const QString&, const QString&, const QString&) { tellOutage(); }

void StoreLink::runStopping(Station&) {
  running_ = false;
  if (uploader_) uploader_->setRunning(false);
}

void StoreLink::ticked(Station&, const std::vector<FlushedLine>& flushed) {
  if (uploader_ && !flushed.empty()) uploader_->notify();
}
