/*
 * Parses the program's arguments and runs the commands that need no window: report, PDF,
 * verification, public key, help and version. runCommandLine offers the arguments to the store
 * commands first, then to parseArguments, and hands a parsed Command to run, whose result becomes
 * the exit status. When neither claims them it checks the arguments as window arguments and
 * returns nothing, which tells the caller to go on and open a window. Results go to the output
 * stream, warnings and errors to the error stream. Parsing functions return a UsageError value
 * instead of printing, so the text is put out in one place.
 */
#include "app/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSysInfo>

#include "app/report.h"
#include "chart/recordmarks.h"
#include "chartwindow/recordprint.h"
#include "records/reading.h"
#include "app/storecli.h"
#include "config/config.h"
#include "config/plant.h"
#include "base/ioerror.h"
#include "base/posixfile.h"
#include "config/station.h"
#include "records/keys.h"
#include "records/runlog.h"
#include "records/seal.h"
#include "records/verify.h"

namespace cli {

namespace {

// Writes by byte count, as UTF-8. The result of fwrite is not looked at here; for standard output
// runCommandLine checks the stream's error flag after the command has ended.
void put(std::FILE* f, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), f);
}

void warn(std::FILE* err, const QString& text) { put(err, QStringLiteral("calvor: warning: %1\n").arg(text)); }

// --unit, or else the unit of the plant settings.
temperature::Unit reportUnit(const Command& c, std::FILE* err) {
  // An explicit --unit returns before the settings are opened, so an unreadable settings file
  // gives no warning in that case.
  if (c.unit) return *c.unit;
  if (c.plantPath.isEmpty()) return temperature::Unit::Celsius;
  try {
    return config::ReadPlantSettings(c.plantPath).unit;
  } catch (const IoError& e) {
    // Unreadable settings do not stop the report; it falls back to Celsius and says so. The three
    // values go into one arg call, which replaces all places in a single pass, so a path that
    // itself contains "%2" stays as it is.
    warn(err, QStringLiteral("the record settings %1 cannot be read (%2); the report is in %3")
                  .arg(c.plantPath, e.message(), temperature::unitSign(temperature::Unit::Celsius)));
    return temperature::Unit::Celsius;
  }
}

int report(const Command& c, std::FILE* out, std::FILE* err) {
  // Opened once: what is verified is what is judged and printed, whatever
  // happens to the names meanwhile.
  const records::RecordFiles f = records::openRecordFiles(c.file);
  // Status 2 is kept for a file that could not be read, so a caller can tell it from 1, a record
  // that was read but does not prove the hold.
  if (!f.error.isEmpty()) {
    put(err, QStringLiteral("calvor: the file could not be read: %1.\n").arg(f.error));
    return 2;
  }
  const records::VerifyKeys keys = records::loadVerifyKeys(records::defaultKeyFolder());
  for (const QString& n : keys.notes) warn(err, n);
  records::ReadingOptions options;
  options.ownKey = keys.own;
  options.trusted = keys.trusted;
  options.dataName = QFileInfo(c.file).fileName();
  const report::Summary s = report::summarize(f, options);
  // A log read only in part, or with unread lines, still gets its report. These warnings go to the
  // error stream and leave the printed summary unmixed.
  if (s.log() && !s.log()->complete()) warn(err, s.log()->summary());
  if (const QString unread = report::unreadLinesText(s); !unread.isEmpty()) warn(err, unread);
  const temperature::Unit unit = reportUnit(c, err);
  put(out, report::summaryText(s, unit));
  // The verdict is asked for in the same unit as the printed text, so status and report speak of
  // the same judgement.
  return s.verdict(unit).proven() ? 0 : 1;
}

