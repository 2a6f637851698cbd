#pragma once
// The plant database's tables, roles and policies, and the rules for the
// names the administrator gives. Every statement can be run again without
// harm, and on a database of an earlier Calvor it brings the schema up to
// this one (store/admin.h runs them in one transaction).
//
//   calvor.stations    login role -> recorder ID, one role a recorder
//                      (written by the administrator)
//   calvor.files       one row per data file, named by its identity: the
//                      recorder, the name and the SHA-256 of its log's first
//                      line (a log moved aside leaves a new file under the old
//                      name, with a new first line)
//   calvor.lines       every line of a data file (kind 'd') and of its log
//                      ('l') verbatim, with columns for queries
//   calvor.heartbeats  a station's state, appended now and then
//
// The group role calvor_station may insert rows and read its own, and only
// as the recorder calvor.stations gives its login role (row-level
// security); it may neither update, delete nor truncate, and it inserts
// only the columns that are its own: what the server vouches for (who
// uploaded, when a row was committed, a heartbeat's role and time, the
// rows' ids) are the server's defaults, which a station cannot set. The
// station's own clock stays in columns named as the station's
// (station_started, station_waiting_since, station_last_reading), and rows
// written before the server stamped them say so (server_stamped false).
// calvor_viewer may only read.
#include <QByteArray>
#include <QString>
#include <vector>

namespace store {

// What --store-init runs, in order, in one transaction.
std::vector<QByteArray> initStatements();

// The longest line the database takes: well above any line Calvor writes
// (a log line is at most 64 KiB), so that one station cannot fill it.
inline constexpr int kMaxStoredLine = 1 << 20;

// Why ROLE cannot be a station's login role, or empty.
QString checkRoleName(const QString& role);
// Why RECORDER cannot be a recorder ID in the plant database, or empty: 1
// to 64 characters, printable, with no control, format (bidi, zero-width)
// or unassigned characters and no blank at either end.
inline constexpr int kMaxRecorderId = 64;
QString checkRecorderId(const QString& recorder);
// A text a station wrote, for a terminal or a list: every character the
// recorder ID rule refuses is shown as \u{XXXX}, so that nothing in it can
// move the cursor, turn the line around or look like another name.
QString shownText(const QString& text);

}  // namespace store
