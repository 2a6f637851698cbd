/*
 * Carries out the --store- command line modes against the plant database. run() first decides
 * whether the arguments are its business, then parses and checks them, and only then connects and
 * hands the open connection to the function of the chosen mode. Results go to `out` and messages
 * to `err`, and the int that comes back is the exit status: 0 for success, 1 for data the database
 * lacks, 2 for a failed connection, query, statement or file, and cli::kUsageError for wrong
 * arguments.
 */
#include "app/storecli.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "app/cli.h"
#include "base/posixfile.h"
#include "records/runlog.h"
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

// Gives an empty optional after writing the reason to `err`, so the caller has only to return its
// status.
std::optional<store::Connection> connect(const QByteArray& conninfo, std::FILE* err) {
  store::Failure why;
  std::optional<store::Connection> c = store::Connection::open(conninfo, kTimeoutMs, why);
  if (!c) put(err, QStringLiteral("calvor: cannot connect to the plant database: %1.\n").arg(why.message));
  return c;
}

// Runs the statements in order, each printed first; stops at the first failure.
int runStatements(store::Connection& c, const std::vector<QByteArray>& statements, std::FILE* out, std::FILE* err) {
  for (const QByteArray& sql : statements) {
    put(out, QString::fromUtf8(sql) + QStringLiteral(";\n"));
    // Flushed before the statement runs, so that the SQL is already out while the database works
    // on it, and a refusal on `err` follows the statement it belongs to.
    std::fflush(out);
    store::Failure why;
    if (!c.exec(sql, why)) {
      put(err, QStringLiteral("calvor: the database refused this statement: %1\n").arg(why.message));
      return 2;
    }
  }
  return 0;
}

int init(store::Connection& c, std::FILE* out, std::FILE* err) {
  return runStatements(c, store::initStatements(), out, err);
}

int addStation(store::Connection& c, const QString& recorder, const QString& role, std::FILE* out, std::FILE* err) {
  const QString bad = store::checkRoleName(role);
  if (!bad.isEmpty()) return usage(err, bad);
  const QByteArray r = role.toUtf8();
  // The role goes in twice because SQL quotes a name and a string value differently: identifier()
  // for the role as a name, literal() for the same text as a value. The recorder is only ever a
  // value.
  return runStatements(c, store::addStationStatements(c.identifier(r), c.literal(r), c.literal(recorder.toUtf8())), out,
                       err);
}