int pdf(const Command& c, std::FILE* err) {
  // The pages are drawn with the fonts of a GUI application, on no screen.
  std::unique_ptr<QGuiApplication> gui;
  // Qt allows one application object at a time, so an existing one is used as it is. One made here
  // lives until this function returns, which is after the pages are written.
  if (!QCoreApplication::instance()) {
    // QGuiApplication keeps references to argc and argv and may change them while it takes out its
    // options. They must therefore outlive it and be writable: hence static storage and char
    // arrays instead of string literals. argc is 3 because the closing nullptr is not counted.
    static int argc = 3;
    static char name[] = "calvor", option[] = "-platform", platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    gui = std::make_unique<QGuiApplication>(argc, argv);
  }
  QStringList notes;
  const records::ReadingOptions keys = chart::readingKeys(records::defaultKeyFolder(), &notes);
  for (const QString& n : notes) warn(err, n);
  const chart::PdfResult r = chart::writeRecordPdf(c.file, c.output, keys, reportUnit(c, err));
  for (const QString& w : r.warnings) warn(err, w);
  if (!r.error.isEmpty()) put(err, QStringLiteral("calvor: %1.\n").arg(r.error));
  // The status comes from writeRecordPdf unchanged. The error text above is only its explanation
  // and does not alter it.
  return r.status;
}

int verify(const Command& c, std::FILE* out, std::FILE* err) {
  const records::VerifyKeys keys = records::loadVerifyKeys(records::defaultKeyFolder());
  for (const QString& n : keys.notes) warn(err, n);
  // c.id stays empty when no --id was given.
  const records::VerifyResult r = records::verifyFile(c.file, keys.own, keys.trusted, c.id);
  // Only an unreadable file counts as a failure of the command and goes to the error stream. A
  // changed or unsealed file is a result, so its sentence goes to the output like that of an
  // unchanged one.
  put(r.outcome == records::Outcome::Unreadable ? err : out, r.sentence + QLatin1Char('\n'));
  return r.exitStatus;
}

int publicKey(std::FILE* out, std::FILE* err) {
  const QString folder = records::defaultKeyFolder();
  const records::KeyResult k = records::loadSigningKey(folder);
  if (!k.key) {
    QString why = k.error;
    // The hint about the first run is added only when no key file exists. A key file that is there
    // but was not loaded gets just the reason from loadSigningKey.
    if (!QFile::exists(folder + QStringLiteral("/signing.key")))
      why += QStringLiteral(" Calvor makes it at the first run (Start).");
    put(err, QStringLiteral("calvor: %1\n").arg(why));
    return 2;
  }
  // A warning does not prevent the key from being printed: the line still goes to the output and
  // the status is 0.
  if (!k.warning.isEmpty()) warn(err, k.warning);
  // The comment tells a reader of a trusted-keys file whose key a line is.
  const QString comment = QStringLiteral("calvor@%1 %2").arg(QSysInfo::machineHostName(), k.key->keyId());
  put(out, QString::fromUtf8(records::publicKeyLine(k.key->publicKey(), comment)) + QLatin1Char('\n'));
  return 0;
}

// Takes every OPTION VALUE and OPTION=VALUE out of `args`, the values in
// order; an OPTION followed by no argument or by another option gives "".
QStringList takeValues(QStringList& args, const QString& option) {
  QStringList values;
  const QString withValue = option + QLatin1Char('=');
  // The index moves on only past arguments that stay. After a removal the next argument has slid
  // into position i, so advancing there would skip it. From "--station a --report f", option
  // --station gives the values "a" and leaves "--report f".
  for (qsizetype i = 0; i < args.size();) {
    const QString& a = args[i];
    if (a == option) {
      // Only a leading "--" marks the next argument as an option; a value with a single dash is
      // accepted as a value.
      const bool next = i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--"));
      // The value is copied out before the removal, since the removal shifts the list that it is
      // read from.
      values << (next ? args[i + 1] : QString());
      args.remove(i, next ? 2 : 1);
    } else if (a.startsWith(withValue)) {
      values << a.mid(withValue.size());
      args.remove(i);
    } else {
      ++i;
    }
  }
  return values;
}

