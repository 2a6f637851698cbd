/*
 * Decides from file stamps when a settings file must be read again, and words the lines its reader
 * refused. look returns only files just read that have such lines, while summary covers what is
 * remembered from all watched files.
 */
#include "config/settingsreport.h"

#include <QFile>
#include <QFileInfo>

namespace config {

namespace {
constexpr int kShownLine = 40;
}

QString shownLine(const QString& line) {
  QString out;
  // Cut before the escapes are made, so the result can exceed 40 characters: a tab becomes the
  // four characters \x09.
  for (const QChar c : line.left(kShownLine)) {
    if (c.category() == QChar::Other_Control) out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    else out += c;
  }
  if (line.size() > kShownLine) out += QStringLiteral("...");
  return out;
}

QString untakenMessage(const UntakenLines& u) {
  QString out = QStringLiteral("Lines of %1 not taken (each keeps its setting's default or earlier line):").arg(u.path);
  for (const UntakenLine& l : u.lines) {
    out += QStringLiteral("\r\nline %1").arg(l.line);
    // Some readers give only a number and a reason; the brackets are then left out.
    if (!l.text.isEmpty()) out += QStringLiteral(" (%1)").arg(shownLine(l.text));
    out += QStringLiteral(": ") + l.reason;
  }
  return out;
}

void SettingsReport::watch(const QString& path, Reader reader) { files_.push_back({path, std::move(reader), {}, {}}); }

std::vector<UntakenLines> SettingsReport::look() {
  std::vector<UntakenLines> changed;
  for (Watched& w : files_) {
    const std::optional<posix::FileStamp> now = posix::stampOfPath(QFile::encodeName(w.path));
    // The outer optional tells "never looked" from "looked and missing", so the first look calls
    // the reader even for a missing file.
    if (w.seen && *w.seen == now) continue;
    // The stamp was taken before the reading, so a change made during it shows up at the next
    // look.
    w.seen = now;
    ++readings_;
    std::vector<UntakenLine> lines = w.reader(w.path);
    w.untaken = now ? std::move(lines) : std::vector<UntakenLine>{};
    if (!w.untaken.empty()) changed.push_back({w.path, w.untaken});
  }
  return changed;
}

QString SettingsReport::summary() const {
  QStringList out;
  for (const Watched& w : files_)
    for (const UntakenLine& l : w.untaken)
      out << QStringLiteral("%1 line %2: %3").arg(QFileInfo(w.path).fileName()).arg(l.line).arg(l.reason);
  return out.join(QStringLiteral("; "));
}

}  // namespace config
