#pragma once
// The office's view of the plant database: the "Plant database" window
// lists the stations and each station's files (each with its identity, so
// that files of one name are told apart by it and never by a date the
// station wrote), and opening a file fetches
// the data file and its run log into a cache folder byte for byte and
// charts that copy, so Print, Save as PDF and Verify work on it as on the
// station (Verify trusts the station's key only when it is in trusted-keys:
// a row in a database is no trust).
//
// The window reads the database through Catalogue; the plant database's
// library gives the real one, tests give their own.
#include <QByteArray>
#include <QDateTime>
#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

class Operator;
class QLabel;
class QPushButton;
class QTableWidget;

namespace office {

struct StationEntry {
  QString recorder;
  QString plant;            // as its latest file's log names it; "" when unknown
  QDateTime lastContact;    // its latest heartbeat; invalid for none
  QDateTime lastReading;    // the time of its latest record; invalid for none
  bool running = false;     // in a run at its last contact
  std::optional<qint64> waiting;  // records waiting, when the station reports them
  bool contactByStation = false;  // lastContact is the station's clock (a heartbeat of an earlier schema)
};

struct FileEntry {
  qint64 id = 0;       // the catalogue's own handle of the file
  QString name;        // the data file's name as the station has it ("261225a.dat")
  QDateTime started;   // the first run's start; invalid when unknown
  // What the file's report says: the product that judges it ("" for none
  // given), the hold's outcome ("met", "not met", "not judged"; "" when
  // unknown) and the report's hold statement.
  QString product;
  QString hold;
  QString holdStatement;
  // Which file of its name it is: its identity (the SHA-256 of its log's
  // first line, hex) and that first line, and when the server took it.
  QByteArray ident;
  QString firstLine;
  QDateTime uploadedAt;
  bool uploadedByStation = false;  // uploadedAt is the station's clock (a row of an earlier schema)
};

struct FetchedFile {
  QByteArray data, log;  // the two byte streams as the station has them
  QString gaps;          // lines the database lacks ("data lines 5-7"); "" when whole
};

class Catalogue {
 public:
  virtual ~Catalogue() = default;
  // Each returns none after setting `error` to one sentence for the operator.
  virtual std::optional<std::vector<StationEntry>> stations(QString& error) = 0;
  // The files as listed: the hold of a file not verified on this machine
  // yet (or grown since) reads "not checked" until judge() has run.
  virtual std::optional<std::vector<FileEntry>> files(const QString& recorder, QString& error) = 0;
  // The same files with each verified here, from its fetched bytes, with
  // this machine's key and trusted keys (the stations' keys among them).
  virtual std::optional<std::vector<FileEntry>> judge(const QString& recorder, std::vector<FileEntry> files,
                                                      QString& error) {
    (void)recorder;
    (void)error;
    return files;
  }
  virtual std::optional<FetchedFile> fetch(const QString& recorder, const FileEntry& file, QString& error) = 0;
};

// $XDG_CACHE_HOME/calvor/plant-database (~/.cache/... by default).
QString CacheFolder();

// The plant database as the connection of calvor.store beside `configPath`
// names it, or, where calvor.store names none and `environment` allows,
// as libpq's environment does (PGHOST, PGSERVICE, ...: the office PC of
// calvor --store-browse). Each call connects anew within a time limit.
// None, with the reason in `error`, when calvor.store cannot be used or
// names no database and the environment is not to be used.
std::unique_ptr<Catalogue> OpenPlantDatabase(const QString& configPath, bool environment, QString& error);

// The plant database that `connection` (a libpq connection string, from
// calvor --store-browse --connection STRING) names, in place of
// calvor.store's. None, with the reason in `error`, when the connection
// rules refuse the string.
std::unique_ptr<Catalogue> OpenPlantDatabaseAt(const QByteArray& connection, QString& error);

// Writes the fetched file as CACHE/RECORDER/NAME and its log beside it as
// NAME.log, each whole (written beside and renamed), and returns the data
// file's path. The folder reads as the recorder ID; only '/', '%', a leading
// '.', blanks at its ends and control characters are spelled %XX (of their
// UTF-8); a file name that is no plain file name (empty,
// "." or "..", with a '/' or a NUL) is refused. Throws IoError.
QString SaveFetched(const QString& cacheFolder, const QString& recorder, const QString& name, const FetchedFile& f);

}  // namespace office

// The catalogue is asked on a thread of the window's own, one call at a
// time, so that neither this window nor a run in the same program ever
// waits for the database; the answer is shown when it comes.
class TOfficeWindow : public QMainWindow {
  Q_OBJECT
 public:
  // `chart` opens a data file in the chart window.
  TOfficeWindow(office::Catalogue& catalogue, Operator& op, std::function<void(const QString&)> chart,
                QString cacheFolder = office::CacheFolder(), QWidget* parent = nullptr);
  // Waits for a call under way.
  ~TOfficeWindow() override;

  // Reads the stations again (and the chosen station's files).
  void refresh();
  // Fetches the chosen file into the cache and charts it; a file that
  // cannot be fetched or kept is reported to the operator.
  void openChosenFile();
  // A catalogue call is under way.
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
  void showFileRows(std::vector<office::FileEntry> rows);
  void showStations(std::optional<std::vector<office::StationEntry>> rows, const QString& error);
  void showFetched(const QString& recorder, const office::FileEntry& entry,
                   const std::optional<office::FetchedFile>& fetched, const QString& error);
  QString chosenRecorder() const;
  void say(const QString& problem);
  // Runs `work` on the worker thread; the function it returns runs on this
  // window's thread afterwards.
  void inBackground(std::function<std::function<void()>()> work);

  office::Catalogue& catalogue_;
  Operator& op_;
  std::function<void(const QString&)> chart_;
  QString cacheFolder_;
  std::vector<office::StationEntry> stationRows_;
  std::vector<office::FileEntry> fileRows_;
  QTableWidget* stations_;
  QTableWidget* files_;
  QPushButton* open_;
  QPushButton* refresh_;
  QLabel* problem_;
  std::thread worker_;
  std::mutex doneMutex_;
  std::function<void()> done_;  // the worker's finisher, not yet run
  bool busy_ = false;
  bool refreshWanted_ = false, filesWanted_ = false;
  int opened_ = 0;
};