// Takes --station NAME (or --station=NAME) out of `args`: the name, "" when
// there is none, or the usage error.
std::variant<QString, UsageError> takeStation(QStringList& args) {
  std::optional<QString> station;
  // Each value is checked for being empty, then for its form, then for being a repeat. The first
  // value that fails decides the message, so a bad second name is reported as a bad name and not
  // as a second one.
  for (const QString& name : takeValues(args, QStringLiteral("--station"))) {
    if (name.isEmpty()) return UsageError{QStringLiteral("--station needs a station name: --station NAME")};
    if (!config::IsStationName(name))
      return UsageError{QStringLiteral("--station: \"%1\" is not a station name (1 to %2 characters of A-Z, a-z, "
                                       "0-9, - and _)")
                            .arg(name)
                            .arg(config::kMaxStationName)};
    // The optional tells "not seen yet" from "seen", so giving the same name twice is an error
    // too.
    if (station) return UsageError{QStringLiteral("--station can be given only once")};
    station = name;
  }
  return station.value_or(QString());
}

// Takes --connection STRING (or --connection=STRING) out of `args`: the
// string, none when there is none, or the usage error.
std::variant<std::optional<QByteArray>, UsageError> takeConnection(QStringList& args) {
  const QStringList given = takeValues(args, QStringLiteral("--connection"));
  // An absent option returns an empty optional, while an option given without a string is an error
  // below. A caller that finds a value therefore has a string that is not empty.
  if (given.isEmpty()) return std::optional<QByteArray>();
  if (given.size() > 1) return UsageError{QStringLiteral("--connection can be given only once")};
  if (given.front().isEmpty())
    return UsageError{QStringLiteral("--connection needs a connection string: --connection STRING")};
  return std::optional<QByteArray>(given.front().toUtf8());
}

// Takes every `flag` out of `args`; whether there was one.
bool takeFlag(QStringList& args, const QString& flag) { return args.removeAll(flag) > 0; }

const QString kStoreBrowse = QStringLiteral("--store-browse");

// Takes the window's options (--store-browse, --station, --connection) out
// of `args`: a WindowArguments without its file, or the usage error.
std::variant<WindowArguments, UsageError> takeWindowOptions(QStringList& args) {
  WindowArguments w;
  // removeAll takes out every occurrence, so repeating this flag is harmless, unlike repeating
  // --station or --connection.
  w.storeBrowse = takeFlag(args, kStoreBrowse);
  const std::variant<QString, UsageError> station = takeStation(args);
  if (const auto* e = std::get_if<UsageError>(&station)) return *e;
  w.station = std::get<QString>(station);
  const auto connection = takeConnection(args);
  if (const auto* e = std::get_if<UsageError>(&connection)) return *e;
  w.connection = std::get<std::optional<QByteArray>>(connection);
  // Checked after all three options have been taken, so their order on the command line does not
  // matter.
  if (w.connection && !w.storeBrowse)
    return UsageError{QStringLiteral("--connection goes only with --store-browse and the --store- commands")};
  return w;
}

}  // namespace

namespace {

// The options QGuiApplication and QApplication take out of the arguments
// (with the X11 platform's), with a value and without. Anything else that
// begins with '-' is no option of the windows.
const QStringList kQtOptionsWithValue = {
    QStringLiteral("-platform"), QStringLiteral("-platformpluginpath"), QStringLiteral("-platformtheme"),
    QStringLiteral("-plugin"),   QStringLiteral("-qwindowgeometry"),    QStringLiteral("-geometry"),
    QStringLiteral("-qwindowtitle"), QStringLiteral("-title"),         QStringLiteral("-qwindowicon"),
    QStringLiteral("-icon"),     QStringLiteral("-session"),            QStringLiteral("-display"),
    QStringLiteral("-name"),     QStringLiteral("-style"),              QStringLiteral("-stylesheet"),
};
// These stand alone: withoutQtOptions drops them without touching the argument that follows,
// whereas an option of the list above takes its value along.
const QStringList kQtFlags = {
    QStringLiteral("-reverse"), QStringLiteral("-widgetcount"), QStringLiteral("-nograb"),
    QStringLiteral("-dograb"),  QStringLiteral("-sync"),        QStringLiteral("-testability"),
};

// The arguments without Qt's own options and their values, as Qt leaves them.
QStringList withoutQtOptions(const QStringList& args) {
  // The position matters here: "-platform xcb a.csv" leaves "a.csv", because the value goes
  // together with its option. If only the option were dropped, "xcb" would be taken for the data
  // file and "a.csv" refused as a second one.
  QStringList rest;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    const QString name = a.section(QLatin1Char('='), 0, 0);
    // "-style=fusion" is one argument with its value inside: name is "-style" and differs from the
    // whole, so just this argument is dropped. A bare "-style" equals its name, fails this test
    // and goes on to the list of options with a value.
    if (kQtFlags.contains(a) || a.startsWith(QLatin1String("-qmljsdebugger=")) ||
        (name != a && (name == QLatin1String("-style") || name == QLatin1String("-stylesheet"))))
      continue;
    // Compared as a whole argument. When such an option comes last, i moves past the end and the
    // loop simply finishes.
    if (kQtOptionsWithValue.contains(a)) {
      ++i;  // its value
      continue;
    }
    rest << a;
  }
  return rest;
}

}  // namespace

