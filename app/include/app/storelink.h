#pragma once
// The program's link to the plant database: it runs the station's uploader
// while calvor.store names a server, and starts it anew when the settings it
// depends on change (the connection, the working directory, the recorder
// ID). It is a listener of the run's events, so a record flushed reaches the
// uploader at once, and of the station's settings hub, whose look finds a
// hand edit of calvor.store or calvor.plant (the Station settings' OK tells
// the hub at once). It never waits for the uploader: once a second it takes
// the uploader's events and hands on its state, all on the GUI thread.
//
// The uploader's state is the uploader's own value; the link keeps no copy.
// An outage is one episode from its Stopped event to its Resumed, also when
// new settings start the uploader anew meanwhile: the new one is made with
// the old one's state and goes on in the outage. A run that begins (or goes
// on in a new data file) during one is told of it again at its start, so
// that each run's log holds the stopped entry of the resumed entry that may
// follow.
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "base/runevents.h"
#include "config/settingshub.h"
#include "store/uploader.h"

class StoreLink : public QObject, public RunEvents, public config::SettingsListener {
  Q_OBJECT
 public:
  struct Setup {
    QString stateFolder;  // the cursor's folder
    QString host, program;
    // Makes an uploader; empty for the real one on the system clock.
    store::UploaderFactory makeUploader;
  };
  explicit StoreLink(Setup setup, QObject* parent = nullptr);
  ~StoreLink() override;

  void linkLost(const QString&) override {}
  void linkBack(const QString&) override {}
  void runStarted(Station&) override;
  void runStopping(Station&) override;
  void ticked(Station&, const std::vector<FlushedLine>& flushed) override;
  void dataFileReplaced(Station&, const QString&, const QString&, const QString&) override;

  // The uploader's state; off (with the reason when calvor.store cannot be
  // used) while no uploader runs.
  store::UploaderState state() const;
  // Events of the uploader (outages, conflicts) as they come, on the GUI
  // thread; an outage under way once more at the start of a run.
  std::function<void(const store::UploaderEvent&)> onEvent;
  // The state after each look (once a second), on the GUI thread.
  std::function<void(const store::UploaderState&)> onState;
  // A changed connection (calvor.store), working directory (calvor.cfg)
  // or recorder ID (calvor.plant) starts the uploader anew.
  void settingsChanged(const config::StationSettings& now, const config::SettingsChange& changed) override;
  // The running uploader's counters (tests).
  store::Uploading::Counters counters() const {
    return uploader_ ? uploader_->counters() : store::Uploading::Counters{};
  }

 private:
  void look();
  // Hands on the uploader's events; whether they leave an outage begun.
  bool deliver();
  // Tells a run that begins of the outage under way.
  void tellOutage();

  Setup setup_;
  QTimer timer_;
  bool running_ = false;
  QString key_;  // what the running uploader was started with
  QString problem_;
  std::unique_ptr<store::Uploading> uploader_;
};
