#pragma once
// The reporting side of the station's settings files: each file's own
// reader says which of its lines it could not take and why; this watches
// the files by their stamps and gives those lines once per change of a
// file, so that a file read at every activation is not reported at every
// reading, and a file mended and broken again is reported again.
//
//   SettingsReport report;
//   report.watch(PlantSettingsPathFor(cfg), [](const QString& p) { return ReadPlantFile(p).untaken; });
//   for (const UntakenLines& u : report.look()) tell(untakenText(u));  // files changed since the last look
//   header.untaken = report.summary();                              // every line not taken now
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "base/posixfile.h"

namespace config {

// A line of a settings file that its reader did not take.
struct UntakenLine {
  int line = 0;     // from 1
  QString text;     // the line as written (cut to a readable length)
  QString reason;   // "at most 64 characters", "unknown setting", ...
  bool operator==(const UntakenLine&) const = default;
};

// The untaken lines of one file as it stood at a look.
struct UntakenLines {
  QString path;
  std::vector<UntakenLine> lines;
};

// The operator's message: "Lines of /home/op/.config/calvor/calvor.plant not
// taken (each keeps its setting's default or earlier line):\r\nline 3
// (PLANT=Hillside ...): plant name: at most 64 characters\r\n..."
QString untakenMessage(const UntakenLines& u);
// The line as a report names it: cut after 40 characters, control
// characters shown as \xNN.
QString shownLine(const QString& line);

class SettingsReport {
 public:
  using Reader = std::function<std::vector<UntakenLine>(const QString& path)>;

  // Watches `path` with the file's own reader. A file that does not exist
  // has no untaken lines; its reader is called all the same when it goes
  // away, so that a reader that keeps the file's values sees it go.
  void watch(const QString& path, Reader reader);

  // Reads the files whose stamps changed since the last look and gives
  // those that now have untaken lines, in the order watched. A file read
  // again with the same stamp is not given again.
  std::vector<UntakenLines> look();
  // Every untaken line as of the last look, for the run's header: "calvor.plant
  // line 3: at most 64 characters; ..."; "" when every line was taken.
  QString summary() const;
  // How often a watched file was read (tests).
  int readings() const { return readings_; }

 private:
  struct Watched {
    QString path;
    Reader reader;
    std::optional<std::optional<posix::FileStamp>> seen;  // outer: never looked
    std::vector<UntakenLine> untaken;
  };
  std::vector<Watched> files_;
  int readings_ = 0;
};

}  // namespace config