// Runs the same parser that yields the windows' arguments and keeps only its error. Qt has not yet
// taken its own options at this point, so they are stripped first; otherwise windowArguments would
// refuse them as unknown.
std::optional<UsageError> checkWindowArguments(const QStringList& args) {
  const std::variant<WindowArguments, UsageError> w = windowArguments(withoutQtOptions(args));
  if (const auto* e = std::get_if<UsageError>(&w)) return *e;
  return std::nullopt;
}

// The exit statuses and the limit of 32 characters are written out here as plain text. A change to
// what the commands return, or to config::kMaxStationName, has to be repeated in it by hand. For
// --help, run appends the text of the store commands.
QString usageText() {
  return QStringLiteral(
      "Usage: calvor [--station NAME] [FILE]\n"
      "       calvor --store-browse [--connection STRING]\n"
      "       calvor --report FILE [--station NAME] [--unit C|F]\n"
      "       calvor --pdf FILE OUT.pdf [--unit C|F]\n"
      "       calvor --verify FILE [--id XXXX-XXXX-XXXX-XXXX]\n"
      "       calvor --public-key\n"
      "       calvor --help | --version\n"
      "\n"
      "Without options calvor opens its main window, and with a data file FILE\n"
      "also the chart window on it. The options below need no\n"
      "display: each prints its result on standard output and ends.\n"
      "\n"
      "  --station NAME  run as station NAME, one of several on this PC (one per\n"
      "                  vat, each on its own port): its calvor.cfg, calvor.ports\n"
      "                  and calvor.plant are in\n"
      "                  $XDG_CONFIG_HOME/calvor/stations/NAME, its run markers in\n"
      "                  $XDG_STATE_HOME/calvor/stations/NAME.\n"
      "                  NAME: 1 to 32 characters of A-Z, a-z, 0-9, - and _.\n"
      "  --store-browse  the plant database's stations and files in a window of\n"
      "                  their own, without a station; a file opened there is\n"
      "                  fetched into $XDG_CACHE_HOME/calvor and charted. It\n"
      "                  connects with --connection STRING, else calvor.store's\n"
      "                  connection, else libpq's environment (see below).\n"
      "  --report FILE   the pasteurization summary of data file FILE from its run\n"
      "                  log FILE.log: the header, one section per run with its\n"
      "                  events, and the verdict on the hold, with Verify's outcome\n"
      "                  in the header. The verdict rests on the lines that the run\n"
      "                  which wrote them sealed. Exit status 0 when those lines meet\n"
      "                  the hold and Verify found the files unchanged (or only not\n"
      "                  yet sealed or sealed late beside them); 1 when the hold was\n"
      "                  not met, no product was given, or the record does not prove\n"
      "                  it (changed, an untrusted key, no seals, a later log\n"
      "                  version, or met only by lines that do not count); 2 when the\n"
      "                  file could not be read. A log read only in part gives a\n"
      "                  warning.\n"
      "  --pdf FILE OUT.pdf\n"
      "                  the pages the chart window's Save as PDF writes of FILE (the\n"
      "                  chart, and with a run log its record pages) into OUT.pdf,\n"
      "                  without a window. Exit status as for --report: 0 when the\n"
      "                  record proves the hold, 1 when it does not, 2 when FILE or\n"
      "                  its log could not be read; 74 when OUT.pdf could not be\n"
      "                  written.\n"
      "  --unit C|F      with --report or --pdf: temperatures in degrees Celsius or\n"
      "                  Fahrenheit (with the Celsius in parentheses) instead of the\n"
      "                  unit of the record settings (calvor.plant beside calvor.cfg,\n"
      "                  or the station's with --station NAME).\n"
      "  --verify FILE   check FILE and FILE.log against their chain and seals and\n"
      "                  say, in one sentence with line numbers, whether they are\n"
      "                  unchanged. Exit status 0 unchanged, 1 changed, records\n"
      "                  missing or the ID not in the chain, 2 the file could not be\n"
      "                  read, 3 a tail not sealed or sealed late, 4 signed by a key\n"
      "                  this installation does not trust, 5 no seals.\n"
      "  --id ID         with --verify: also say whether a file ID printed on a chart\n"
      "                  is a head within the chain (unchanged up to that printout).\n"
      "  --public-key    this installation's public signing key as one line, for\n"
      "                  another installation's trusted-keys file (exit status 2 when\n"
      "                  there is no key yet, a key is made at the first run; or when\n"
      "                  the key or its folder belongs to another user or can be\n"
      "                  written by others, so that it is not used).\n"
      "  -h, --help      this text.\n"
      "  --version       the program's name and version.\n"
      "\n"
      "A usage error gives exit status 64. The key and the trusted-keys file are in\n"
      "$XDG_CONFIG_HOME/calvor (~/.config/calvor when it is unset).\n");
}

