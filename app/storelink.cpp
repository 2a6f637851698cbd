/*
 * Keeps an uploader that matches the current settings and passes its events and state on. A timer
 * calls look() each second; it calls refresh() when a settings file or the work folder has
 * changed, then delivers the waiting events through onEvent and the state through onState. The run
 * callbacks tell the uploader when a run starts or stops and when lines were flushed.
 */
#include "app/storelink.h"

#include <QFile>

#include "base/ioerror.h"
#include "config/plant.h"

StoreLink::StoreLink(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &StoreLink::look);
  timer_.start();
  refresh();
}

StoreLink::~StoreLink() = default;

StoreLink::Seen StoreLink::seenNow() const {
  return {posix::stampOfPath(QFile::encodeName(store::StorePathFor(setup_.configPath))),
          posix::stampOfPath(QFile::encodeName(config::PlantSettingsPathFor(setup_.configPath))),
          setup_.workDir ? setup_.workDir() : QString()};
}

void StoreLink::refresh() {
  ++readings_;
  // Stamped before the files are read: a change made during the reading then differs from seen_ at
  // the next look() and is read again.
  seen_ = seenNow();
  const store::StoreSettings s = store::ReadStoreSettings(store::StorePathFor(setup_.configPath));
  problem_ = s.problem;
  QString recorder;
  try {
    recorder = config::ReadPlantSettings(config::PlantSettingsPathFor(setup_.configPath)).recorder;
  } catch (const IoError&) {
  }
  const QString& work = seen_.workDir;
  const bool usable = s.enabled() && !work.isEmpty() && !recorder.isEmpty();
  // The zero characters keep the parts apart, so "ab" with "c" and "a" with "bc" give different
  // keys. The key is empty when uploading is not possible.
  const QString key = usable ? QString::fromUtf8(s.connection) + QChar(0) + work + QChar(0) + recorder : QString();
  if (key == key_) return;
  key_ = key;
  // An outage under way goes on until uploading works again: the new
  // uploader takes it over, so its first success ends it in the log.
  QDateTime outageSince;
  if (uploader_) {
    // Events still waiting must be taken before the reset below, which would lose them; a Stopped
    // among them also sets outage_.
    for (const store::UploaderEvent& e : uploader_->takeEvents()) deliver(e);
    outageSince = uploader_->state().outageSince;
  }
  uploader_.reset();  // ends its thread; a statement under way is abandoned
  if (!usable) return;
  store::UploaderOptions o;
  // outage_ outlives the uploader. If uploading was unusable for a while, there is no old uploader
  // to ask, and the outage counts from now.
  if (const auto* stopped = outage_ ? std::get_if<records::UploadStopped>(&outage_->entry) : nullptr)
    o.outageUnderWay = store::UploaderOptions::Outage{
        stopped->reason, outageSince.isValid() ? outageSince : QDateTime::currentDateTimeUtc()};
  o.connection = s.connection;
  o.workDir = work;
  o.stateFolder = setup_.stateFolder;
  o.recorder = recorder;
  o.host = setup_.host;
  o.program = setup_.program;
  uploader_ = std::make_unique<store::Uploader>(o);
  uploader_->setRunning(running_);
}

void StoreLink::deliver(const store::UploaderEvent& e) {
  if (e.kind == store::UploaderEvent::Kind::Stopped) outage_ = e;
  if (e.kind == store::UploaderEvent::Kind::Resumed) outage_.reset();
  if (onEvent) onEvent(e);
}

void StoreLink::tellOutage() {
  if (outage_ && onEvent) onEvent(*outage_);
}

void StoreLink::look() {
  // Two stats a second: the files are read again only when they changed.
  if (seenNow() != seen_) refresh();
  if (uploader_)
    for (const store::UploaderEvent& e : uploader_->takeEvents()) deliver(e);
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
  // Needed when refresh() kept the uploader it had; a new one has already got running_.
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
