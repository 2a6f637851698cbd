/*
 * Reads the plant database back into rows, bytes and verdicts. Two listing queries turn each
 * result row into a struct, with NULL columns handled on the way, and a third function joins a
 * file's stored lines into its two byte streams again. Those streams go through the records
 * library to give a short summary of plant, product and hold. FileSummaries keeps such summaries
 * by file id, so that a file is fetched again only when its line counts differ from those kept. A
 * failed query comes back as an empty optional, while a query that finds nothing gives an empty
 * vector.
 */
#include "store/fetch.h"

#include <algorithm>

#include "records/datalines.h"
#include "records/hold.h"
#include "records/reading.h"
#include "records/verdict.h"
#include "records/runlog.h"

namespace store {

namespace {

// NULL gives an invalid QDateTime, which is how a missing time reaches the rows.
QDateTime timeOf(const std::optional<QByteArray>& v) {
  if (!v) return {};
  // The server's text form: "2026-12-22 09:00:05.123+00".
  QByteArray t = *v;
  t.replace(' ', 'T');
  // The server writes a whole-hour offset with two digits, so "+00" becomes "+00:00" for the ISO
  // parser. An offset such as "+05:30" has a colon in that place and stays as it is.
  if (t.size() >= 3 && (t[t.size() - 3] == '+' || t[t.size() - 3] == '-')) t += ":00";
  return QDateTime::fromString(QString::fromLatin1(t), Qt::ISODateWithMs);
}

QString textOf(const std::optional<QByteArray>& v) { return v ? QString::fromUtf8(*v) : QString(); }

// The plant a run header names, read by the records library from the log's
// first line (its version) and the header's line; empty when they hold none.
QString plantOf(const std::optional<QByteArray>& firstHex, const std::optional<QByteArray>& headerHex) {
  if (!headerHex) return {};
  QByteArray lines = firstHex ? QByteArray::fromHex(*firstHex) : QByteArray();
  // Without a line feed between them the first line and the header would be parsed as one line.
  if (!lines.isEmpty() && !lines.endsWith('\n')) lines += '\n';
  const records::RunLog log = records::readRunLog(lines + QByteArray::fromHex(*headerHex));
  for (const records::Entry& e : log.entries)
    if (const auto* h = std::get_if<records::RunHeader>(&e.payload)) return h->plant;
  return {};
}

}  // namespace

// The columns are read by position below, so a change to the select list must move the indexes
// with it. The left joins keep a recorder that has only files or only heartbeats, with NULL in the
// columns of the other. Each recursive walk ends on a NULL recorder, which the union filters out.
std::optional<std::vector<StationRow>> listStations(Connection& c, Failure& why) {
  // Every recorder with files or heartbeats, found by skipping along the
  // indexes from one recorder to the next, so that the time it takes grows
  // with the stations, not with their history; its latest heartbeat and
  // latest file by the server's order, never by a time a station wrote;
  // the first line and the first run header of that file's log (a line
  // whose kind, after the time and one blank, is "run"). The header follows
  // the log's first line, so the search ends at once.
  const auto r = c.exec(
      "WITH RECURSIVE filed (recorder) AS ((SELECT recorder FROM calvor.files ORDER BY recorder LIMIT 1) UNION ALL "
      "SELECT (SELECT f.recorder FROM calvor.files f WHERE f.recorder > filed.recorder ORDER BY f.recorder LIMIT 1) "
      "FROM filed WHERE filed.recorder IS NOT NULL), "
      "beating (recorder) AS ((SELECT recorder FROM calvor.heartbeats ORDER BY recorder LIMIT 1) UNION ALL "
      "SELECT (SELECT h.recorder FROM calvor.heartbeats h WHERE h.recorder > beating.recorder ORDER BY h.recorder "
      "LIMIT 1) FROM beating WHERE beating.recorder IS NOT NULL), "
      "recorders AS (SELECT recorder FROM filed WHERE recorder IS NOT NULL UNION "
      "SELECT recorder FROM beating WHERE recorder IS NOT NULL) "
      "SELECT r.recorder, b.at, b.host, b.program, b.state, b.running, b.waiting, b.station_waiting_since, "
      "(SELECT max(l.at) FROM calvor.lines l WHERE l.recorder = r.recorder AND l.kind = 'd'), "
      "(SELECT encode(l.bytes, 'hex') FROM calvor.lines l WHERE l.file_id = f.id AND l.kind = 'l' AND l.line = 1), "
      "(SELECT encode(l.bytes, 'hex') FROM calvor.lines l WHERE l.file_id = f.id AND l.kind = 'l' "
      "AND substring(l.bytes FROM position(' '::bytea IN l.bytes) FOR 5) = ' run '::bytea ORDER BY l.line LIMIT 1), "
      "b.server_stamped "
      "FROM recorders r "
      "LEFT JOIN LATERAL (SELECT * FROM calvor.heartbeats h WHERE h.recorder = r.recorder ORDER BY h.id DESC LIMIT 1) "
      "b ON true "
      "LEFT JOIN LATERAL (SELECT id FROM calvor.files x WHERE x.recorder = r.recorder ORDER BY x.id DESC LIMIT 1) f "
      "ON true ORDER BY r.recorder",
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
    // Booleans arrive as the text "t" or "f"; NULL, for a station without heartbeats, counts as
    // not running.
    s.running = row[5] && *row[5] == "t";
    if (row[6]) s.waiting = row[6]->toLongLong();
    s.waitingSince = timeOf(row[7]);
    s.lastReading = timeOf(row[8]);
    s.plant = plantOf(row[9], row[10]);
    // True only for an explicit "f": without a heartbeat there is no contact whose time the
    // station could have given.
    s.contactByStation = row[11] && *row[11] == "f";
    out.push_back(std::move(s));
  }
  return out;
}

// An empty `recorder` lists the files of every station. The highest id comes first.
std::optional<std::vector<FileRow>> listFiles(Connection& c, const QString& recorder, Failure& why) {
  const auto r = c.exec(
      "SELECT f.id, f.recorder, f.name, f.ident, f.station_started, "
      "(SELECT count(*) FROM calvor.lines l WHERE l.file_id = f.id AND l.kind = 'd'), "
      "(SELECT count(*) FROM calvor.lines l WHERE l.file_id = f.id AND l.kind = 'l'), "
      "(SELECT max(l.at) FROM calvor.lines l WHERE l.file_id = f.id), "
      "f.uploaded_at, f.server_stamped, "
      "(SELECT encode(l.bytes, 'hex') FROM calvor.lines l WHERE l.file_id = f.id AND l.kind = 'l' AND l.line = 1) "
      "FROM calvor.files f WHERE $1 = '' OR f.recorder = $1 ORDER BY f.id DESC",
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
    // count(*) gives 0 and not NULL for a file without lines, so both counts are read without a
    // test.
    f.dataLines = row[5]->toLongLong();
    f.logLines = row[6]->toLongLong();
    f.lastAt = timeOf(row[7]);
    f.uploadedAt = timeOf(row[8]);
    f.uploadedByStation = row[9] && *row[9] == "f";
    if (row[10]) f.firstLine = QByteArray::fromHex(*row[10]);
    out.push_back(std::move(f));
  }
  return out;
}

// Each kind is numbered from 1 on its own. Missing lines do not fail the fetch: the bytes on
// either side are joined and the hole is named in `gaps`, so a caller must look there before
// taking the streams as complete.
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

FileSummary summarize(const QByteArray& data, const QByteArray& log, const records::ReadingOptions& keys) {
  const records::RecordReading r = records::readRecord(data, QByteArrayView(log), keys);
  const records::Verdict v = records::verdictOf(r.verified, r.counted, r.all, temperature::Unit::Celsius,
                                                r.changedWhileRead, r.events ? &*r.events : nullptr);
  // These three outcomes take batch and judgement from the `counted` report; any other outcome
  // takes them from the report over `all`.
  const bool counting = r.verified.outcome == records::Outcome::Unchanged ||
                        r.verified.outcome == records::Outcome::NotSealed ||
                        r.verified.outcome == records::Outcome::SealedLate;
  const records::HoldReport& h = counting ? r.counted : r.all;
  FileSummary s;
  // The plant comes from the first run that has a header, whichever report was chosen above.
  for (const records::RunSection& run : r.all.runs)
    if (run.header) {
      s.plant = run.header->plant;
      break;
    }
  if (h.batch) s.product = h.batch->product;
  // The order matters: the verdict's proof decides first, and `judged` is asked only when the
  // proof is neither NotProven nor Met. A hold that was not judged would otherwise read as not
  // met.
  s.hold = v.proof == records::Proof::NotProven ? HoldOutcome::NotProven
           : v.proof == records::Proof::Met     ? HoldOutcome::Met
           : !h.judged                          ? HoldOutcome::NotJudged
                                                : HoldOutcome::NotMet;
  s.statement = v.statement;
  return s;
}

QString holdOutcomeText(HoldOutcome h) {
  switch (h) {
    case HoldOutcome::Met: return QStringLiteral("met");
    case HoldOutcome::NotMet: return QStringLiteral("not met");
    case HoldOutcome::NotJudged: return QStringLiteral("not judged");
    case HoldOutcome::NotProven: return QStringLiteral("not proven");
    case HoldOutcome::NotChecked: return QStringLiteral("not checked");
    case HoldOutcome::Unknown: break;
  }
  return QStringLiteral("-");
}

namespace {

// The head of the log's last seal, hex, read from the end: what the
// verdict of a sealed file rests on. Empty without a seal.
QByteArray lastSealHead(const QByteArray& log) {
  for (qsizetype end = log.size(); end > 0;) {
    // `end` stands just past a line's line feed, so the search starts before it. In "ab\ncd\n"
    // `end` is 6, the search from 4 finds 2, and the line is "cd\n"; the next round has `end` 3
    // and takes "ab\n".
    const qsizetype from = log.lastIndexOf('\n', end - 2) + 1;
    const QByteArrayView line = QByteArrayView(log).sliced(from, end - from);
    if (const qsizetype at = line.indexOf(" seal data="); at > 0) {
      const qsizetype head = line.indexOf(" head=");
      // Skips the 6 characters of " head=" and takes up to 64. A last seal without a head ends the
      // search with an empty result; earlier seals are not tried.
      return head < 0 ? QByteArray() : line.sliced(head + 6, std::min<qsizetype>(64, line.size() - head - 6)).toByteArray();
    }
    end = from;
  }
  return {};
}

}  // namespace

// Answers from what is kept, without a connection, one summary per row in the same order.
std::vector<FileSummary> FileSummaries::known(const std::vector<FileRow>& rows) const {
  std::vector<FileSummary> out;
  for (const FileRow& f : rows) {
    const auto k = kept_.find(f.id);
    if (k != kept_.end() && k->second.dataLines == f.dataLines && k->second.logLines == f.logLines) {
      out.push_back(k->second.summary);
    } else {
      FileSummary s;
      s.hold = HoldOutcome::NotChecked;
      // A file that has grown still shows its earlier plant, product and statement; only the hold
      // is withdrawn until it is judged again.
      if (k != kept_.end()) s = k->second.summary, s.hold = HoldOutcome::NotChecked;
      out.push_back(s);
    }
  }
  return out;
}

std::optional<std::vector<FileSummary>> FileSummaries::of(Connection& c, const std::vector<FileRow>& rows,
                                                          const records::ReadingOptions& keys, Failure& why) {
  std::vector<FileSummary> out;
  out.reserve(rows.size());
  for (const FileRow& f : rows) {
    const auto k = kept_.find(f.id);
    if (k != kept_.end() && k->second.dataLines == f.dataLines && k->second.logLines == f.logLines) {
      out.push_back(k->second.summary);
      continue;
    }
    const std::optional<FileBytes> bytes = fetchFile(c, f.id, why);
    // Files finished before the failure stay kept, so a repeated call does not fetch them again
    // while their counts hold.
    if (!bytes) return std::nullopt;
    ++fetched_;
    // Lines added since the listing make the summary newer than its key,
    // never older: the next listing counts more lines and judges again.
    Kept& kept = kept_[f.id];
    const QByteArray head = lastSealHead(bytes->log);
    // A log that grew without a new seal keeps its summary, although its bytes were fetched; a
    // file without a seal head is judged at each fetch. So `verified_` can stay behind `fetched_`.
    if (head.isEmpty() || head != kept.head) {
      kept.summary = summarize(bytes->data, bytes->log, keys);
      ++verified_;
    }
    // The counts are the listing's, not those fetched: if 100 lines were listed and 103 came, 100
    // is kept, and a listing of 103 then fetches the file again.
    kept.dataLines = f.dataLines;
    kept.logLines = f.logLines;
    kept.head = head;
    out.push_back(kept.summary);
  }
  return out;
}

}  // namespace store