std::variant<WindowArguments, UsageError> windowArguments(const QStringList& given) {
  QStringList args = given;
  std::variant<WindowArguments, UsageError> taken = takeWindowOptions(args);
  // w points into taken, so setting the file through it below completes the very object that is
  // returned. On failure taken already holds the usage error and is passed on as it is.
  auto* w = std::get_if<WindowArguments>(&taken);
  if (!w) return taken;
  QString file;
  for (const QString& a : args) {
    // Qt has taken its own options: what is left with a dash is nobody's.
    if (a.startsWith(QLatin1Char('-')) && a != QLatin1String("-")) {
      // These spellings look like the double-dash options, so the message adds how options begin.
      // Any other argument with a dash gets the plain message; a lone "-" is let through as a file
      // name.
      if (a == QLatin1String("-help") || a == QLatin1String("-v") || a == QLatin1String("-version"))
        return UsageError{QStringLiteral("unknown option \"%1\" (the options begin with two dashes: calvor --help)").arg(a)};
      return UsageError{QStringLiteral("unknown option \"%1\"").arg(a)};
    }
    if (!file.isEmpty())
      return UsageError{QStringLiteral("only one data file can be opened: calvor FILE (\"%1\" is a second)").arg(a)};
    file = a;
  }
  // The browse window belongs to no station and opens no file at the start, so either one beside
  // the flag is an error and is not silently ignored.
  if (w->storeBrowse && (!file.isEmpty() || !w->station.isEmpty()))
    return UsageError{QStringLiteral("--store-browse opens the plant database's window alone, without a station or a file")};
  w->file = file;
  return taken;
}

// The closing full stop is added here, so messages of a UsageError are written without one.
QString usageErrorText(const UsageError& e) { return QStringLiteral("calvor: %1.\nTry calvor --help.\n").arg(e.message); }

