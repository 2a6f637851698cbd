#pragma once
// The office's "Plant database" window: it lists the stations and each
// station's files (each with its identity, so that files of one name are
// told apart by it and never by a date the station wrote), and opening a
// file fetches the data file and its run log into a cache folder byte for
// byte and charts that copy, so Print, Save as PDF and Verify work on it as
// on the station (Verify trusts the station's key only when it is in
// trusted-keys: a row in a database is no trust).
//
// The window reads the database through store::Catalogue; the plant
// database's library gives the real one, tests give their own.
#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "store/catalogue.h"

class Operator;
class QLabel;
class QPushButton;
class QTableWidget;

namespace office {

// $XDG_CACHE_HOME/calvor/plant-database (~/.cache/... by default).
QString CacheFolder();

// The plant database as the connection of calvor.store beside `configPath`
// names it, or, where calvor.store names none and `environment` allows,
// as libpq's environment does (PGHOST, PGSERVICE, ...: the office PC of
// calvor --store-browse). None, with the reason in `error`, when
// calvor.store cannot be used or names no database and the environment is
// not to be used. calvor --store-browse --connection STRING names its own
// with store::openCatalogue.
std::unique_ptr<store::Catalogue> OpenPlantDatabase(const QString& configPath, bool environment, QString& error);

// Writes the fetched file as CACHE/RECORDER/NAME and its log beside it as
// NAME.log, each whole (written beside and renamed), and returns the data
// file's path. The folder reads as the recorder ID; only '/', '%', a leading
// '.', blanks at its ends and control characters are spelled %XX (of their
// UTF-8); a file name that is no plain file name (empty,
// "." or "..", with a '/' or a NUL) is refused. Throws IoError.
QString SaveFetched(const QString& cacheFolder, const QString& recorder, const QString& name, const store::FileBytes& f);

}  // namespace office

// The catalogue is asked on one thread of the window's own, for the
// window's whole life, one call at a time, and a fetched file is written to
// the cache there too, so that neither this window nor a run in the same
// program ever waits for the database or the disk; the answer is shown when
// it comes.
class TOfficeWindow : public QMainWindow {
  Q_OBJECT
 public:
  // `chart` opens a data file in the chart window.
  TOfficeWindow(store::Catalogue& catalogue, Operator& op, std::function<void(const QString&)> chart,
                QString cacheFolder = office::CacheFolder(), QWidget* parent = nullptr);
  // Waits for a call under way, then ends the worker.
  ~TOfficeWindow() override;

  // Reads the stations again (and the chosen station's files).
  void refresh();
  // Fetches the chosen file into the cache and charts it; a file that
  // cannot be fetched or kept is reported to the operator.
  void openChosenFile();
  // A call (with its writing, for a fetch) is under way.
  bool busy() const { return busy_; }
  // Files fetched and handed to the chart window so far.
  int openedCount() const { return opened_; }

  QTableWidget* stationsTable() const { return stations_; }
  QTableWidget* filesTable() const { return files_; }
  QPushButton* openButton() const { return open_; }
  QLabel* problemLine() const { return problem_; }

  enum StationColumn { RecorderColumn, PlantColumn, ContactColumn, ReadingColumn, RunningColumn, WaitingColumn };
  enum FileColumn { FileNameColumn, FileDateColumn, ProductColumn, HoldColumn, IdentityColumn };

 signals:
  // The worker has an answer (queued to this window's thread).
  void workDone();

 private:
  void takeWork();
  void showFiles();
  // Verifies the listed files of `recorder` on this machine, in the background.
  void judgeFiles(const QString& recorder);
  void showFileRows(std::vector<store::ListedFile> rows);
  void showStations(std::optional<std::vector<store::StationRow>> rows, const QString& error);
  // What a fetch came to: the copy's path, or why it could not be fetched
  // or kept.
  struct Fetched {
    QString path, gaps;
    QString fetchError, keepError;
  };
  void showFetched(const QString& recorder, const store::ListedFile& entry, const Fetched& fetched);
  QString chosenRecorder() const;
  void say(const QString& problem);
  // Runs `work` on the worker thread; the function it returns runs on this
  // window's thread afterwards.
  void inBackground(std::function<std::function<void()>()> work);
  // The worker thread's loop: one call after another until the window ends.
  void work();

  store::Catalogue& catalogue_;
  Operator& op_;
  std::function<void(const QString&)> chart_;
  QString cacheFolder_;
  std::vector<store::StationRow> stationRows_;
  std::vector<store::ListedFile> fileRows_;
  QTableWidget* stations_;
  QTableWidget* files_;
  QPushButton* open_;
  QPushButton* refresh_;
  QLabel* problem_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<std::function<void()>()> job_;  // the call the worker is to make
  std::function<void()> done_;  // the worker's finisher, not yet run
  bool ending_ = false;
  std::thread worker_;  // last: it starts once the rest is made
  bool busy_ = false;
  bool refreshWanted_ = false, filesWanted_ = false;
  int opened_ = 0;
};