// Writes `bytes` to a new file; false with the reason when it cannot.
bool writeNew(const QString& path, const QByteArray& bytes, QString& why) {
  // O_EXCL makes the open itself fail with EEXIST when the name is taken, so an earlier export is
  // never overwritten, and there is no gap between a check and the creation.
  posix::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) {
    why = QStringLiteral("%1: %2").arg(path, errno == EEXIST ? QStringLiteral("it already exists")
                                                            : QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  qsizetype at = 0;
  // write() may take fewer bytes than it is given, so `at` counts what has gone out. Of 10 bytes,
  // a first call that takes 4 leaves `at` at 4, and the next call offers the remaining 6.
  while (at < bytes.size()) {
    const ssize_t n = posix::retryEintr([&] { return ::write(fd.get(), bytes.constData() + at, size_t(bytes.size() - at)); });
    if (n <= 0) {
      why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
    at += n;
  }
  // A write that succeeded may still sit in the system's cache; fsync brings out a disk error
  // while it can still be reported. The descriptor is closed here by hand because close can fail
  // too.
  if (::fsync(fd.get()) != 0 || fd.close() != 0) {
    why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  return true;
}

int exportFile(store::Connection& c, const QString& recorder, const QString& name, const QString& dir, std::FILE* out,
               std::FILE* err) {
  // Tested before any query; the folder is not created here.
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
  std::vector<store::FileRow> matching;
  for (const store::FileRow& f : *files)
    if (f.name == name) matching.push_back(f);
  if (matching.empty()) {
    put(err, QStringLiteral("calvor: the plant database holds no file %1 of recorder %2.\n").arg(name, recorder));
    return 1;
  }
  // Several rows can carry the same name. The first one is taken as the newest, which relies on
  // listFiles() returning the newest first and on the loop above keeping that order.
  if (matching.size() > 1)
    put(err, QStringLiteral("calvor: warning: the plant database holds %1 files named %2 of recorder %3 (a log was "
                            "moved aside); this is the newest, begun %4.\n")
                 .arg(matching.size())
                 .arg(name, recorder, matching.front().started.toString(Qt::ISODate)));
  const auto bytes = store::fetchFile(c, matching.front().id, why);
  if (!bytes) {
    put(err, QStringLiteral("calvor: the plant database could not be read: %1.\n").arg(why.message));
    return 2;
  }
  const QString dataPath = QDir(dir).filePath(name);
  const QString logPath = records::logNameFor(dataPath);
  QString problem;
  // The || stops at the first failure, so the log is not begun unless the data file was written
  // whole, and `problem` tells of the file that failed.
  if (!writeNew(dataPath, bytes->data, problem) || !writeNew(logPath, bytes->log, problem)) {
    put(err, QStringLiteral("calvor: the file could not be written: %1.\n").arg(problem));
    return 2;
  }
  put(out, QStringLiteral("%1\n%2\n").arg(dataPath, logPath));
  // Gaps are told only after both files are written and their paths printed. Status 1 here
  // therefore comes with files in DIR, while status 1 for an unknown name above comes with none.
  if (!bytes->gaps.isEmpty()) {
    put(err, QStringLiteral("calvor: the plant database lacks %1 of %2; the files written are incomplete.\n")
                 .arg(bytes->gaps, name));
    return 1;
  }
  return 0;
}

QString when(const QDateTime& t) {
  // An invalid time stands for something that has not happened yet.
  return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("never");
}

int status(store::Connection& c, std::FILE* out, std::FILE* err) {
  store::Failure why;
  const auto stations = store::listStations(c, why);
  if (!stations) {
    put(err, QStringLiteral("calvor: the plant database could not be read: %1.\n").arg(why.message));
    return 2;
  }
  // A database without stations is no failure: the loop below has nothing to do and the status
  // stays 0.
  if (stations->empty()) put(out, QStringLiteral("The plant database holds no station yet.\n"));
  for (const store::StationRow& s : *stations) {
    QString line = QStringLiteral("%1: last contact %2").arg(s.recorder, when(s.lastContact));
    if (!s.host.isEmpty()) line += QStringLiteral(" from %1").arg(s.host);
    // Running state and backlog are told only for a station that has been in contact; one that has
    // not gets just "last contact never" and its last reading.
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
      "                  calvor_viewer (the SQL run is printed; harmless to repeat).\n"
      "  --store-add-station RECORDER ROLE\n"
      "                  create login role ROLE (no password) that may write rows\n"
      "                  of recorder RECORDER only.\n"
      "  --store-export RECORDER FILE DIR\n"
      "                  write data file FILE of recorder RECORDER and its log into\n"
      "                  DIR, byte for byte. Exit status 1 when the database lacks\n"
      "                  the file or some of its lines.\n"
      "  --store-status  each station's last contact, state and last reading.\n"
      "Exit status 2 when the database cannot be reached or refuses a statement.\n");
}

// An empty optional means the arguments are not for this mode, and the caller goes on with them; a
// number is the exit status of a finished command.
std::optional<int> run(const QStringList& args, std::FILE* out, std::FILE* err) {
  qsizetype modeAt = -1;
  // The mode is looked for before the real parsing so that an option standing ahead of it can be
  // refused by name: "--foo --store-init" gives "--foo does not go with --store-init".
  for (qsizetype i = 0; i < args.size(); ++i)
    if (args[i].startsWith(QLatin1String("--store-"))) {
      modeAt = i;
      break;
    }
  if (modeAt < 0) return std::nullopt;
  for (const QString& a : args)
    if (a == QLatin1String("-h") || a == QLatin1String("--help")) return std::nullopt;  // the general help

  QString mode;
  QStringList operands;
  // Optional rather than just empty, so that "--connection=" counts as given and a second
  // --connection after it is refused.
  std::optional<QByteArray> connection;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("--connection") || a.startsWith(QLatin1String("--connection="))) {
      if (connection) return usage(err, QStringLiteral("--connection can be given only once"));
      // A connection string has equals signs of its own, so only the first one separates:
      // "--connection=host=db port=5433" yields "host=db port=5433".
      if (a.contains(QLatin1Char('='))) connection = a.section(QLatin1Char('='), 1).toUtf8();
      else if (i + 1 < args.size()) connection = args[++i].toUtf8();
      else return usage(err, QStringLiteral("--connection needs a connection string: --connection STRING"));
    } else if (a.startsWith(QLatin1String("--store-"))) {
      // Repeating the same mode is refused as well.
      if (!mode.isEmpty()) return usage(err, QStringLiteral("only one of the --store- modes can be given"));
      mode = a;
    } else if (a.startsWith(QLatin1String("--"))) {
      return usage(err, QStringLiteral("%1 does not go with %2").arg(a, args[modeAt]));
    } else {
      // Only a double dash marks an option here, so an argument such as "-x" is counted as an
      // operand.
      operands << a;
    }
  }
  // Empty when the number of operands fits, otherwise the exit status of the usage error it has
  // written.
  const auto arity = [&](int n, const char* form) -> std::optional<int> {
    if (operands.size() == n) return std::nullopt;
    return usage(err, QStringLiteral("%1 takes %2").arg(mode, QLatin1String(form)));
  };
  std::optional<int> bad;
  if (mode == QLatin1String("--store-init") || mode == QLatin1String("--store-status")) bad = arity(0, "no operands");
  else if (mode == QLatin1String("--store-add-station")) bad = arity(2, "RECORDER ROLE");
  else if (mode == QLatin1String("--store-export")) bad = arity(3, "RECORDER FILE DIR");
  else return usage(err, QStringLiteral("unknown option \"%1\"").arg(mode));
  if (bad) return bad;
  // Operands may be indexed from here on, since arity() has settled their number. Checking them
  // now reports a mistake without a connection being opened.
  if (mode == QLatin1String("--store-add-station")) {
    const QString why = store::checkRoleName(operands[1]);
    if (!why.isEmpty()) return usage(err, why);
    if (operands[0].isEmpty()) return usage(err, QStringLiteral("the recorder ID cannot be empty"));
  }
  // The name is joined to DIR for the output path. With a slash, "a/b" would lead into a
  // subfolder, and "/a" would replace DIR altogether.
  if (mode == QLatin1String("--store-export") && (operands[1].isEmpty() || operands[1].contains(QLatin1Char('/'))))
    return usage(err, QStringLiteral("FILE is the data file's name as the station has it, without a folder"));

  std::optional<store::Connection> c = connect(connection.value_or(QByteArray()), err);
  if (!c) return 2;
  if (mode == QLatin1String("--store-init")) return init(*c, out, err);
  if (mode == QLatin1String("--store-add-station")) return addStation(*c, operands[0], operands[1], out, err);
  if (mode == QLatin1String("--store-export")) return exportFile(*c, operands[0], operands[1], operands[2], out, err);
  return status(*c, out, err);
}

}  // namespace storecli