// Has three outcomes: nothing when no argument is a command option, a UsageError, or a complete
// Command. "calvor a.csv" gives nothing and is left to the window, "--report a.csv" gives a
// Command, and "--report" alone gives an error.
std::optional<std::variant<Command, UsageError>> parseArguments(const QStringList& given) {
  QStringList args = given;
  // The --store- commands took their --connection already: here it goes with the window.
  const std::variant<WindowArguments, UsageError> taken = takeWindowOptions(args);
  // An error in the window's options is returned at once, even when --help is also given, because
  // it comes before the loop that looks for help.
  if (const auto* e = std::get_if<UsageError>(&taken)) return *e;
  const WindowArguments& window = std::get<WindowArguments>(taken);
  // Decided on what is left after the window's options were taken out: "--store-browse" alone
  // leaves nothing, so it is no command and goes to the window.
  bool ours = false;
  for (const QString& a : args)
    if (a.startsWith(QLatin1String("--")) || a == QLatin1String("-h")) ours = true;
  if (!ours) return std::nullopt;

  std::optional<Command> command;
  std::optional<QString> id;
  std::optional<temperature::Unit> unit;
  std::optional<UsageError> error;
  // Keeps the first error only and lets the loop run on. A later --help still wins over it, as in
  // "--bogus --help".
  auto fail = [&](const QString& message) {
    if (!error) error = UsageError{message};
  };
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("-h") || a == QLatin1String("--help")) return Command{Mode::Help, {}, {}};
    if (!a.startsWith(QLatin1String("--"))) {
      fail(QStringLiteral("unexpected argument \"%1\"").arg(a));
      continue;
    }
    // Split at the first "=", so a value may contain further ones: "--report=a=b.csv" names the
    // file "a=b.csv".
    const qsizetype eq = a.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? a : a.left(eq);
    std::optional<QString> inlineValue;
    if (eq >= 0) inlineValue = a.mid(eq + 1);
    // The value of an option: after '=', or the next argument unless that is an option itself.
    auto value = [&]() -> std::optional<QString> {
      // An inline value may be empty, as in "--report=", and then does not fall through to the
      // next argument. The callers test for both no value and an empty one.
      if (inlineValue) return inlineValue;
      // Advancing i here makes the loop skip the value, which would otherwise come up as an
      // unexpected argument.
      if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--"))) return args[++i];
      return std::nullopt;
    };
    if (name == QLatin1String("--report") || name == QLatin1String("--verify")) {
      const std::optional<QString> file = value();
      if (!file || file->isEmpty()) fail(QStringLiteral("%1 needs a data file: %1 FILE").arg(name));
      // A second command is an error even if it repeats the first. Its value has been read by now,
      // so the loop goes on behind it.
      if (command) {
        fail(QStringLiteral("only one of --report, --pdf, --verify, --public-key and --version can be given"));
        continue;
      }
      command = Command{name == QLatin1String("--report") ? Mode::Report : Mode::Verify, file.value_or(QString()), {}};
    } else if (name == QLatin1String("--pdf")) {
      const std::optional<QString> file = value();
      std::optional<QString> output;
      // The output is always a separate argument, also after an inline file: "--pdf=a.csv out.pdf"
      // reads a.csv and writes out.pdf. With "--pdf a.csv" the file takes the only argument, the
      // output stays unset and the error follows.
      if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--"))) output = args[++i];
      if (!file || file->isEmpty() || !output || output->isEmpty())
        fail(QStringLiteral("--pdf needs a data file and the PDF file to write: --pdf FILE OUT.pdf"));
      if (command) {
        fail(QStringLiteral("only one of --report, --pdf, --verify, --public-key and --version can be given"));
        continue;
      }
      command = Command{Mode::Pdf, file.value_or(QString()), {}};
      command->output = output.value_or(QString());
    } else if (name == QLatin1String("--id")) {
      const std::optional<QString> v = value();
      // The order of the tests decides the message: no value first, then a repeat, then the form.
      // Only an ID that passes all three is kept, and in the spelling given.
      if (!v || v->isEmpty()) fail(QStringLiteral("--id needs a file ID: --id XXXX-XXXX-XXXX-XXXX"));
      else if (id) fail(QStringLiteral("--id can be given only once"));
      else if (!records::parseFileId(*v))
        fail(QStringLiteral("--id: \"%1\" is not a file ID (16 hex digits, XXXX-XXXX-XXXX-XXXX)").arg(*v));
      else id = *v;
    } else if (name == QLatin1String("--unit")) {
      const std::optional<QString> v = value();
      // A missing value and an unknown letter both end as no unit, and so share one message.
      const std::optional<temperature::Unit> u = v ? temperature::unitFromLetter(*v) : std::nullopt;
      if (!u) fail(QStringLiteral("--unit needs C or F: --unit C|F"));
      else if (unit) fail(QStringLiteral("--unit can be given only once"));
      else unit = u;
    } else if (name == QLatin1String("--public-key") || name == QLatin1String("--version")) {
      // These two never call value(), so an argument after them is not consumed and is refused as
      // unexpected on the next pass.
      if (inlineValue) fail(QStringLiteral("%1 takes no value").arg(name));
      if (command) {
        fail(QStringLiteral("only one of --report, --pdf, --verify, --public-key and --version can be given"));
        continue;
      }
      command = Command{name == QLatin1String("--version") ? Mode::Version : Mode::PublicKey, {}, {}};
    } else {
      fail(QStringLiteral("unknown option \"%1\"").arg(name));
    }
  }
  // Which options go together is judged after the loop, so "--id" may stand before or after
  // "--verify". The command can still be empty here and is tested before its mode is read.
  if (!error && id && (!command || command->mode != Mode::Verify))
    fail(QStringLiteral("--id goes only with --verify FILE"));
  if (!error && unit && (!command || (command->mode != Mode::Report && command->mode != Mode::Pdf)))
    fail(QStringLiteral("--unit goes only with --report FILE and --pdf FILE OUT.pdf"));
  // From here on, no error means that there is a command; the assignments at the end rely on it.
  if (!error && !command) fail(QStringLiteral("no command given"));
  // --verify, --pdf, --public-key and --version are refused together with a station. --help has
  // already returned inside the loop.
  if (!error && !window.station.isEmpty() && (!command || command->mode != Mode::Report))
    fail(QStringLiteral("--station goes only with the windows and --report: calvor --station NAME [FILE]"));
  if (!error && window.storeBrowse) fail(QStringLiteral("--store-browse goes alone: calvor --store-browse"));
  if (error) return *error;
  if (id) command->id = *id;
  command->unit = unit;
  command->station = window.station;
  return *command;
}

