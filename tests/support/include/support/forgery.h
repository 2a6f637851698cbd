#pragma once
// What someone with an editor and the format, but not the key, can do to a
// recording: append entries and records with their checks right, redo every
// check after an edit. The seals are what must catch them.
#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <functional>

#include "records/lineparse.h"
#include "records/runlog.h"
#include "records/seal.h"
#include "support/recording.h"

// The lines of `b`, each with its LF (a last line without one as it is).
inline QList<QByteArray> linesOf(const QByteArray& b) {
  QList<QByteArray> out;
  qsizetype from = 0;
  while (from < b.size()) {
    const qsizetype lf = b.indexOf('\n', from);
    const qsizetype end = lf < 0 ? b.size() : lf + 1;
    out << b.mid(from, end - from);
    from = end;
  }
  return out;
}

// Redoes every line's prev and check after an edit, as a script that knows
// the format but not the key would.
inline QByteArray redoChecks(const QByteArray& log) {
  QByteArray out, prev(records::kFirstPrev.data(), 8);
  for (QByteArray l : linesOf(log)) {
    l.chop(1);
    const qsizetype at = l.lastIndexOf(" prev=");
    QByteArray body = l.left(at) + " prev=" + prev;
    const QByteArray check = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().left(8);
    out += body + " check=" + check + "\n";
    prev = check;
  }
  return out;
}

// An entry appended with its check right and no seal.
inline void forgeEntry(Recording& r, const records::Payload& p) {
  r.log += records::formatLine(r.now, p, records::linkTokenOf(linesOf(r.log).last()).toStdString());
}

// The next record made up: its data line and its companion, checks right, no seal.
inline void forgeRecord(Recording& r, float value) {
  r.now.utcMs += r.sample * 1000LL;
  const QByteArray line = recordLine(r.now, value);
  r.data += line;
  records::RecordEntry c;
  c.line = r.data.count('\n');
  c.firstTick = records::Stamp{r.now.utcMs - (r.sample - 1) * 1000LL, r.now.offsetMinutes};
  c.sampleTime = r.sample;
  c.valid = r.sample;
  c.min = value - 0.5f;
  c.max = value + 0.5f;
  c.digest = QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex().left(8);
  forgeEntry(r, c);
}

// The log with `edit` made to its entries (an entry left out where it
// gives false), chained and every seal signed anew by `key`: what the
// holder of a key does to a file another key sealed.
inline QByteArray resealed(const QByteArray& data, const QByteArray& log, const records::SigningKey& key,
                           const std::function<bool(records::Payload&)>& edit) {
  using namespace records;
  const QList<QByteArray> dataLines = linesOf(data);
  Link link = chainStart();
  qint64 chained = 0, written = 0;
  QByteArray out, prev(kFirstPrev.data(), 8);
  for (const Entry& e : readRunLog(log).entries) {
    Payload p = e.payload;
    if (!edit(p)) continue;
    qint64 claim = 0;
    if (auto* r = std::get_if<RecordEntry>(&p)) claim = r->line;
    if (auto* s = std::get_if<Seal>(&p)) claim = s->dataLines;
    for (; chained < claim && chained < dataLines.size(); ++chained) chainExtend(link, 'D', dataLines[chained]);
    if (auto* s = std::get_if<Seal>(&p)) {
      s->keyId = key.keyId();
      s->logLines = written;
      s->head = QByteArray(reinterpret_cast<const char*>(link.data()), 32);
      s->signature = key.sign(sealMessage(link, s->dataLines, s->logLines));
      s->lineSignature = QByteArray(64, '\0');
      const QByteArray draft = formatLine(e.time, p, prev.toStdString());
      s->lineSignature = key.sign(*sealLineMessage(detail::view(QByteArrayView(draft).chopped(1))));
    }
    const QByteArray line = formatLine(e.time, p, prev.toStdString());
    chainExtend(link, 'L', line);
    prev = linkTokenOf(line);
    out += line;
    ++written;
  }
  return out;
}
