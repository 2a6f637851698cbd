/*
 * Carries out the --store- command line modes against the plant database. run() finds the mode,
 * sorts the remaining arguments into operands and options by the kOptions table, and checks their
 * number and form before it connects, so a malformed command never reaches the database. It then
 * hands the one connection to a store function whose outcome administer() reports, or to
 * exportFile() or status(). Results and SQL go to `out`, complaints to `err`, and the int passed
 * back is the exit status: 0 done, 1 refused or lacking, 2 a database or file failure,
 * cli::kUsageError for bad arguments.
 */
#include "app/storecli.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <map>

#include "app/cli.h"
#include "base/posixfile.h"
#include "records/runlog.h"
#include "store/admin.h"
#include "store/fetch.h"
#include "store/pg.h"
#include "store/schema.h"

namespace storecli {

namespace {

constexpr int kTimeoutMs = 30000;

void put(std::FILE* f, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), f);
}

int usage(std::FILE* err, const QString& message) {
  put(err, cli::usageErrorText({message}));
  return cli::kUsageError;
}

// An empty result has already been explained on `err`, so the caller only has to turn it into exit
// status 2.
std::optional<store::Connection> connect(const QByteArray& conninfo, std::FILE* err) {
  store::Failure why;
  std::optional<store::Connection> c = store::Connection::open(conninfo, kTimeoutMs, why);
  if (!c) put(err, QStringLiteral("calvor: cannot connect to the plant database: %1.\n").arg(why.message));
  return c;
}

// An administrator's command: its statements printed as they run, its
// notes and its refusal said.
int administer(const store::AdminOutcome& outcome, std::FILE* err) {
  // Notes are printed before the status is looked at, so they appear for a refusal or a failure as
  // well.
  for (const QString& note : outcome.notes) put(err, QStringLiteral("calvor: %1.\n").arg(note));
  switch (outcome.status) {
    case store::AdminOutcome::Status::Done: return 0;
    case store::AdminOutcome::Status::Refused:
      put(err, QStringLiteral("calvor: refused: %1. Nothing was changed.\n").arg(outcome.message));
      return 1;
    case store::AdminOutcome::Status::Failed: break;
  }
  put(err, QStringLiteral("calvor: the database refused a statement: %1. Nothing was changed.\n").arg(outcome.message));
  return 2;
}

// The returned function keeps the FILE pointer, not a copy of the stream, so `out` must stay open
// for as long as the store function may call it.
store::ShowStatement printer(std::FILE* out) {
  return [out](const QByteArray& sql) {
    put(out, QString::fromUtf8(sql) + QStringLiteral(";\n"));
    // Without the flush, stdio would hold the statements back when `out` is a pipe or a file, and
    // they could come out after the messages on `err`.
    std::fflush(out);
  };
}

