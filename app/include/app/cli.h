#pragma once
// The command-line modes of calvor: --report [--station] [--unit], --pdf [--unit],
// --verify [--id], --public-key, --help and --version, and --station NAME and --store-browse,
// which go with the windows. They run before any QApplication exists, so they
// need no display; results go to standard output, errors and warnings to
// standard error, and the exit status tells the outcome.
//
// An argument list with no argument beginning with "--" (and no -h) besides
// --station NAME is no command line of ours: the windows start and Qt takes
// its own one-dash options (-platform, -style ...) as before. What Qt leaves
// may name the station and one data file, which the chart window then opens
// (windowArguments); any other one-dash argument is a usage error, found
// before Qt needs a display (checkWindowArguments).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <variant>

#include "base/temperature.h"

namespace cli {

inline constexpr int kUsageError = 64;   // EX_USAGE of sysexits.h
inline constexpr int kOutputError = 74;  // EX_IOERR: standard output could not be written

enum class Mode { Report, Verify, PublicKey, Help, Version, Pdf };

struct Command {
  Mode mode = Mode::Help;
  QString file;  // --report, --verify, --pdf
  QString output{};  // --pdf: the PDF file to write
  QString id{};  // --verify --id, as given
  std::optional<temperature::Unit> unit{};  // --report or --pdf --unit; none: the plant settings'
  // calvor.plant, whose unit --report follows without --unit (runCommandLine
  // finds it beside calvor.cfg, the station's with --station); empty: none,
  // the report is in °C.
  QString plantPath{};
  QString station{};  // --report --station NAME: that station's calvor.plant
};

struct UsageError {
  QString message;  // one sentence, without "calvor: "
};

// `args` without the program's name. None: start the windows (a
// --station NAME among them has a valid name).
std::optional<std::variant<Command, UsageError>> parseArguments(const QStringList& args);

QString usageText();

// What the windows are started with, from the arguments Qt left (without
// the program's name): the station of --station NAME ("" for none) and the
// data file the chart window opens ("" for none). A second file, a second
// --station or a name that is no station name is a usage error. Options Qt
// did not take are left to it, as before.
struct WindowArguments {
  QString station;
  QString file;
  // calvor --store-browse: the office's "Plant database" window alone, with
  // neither a station nor a file.
  bool storeBrowse = false;
  // --connection STRING with --store-browse: the plant database it names,
  // in place of calvor.store's and libpq's environment.
  std::optional<QByteArray> connection{};
};
std::variant<WindowArguments, UsageError> windowArguments(const QStringList& args);
// The same for the whole argument list before Qt has seen it: Qt's own
// options (-platform NAME, -style NAME, -display DISPLAY, -reverse, ...) and
// their values are left out; any other argument that begins with one dash
// is an unknown option.
std::optional<UsageError> checkWindowArguments(const QStringList& args);

// The usage error as printed: "calvor: MESSAGE.\nTry calvor --help.\n"
QString usageErrorText(const UsageError& e);

// Runs a command; returns its exit status.
int run(const Command& c, std::FILE* out, std::FILE* err);

// What main() calls first: the exit status of a command-line mode, or none
// when the windows are to start.
std::optional<int> runCommandLine(int argc, char** argv);

}  // namespace cli
