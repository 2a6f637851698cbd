#pragma once
// The last data files the chart window showed, newest first, for the main
// window's Recent menu. Kept in the station's state folder as
// "recent-files": one absolute path a line, UTF-8, LF, at most kKept lines,
// rewritten whole (a half-written list never replaces the last one). A line
// that is no absolute path, or longer than a path may be, is passed over.
#include <QString>
#include <QStringList>
#include <vector>

namespace config {

class RecentFiles {
 public:
  static constexpr int kKept = 5;

  explicit RecentFiles(QString filePath) : path_(std::move(filePath)) {}
  // "recent-files" in `stateFolder`.
  static QString pathIn(const QString& stateFolder);

  struct Entry {
    QString path;
    bool gone = false;  // no file of that name now: shown as gone, not opened
  };
  // The list as the file holds it now; none when it is missing or unreadable.
  std::vector<Entry> entries() const;
  // Puts `path` (made absolute) first; the list keeps kKept. False with
  // `why` when the file could not be written: the list is a convenience, and
  // its failure changes nothing else.
  bool add(const QString& path, QString* why = nullptr);

 private:
  QStringList read() const;
  QString path_;
};

}  // namespace config
