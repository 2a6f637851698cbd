/*
 * Keeps the sending position of each file across restarts, in a text file with one line per entry.
 * loadCursor() reads the present format and an older one without hashes, and saveCursor() writes
 * the present one. The new text is completed under another name and then renamed over the old, so
 * a failed save leaves the last cursor in place.
 */
#include "store/cursor.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QUrl>

#include "base/posixfile.h"

namespace store {

namespace {

QString pathIn(const QString& folder) { return folder + QStringLiteral("/store-cursor"); }

}  // namespace

// An unreadable file gives an empty map, the same as no cursor at all.
std::map<QByteArray, CursorEntry> loadCursor(const QString& stateFolder) {
  std::map<QByteArray, CursorEntry> out;
  const std::optional<QByteArray> bytes = posix::readPlainFile(QFile::encodeName(pathIn(stateFolder)));
  if (!bytes) return out;
  for (const QByteArray& line : bytes->split('\n')) {
    const QList<QByteArray> f = line.split(' ');
    // The first version has five fields a side, this one eight.
    const int perSide = f.size() == 21 ? 8 : f.size() == 15 ? 5 : 0;
    // 21 is three leading fields, twice eight, and two at the end; 15 is the same with five. The
    // heading line has two fields and is skipped here.
    if (perSide == 0 || f[0] != "file") continue;
    CursorEntry e;
    e.name = QUrl::fromPercentEncoding(f[1]);
    e.ident = f[2];
    e.hashesKnown = perSide == 8;
    auto side = [&](Side& s, int at) {
      s.dev = f[at].toULongLong();
      s.ino = f[at + 1].toULongLong();
      s.offset = f[at + 2].toLongLong();
      s.lines = f[at + 3].toLongLong();
      s.mtimeNs = f[at + 4].toLongLong();
      if (perSide == 8) {
        s.prefixHash = f[at + 5].toULongLong(nullptr, 16);
        s.lastLength = f[at + 6].toLongLong();
        s.lastHash = f[at + 7].toULongLong(nullptr, 16);
      }
    };
    // With eight a side, data starts at 3, log at 11, and key and conflict are 19 and 20; with
    // five they are 3, 8, 13 and 14.
    side(e.data, 3);
    side(e.log, 3 + perSide);
    e.key = f[3 + 2 * perSide] == "-" ? QByteArray() : f[3 + 2 * perSide];
    e.conflictReported = f[4 + 2 * perSide] == "conflict";
    out[e.ident] = std::move(e);
  }
  return out;
}

bool saveCursor(const QString& stateFolder, const std::vector<const CursorEntry*>& entries) {
  QByteArray text = "calvor-store-cursor 2\n";
  for (const CursorEntry* e : entries) {
    auto side = [&](const Side& s) {
      text += ' ' + QByteArray::number(s.dev) + ' ' + QByteArray::number(s.ino) + ' ' + QByteArray::number(s.offset) +
              ' ' + QByteArray::number(s.lines) + ' ' + QByteArray::number(s.mtimeNs) + ' ' +
              QByteArray::number(s.prefixHash, 16) + ' ' + QByteArray::number(s.lastLength) + ' ' +
              QByteArray::number(s.lastHash, 16);
    };
    // Percent-encoding keeps spaces out of the name, since load splits on them. The ident and key
    // are written as they are and must hold none.
    text += "file " + QUrl::toPercentEncoding(e->name) + ' ' + e->ident;
    side(e->data);
    side(e->log);
    // The dash keeps the field count at 21 when there is no key.
    text += ' ' + (e->key.isEmpty() ? QByteArray("-") : e->key) + ' ' +
            (e->conflictReported ? QByteArray("conflict") : QByteArray("-")) + '\n';
  }
  QDir().mkpath(stateFolder);
  const QByteArray path = QFile::encodeName(pathIn(stateFolder));
  const QByteArray tmp = path + ".new";
  posix::UniqueFd fd(::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return false;
  qsizetype at = 0;
  while (at < text.size()) {
    const ssize_t n = posix::retryEintr([&] { return ::write(fd.get(), text.constData() + at, size_t(text.size() - at)); });
    // A short write goes round again from where it stopped; an error gives up before the rename.
    if (n <= 0) return false;
    at += n;
  }
  // Synced before the rename, or a crash could leave the new name on incomplete contents.
  if (::fdatasync(fd.get()) != 0 || fd.close() != 0) return false;
  if (::rename(tmp.constData(), path.constData()) != 0) return false;
  posix::UniqueFd dir(::open(QFile::encodeName(stateFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Makes the rename itself last through a power cut; its failure does not change the result.
  if (dir) ::fsync(dir.get());
  return true;
}

}  // namespace store
