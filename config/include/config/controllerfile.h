#pragma once
// calvor.controller, beside calvor.cfg: the station's controller and how to
// read it. KEY=value lines (LF or CR LF), keys upper-case, lines whose first
// non-blank character is '#' are comments, blank lines are skipped:
//   PROTOCOL=MODBUS-RTU
//   BAUD=9600
//   REGISTER=4096          # the 0-based address on the wire
//   TYPE=FLOAT32
//   WORD_ORDER=CDAB
// No file, or PROTOCOL=ORIGINAL, is the controller's own protocol. A value
// out of its range, a line that is no key and no comment, a key given twice
// and a timing that cannot fit a tick are problems that refuse Start, each
// naming its line and key: nothing falls back to another protocol. Blanks
// around a value are ignored.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

#include "base/controllersettings.h"

namespace config {

// "calvor.controller" in the folder of the configuration file.
QString ControllerSettingsPathFor(const QString& configPath);

struct ControllerFile {
  bool exists = false;
  ControllerSettings settings;  // what the file says, defaults where it says nothing
  // One sentence each, naming the line and the key ("line 4, BAUD: 9601 is
  // not one of 1200, 2400, ..."); the file is usable only without any.
  QStringList problems;
  // Each key's value as its (first) line writes it, blanks around it
  // removed, also where it was refused: the Controller page shows it so.
  QHash<QString, QString> written;
};

// The file's text taken apart.
ControllerFile ParseControllerFile(const QByteArray& text);
// A missing file is the controller's own protocol. Throws IoError when the
// file exists but cannot be read.
ControllerFile ReadControllerFile(const QString& path);

// Why the settings cannot be polled within one tick, or empty: the reply
// must fit in the response timeout, and
//   (RETRIES + 1) × (RESPONSE_TIMEOUT_MS + request and reply time)
//     + RETRIES × 3.5 characters ≤ 900 ms,
// said with the figures.
QString CheckTiming(const ControllerSettings& s);
inline constexpr int kTickBudgetMs = 900;

// The file's new text for `s`: comments, blank lines and other lines of
// `old` stay where they are, each key's line gets its new value in place,
// and the keys it lacked follow at the end (for MODBUS-RTU every key; for
// ORIGINAL only PROTOCOL). The line ends follow the old text's first line
// (CR LF for a new file).
QByteArray ControllerFileText(const QByteArray& old, const ControllerSettings& s);
// `text` with every line the reader would refuse as no setting, and every
// second line of a key, turned into a comment ("# " before it): kept for
// the person who wrote it, no longer in the way of Start.
QByteArray CommentOutUntakenLines(const QByteArray& text);
// Writes the file anew in that way, with the old file's untaken lines made
// comments; throws IoError, the earlier file staying whole when the writing
// fails.
void WriteControllerFile(const QString& path, const ControllerSettings& s);

// A register as people enter it, to the 0-based address REGISTER keeps:
// as the address itself, 1-based (4097 is address 4096), or in the 4xxxx
// (holding) and 3xxxx (input) notation, 5 or 6 digits (44097 and 404097 are
// holding register 4096). None, with `why`, for an entry that is no
// register of `function`.
enum class RegisterForm { Address, OneBased, Prefixed };
std::optional<int> RegisterFromEntry(QStringView text, RegisterForm form, int function, QString* why = nullptr);
// The address as `form` writes it for `function`: 4096 is "4096", "4097",
// and "44097" (function 3) or "34097" (function 4); six digits from
// register 10000 on ("410000").
QString RegisterEntryText(int address, RegisterForm form, int function);

}  // namespace config
