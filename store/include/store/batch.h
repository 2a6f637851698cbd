#pragma once
// The uploader's planning as pure functions over what was read of the
// files: which file goes next, when a file is sent again from its start,
// and which rows one commit holds and where the cursor stands after it. The
// uploader reads the files and talks to the server; everything it decides
// is decided here, so that a table of cases checks it without a database.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "records/runlog.h"

namespace store {

// A running hash of bytes (64-bit FNV-1a). It tells an uploaded line or
// prefix changed in place from one that stayed, not a forger from an honest
// writer: that is the seals' work.
inline constexpr quint64 kHashStart = 14695981039346656037ull;
quint64 extendHash(quint64 hash, QByteArrayView bytes);

// One of the two files of a data file, as far as it was sent.
struct Side {
  qint64 offset = 0, lines = 0;
  quint64 dev = 0, ino = 0;
  qint64 mtimeNs = 0;
  // What was sent, to see an edit made in place: the hash of the bytes
  // before `offset`, and the last line's length and hash.
  quint64 prefixHash = kHashStart;
  qint64 lastLength = 0;
  quint64 lastHash = kHashStart;
  bool operator==(const Side&) const = default;
};

// A file as stat(2) shows it.
struct FileStat {
  bool ok = false;
  quint64 dev = 0, ino = 0;
  qint64 size = 0, mtimeNs = 0;
};

// Whether a side must be sent again from its start: the file was replaced
// (another device or inode), cut shorter, or changed without growing.
bool mustResend(const Side& sent, const FileStat& now);

// The whole lines at the front of `bytes`, at most `maxLines`: `bytes` is
// cut after the last of them, `ends` holds where each ends.
struct Lines {
  QByteArray bytes;
  std::vector<qsizetype> ends;
};
Lines wholeLines(QByteArray bytes, int maxLines);

// A data line's record entry in the log: its time and extremes.
struct Companion {
  records::Stamp at;
  float min = 0, max = 0;
  bool extremes = false;
  bool operator==(const Companion&) const = default;
};

// One row of calvor.lines as the uploader sends it.
struct Row {
  char kind = 'd';  // 'd' a data line, 'l' a log line
  qint64 line = 0;
  QByteArray bytes;
  QByteArray key;  // the key ID in force; empty for none
  std::optional<records::Stamp> at;
  std::optional<double> temperature;
  std::optional<std::pair<float, float>> extremes;
  bool operator==(const Row&) const = default;
};

struct BatchInput {
  Side data, log;  // as far as they were sent
  QByteArray key;  // the key ID in force after the last line sent
  std::map<qint64, Companion> companions;  // record entries sent ahead of their data lines
  Lines logLines, dataLines;               // whole lines after each side's offset
  // The data file was written just now: a data line waits for its record
  // entry (the time and extremes of its row) instead of going without.
  bool patient = false;
  // Data lines up to this one are in the database already (a side sent
  // again from its start): they never wait for their record entries.
  qint64 resentUpTo = 0;
};

struct Batch {
  // The log's rows first (their record entries give the data rows their
  // times), then the data rows; empty when nothing whole can go.
  std::vector<Row> rows;
  qint64 dataRows = 0;
  // The sides after the commit (offset, lines and what they hold; the
  // caller sets device, inode and time from its stat), the key in force,
  // and the record entries of data lines still to go.
  Side data, log;
  QByteArray key;
  std::map<qint64, Companion> companions;
  std::optional<records::Stamp> lastReading;  // the latest data row's time
};
Batch planBatch(const BatchInput& in);

// A file waiting to be looked at, for the order of sending.
struct Queued {
  QString name;
  bool recent = false;  // written lately
  qint64 mtimeNs = 0;
  std::optional<qint64> startedUtcMs;  // its log's first entry
};
// Indexes into `files` in the order they go: those written lately first,
// the latest first (the running run's); then the others, oldest first by
// their log's start, then by name.
std::vector<std::size_t> sendOrder(const std::vector<Queued>& files);

}  // namespace store
