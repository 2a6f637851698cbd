#pragma once
// What the office reads of the plant database, behind one interface: the
// stations, a station's files with what each file's report says of it, the
// same files verified on this machine, and a file's two byte streams. The
// plant database's own catalogue (openCatalogue) connects anew for each
// call within a time limit, so that a window left open holds no server
// connection; tests give their own.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "store/fetch.h"
#include "store/pg.h"

namespace store {

// A file as the office lists it: its row and what its report says.
struct ListedFile {
  FileRow row;
  FileSummary summary;
};

class Catalogue {
 public:
  virtual ~Catalogue() = default;
  // Each returns none after setting `why` to one sentence for the operator.
  virtual std::optional<std::vector<StationRow>> stations(Failure& why) = 0;
  // A station's files, the last the server took first. The hold of a file
  // not verified on this machine yet (or grown since) is NotChecked until
  // judge() has run.
  virtual std::optional<std::vector<ListedFile>> files(const QString& recorder, Failure& why) = 0;
  // The same files with each verified here, from its fetched bytes, with
  // this machine's own key and trusted keys (the stations' keys among them).
  virtual std::optional<std::vector<ListedFile>> judge(std::vector<ListedFile> files, Failure& why) {
    (void)why;
    return files;
  }
  // The data file and its run log, put together again byte for byte.
  virtual std::optional<FileBytes> fetch(const FileRow& file, Failure& why) = 0;
};

// The plant database that `connection` (a libpq connection string; empty:
// libpq's environment, PGHOST, PGSERVICE, ...) names, verifying with the key
// folder's keys as they stand at each judge(). None, with the reason in
// `error`, when the connection rules refuse the string.
std::unique_ptr<Catalogue> openCatalogue(const QByteArray& connection, QString& error);

}  // namespace store