// Writes `bytes` to a new file; false with the reason when it cannot.
bool writeNew(const QString& path, const QByteArray& bytes, QString& why) {
  // O_EXCL with O_CREAT makes the open itself fail when the name exists, so an earlier export is
  // never overwritten and no separate test for the file is needed.
  posix::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) {
    why = QStringLiteral("%1: %2").arg(path, errno == EEXIST ? QStringLiteral("it already exists")
                                                            : QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  qsizetype at = 0;
  while (at < bytes.size()) {
    // One write may take fewer bytes than offered: if 4096 of 10000 are taken, `at` becomes 4096
    // and the next round offers the other 5904.
    const ssize_t n = posix::retryEintr([&] { return ::write(fd.get(), bytes.constData() + at, size_t(bytes.size() - at)); });
    if (n <= 0) {
      why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
    at += n;
  }
  // The order matters, as fsync needs the descriptor still open. Both results count, because an
  // error in storing the data may be reported only here, after each write succeeded.
  if (::fsync(fd.get()) != 0 || fd.close() != 0) {
    why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  return true;
}

QString when(const QDateTime& t) {
  return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("never");
}

// A time of a row, with what clock it is.
QString when(const QDateTime& t, bool stationsClock) {
  // The suffix depends on a valid time too, so a missing one reads plainly "never".
  return when(t) + (stationsClock && t.isValid() ? QStringLiteral(" (station's clock)") : QString());
}

// One file of several of one name, as the administrator chooses among them.
QString fileChoice(const store::FileRow& f) {
  // Works on a copy without its line ending, so that each choice stays on one line of the list.
  QByteArray first = f.firstLine;
  while (first.endsWith('\n') || first.endsWith('\r')) first.chop(1);
  // The arg call with several strings fills all places at once, so a "%1" inside the log's line is
  // kept as text and not filled in.
  return QStringLiteral("  --ident %1  uploaded %2; its log begins: %3\n")
      .arg(QString::fromLatin1(f.ident), when(f.uploadedAt, f.uploadedByStation),
           first.isEmpty() ? QStringLiteral("(not in the database)") : store::shownText(QString::fromUtf8(first)));
}

// Narrows the recorder's files by name, then by identity, and writes only when exactly one is
// left. An empty `ident` means that none was asked for.
int exportFile(store::Connection& c, const QString& recorder, const QString& name, const QString& dir,
               const QString& ident, std::FILE* out, std::FILE* err) {
  if (!QDir(dir).exists()) {
    put(err, QStringLiteral("calvor: %1 is no folder.\n").arg(dir));
    return 2;
  }
  store::Failure why;
  const auto files = store::listFiles(c, recorder, why);
  if (!files) {
    put(err, QStringLiteral("calvor: the plant database could not be read: %1.\n").arg(why.message));
    return 2;
  }
  // These forms are for messages only; the comparison below and the path written use `name` as it
  // was given.
  const QString shownName = store::shownText(name), shownRecorder = store::shownText(recorder);
  // Two lists are kept so that the refusal can tell an unknown name from a known name whose
  // identities do not fit.
  std::vector<store::FileRow> named, matching;
  for (const store::FileRow& f : *files)
    if (f.name == name) named.push_back(f);
  // The identity is compared as a prefix and in lower case: AB12CD34 finds one that begins with
  // ab12cd34.
  for (const store::FileRow& f : named)
    if (ident.isEmpty() || f.ident.startsWith(ident.toLatin1().toLower())) matching.push_back(f);
  if (matching.empty()) {
    put(err, ident.isEmpty() || named.empty()
                 ? QStringLiteral("calvor: the plant database holds no file %1 of recorder %2.\n").arg(shownName, shownRecorder)
                 : QStringLiteral("calvor: the plant database holds no file %1 of recorder %2 with the identity %3.\n")
                       .arg(shownName, shownRecorder, ident));
    return 1;
  }
  // Which of several is meant is never judged by a time the station wrote:
  // the administrator names it by its identity, the hash of its log's first line.
  if (matching.size() > 1) {
    QString text = QStringLiteral("calvor: the plant database holds %1 files named %2 of recorder %3 (a log was "
                                  "moved aside, or a station wrote one of them); name the one to export with --ident:\n")
                       .arg(matching.size())
                       .arg(shownName, shownRecorder);
    for (const store::FileRow& f : matching) text += fileChoice(f);
    put(err, text);
    return cli::kUsageError;
  }
  // Exactly one match is left here, since none and several have both returned above.
  const auto bytes = store::fetchFile(c, matching.front().id, why);
  if (!bytes) {
    put(err, QStringLiteral("calvor: the plant database could not be read: %1.\n").arg(why.message));
    return 2;
  }
  const QString dataPath = QDir(dir).filePath(name);
  const QString logPath = records::logNameFor(dataPath);
  QString problem;
  // The log is begun only once the data file has been written and closed without error; `problem`
  // holds the reason of whichever failed.
  if (!writeNew(dataPath, bytes->data, problem) || !writeNew(logPath, bytes->log, problem)) {
    put(err, QStringLiteral("calvor: the file could not be written: %1.\n").arg(problem));
    return 2;
  }
  put(out, QStringLiteral("%1\n%2\n").arg(dataPath, logPath));
  // Gaps do not undo the export: both files stay and their paths are already printed, while status
  // 1 tells a script that they are incomplete.
  if (!bytes->gaps.isEmpty()) {
    put(err, QStringLiteral("calvor: the plant database lacks %1 of %2; the files written are incomplete.\n")
                 .arg(bytes->gaps, shownName));
    return 1;
  }
  return 0;
}

int status(store::Connection& c, std::FILE* out, std::FILE* err) {
  store::Failure why;
  const auto stations = store::listStations(c, why);
  if (!stations) {
    put(err, QStringLiteral("calvor: the plant database could not be read: %1.\n").arg(why.message));
    return 2;
  }
  // An empty list is a valid answer, not a failure: the loop is passed over and the status is 0.
  if (stations->empty()) put(out, QStringLiteral("The plant database holds no station yet.\n"));
  for (const store::StationRow& s : *stations) {
    QString line = QStringLiteral("%1: last contact %2")
                       .arg(store::shownText(s.recorder), when(s.lastContact, s.contactByStation));
    if (!s.host.isEmpty()) line += QStringLiteral(" from %1").arg(store::shownText(s.host));
    // A station without a valid contact time gets no word on running or waiting; its line goes
    // from "last contact never" straight to the last reading.
    if (s.lastContact.isValid()) {
      line += s.running ? QStringLiteral(", running") : QStringLiteral(", not running");
      if (s.waiting && *s.waiting > 0)
        line += QStringLiteral(", %1 records waiting since %2").arg(*s.waiting).arg(when(s.waitingSince));
      else
        line += QStringLiteral(", up to date");
    }
    line += QStringLiteral(", last reading %1\n").arg(when(s.lastReading));
    put(out, line);
  }
  return 0;
}

}  // namespace

QString usageText() {
  return QStringLiteral(
      "\n"
      "The plant database (PostgreSQL). These connect with libpq's environment\n"
      "(PGHOST, PGPORT, PGUSER, PGDATABASE, PGSERVICE, ...) or --connection STRING;\n"
      "the password comes from ~/.pgpass and never from STRING:\n"
      "  --store-init    create the tables and the roles calvor_station and\n"
      "                  calvor_viewer, or bring an earlier Calvor's up to date (the\n"
      "                  SQL run is printed; harmless to repeat).\n"
      "  --store-add-station RECORDER ROLE [--connection-limit N] [--replace]\n"
      "                  create login role ROLE (no password) that may write rows\n"
      "                  of recorder RECORDER only, with at most N connections (3).\n"
      "                  An existing role is refused unless it is RECORDER's\n"
      "                  station role already; a recorder bound to another role\n"
      "                  is refused unless --replace. Exit status 1 when refused.\n"
      "  --store-export RECORDER FILE DIR [--ident IDENT]\n"
      "                  write data file FILE of recorder RECORDER and its log into\n"
      "                  DIR, byte for byte. Of several files of that name, the one\n"
      "                  whose identity begins with IDENT (without it: exit status\n"
      "                  64 and the list). Exit status 1 when the database lacks\n"
      "                  the file or some of its lines.\n"
      "  --store-status  each station's last contact, state and last reading.\n"
      "  --store-prune KEEP_DAYS\n"
      "                  remove the heartbeats older than KEEP_DAYS days, each\n"
      "                  station's latest kept.\n"
      "Exit status 2 when the database cannot be reached or refuses a statement.\n");
}

namespace {

// The options that go with one mode, and whether each takes a value.
struct ModeOption {
  const char* name;
  const char* mode;  // null: every mode
  bool value;
};
// run() accepts an option only through a row here whose mode is null or the one given. A new
// option needs its row, its use in run() and its lines in usageText().
constexpr ModeOption kOptions[] = {
    {"--connection", nullptr, true},
    {"--connection-limit", "--store-add-station", true},
    {"--replace", "--store-add-station", false},
    {"--ident", "--store-export", true},
};

// A whole number from `low` to `high`, or none.
std::optional<int> number(const QString& text, int low, int high) {
  bool ok = false;
  // toInt clears `ok` for empty text, for text that is no number and for one too large for int, so
  // all three end as none, like a number out of range.
  const int n = text.toInt(&ok);
  if (!ok || n < low || n > high) return std::nullopt;
  return n;
}

}  // namespace

// None means that the arguments are not for this code and the caller should go on with them; a
// value is the exit status of a command dealt with here.
std::optional<int> run(const QStringList& args, std::FILE* out, std::FILE* err) {
  // The mode is looked up before the parse because options may stand ahead of it, as in --ident X
  // --store-export R F D, and each is judged against the mode.
  qsizetype modeAt = -1;
  for (qsizetype i = 0; i < args.size(); ++i)
    if (args[i].startsWith(QLatin1String("--store-"))) {
      modeAt = i;
      break;
    }
  if (modeAt < 0) return std::nullopt;
  // The office's window needs a display: the windows' own argument rules take it.
  if (args.contains(QLatin1String("--store-browse"))) return std::nullopt;
  for (const QString& a : args)
    if (a == QLatin1String("-h") || a == QLatin1String("--help")) return std::nullopt;  // the general help

  QString mode;
  QStringList operands;
  std::map<QString, QString> given;  // option -> value ("" for a flag)
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a.startsWith(QLatin1String("--store-"))) {
      if (!mode.isEmpty()) return usage(err, QStringLiteral("only one of the --store- modes can be given"));
      mode = a;
      continue;
    }
    // Only two dashes make an option. The -5 of "--store-prune -5" is an operand, which the range
    // check for KEEP_DAYS then refuses.
    if (!a.startsWith(QLatin1String("--"))) {
      operands << a;
      continue;
    }
    const QString name = a.section(QLatin1Char('='), 0, 0);
    const ModeOption* o = nullptr;
    for (const ModeOption& m : kOptions)
      if (name == QLatin1String(m.name) && (!m.mode || args[modeAt] == QLatin1String(m.mode))) o = &m;
    if (!o) return usage(err, QStringLiteral("%1 does not go with %2").arg(name, args[modeAt]));
    if (given.count(name)) return usage(err, QStringLiteral("%1 can be given only once").arg(name));
    if (!o->value) {
      if (a.contains(QLatin1Char('='))) return usage(err, QStringLiteral("%1 takes no value").arg(name));
      given[name] = QString();
    } else if (a.contains(QLatin1Char('='))) {
      // Everything after the first equals sign is kept, so --connection=host=db port=5432 yields
      // "host=db port=5432".
      given[name] = a.section(QLatin1Char('='), 1);
    } else if (i + 1 < args.size()) {
      // The increment uses up the value, so the loop does not meet it again as an operand.
      given[name] = args[++i];
    } else {
      return usage(err, QStringLiteral("%1 needs a value").arg(name));
    }
  }
  // The result is turned round from what one may expect: none when the count fits, the exit status
  // when it does not.
  const auto arity = [&](int n, const char* form) -> std::optional<int> {
    if (operands.size() == n) return std::nullopt;
    return usage(err, QStringLiteral("%1 takes %2").arg(mode, QLatin1String(form)));
  };
  std::optional<int> bad;
  if (mode == QLatin1String("--store-init") || mode == QLatin1String("--store-status")) bad = arity(0, "no operands");
  else if (mode == QLatin1String("--store-add-station")) bad = arity(2, "RECORDER ROLE");
  else if (mode == QLatin1String("--store-export")) bad = arity(3, "RECORDER FILE DIR");
  else if (mode == QLatin1String("--store-prune")) bad = arity(1, "KEEP_DAYS");
  else return usage(err, QStringLiteral("unknown option \"%1\"").arg(mode));
  if (bad) return bad;

  store::NewStation station;
  std::optional<int> keepDays;
  if (mode == QLatin1String("--store-add-station")) {
    // The store's checks answer with an empty text for a good name and with the reason otherwise.
    if (const QString why = store::checkRecorderId(operands[0]); !why.isEmpty()) return usage(err, why);
    if (const QString why = store::checkRoleName(operands[1]); !why.isEmpty()) return usage(err, why);
    station.recorder = operands[0];
    station.role = operands[1];
    station.replace = given.count(QStringLiteral("--replace")) > 0;
    if (const auto it = given.find(QStringLiteral("--connection-limit")); it != given.end()) {
      const std::optional<int> limit = number(it->second, 1, 1000);
      if (!limit) return usage(err, QStringLiteral("--connection-limit takes a number from 1 to 1000"));
      // Without the option, the limit stays as NewStation initialises it.
      station.connectionLimit = *limit;
    }
  }
  if (mode == QLatin1String("--store-export")) {
    // exportFile() joins FILE to DIR as it stands, so a slash would lead into another folder.
    if (operands[1].isEmpty() || operands[1].contains(QLatin1Char('/')))
      return usage(err, QStringLiteral("FILE is the data file's name as the station has it, without a folder"));
    // An empty --ident fails this pattern too, so exportFile() sees an empty identity only when
    // the option was not given.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{8,64}$"));
    if (const auto it = given.find(QStringLiteral("--ident")); it != given.end() && !hex.match(it->second).hasMatch())
      return usage(err, QStringLiteral("--ident takes 8 to 64 hexadecimal digits of the file's identity"));
  }
  if (mode == QLatin1String("--store-prune")) {
    // Set for this mode alone and refused when empty, which is what allows the plain *keepDays
    // further down.
    keepDays = number(operands[0], 1, 36500);
    if (!keepDays) return usage(err, QStringLiteral("KEEP_DAYS is a number of days from 1 to 36500"));
  }

  const auto connection = given.find(QStringLiteral("--connection"));
  std::optional<store::Connection> c =
      connect(connection == given.end() ? QByteArray() : connection->second.toUtf8(), err);
  if (!c) return 2;
  if (mode == QLatin1String("--store-init")) return administer(store::initDatabase(*c, printer(out)), err);
  if (mode == QLatin1String("--store-add-station")) return administer(store::addStation(*c, station, printer(out)), err);
  if (mode == QLatin1String("--store-prune")) {
    const store::AdminOutcome pruned = store::pruneHeartbeats(*c, *keepDays, printer(out));
    // The count goes to `out` as an SQL comment, so the printed statements can still be run as a
    // script. In the other outcomes the message is a reason, which administer() prints.
    if (pruned.status == store::AdminOutcome::Status::Done) put(out, QStringLiteral("-- %1.\n").arg(pruned.message));
    return administer(pruned, err);
  }
  if (mode == QLatin1String("--store-export"))
    return exportFile(*c, operands[0], operands[1], operands[2], given[QStringLiteral("--ident")], out, err);
  // No test is needed: the arity chain let five modes through, and the other four have returned.
  return status(*c, out, err);
}

}  // namespace storecli
