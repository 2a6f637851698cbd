#pragma once
// What the office reads from the plant database: the stations with their
// latest heartbeat, a station's files, and a file's two byte streams put
// together again from their lines, byte for byte as the station has them.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "store/pg.h"

namespace store {

struct StationRow {
  QString recorder;
  QDateTime lastContact;  // the latest heartbeat; invalid for none
  QString host, program, state;
  bool running = false;
  std::optional<qint64> waiting;  // records waiting, as the station reported them
  QDateTime waitingSince;
  QDateTime lastReading;          // the time of its latest data row
};
std::optional<std::vector<StationRow>> listStations(Connection& c, Failure& why);

struct FileRow {
  qint64 id = 0;
  QString recorder, name;
  QByteArray ident;  // SHA-256 of the log's first line, hex
  QDateTime started;
  qint64 dataLines = 0, logLines = 0;
  QDateTime lastAt;  // the latest time among its rows
};
// A station's files, newest first; every station's with an empty recorder.
std::optional<std::vector<FileRow>> listFiles(Connection& c, const QString& recorder, Failure& why);

struct FileBytes {
  QByteArray data, log;
  // Lines missing between those the database holds ("data lines 5-7"),
  // empty when both files are whole.
  QString gaps;
};
std::optional<FileBytes> fetchFile(Connection& c, qint64 fileId, Failure& why);

}  // namespace store
