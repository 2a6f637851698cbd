#include "store/fetch.h"

namespace store {

namespace {

QDateTime timeOf(const std::optional<QByteArray>& v) {
  if (!v) return {};
  // The server's text form: "2026-12-22 09:00:05.123+00".
  QByteArray t = *v;
  t.replace(' ', 'T');
  if (t.size() >= 3 && (t[t.size() - 3] == '+' || t[t.size() - 3] == '-')) t += ":00";
  return QDateTime::fromString(QString::fromLatin1(t), Qt::ISODateWithMs);
}

QString textOf(const std::optional<QByteArray>& v) { return v ? QString::fromUtf8(*v) : QString(); }

}  // namespace

std::optional<std::vector<StationRow>> listStations(Connection& c, Failure& why) {
  // Every recorder with files or heartbeats, with its latest heartbeat.
  const auto r = c.exec(
      "WITH recorders AS (SELECT recorder FROM calvor.files UNION SELECT recorder FROM calvor.heartbeats), "
      "beat AS (SELECT DISTINCT ON (recorder) * FROM calvor.heartbeats ORDER BY recorder, at DESC) "
      "SELECT r.recorder, b.at, b.host, b.program, b.state, b.running, b.waiting, b.waiting_since, "
      "(SELECT max(l.at) FROM calvor.lines l WHERE l.recorder = r.recorder AND l.kind = 'd') "
      "FROM recorders r LEFT JOIN beat b ON b.recorder = r.recorder ORDER BY r.recorder",
      why);
  if (!r) return std::nullopt;
  std::vector<StationRow> out;
  for (const auto& row : r->rows) {
    StationRow s;
    s.recorder = textOf(row[0]);
    s.lastContact = timeOf(row[1]);
    s.host = textOf(row[2]);
    s.program = textOf(row[3]);
    s.state = textOf(row[4]);
    s.running = row[5] && *row[5] == "t";
    if (row[6]) s.waiting = row[6]->toLongLong();
    s.waitingSince = timeOf(row[7]);
    s.lastReading = timeOf(row[8]);
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::vector<FileRow>> listFiles(Connection& c, const QString& recorder, Failure& why) {
  const auto r = c.exec(
      "SELECT f.id, f.recorder, f.name, f.ident, f.started, "
      "(SELECT count(*) FROM calvor.lines l WHERE l.file_id = f.id AND l.kind = 'd'), "
      "(SELECT count(*) FROM calvor.lines l WHERE l.file_id = f.id AND l.kind = 'l'), "
      "(SELECT max(l.at) FROM calvor.lines l WHERE l.file_id = f.id) "
      "FROM calvor.files f WHERE $1 = '' OR f.recorder = $1 ORDER BY f.started DESC NULLS LAST, f.id DESC",
      {recorder.toUtf8()}, why);
  if (!r) return std::nullopt;
  std::vector<FileRow> out;
  for (const auto& row : r->rows) {
    FileRow f;
    f.id = row[0]->toLongLong();
    f.recorder = textOf(row[1]);
    f.name = textOf(row[2]);
    f.ident = row[3].value_or(QByteArray());
    f.started = timeOf(row[4]);
    f.dataLines = row[5]->toLongLong();
    f.logLines = row[6]->toLongLong();
    f.lastAt = timeOf(row[7]);
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<FileBytes> fetchFile(Connection& c, qint64 fileId, Failure& why) {
  FileBytes out;
  QStringList gaps;
  for (const char kind : {'d', 'l'}) {
    const auto r = c.exec("SELECT line, encode(bytes, 'hex') FROM calvor.lines WHERE file_id = $1 AND kind = $2 ORDER BY line",
                          {QByteArray::number(fileId), QByteArray(1, kind)}, why);
    if (!r) return std::nullopt;
    QByteArray& bytes = kind == 'd' ? out.data : out.log;
    qint64 expected = 1;
    for (const auto& row : r->rows) {
      const qint64 line = row[0]->toLongLong();
      if (line != expected)
        gaps << QStringLiteral("%1 lines %2-%3").arg(kind == 'd' ? QStringLiteral("data") : QStringLiteral("log")).arg(expected).arg(line - 1);
      bytes += QByteArray::fromHex(*row[1]);
      expected = line + 1;
    }
  }
  out.gaps = gaps.join(QStringLiteral(", "));
  return out;
}

}  // namespace store
