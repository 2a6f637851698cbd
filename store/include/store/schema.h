#pragma once
// The plant database's tables, roles and policies, and what the
// administrator's commands run. Every statement can be run again without
// harm: a second --store-init or --store-add-station changes nothing.
//
//   calvor.stations    login role -> recorder ID (written by the administrator)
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
// security); it may neither update, delete nor truncate. calvor_viewer may
// only read.
#include <QByteArray>
#include <QString>
#include <vector>

namespace store {

// What --store-init runs.
std::vector<QByteArray> initStatements();
// Why ROLE cannot be a station's login role, or empty.
QString checkRoleName(const QString& role);
// What --store-add-station runs: the role quoted as an identifier and as a
// literal, the recorder ID as a literal (the connection's own quoting).
std::vector<QByteArray> addStationStatements(const QByteArray& quotedRole, const QByteArray& roleLiteral,
                                             const QByteArray& recorderLiteral);

}  // namespace store
