#pragma once
// The uploader's cursor: how far each data file of this station and its log
// were sent, in `store-cursor` in the station's state folder. It moves only
// after the server committed, and it is written whole (beside, synced and
// renamed), so a crash leaves the cursor before or after a commit, never in
// between; lines sent twice double nothing in the database.
//
//   calvor-store-cursor 2
//   file NAME IDENT  DEV INO OFFSET LINES MTIME PREFIX LAST LASTHASH  (data)
//                    DEV INO OFFSET LINES MTIME PREFIX LAST LASTHASH  (log)
//                    KEY CONFLICT
//
// NAME is percent-encoded, IDENT the SHA-256 of the log's first line in hex,
// KEY the key ID in force ("-" for none), CONFLICT "conflict" once a line the
// database holds in another version was reported ("-" before). Lines of the
// first version lack the three hashes of each side; their files are taken as
// they stand at the first start.
#include <QByteArray>
#include <QString>
#include <map>
#include <vector>

#include "store/batch.h"

namespace store {

struct CursorEntry {
  QString name;  // the data file's name in the working directory
  QByteArray ident;
  Side data, log;
  QByteArray key;  // the key ID in force at the last line sent
  bool conflictReported = false;
  bool hashesKnown = true;  // false for an entry of the first version
  bool operator==(const CursorEntry&) const = default;
};

// The entries of the cursor in `stateFolder`, by identity; none for a
// missing or unreadable file. Lines that do not read are skipped.
std::map<QByteArray, CursorEntry> loadCursor(const QString& stateFolder);
// Writes the cursor whole; false when it could not be written (the earlier
// one then stands).
bool saveCursor(const QString& stateFolder, const std::vector<const CursorEntry*>& entries);

}  // namespace store
