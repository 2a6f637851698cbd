#pragma once
// What the office reads from the plant database: the stations with their
// latest heartbeat, a station's files, and a file's two byte streams put
// together again from their lines, byte for byte as the station has them.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "records/reading.h"
#include "store/pg.h"

namespace store {

struct StationRow {
  QString recorder;
  QDateTime lastContact;  // the latest heartbeat, by the server's clock; invalid for none
  bool contactByStation = false;  // a heartbeat from before the server stamped them: the station's clock
  QString host, program, state;
  bool running = false;
  std::optional<qint64> waiting;  // records waiting, as the station reported them
  QDateTime waitingSince;
  QDateTime lastReading;          // the time of its latest data row
  // As the first run header of its latest file's log names it (what that
  // file's report says); empty when unknown.
  QString plant;
};
std::optional<std::vector<StationRow>> listStations(Connection& c, Failure& why);

struct FileRow {
  qint64 id = 0;
  QString recorder, name;
  QByteArray ident;  // SHA-256 of the log's first line, hex
  QByteArray firstLine;  // the log's first line, whose hash the identity is; empty before it arrived
  QDateTime started;     // as the station's log states it
  qint64 dataLines = 0, logLines = 0;
  QDateTime lastAt;  // the latest time among its rows
  QDateTime uploadedAt;  // when the server took its row
  bool uploadedByStation = false;  // uploadedAt is the station's clock (a row of an earlier schema)
};
// A station's files, the last the server took first (never by a time a
// station wrote); every station's with an empty recorder.
std::optional<std::vector<FileRow>> listFiles(Connection& c, const QString& recorder, Failure& why);

struct FileBytes {
  QByteArray data, log;
  // Lines missing between those the database holds ("data lines 5-7"),
  // empty when both files are whole.
  QString gaps;
};
std::optional<FileBytes> fetchFile(Connection& c, qint64 fileId, Failure& why);

// What a file's pasteurization report says of it, judged by the records
// library from the file's bytes exactly as `calvor --report` judges them:
// verified on this machine with its own key and trusted keys, the verdict
// resting on the lines the run that wrote them sealed.
enum class HoldOutcome { Unknown, NotChecked, NotJudged, Met, NotMet, NotProven };
struct FileSummary {
  QString plant;    // the first run header's; empty for none
  QString product;  // the product that judges the file; empty for none given
  HoldOutcome hold = HoldOutcome::Unknown;  // Unknown: the database holds no log line of it
  QString statement;  // the report's verdict on the hold (in degrees Celsius)
};
FileSummary summarize(const QByteArray& data, const QByteArray& log, const records::ReadingOptions& keys);
// "met", "not met", "not judged" (no product was given), "not proven",
// "not checked" (not verified here yet), "-".
QString holdOutcomeText(HoldOutcome h);

// The summaries of listed files, kept between listings. The database only
// ever adds lines, so a file listed with the same numbers of data and log
// lines as when it was judged holds the same bytes, and only a file that
// grew (a run going on) or is new is fetched; one whose last seal is still
// the one it was judged at keeps its verdict, which rests on sealed lines.
class FileSummaries {
 public:
  // One summary for each row, in their order, without the database: those
  // kept for files that did not grow, NotChecked for the others.
  std::vector<FileSummary> known(const std::vector<FileRow>& rows) const;
  // One summary for each row, the files not known fetched and verified.
  std::optional<std::vector<FileSummary>> of(Connection& c, const std::vector<FileRow>& rows,
                                             const records::ReadingOptions& keys, Failure& why);
  // Files fetched to be judged so far, and of them those verified.
  qint64 fetched() const { return fetched_; }
  qint64 verified() const { return verified_; }

 private:
  struct Kept {
    qint64 dataLines = 0, logLines = 0;
    QByteArray head;  // of the last seal when judged; empty without
    FileSummary summary;
  };
  std::map<qint64, Kept> kept_;  // by file id
  qint64 fetched_ = 0, verified_ = 0;
};

}  // namespace store
