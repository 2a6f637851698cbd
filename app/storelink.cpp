#include "app/storelink.h"

#include <QFile>

#include "base/clock.h"
#include "base/ioerror.h"
#include "config/plant.h"
#include "config/storesettings.h"
#include "store/pg.h"

StoreLink::StoreLink(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {
  if (!setup_.makeUploader)
    setup_.makeUploader = [](const store::UploaderOptions& o) -> std::unique_ptr<store::Uploading> {
      static const SystemClock clock;
      return std::make_unique<store::Uploader>(o, clock);
    };
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &StoreLink::look);
  timer_.start();
  refresh();
}

StoreLink::~StoreLink() = default;

StoreLink::Seen StoreLink::seenNow() const {
  return {posix::stampOfPath(QFile::encodeName(config::StoreSettingsPathFor(setup_.configPath))),
          posix::stampOfPath(QFile::encodeName(config::PlantSettingsPathFor(setup_.configPath))),
          setup_.workDir ? setup_.workDir() : QString()};
}

void StoreLink::refresh() {
  ++readings_;
  seen_ = seenNow();
  const config::StoreSettings s =
      config::ReadStoreSettings(config::StoreSettingsPathFor(setup_.configPath), store::checkConnectionString);
  problem_ = s.problem;
  QString recorder;
  try {
    recorder = config::ReadPlantSettings(config::PlantSettingsPathFor(setup_.configPath)).recorder;
  } catch (const IoError&) {
  }
  const QString& work = seen_.workDir;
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
  // Two stats a second: the files are read again only when they changed.
  if (seenNow() != seen_) refresh();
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
  refresh();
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
