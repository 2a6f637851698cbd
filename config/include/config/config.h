#pragma once
// calvor.cfg: four lines COM=, SAMPLE_TIME=, WORK_DIR=, AUTO_FILE=.
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

#include "base/mainstate.h"

class Operator;

namespace config {

// The WORK_DIR= line is read as at most kMaxText characters and its key
// takes 9 of them, so a longer working directory would read back cut.
inline constexpr int kMaxWorkDir = kMaxText - 9;

// The configuration file's path for a program living in programDir: beside
// the program when that folder is writable or a writable calvor.cfg is already
// there, otherwise in the per-user configuration folder
// ($XDG_CONFIG_HOME/calvor, ~/.config/calvor by default).
QString ConfigPathFor(const QString& programDir);
// The same choice with the writability of programDir given by the caller.
// With no home folder at all (no absolute $XDG_CONFIG_HOME or $HOME and no
// home in the password database) the file stays beside the program.
QString ConfigPathFor(const QString& programDir, bool programDirWritable);

// The per-user configuration folder by the XDG rules: an absolute
// $XDG_CONFIG_HOME, else $HOME/.config, else the password database's home
// folder + /.config; "" when there is none.
QString UserConfigHome();

// The four settings of calvor.cfg as the main state record holds them.
struct ConfigSettings {
  QString portName;  // "COM1".."COM4", or "COM0" when no port is chosen
  std::uint16_t sampleTime = 0;
  QString workDir;
  bool autoFileName = false;
  bool operator==(const ConfigSettings&) const = default;
};
ConfigSettings ConfigSettingsOf(const MainState& s);

// The port list file "calvor.ports" in the folder of the configuration file.
QString PortsFilePathFor(const QString& configPath);

// Sets ConfigPath := configPath and reads the file into the record. An
// incomplete result brings the information box and then op.editOptions().
// A file-system failure throws IoError (no message, no dialog then).
void ReadConfiguration(MainState& s, Operator& op, const QString& configPath);

// Writes the four lines at ConfigPath; throws IoError on failure. The earlier
// file stays whole when the writing fails part-way.
void WriteConfiguration(const MainState& s);

// Writes a settings file anew: the earlier file stays whole when the writing
// fails part-way, and a missing per-user folder is made. Throws IoError.
void SaveWholeFile(const QString& path, const QByteArray& text);

// True for a directory that can be listed; "" tests "/".
bool DirectoryExists(const QString& path);

// The name of a control character ("CR", "LF", "Tab", "Ctrl-Z", "DEL",
// "U+0085", ...), or "" for any other character. The configuration file
// cannot keep a working directory that holds one: CR and LF end its line,
// Ctrl-Z ends the file, and the others cannot be told apart when shown.
QString ControlCharacterName(QChar c);

// True when `path` names no directory as written but a directory whose name
// is not valid UTF-8 reads as it: the configuration file, read and written
// as UTF-8, cannot store that name.
bool NamesUndecodableDirectory(const QString& path);

// A number of the configuration file: leading blanks, one sign, '$' for
// hexadecimal digits, nothing after the digits. Values beyond the 64-bit
// range fail as well.
std::optional<qint64> ParseConfigInteger(QStringView text);

}  // namespace config
