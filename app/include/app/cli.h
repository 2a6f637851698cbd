#pragma once
// The command-line modes of calvor: --report [--unit], --verify [--id], --public-key,
// --help and --version. They run before any QApplication exists, so they
// need no display; results go to standard output, errors and warnings to
// standard error, and the exit status tells the outcome.
//
// An argument list with no argument beginning with "--" (and no -h) is no
// command line of ours: the windows start and Qt takes its own one-dash
// options (-platform, -style ...) as before. What Qt leaves may name one
// data file, which the chart window then opens (windowFile).
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <variant>

#include "base/temperature.h"

namespace cli {

inline constexpr int kUsageError = 64;   // EX_USAGE of sysexits.h
inline constexpr int kOutputError = 74;  // EX_IOERR: standard output could not be written

enum class Mode { Report, Verify, PublicKey, Help, Version };

struct Command {
  Mode mode = Mode::Help;
  QString file;  // --report, --verify
  QString id;    // --verify --id, as given
  std::optional<temperature::Unit> unit{};  // --report --unit; none: the plant settings'
  // calvor.plant, whose unit --report follows without --unit (runCommandLine
  // finds it beside calvor.cfg); empty: none, the report is in °C.
  QString plantPath{};
};

struct UsageError {
  QString message;  // one sentence, without "calvor: "
};

// `args` without the program's name. None: start the windows.
std::optional<std::variant<Command, UsageError>> parseArguments(const QStringList& args);

QString usageText();

// The data file named for the windows in `args`, the arguments Qt left
// (without the program's name): none, one file, or a usage error for a
// second one. Options Qt did not take are left to it, as before.
std::variant<QString, UsageError> windowFile(const QStringList& args);

// The usage error as printed: "calvor: MESSAGE.\nTry calvor --help.\n"
QString usageErrorText(const UsageError& e);

// Runs a command; returns its exit status.
int run(const Command& c, std::FILE* out, std::FILE* err);

// What main() calls first: the exit status of a command-line mode, or none
// when the windows are to start.
std::optional<int> runCommandLine(int argc, char** argv);

}  // namespace cli
