#pragma once
// The program's link to the plant database: it runs the station's uploader
// while calvor.store names a server, and starts it anew when the settings it
// depends on change (the connection, the working directory, the recorder
// ID). It is a listener of the run's events, so a record flushed reaches the
// uploader at once, and it never waits for the uploader: a look at the
// settings now and then, the uploader's state and its events are all it does
// on the GUI thread.
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "base/runevents.h"
#include "store/uploader.h"

struct MainState;

class StoreLink : public QObject, public RunEvents {
  Q_OBJECT
 public:
  struct Setup {
    QString configPath;   // calvor.store and calvor.plant lie beside it
    QString stateFolder;  // the cursor's folder
    QString host, program;
    // The working directory as the settings stand now.
    std::function<QString()> workDir;
  };
  explicit StoreLink(Setup setup, QObject* parent = nullptr);
  ~StoreLink() override;

  void linkLost(const QString&) override {}
  void linkBack(const QString&) override {}
  void runStarted(Station&) override;
  void runStopping(Station&) override;
  void ticked(Station&, const std::vector<FlushedLine>& flushed) override;

  // Off while calvor.store names no server.
  store::UploaderState state() const;
  // Events of the uploader (outages, conflicts) as they come, on the GUI
  // thread.
  std::function<void(const store::UploaderEvent&)> onEvent;
  // Reads the settings again now (after the options dialog, for instance).
  void refresh();

 private:
  void look();

  Setup setup_;
  QTimer timer_;
  int looks_ = 0;
  bool running_ = false;
  QString key_;  // what the running uploader was started with
  QString problem_;
  std::unique_ptr<store::Uploader> uploader_;
};