// The PDF command gets no output stream, as its result goes into the file c.output.
int run(const Command& c, std::FILE* out, std::FILE* err) {
  switch (c.mode) {
    case Mode::Report: return report(c, out, err);
    case Mode::Pdf: return pdf(c, err);
    case Mode::Verify: return verify(c, out, err);
    case Mode::PublicKey: return publicKey(out, err);
    case Mode::Help: put(out, usageText() + storecli::usageText()); return 0;
    case Mode::Version: put(out, QStringLiteral("calvor %1\n").arg(QLatin1String(CALVOR_VERSION))); return 0;
  }
  // Reached only by a mode value outside the cases above, since each of them returns.
  return kUsageError;
}

std::optional<int> runCommandLine(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  // The store commands see the full arguments first. A status from them ends the program here; no
  // status means that the arguments are not theirs.
  if (const std::optional<int> store = storecli::run(args, stdout, stderr)) return store;
  const auto parsed = parseArguments(args);
  if (!parsed) {
    // The windows' arguments are checked here too, before Qt needs a
    // display: a usage error is said without one.
    if (const std::optional<UsageError> e = checkWindowArguments(args)) {
      put(stderr, usageErrorText(*e));
      return kUsageError;
    }
    // No status means that the caller should open a window with these arguments.
    return std::nullopt;
  }
  if (const auto* e = std::get_if<UsageError>(&*parsed)) {
    put(stderr, usageErrorText(*e));
    return kUsageError;
  }
  Command command = std::get<Command>(*parsed);
  // Where the windows would find calvor.cfg; no QCoreApplication exists yet
  // to name the program's folder.
  const QString programDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
  // A station's report is in that station's unit.
  if (!command.station.isEmpty())
    command.plantPath = config::PlantSettingsPathFor(config::StationConfigPath(command.station, programDir));
  else if (!programDir.isEmpty())
    command.plantPath = config::PlantSettingsPathFor(config::ConfigPathFor(programDir));
  const int status = run(command, stdout, stderr);
  // Standard output is buffered, so a full disk may show up only at this flush, after the command
  // has already returned 0. The output error then replaces that status, so a lost report cannot
  // pass for a proven one.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    put(stderr, QStringLiteral("calvor: the output could not be written.\n"));
    return kOutputError;
  }
  return status;
}

}  // namespace cli
