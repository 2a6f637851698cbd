// calvor's command-line modes, run as the built program with no display at
// all (QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY removed): --report,
// --verify, --public-key, --help, --version and the usage errors. The files
// are sealed by the records library's own Sealer, with the key calvor finds
// in a temporary XDG_CONFIG_HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>

#include "records/keys.h"
#include "support/files.h"
#include "support/forgery.h"
#include "support/recording.h"

using namespace records;

namespace {

// `status` stays -1 when the program timed out or crashed. No test expects -1, so a caller's
// status check fails too and names its own case.
struct Ran {
  int status = -1;
  QString out, err;
};

// Runs the program (the built one, or `program`) with $XDG_CONFIG_HOME =
// `config` and nothing to show a window on.
Ran runCalvor(const QStringList& args, const QString& config, const QString& workDir = {}, const QString& program = {}) {
  QProcess p;
  // The child starts from the test's own environment, so library paths and the like stay as they
  // are; the display variables and the configuration folder are what is altered.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A test runner may itself set a platform such as offscreen. With that left in place, a
  // command-line mode that wrongly opened a window system could pass unnoticed.
  for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(QLatin1String(v));
  // This folder decides which signing key and which trusted keys the program sees. Giving a
  // different folder makes the same program act as a second installation.
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  p.setProcessEnvironment(env);
  if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
  // The arguments go to the program as a list, with no shell between. Paths with spaces need no
  // quoting, and an empty argument arrives as one, which a usage case with `--report` and an empty
  // file name relies on. CALVOR_BIN must name the built program unless the caller passes another.
  p.start(program.isEmpty() ? qEnvironmentVariable("CALVOR_BIN") : program, args);
  Ran r;
  // The limit is 30 s. The wait also gives false when the process could not be started, so the
  // message below covers that case as well.
  if (!p.waitForFinished(30000)) {
    p.kill();
    // `kill` only sends the signal. The second wait lets the process really end before the
    // QProcess object is destroyed.
    p.waitForFinished();
    ADD_FAILURE() << "calvor " << args.join(' ').toStdString() << " did not end";
    return r;
  }
  // An exit code has a meaning only after a normal exit, so a crash returns before the code is
  // read and leaves -1.
  if (p.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "calvor " << args.join(' ').toStdString() << " crashed";
    return r;
  }
  r.status = p.exitCode();
  // The process has ended by now, so each read gets the whole output. Both streams are decoded as
  // UTF-8 because the expected texts hold characters such as ° and –.
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// Gives the text that failed expectations print: exit status and both streams. The two outputs are
// put in by one `arg` call, so a "%3" that happens to stand in the program's output is not taken
// for a place marker.
std::string shown(const Ran& r) {
  return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3").arg(r.status).arg(r.out, r.err).toStdString();
}

// Builds batch details in which the tests vary only what the hold is judged by: the ID, the
// product, its temperature and time, and the ID of the entry it corrects. The other fields are
// fixed, and the report tests look for their values.
BatchEntry batch(const char* id, const char* product, double temp, int seconds, const char* corrects = "") {
  BatchEntry b;
  b.id = QLatin1String(id);
  b.corrects = QLatin1String(corrects);
  b.product = QString::fromUtf8(product);
  b.holdTemperature = temp;
  b.holdSeconds = seconds;
  b.quantity = QStringLiteral("500 l");
  b.operatorName = QStringLiteral("A. Berg");
  // The report tests expect this reading back as 71.2 °C, and as 160.2 °F when the unit is
  // Fahrenheit (71.2 × 1.8 + 32 = 160.16), with the time below printed as 10:00:30 UTC+01:00.
  b.thermometer = 71.2;
  b.thermometerAt = at("2026-12-22T10:00:30.000+01:00");
  return b;
}

// The same line with its first digit changed: a temperature edited in an editor.
QByteArray editLine(const QByteArray& bytes, int line) {
  // `line` counts from 1, as the program's messages do, and must exist, since the index is not
  // checked. The split makes copies, so the caller's bytes stay as they were.
  QList<QByteArray> lines = bytes.split('\n');
  for (char& c : lines[line - 1])
    if (c >= '0' && c <= '8') {
      // A 9 is passed over because the next character after it is no digit. One digit goes up by
      // one and the length stays the same, so no other line is moved or altered.
      ++c;
      break;
    }
  return lines.join('\n');
}

QByteArray dropLine(const QByteArray& bytes, int line) {
  QList<QByteArray> lines = bytes.split('\n');
  lines.removeAt(line - 1);
  return lines.join('\n');
}

// The fixture gives each test a new temporary folder that serves as the working directory and
// holds the data file, its log and the configuration. The configuration folder does not exist
// until a test calls `installationKey` or creates it, which the --public-key test needs for its
// first half.
class Cli : public ::testing::Test {
 protected:
  // Deleted with all its contents when the fixture is destroyed, so no key or file passes from one
  // test to the next. Cases looped over inside one test do share it.
  QTemporaryDir dir;
  QString config() const { return dir.filePath(QStringLiteral("config")); }
  QString dataPath() const { return dir.filePath(QStringLiteral("261222a.dat")); }

  // This installation's key, made as a run makes it.
  SigningKey installationKey(const QString& configHome) {
    // A key that is already there is loaded, so repeated calls with the same folder give the same
    // key. That is how a recording sealed here is later recognised by the program, which looks in
    // the same place.
    const KeyResult k = loadOrCreateSigningKey(configHome + QStringLiteral("/calvor"));
    EXPECT_TRUE(k.key) << k.error.toStdString();
    return *k.key;
  }

  // Writes the data file and, if one is given, the log under the name the library derives from the
  // data file. With no log given, a log left from an earlier case stays where it is, so the caller
  // has to remove it.
  void writeFiles(const QByteArray& data, const std::optional<QByteArray>& log) {
    writeFile(dataPath(), data);
    if (log) writeFile(logNameFor(dataPath()), *log);
  }

  // The working directory is the temporary folder, so relative names such as a.dat in the usage
  // cases are looked up there and not wherever the tests were started.
  Ran run(const QStringList& args) { return runCalvor(args, config(), dir.path()); }
};

// ---- --verify ---------------------------------------------------------------

struct VerifyCase {
  const char* name;
  // Builds the files on a recording sealed by this installation's key (or a
  // foreign one) and returns the --id to give, if any.
  std::function<QString(Recording&)> make;
  // The exit statuses expected of --verify in this table: 0 unchanged, 1 changed or the printed ID
  // not found, 3 a part not sealed or sealed late, 4 sealed by a key not trusted, 5 no seals.
  // Status 2, for files that cannot be read, has a test of its own.
  int status;
  std::vector<const char*> says;  // on standard output
  // Seals the recording with a test key in place of the installation's. The installation still has
  // its own key, so status 4 comes from the difference between the two and not from a missing key.
  bool foreignKey = false;
  // Makes the recording without any key, so its log is written but holds no seals.
  bool unsigned_ = false;
  // Leaves the log out when the files are written, although the recording made one.
  bool noLog = false;
};

const VerifyCase kVerifyCases[] = {
    {"unchanged", [](Recording& r) { r.honestRun(3); return QString(); }, 0,
     {"Unchanged since recorded: 3 records and", "file ID"}},
    {"printed ID is the file's", [](Recording& r) { r.honestRun(3); return r.sealer->fileId(); }, 0,
     {"The printed ID matches."}},
    {"continued after the ID was printed",
     [](Recording& r) {
       r.honestRun(3);
       const QString printed = r.sealer->fileId();
       r.open();
       // The first number is the sample time in seconds; `true` marks a run that continues the
       // file.
       r.startRun(10, true);
       r.record(70.0f);
       r.stop();
       return printed;
     },
     0, {"Unchanged up to the printed ID", "data lines 1–3", "continued after it was printed"}},
    {"ID not in the chain", [](Recording& r) { r.honestRun(3); return QStringLiteral("0000-0000-0000-0000"); }, 1,
     {"The printed ID 0000-0000-0000-0000 is not a head within this file's chain"}},
    {"record edited",
     [](Recording& r) {
       r.honestRun(3);
       r.data = editLine(r.data, 2);
       return QString();
     },
     1, {"Changed: data line 2 no longer matches its log entry"}},
    {"log line removed",
     [](Recording& r) {
       r.honestRun(3);
       r.log = dropLine(r.log, 4);
       return QString();
     },
     1, {"Changed: ", "log line 4"}},
    {"last record removed",
     [](Recording& r) {
       r.honestRun(3);
       // A record line is 20 bytes: 18 characters, a carriage return and a line feed. Exactly the
       // third record goes, and no torn line is left that would be a different finding.
       r.data.chop(20);
       return QString();
     },
     1, {"Records missing at the end", "data line 3 is missing"}},
    {"tail not sealed after a crash",
     [](Recording& r) {
       // No stop follows the records, so no seal is written over them; this is the state a crash
       // leaves behind.
       r.begin(10);
       r.record(70.0f);
       r.record(71.0f);
       return QString();
     },
     3, {"Not sealed: data lines 1–2 and log lines"}},
    {"sealed late after a crash",
     [](Recording& r) {
       r.begin(10);
       r.record(70.0f);
       r.record(71.0f);
       r.open(QStringLiteral("continued after the program ended without a stop"));
       r.event(EndedWithoutStop{});
       r.startRun(10, true);
       r.record(72.0f);
       r.stop();
       return QString();
     },
     3, {"Sealed late: data lines 1–2 and log lines"}},
    {"sealed by a key not trusted", [](Recording& r) { r.honestRun(3); return QString(); }, 4,
     {"Signed by a key this installation does not trust: key ID", "log line"}, true},
    {"recorded without seals", [](Recording& r) { r.honestRun(3); return QString(); }, 5,
     {"No seals: the file was recorded without them"}, false, true},
    {"no run log", [](Recording& r) { r.honestRun(3); return QString(); }, 5,
     {"No seals: the data file has no run log"}, false, false, true},
};

// Runs the table through one data file name, overwriting the files for each case. The texts go to
// standard output whatever the status, and standard error must stay empty, because a finding about
// the file is a result and not a failure of the program.
TEST_F(Cli, VerifyOutcomes) {
  // The key is made before the loop, so the program finds it in each case, including those whose
  // recording is sealed by another key or by none.
  const SigningKey own = installationKey(config());
  for (const VerifyCase& c : kVerifyCases) {
    SCOPED_TRACE(c.name);
    std::optional<SigningKey> key = own;
    if (c.foreignKey) key = testKey(7);
    if (c.unsigned_) key.reset();
    Recording rec(key);
    // `make` must run before the files are written, since it fills `rec.data` and `rec.log` and
    // may alter them after the recording ended.
    const QString id = c.make(rec);
    writeFiles(rec.data, c.noLog ? std::nullopt : std::optional<QByteArray>(rec.log));
    // The case before this one wrote a log under the same name. Without the removal, the program
    // would read that log and not find it missing.
    if (c.noLog) QFile::remove(logNameFor(dataPath()));
    QStringList args{QStringLiteral("--verify"), dataPath()};
    if (!id.isEmpty()) args << QStringLiteral("--id") << id;
    const Ran r = run(args);
    EXPECT_EQ(r.status, c.status) << shown(r);
    for (const char* s : c.says) EXPECT_TRUE(r.out.contains(QString::fromUtf8(s))) << s << "\n" << shown(r);
    EXPECT_EQ(r.out.count(QLatin1Char('\n')), 1) << "one outcome, one line\n" << shown(r);
    EXPECT_TRUE(r.err.isEmpty()) << shown(r);
    if (c.foreignKey) {
      // The key ID is worked out from the key here, as the table's fixed texts cannot hold it.
      EXPECT_TRUE(r.out.contains(testKey(7).keyId())) << shown(r);
    }
  }
}

// A second installation trusts this one's files once the line --public-key
// prints is in its trusted-keys file.
TEST_F(Cli, AnotherInstallationTrustsThePublicKeyLine) {
  const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
  Recording rec(installationKey(config()));
  rec.honestRun(3);
  writeFiles(rec.data, rec.log);
  // The second installation gets a key of its own, so the status 4 below means that the
  // recording's key is not trusted there, not that there is no key at all. The call also makes the
  // folder the trusted-keys file goes into.
  installationKey(elsewhere);

  const Ran before = runCalvor({QStringLiteral("--verify"), dataPath()}, elsewhere);
  EXPECT_EQ(before.status, 4) << shown(before);
  EXPECT_TRUE(before.out.contains(rec.key()->keyId())) << shown(before);

  const Ran exported = run({QStringLiteral("--public-key")});
  ASSERT_EQ(exported.status, 0) << shown(exported);
  writeFile(elsewhere + QStringLiteral("/calvor/trusted-keys"),
            "# the milk room's PC\n" + exported.out.toUtf8() + "calvor-ed25519 not-a-key\n", 0644);
  // The data file and log are the same as before. Only the trusted-keys file was added, so the
  // change from status 4 to 0 is its effect.
  const Ran after = runCalvor({QStringLiteral("--verify"), dataPath()}, elsewhere);
  EXPECT_EQ(after.status, 0) << shown(after);
  EXPECT_TRUE(after.out.startsWith(QStringLiteral("Unchanged since recorded"))) << shown(after);
  // The line it could not take is named, and the rest still counts.
  EXPECT_TRUE(after.err.contains(QStringLiteral("trusted-keys line 3 was not accepted"))) << shown(after);
}

TEST_F(Cli, VerifyCannotReadTheFiles) {
  Recording rec(installationKey(config()));
  rec.honestRun(2);
  const QString fifo = dir.filePath(QStringLiteral("fifo.dat"));
  // Opening a named pipe for reading normally blocks until something opens it for writing, and
  // nothing does here. A program that waited would run into the 30 s limit of `runCalvor`.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString logIsFolder = dir.filePath(QStringLiteral("folder.dat"));
  writeFile(logIsFolder, rec.data);
  // The data file is readable and only its log is a folder, so the message must name the log and
  // not the data file.
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.dat.log")));
  const QString laterLog = dir.filePath(QStringLiteral("later.dat"));
  writeFile(laterLog, rec.data);
  // The line is well formed and starts the chain with `kFirstPrev`, as a first line does. Its
  // version 2.0 is therefore the one thing wrong with it.
  writeFile(logNameFor(laterLog), formatLine(rec.now, LogStart{{2, 0}, QStringLiteral("later.dat")}, kFirstPrev));

  const struct {
    QString path;
    const char* says;
  } cases[] = {
      {dir.filePath(QStringLiteral("absent.dat")), "absent.dat: File not found"},
      {fifo, "fifo.dat: File access denied"},  // refused, not waited on
      {logIsFolder, "folder.dat.log: is a folder"},
      {laterLog, "version 2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    for (const char* mode : {"--verify", "--report"}) {
      const Ran r = run({QLatin1String(mode), c.path});
      // The two modes part here: --verify cannot judge a log of a later version and gives 2, while
      // --report still lists what it can read and gives 1. The comparison is by text, as `mode` is
      // a plain pointer.
      if (QLatin1String(mode) == QLatin1String("--report") && c.path == laterLog) {
        // The report reads what it can: the later version is a warning.
        EXPECT_EQ(r.status, 1) << shown(r);
        EXPECT_TRUE(r.err.contains(QStringLiteral("read only in part"))) << shown(r);
        continue;
      }
      EXPECT_EQ(r.status, 2) << mode << "\n" << shown(r);
      // Nothing may reach standard output on such a failure, so that a script saving the output
      // does not keep half a result.
      EXPECT_TRUE(r.out.isEmpty()) << mode << "\n" << shown(r);
      // A later version's line 1 is a claim this program cannot check, not a read failure.
      if (c.path != laterLog) {
        EXPECT_TRUE(r.err.contains(QStringLiteral("could not be read"))) << mode << "\n" << shown(r);
      }
      EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << mode << "\n" << shown(r);
    }
  }
}

// ---- --report ---------------------------------------------------------------

struct ReportCase {
  const char* name;
  std::function<void(Recording&)> make;
  // 0 is expected only where the hold is met; a hold not met, not judged or without a product
  // gives 1.
  int status;
  std::vector<const char*> says;  // on standard output
  // Texts that must be absent. They catch a report that says the right thing and a contradicting
  // one beside it.
  std::vector<const char*> saysNot = {};
};

// A short test product: 70.0 °C for 20 s; records every 10 s with their
// minimum 0.5 below the value.
const ReportCase kReportCases[] = {
    {"hold met",
     [](Recording& r) {
       r.begin(10);
       r.event(batch("B1", "test milk", 70.0, 20));
       // The records fall at 10:00:10, 10:00:20 and 10:00:30, with minima of 70.5, 71.5 and 72.5,
       // all above 70.0. The hold counts from 10:00:01 to 10:00:30, which is 29 s against the 20 s
       // required.
       for (float v : {71.0f, 72.0f, 73.0f}) r.record(v);
       r.stop();
     },
     0,
     {"Pasteurization record of ", "261222a.dat", "Plant: Hof Berg", "Recorder ID: R-1", "Date: 2026-12-22",
      "Product: test milk, holding temperature 70.0 °C, holding time 20 s (batch details B1)", "Quantity: 500 l",
      "Operator: A. Berg", "Indicating thermometer: 71.2 °C, read at 2026-12-22 10:00:30 UTC+01:00",
      "Run 1, started 2026-12-22 10:00:00 UTC+01:00", "Port: COM1 (/dev/ttyUSB0)", "Sample time: 10 s",
      "Records: data lines 1–3", "run stopped", "HTST forward flow",
      "Hold: held at or above 70.0 °C from 10:00:01 to 10:00:30, for 29 s, required 20 s: met"},
     {"No stop is recorded"}},
    {"never at the temperature",
     [](Recording& r) {
       r.begin(10);
       r.event(batch("B1", "test milk", 70.0, 20));
       // The last value, 70.4, is above 70.0, but its minimum is 69.9. The hold is judged by the
       // minimum, so the report must say that the temperature was never held.
       for (float v : {65.0f, 66.0f, 70.4f}) r.record(v);
       r.stop();
     },
     1, {"Hold: never held at or above 70.0 °C, required 20 s: not met"}},
    {"a link loss breaks the hold",
     [](Recording& r) {
       r.begin(10);
       r.event(batch("B1", "test milk", 70.0, 20));
       r.record(71.0f);
       r.record(71.0f);
       // The loss falls between the records of 10:00:20 and 10:00:30. Unbroken, the four records
       // would give a hold of 39 s; broken, the longest stretch is 19 s, one short of the 20 s
       // required.
       r.event(LinkLost{QStringLiteral("no answer for 3 s")});
       r.event(LinkBack{});
       r.record(71.0f);
       r.record(71.0f);
       r.stop();
     },
     1,
     {"link lost: no answer for 3 s (log line", "link back", "Breaks in the record:",
      "between data lines 2 and 3 (2026-12-22 10:00:20 UTC+01:00 to 2026-12-22 10:00:30 UTC+01:00): link lost (log line",
      "for 19 s, required 20 s: not met"}},
    {"no product given",
     [](Recording& r) { r.honestRun(3); },
     1, {"Product: not given", "Hold: no product was given, so the hold was not judged: not met"}},
    {"a correction judges, other products are named",
     [](Recording& r) {
       r.begin(10);
       r.event(batch("B1", "yogurt milk", 85.0, 1800));
       r.event(batch("B2", "vat milk", 63.0, 1800));
       // B3 replaces B2, so its 70.0 °C for 20 s judges the run. The vat milk of B2 must not be
       // listed among the other products, because it was corrected, while the yogurt milk of B1
       // must be, because nothing corrected it.
       r.event(batch("B3", "test milk", 70.0, 20, "B2"));
       for (float v : {71.0f, 72.0f, 73.0f}) r.record(v);
       r.stop();
     },
     0,
     {"Product: test milk", "(batch details B3)", "batch details B3, correcting B2: product \"test milk\" (70.0 °C for 20 s)",
      "batch details B2: product \"vat milk\" (63.0 °C for 30 min)", "Other products named (unusual occurrence): yogurt milk",
      ": met"},
     {"Other products named (unusual occurrence): yogurt milk, vat milk"}},
    {"a continued file has a section per run",
     [](Recording& r) {
       r.begin(10);
       r.event(batch("B1", "test milk", 70.0, 20));
       r.record(71.0f);
       r.stop();
       // The clock goes on by one hour. The first run ended at 10:00:10 after its single record,
       // so the second starts at 11:00:10.
       r.now.utcMs += 3600 * 1000;
       r.open();
       r.startRun(5, true);
       r.record(71.0f);
       r.record(72.0f);
       r.event(SampleTimeChanged{5, 10});
       // The event only logs the change; this sets the spacing of the records that follow. The
       // second run's records then come after 5, 5 and 10 s, at 11:00:15, 11:00:20 and 11:00:30,
       // and the hold from 11:00:11 to 11:00:30 is 19 s.
       r.sample = 10;
       r.record(73.0f);
       r.stop();
     },
     1,  // the break between the runs leaves 19 s in each
     {"Run 1, started 2026-12-22 10:00:00", "Records: data line 1\n", "Run 2, started 2026-12-22 11:00:10",
      "Continues the file: yes, initial time 00:00:00, after 1 existing records", "Records: data lines 2–4",
      "sample time changed from 5 s to 10 s", "from 11:00:11 to 11:00:30, for 19 s, required 20 s: not met"},
     {"Run 3"}},
    {"no stop recorded",
     [](Recording& r) {
       r.begin(10);
       r.record(71.0f);
     },
     1, {"No stop is recorded"}},
};

// Makes each recording, writes its files and checks the printed report for the texts it must and
// must not hold. The recordings are sealed by the installation's own key and left unaltered, so a
// status of 1 comes from the hold and not from a failed check.
TEST_F(Cli, ReportSections) {
  for (const ReportCase& c : kReportCases) {
    SCOPED_TRACE(c.name);
    Recording rec(installationKey(config()));
    c.make(rec);
    writeFiles(rec.data, rec.log);
    const Ran r = run({QStringLiteral("--report"), dataPath()});
    EXPECT_EQ(r.status, c.status) << shown(r);
    for (const char* s : c.says) EXPECT_TRUE(r.out.contains(QString::fromUtf8(s))) << s << "\n" << shown(r);
    for (const char* s : c.saysNot) EXPECT_FALSE(r.out.contains(QString::fromUtf8(s))) << s << "\n" << shown(r);
    EXPECT_TRUE(r.err.isEmpty()) << shown(r);
  }
}

// --report follows the unit of calvor.plant beside calvor.cfg (in the
// program's folder, which is writable for this copy of it), and --unit
// overrides it. Only the figures change.
TEST_F(Cli, ReportInTheUnitOfTheSettingsOrOfUnit) {
  Recording rec(installationKey(config()));
  rec.begin(10);
  rec.event(batch("B1", "test milk", 70.0, 20));
  for (float v : {71.0f, 72.0f, 73.0f}) rec.record(v);
  rec.stop();
  writeFiles(rec.data, rec.log);
  const QString folder = dir.filePath(QStringLiteral("bin"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString program = folder + QStringLiteral("/calvor");
  // The program reads calvor.plant from its own folder. Working on a copy lets the test write
  // settings there without touching the folder of the built program.
  ASSERT_TRUE(QFile::copy(qEnvironmentVariable("CALVOR_BIN"), program));
  const QString plant = folder + QStringLiteral("/calvor.plant");
  auto report = [&](const QStringList& more) {
    return runCalvor(QStringList{QStringLiteral("--report"), dataPath()} + more, config(), dir.path(), program);
  };

  // Taken before any settings exist, this report shows the default unit and is what the later
  // reports are compared with.
  const Ran celsius = report({});
  EXPECT_EQ(celsius.status, 0) << shown(celsius);
  for (const char* s : {"Product: test milk, holding temperature 70.0 °C, holding time 20 s (batch details B1)",
                        "Lowest and highest reading: 71.0 °C and 73.0 °C in the records, 70.5 °C and 73.5 °C by the "
                        "log's minima and maxima",
                        "Hold: held at or above 70.0 °C from "})
    EXPECT_TRUE(celsius.out.contains(QString::fromUtf8(s))) << s << "\n" << shown(celsius);
  EXPECT_FALSE(celsius.out.contains(QString::fromUtf8("°F"))) << shown(celsius);

  // The product in the settings differs from the one in the recording. If the report took more
  // than the unit from here, its product line or hold would change and the comparison below would
  // fail.
  ASSERT_TRUE(writeFile(plant, "PRODUCT=63.0;1800;Vat milk\r\nUNIT=F\r\n"));
  const Ran fahrenheit = report({});
  EXPECT_EQ(fahrenheit.status, 0) << shown(fahrenheit);
  // The figures follow from °C × 1.8 + 32: 70.0 gives 158.0, and 73.5 gives 164.3. The recorded °C
  // value stays beside each in brackets.
  for (const char* s : {"Product: test milk, holding temperature 158.0 °F (70.0 °C), holding time 20 s (batch details B1)",
                        "Lowest and highest reading: 159.8 °F (71.0 °C) and 163.4 °F (73.0 °C) in the records, "
                        "158.9 °F (70.5 °C) and 164.3 °F (73.5 °C) by the log's minima and maxima",
                        "batch details B1: product \"test milk\" (158.0 °F (70.0 °C) for 20 s)",
                        "Indicating thermometer: 160.2 °F (71.2 °C), read at ",
                        "Hold: held at or above 158.0 °F (70.0 °C) from "})
    EXPECT_TRUE(fahrenheit.out.contains(QString::fromUtf8(s))) << s << "\n" << shown(fahrenheit);
  EXPECT_TRUE(fahrenheit.err.isEmpty()) << shown(fahrenheit);
  // Nothing but the figures differs.
  QString back = fahrenheit.out;
  // "158.0 °F (70.0 °C)" is removed as a whole here and "70.0 °C" below. What is left of both
  // reports is the text around the figures, and it must be equal.
  back.remove(QRegularExpression(QString::fromUtf8("[-0-9.]+ °F \\(([-0-9.]+ °C)\\)")));
  QString plain = celsius.out;
  plain.remove(QRegularExpression(QString::fromUtf8("[-0-9.]+ °C")));
  EXPECT_EQ(back, plain);

  // The settings with UNIT=F are still in place, so this shows that the option wins over them.
  EXPECT_EQ(report({QStringLiteral("--unit"), QStringLiteral("C")}).out, celsius.out);
  // The settings are removed first, so that Fahrenheit in the next report can come only from the
  // option.
  ASSERT_TRUE(QFile::remove(plant));
  EXPECT_EQ(report({QStringLiteral("--unit=F")}).out, fahrenheit.out);
  // --station NAME: that station's settings, and so its unit.
  const QString station = config() + QStringLiteral("/calvor/stations/vat1");
  ASSERT_TRUE(QDir().mkpath(station));
  ASSERT_TRUE(writeFile(station + QStringLiteral("/calvor.plant"), "PRODUCT=63.0;1800;Vat milk\r\nUNIT=F\r\n"));
  // The program's folder has no settings now, so the unit here can come only from the station's
  // own folder.
  EXPECT_EQ(report({QStringLiteral("--station"), QStringLiteral("vat1")}).out, fahrenheit.out);
  EXPECT_EQ(report({QStringLiteral("--station=vat2")}).out, celsius.out);  // a station without settings
  EXPECT_EQ(report({QStringLiteral("--station"), QStringLiteral("vat1"), QStringLiteral("--unit"), QStringLiteral("C")}).out,
            celsius.out);

  // Settings that cannot be read give °C, and say so.
  ASSERT_TRUE(QDir().mkpath(plant));
  // A folder now stands where the settings file should be. It cannot be read as a file by any
  // user, root included, which taking away read permission would not ensure.
  const Ran unreadable = report({});
  EXPECT_EQ(unreadable.out, celsius.out);
  EXPECT_TRUE(unreadable.err.startsWith(QStringLiteral("calvor: warning: the record settings ") + plant))
      << shown(unreadable);
  // A small letter is accepted too, and a unit given by the option holds although the settings
  // still cannot be read.
  EXPECT_EQ(report({QStringLiteral("--unit"), QStringLiteral("f")}).out, fahrenheit.out);
}

// The report says what Verify found; a changed file, and seals this
// installation cannot check, prove nothing however the values read.
TEST_F(Cli, ReportGivesVerifysOutcomeAndAChangedFileProvesNothing) {
  Recording rec(installationKey(config()));
  rec.begin(10);
  rec.event(batch("B1", "test milk", 70.0, 20));
  for (float v : {71.0f, 72.0f, 73.0f}) rec.record(v);
  rec.stop();
  writeFiles(rec.data, rec.log);
  // The same recording is reported unaltered first. Its hold of 29 s is enough for the 20 s
  // required, so the refusals below come from the change or the key and not from the values.
  const Ran honest = run({QStringLiteral("--report"), dataPath()});
  EXPECT_EQ(honest.status, 0) << shown(honest);
  EXPECT_TRUE(honest.out.contains(QStringLiteral("Verify: Unchanged since recorded"))) << shown(honest);

  // A record lowered below the holding temperature and raised again by an
  // editor who also fixed the log's checks is still caught by the seal.
  writeFiles(editLine(rec.data, 2), rec.log);
  const Ran changed = run({QStringLiteral("--report"), dataPath()});
  EXPECT_EQ(changed.status, 1) << shown(changed);
  EXPECT_TRUE(changed.out.contains(QStringLiteral("Verify: Changed: data line 2"))) << shown(changed);
  // The line end is part of the expected text: nothing, such as a hold time, may follow the
  // reason.
  EXPECT_TRUE(changed.out.contains(QStringLiteral("Hold: not proven: the record was changed at data line 2\n")))
      << shown(changed);
  // A hold that fails reads ": not met", which does not contain ": met", so this finds a claim of
  // success only.
  EXPECT_FALSE(changed.out.contains(QStringLiteral(": met"))) << shown(changed);

  // This recording is complete and meets the hold like the first one. It differs in its key, which
  // this installation neither owns nor lists as trusted.
  Recording other(testKey(3));
  other.begin(10);
  other.event(batch("B1", "test milk", 70.0, 20));
  for (float v : {71.0f, 72.0f, 73.0f}) other.record(v);
  other.stop();
  writeFiles(other.data, other.log);
  const Ran untrusted = run({QStringLiteral("--report"), dataPath()});
  // --verify gives 4 for a key that is not trusted. --report has no such status and gives 1, as
  // for any hold that is not proven.
  EXPECT_EQ(untrusted.status, 1) << shown(untrusted);
  EXPECT_TRUE(untrusted.out.contains(QStringLiteral("Verify: Signed by a key this installation does not trust")))
      << shown(untrusted);
  EXPECT_TRUE(untrusted.out.contains(QStringLiteral("Hold: not proven: sealed by a key this installation does not trust (key ID %1)")
                                         .arg(testKey(3).keyId())))
      << shown(untrusted);
  EXPECT_TRUE(untrusted.out.contains(QStringLiteral("Signing key: %1\n").arg(testKey(3).keyId()))) << shown(untrusted);
}

// A data file alone can still be listed, but without a log there are no seals to prove it, so the
// status is 1 even though both readings are plain records. A missing log is stated in the report
// and is no warning on standard error.
TEST_F(Cli, ReportOfADataFileWithoutALog) {
  writeFiles(recordLine(at("2026-12-22T10:00:10.000+01:00"), 72.0) +
                 recordLine(at("2026-12-22T10:00:20.000+01:00"), 72.0),
             std::nullopt);
  const Ran r = run({QStringLiteral("--report"), dataPath()});
  EXPECT_EQ(r.status, 1) << shown(r);
  EXPECT_TRUE(r.out.contains(QStringLiteral("Run log: none"))) << shown(r);
  EXPECT_TRUE(r.out.contains(QStringLiteral("Records: 2 (data lines 1–2)"))) << shown(r);
  EXPECT_TRUE(r.out.contains(QStringLiteral("Hold: not proven: recorded without seals (the data file has no run log)")))
      << shown(r);
  EXPECT_TRUE(r.err.isEmpty()) << shown(r);
}

// Junk in the middle and a line cut at the end: the rest is still listed,
// and standard error says which lines were skipped; but the junk is a line
// inserted into a sealed log, so the record does not prove the hold.
TEST_F(Cli, ReportOfALogReadInPart) {
  // With 29 s held, 20 s would be met and 60 s would not. Both must give the same answer, since a
  // changed log proves nothing either way.
  for (const bool met : {true, false}) {
    SCOPED_TRACE(met ? "met" : "not met");
    // No key was made for this installation, so this one is not trusted either. The change in the
    // log has to be reported ahead of that.
    Recording rec(testKey(3));
    rec.begin(10);
    rec.event(batch("B1", "test milk", 70.0, met ? 20 : 60));
    for (float v : {71.0f, 72.0f, 73.0f}) rec.record(v);
    rec.stop();
    QList<QByteArray> lines = rec.log.split('\n');
    lines.insert(3, QByteArray("\x01\xff junk that is no entry"));
    // The log ends with a line end, so the split leaves an empty last part and the join restores
    // that line end. The added text thus begins a line of its own, cut off inside a word. With the
    // junk line it makes the 2 problems reported below.
    const QByteArray log = lines.join('\n') + "2026-12-22T10:01:00.000+01:00 link-lo";
    writeFiles(rec.data, log);
    const Ran r = run({QStringLiteral("--report"), dataPath()});
    EXPECT_EQ(r.status, 1) << shown(r);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Verify: Changed: log line 4"))) << shown(r);
    EXPECT_TRUE(r.out.contains(QStringLiteral("read only in part"))) << shown(r);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Hold: not proven: the record was changed at log line 4"))) << shown(r);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("calvor: warning: The log could be read only in part (2 problems)")))
        << shown(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Line 4 is not UTF-8 text"))) << shown(r);
  }
}

// ---- what counts ------------------------------------------------------------

// Test milk held 29 s (three records 10 s apart): not met for 60 s, met for 20 s.
void testMilk(Recording& r, int holdSeconds, bool stop = true) {
  r.begin(10);
  r.event(batch("B1", "test milk", 70.0, holdSeconds));
  for (float v : {71.0f, 72.0f, 73.0f}) r.record(v);
  // The seal is written at the stop, so the default gives a recording that is sealed to its end.
  if (stop) r.stop();
}

// What the stop removed and made-up records leave: the tail no seal covers.
void madeUpRecords(Recording& r) {
  r.begin(10);
  r.event(batch("B1", "test milk", 70.0, 60));
  r.record(71.0f);
  r.record(72.0f);
  r.tick(60);
  for (float v : {73.0f, 74.0f, 75.0f, 76.0f, 77.0f, 78.0f, 79.0f}) forgeRecord(r, v);
}

// An alarm acknowledgement, used as an entry that can be written and sealed after a run has ended.
AlarmEntry acknowledged() {
  AlarmEntry a;
  a.change = AlarmChange::Acknowledged;
  a.by = QStringLiteral("A. Berg");
  return a;
}

struct AttackCase {
  const char* name;
  std::function<void(Recording&)> make;  // on a recording with this installation's key
  int verifyStatus;
  // Looked for in both output streams together, because a log version the program cannot check is
  // reported on standard error and the other outcomes on standard output.
  const char* verifySays;
  const char* holdSays;  // --report's hold line begins so; its status is 1
  // A further text the report must hold, used where batch details are set aside and the report has
  // to say which and why.
  const char* reportSays = "";
};

// Each way an audit found to make a record look proven that it does not prove.
const AttackCase kAttackCases[] = {
    {"a batch entry appended after the stop's seal",
     [](Recording& r) {
       testMilk(r, 60);
       forgeEntry(r, batch("B2", "test milk", 70.0, 20));
     },
     1, "log line 12 was added after the run's last seal", "not proven: the record was changed at log line 12"},
    {"then sealed on by batch details after the run",
     [](Recording& r) {
       testMilk(r, 60);
       forgeEntry(r, batch("B2", "test milk", 70.0, 20));
       r.open();
       r.event(batch("B3", "test milk", 70.0, 60));
       r.log += r.sealer->seal(r.now);
     },
     1, "log line 12 was added after the run's last seal", "not proven: the record was changed at log line 12"},
    {"records made up after the stop was removed", madeUpRecords, 3, "Not sealed: data lines 3–9",
     "not proven: the hold is met only by"},
    {"then sealed on by a continuing start",
     [](Recording& r) {
       madeUpRecords(r);
       r.open();
       r.event(EndedWithoutStop{});
       r.startRun(10, true);
       // The minimum of this record is 70.0, just at the holding temperature, so it does not break
       // the stretch that the made-up records began.
       r.record(70.5f);
       r.stop();
     },
     3, "Sealed late: data lines 3–9", "not proven: the hold is met only by"},
    {"then sealed on by batch details after the run",
     [](Recording& r) {
       madeUpRecords(r);
       r.open();
       r.event(EndedWithoutStop{});
       r.event(batch("B2", "test milk", 70.0, 60));
       r.log += r.sealer->seal(r.now);
     },
     3, "Sealed late: data lines 3–9", "not proven: the hold is met only by"},
    {"then sealed on by an acknowledgement",
     [](Recording& r) {
       madeUpRecords(r);
       r.open();
       r.event(EndedWithoutStop{});
       r.event(acknowledged());
       r.log += r.sealer->seal(r.now);
     },
     3, "Sealed late: data lines 3–9", "not proven: the hold is met only by"},
    {"then sealed on by the next start",
     [](Recording& r) {
       madeUpRecords(r);
       r.open();
       r.event(EndedWithoutStop{});
       // The seal comes directly after the note on the unfinished run, before any new run entry,
       // and still counts as late.
       r.log += r.sealer->seal(r.now);
     },
     3, "Sealed late: data lines 3–9", "not proven: the hold is met only by"},
    {"every seal removed, the checks redone",
     [](Recording& r) {
       testMilk(r, 20);
       QByteArray kept;
       for (const QByteArray& l : linesOf(r.log))
         if (!l.contains(" seal data=")) kept += l;
       // The checks are worked out again for the lines that are left, so that no line disagrees
       // with its neighbours. What gives the change away is that the run has no seals although it
       // should.
       r.log = redoChecks(kept);
     },
     1, "the seals of this run were removed", "not proven: the record was changed at log line 2"},
    {"line 1 claims version 2.0",
     [](Recording& r) {
       testMilk(r, 20);
       // 8 is the length of "version=", so `v` points at the first character of the number. The
       // text up to the next space is replaced, whatever its length.
       const qsizetype v = r.log.indexOf("version=") + 8;
       r.log.replace(v, r.log.indexOf(' ', v) - v, "2.0");
       r.log = redoChecks(r.log);
     },
     2, "Line 1 claims version 2.0, which this program cannot check",
     "not proven: this program cannot check a log of version 2.0"},
    {"the hold edited, resealed by a key not trusted",
     [](Recording& r) {
       testMilk(r, 60);
       // All entries are sealed anew with the shorter hold, so the log agrees with itself. The key
       // is the only thing left to object to, and since it is not trusted the status is 4.
       r.log = resealed(r.data, r.log, testKey(7), [](Payload& p) {
         if (auto* b = std::get_if<BatchEntry>(&p)) b->holdSeconds = 20;
         return true;
       });
     },
     4, "Signed by a key this installation does not trust", "not proven: sealed by a key this installation does not trust"},
    {"the hold edited, resealed by a trusted key other than the run's",
     [](Recording& r) {
       testMilk(r, 60);
       r.log = resealed(r.data, r.log, testKey(8), [](Payload& p) {
         if (auto* b = std::get_if<BatchEntry>(&p)) b->holdSeconds = 20;
         return true;
       });
     },
     1, "log line 3, a run entry, names key", "not proven: the record was changed at log line 3"},
    {"a batch id repeated",
     [](Recording& r) {
       r.begin(10);
       r.event(batch("B1", "test milk", 70.0, 60));
       // The second B1 asks for 20 s, which the 29 s would meet. The first entry with an ID is the
       // one that counts, so 60 s stay required, printed as 1 min.
       r.event(batch("B1", "test milk", 70.0, 20));
       for (float v : {71.0f, 72.0f, 73.0f}) r.record(v);
       r.stop();
     },
     0, "Unchanged since recorded", "held at or above 70.0 °C from 10:00:01 to 10:00:30, for 29 s, required 1 min: not met",
     "Unusual occurrence: batch details that judge nothing: log line 7 repeats the id B1 of log line 5"},
    {"a correction of no earlier entry",
     [](Recording& r) {
       r.begin(10);
       r.event(batch("B1", "test milk", 70.0, 60));
       // No entry B9 exists, so B2 corrects nothing and does not judge the run either. B1 with its
       // 60 s stays in force.
       r.event(batch("B2", "test milk", 70.0, 20, "B9"));
       for (float v : {71.0f, 72.0f, 73.0f}) r.record(v);
       r.stop();
     },
     0, "Unchanged since recorded", "held at or above 70.0 °C from 10:00:01 to 10:00:30, for 29 s, required 1 min: not met",
     "Unusual occurrence: batch details that judge nothing: log line 7 corrects B9, which no entry before it is"},
    {"an overlong line in the log",
     [](Recording& r) {
       testMilk(r, 20);
       QList<QByteArray> l = linesOf(r.log);
       l.insert(3, QByteArray(100 * 1024, 'x') + "\n");
       r.log = l.join();
     },
     1, "log line 4 is longer than 65536 bytes", "not proven: the record was changed at log line 4"},
};

// Runs --verify and --report on the same files for each case. Whatever status Verify gives, and it
// is 0 for the two cases of unused batch details, the report must end with 1 and must not call the
// hold met.
TEST_F(Cli, NoLineTheWritingRunDidNotSealMakesARecordProven) {
  // This has to come before the trusted-keys file is written, because making the key also makes
  // the folder that file lies in.
  const SigningKey own = installationKey(config());
  writeFile(config() + QStringLiteral("/calvor/trusted-keys"), publicKeyLine(testKey(8).publicKey(), "office") + "\n",
            0644);
  for (const AttackCase& c : kAttackCases) {
    SCOPED_TRACE(c.name);
    Recording rec(own);
    c.make(rec);
    writeFiles(rec.data, rec.log);
    const Ran v = run({QStringLiteral("--verify"), dataPath()});
    EXPECT_EQ(v.status, c.verifyStatus) << shown(v);
    EXPECT_TRUE((v.out + v.err).contains(QString::fromUtf8(c.verifySays))) << c.verifySays << "\n" << shown(v);
    const Ran r = run({QStringLiteral("--report"), dataPath()});
    EXPECT_EQ(r.status, 1) << shown(r);
    // The leading line end ties the text to the start of the hold line, so the same words
    // elsewhere in the report do not count.
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nHold: ") + QString::fromUtf8(c.holdSays))) << c.holdSays << "\n" << shown(r);
    EXPECT_FALSE(r.out.contains(QStringLiteral(": met\n"))) << shown(r);
    EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.reportSays))) << c.reportSays << "\n" << shown(r);
  }
}

// ---- --public-key -----------------------------------------------------------

TEST_F(Cli, PublicKeyBeforeAndAfterTheKeyIsMade) {
  // `installationKey` has not been called yet, so there is no key. Asking for it must fail with
  // status 2 and must not create one.
  const Ran none = run({QStringLiteral("--public-key")});
  EXPECT_EQ(none.status, 2) << shown(none);
  EXPECT_TRUE(none.out.isEmpty()) << shown(none);
  EXPECT_TRUE(none.err.contains(QStringLiteral("There is no signing key in %1/calvor yet").arg(config()))) << shown(none);
  EXPECT_FALSE(QFile::exists(config() + QStringLiteral("/calvor/signing.key"))) << "--public-key made a key";

  const SigningKey key = installationKey(config());
  const Ran r = run({QStringLiteral("--public-key")});
  ASSERT_EQ(r.status, 0) << shown(r);
  EXPECT_TRUE(r.err.isEmpty()) << shown(r);
  EXPECT_EQ(r.out.count(QLatin1Char('\n')), 1) << shown(r);
  EXPECT_TRUE(r.out.contains(key.keyId())) << shown(r);
  // The printed line is read back by the library's own parser for trusted keys, which shows that
  // it can be put into such a file as it stands.
  const TrustedKeys t = parseTrustedKeys(r.out.toUtf8());
  EXPECT_TRUE(t.problems.isEmpty()) << t.problems.join(' ').toStdString();
  ASSERT_EQ(t.keys.size(), 1u);
  EXPECT_EQ(t.keys[0], key.publicKey());
  // The private key's text appears nowhere in the output.
  const QByteArray secret = readFile(config() + QStringLiteral("/calvor/signing.key")).trimmed().split(' ').last();
  // Without this check, a file that could not be read would make the search below look for
  // nothing, and its result would say nothing about the secret.
  ASSERT_FALSE(secret.isEmpty());
  EXPECT_FALSE(r.out.toUtf8().contains(secret)) << shown(r);
  // The first 16 characters alone are searched for as well, so that a shortened print of the
  // private key is found too.
  EXPECT_FALSE(r.out.toUtf8().contains(secret.left(16))) << shown(r);
}

// A key another user could have put there is not used: --public-key says
// why and fails, and Verify does not take the files it sealed as this
// installation's.
TEST_F(Cli, AKeyInAFolderOthersMayWriteIsNotUsed) {
  const SigningKey key = installationKey(config());
  Recording rec(key);
  rec.honestRun(3);
  writeFiles(rec.data, rec.log);
  const QString folder = config() + QStringLiteral("/calvor");
  // The key file itself is left alone. Write permission on the folder is enough for another user
  // to replace the file in it, so the folder is what counts.
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
  const Ran pk = run({QStringLiteral("--public-key")});
  EXPECT_EQ(pk.status, 2) << shown(pk);
  EXPECT_TRUE(pk.out.isEmpty()) << shown(pk);
  EXPECT_TRUE(pk.err.contains(folder)) << shown(pk);
  const Ran v = run({QStringLiteral("--verify"), dataPath()});
  // The files were sealed by this very key. As it is not used, no trusted key matches them, and
  // the result is 4 and not 0.
  EXPECT_EQ(v.status, 4) << shown(v);
  EXPECT_TRUE(v.err.contains(folder)) << shown(v);
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
  // With the permissions put back, the same key is accepted again, so refusing it did not remove
  // or replace it.
  EXPECT_EQ(run({QStringLiteral("--verify"), dataPath()}).status, 0);
}

// ---- --help, --version and usage errors ---------------------------------------

TEST_F(Cli, HelpAndVersion) {
  for (const char* help : {"--help", "-h"}) {
    const Ran r = run({QLatin1String(help)});
    EXPECT_EQ(r.status, 0) << shown(r);
    // "64" is the exit status of usage errors, which the help has to mention along with the
    // options.
    for (const char* option : {"--report FILE", "--pdf FILE OUT.pdf", "--verify FILE", "--id", "--public-key", "--version", "64"})
      EXPECT_TRUE(r.out.contains(QLatin1String(option))) << option << "\n" << shown(r);
    EXPECT_TRUE(r.err.isEmpty()) << shown(r);
  }
  const Ran v = run({QStringLiteral("--version")});
  EXPECT_EQ(v.status, 0) << shown(v);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^calvor \\d+\\.\\d+\\.\\d+\\n$")).match(v.out).hasMatch()) << shown(v);
}

// Each case must end with status 64, nothing on standard output and the hint to --help as the last
// line. No a.dat exists in the working folder, so the arguments have to be judged before any file
// is opened; otherwise the status would be 2.
TEST_F(Cli, UsageErrors) {
  const struct {
    // The longest station name in the table has 33 characters, 26 letters and 7 digits, one more
    // than allowed. In the cases with Qt's options, values such as "offscreen" or ":9" must not be
    // counted as data files.
    QStringList args;
    const char* says;
  } cases[] = {
      {{"--report"}, "--report needs a data file"},
      {{"--verify", "--id", "0796-6F96-2087-544B"}, "--verify needs a data file"},
      {{"--report", ""}, "--report needs a data file"},
      {{"--report", "a.dat", "--verify", "a.dat"}, "only one of"},
      {{"--public-key", "--version"}, "only one of"},
      {{"--pdf", "a.dat"}, "--pdf needs a data file and the PDF file to write: --pdf FILE OUT.pdf"},
      {{"--pdf", "a.dat", "--unit", "F"}, "--pdf needs a data file and the PDF file to write"},
      {{"--pdf", "a.dat", "a.pdf", "--report", "a.dat"}, "only one of"},
      {{"--pdf", "a.dat", "a.pdf", "--id", "0796-6F96-2087-544B"}, "--id goes only with --verify"},
      {{"--id", "0796-6F96-2087-544B"}, "--id goes only with --verify"},
      {{"--report", "a.dat", "--id", "0796-6F96-2087-544B"}, "--id goes only with --verify"},
      {{"--verify", "a.dat", "--id", "0796-6F96"}, "\"0796-6F96\" is not a file ID"},
      {{"--verify", "a.dat", "--id"}, "--id needs a file ID"},
      {{"--verify", "a.dat", "--id=0796-6F96-2087-544B", "--id", "0796-6F96-2087-544B"}, "only once"},
      {{"--report", "a.dat", "b.dat"}, "unexpected argument \"b.dat\""},
      {{"--frobnicate"}, "unknown option \"--frobnicate\""},
      {{"--version=2"}, "--version takes no value"},
      // A station name becomes a folder name: nothing that could climb out or hide.
      {{"--station"}, "--station needs a station name"},
      {{"--station="}, "--station needs a station name"},
      {{"--station", "../vat1"}, "\"../vat1\" is not a station name (1 to 32 characters"},
      {{"--station", "vat 1"}, "\"vat 1\" is not a station name"},
      {{"--station", "vät1"}, "is not a station name"},
      {{"--station", "abcdefghijklmnopqrstuvwxyz0123456"}, "is not a station name"},
      {{"--station", "vat1", "--station", "vat2"}, "--station can be given only once"},
      {{"--station", "vat1", "--verify", "a.dat"}, "--station goes only with the windows and --report"},
      {{"--store-browse", "--report", "a.dat"}, "--store-browse goes alone"},
      {{"--connection", "service=plant"}, "--connection goes only with --store-browse and the --store- commands"},
      {{"--report", "a.dat", "--connection=service=plant"}, "--connection goes only with --store-browse"},
      {{"--store-browse", "--connection"}, "--connection needs a connection string"},
      {{"--report", "a.dat", "--unit", "K"}, "--unit needs C or F: --unit C|F"},
      {{"--report", "a.dat", "--unit"}, "--unit needs C or F"},
      {{"--report", "a.dat", "--unit=F", "--unit", "C"}, "--unit can be given only once"},
      {{"--verify", "a.dat", "--unit", "F"}, "--unit goes only with --report FILE and --pdf FILE OUT.pdf"},
      {{"--unit", "F"}, "--unit goes only with --report FILE and --pdf FILE OUT.pdf"},
      // One dash: Qt's own options go to Qt, anything else is refused
      // before a display is needed (none is there).
      {{"-x"}, "unknown option \"-x\""},
      {{"-help"}, "unknown option \"-help\" (the options begin with two dashes: calvor --help)"},
      {{"-v"}, "unknown option \"-v\""},
      {{"-style=fusion", "-reverse", "-platform", "offscreen", "-geometry", "10x10", "-x", "a.dat"}, "unknown option \"-x\""},
      {{"a.dat", "b.dat"}, "only one data file can be opened"},
      {{"--station", "vat1", "a.dat", "-display", ":9", "b.dat"}, "only one data file can be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Ran r = run(c.args);
    EXPECT_EQ(r.status, 64) << shown(r);
    EXPECT_TRUE(r.out.isEmpty()) << shown(r);
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << c.says << "\n" << shown(r);
    EXPECT_TRUE(r.err.endsWith(QStringLiteral("Try calvor --help.\n"))) << shown(r);
  }
}

// What the messages name: a folder, the log's own version, a data line that
// is no record, a second file for the windows.
TEST_F(Cli, MessagesNameWhatIsWrong) {
  // No key is made for this installation, so the recording's key is not trusted. The messages
  // tested here do not depend on that.
  Recording rec(testKey(3));
  rec.honestRun(3);
  const QString folder = dir.filePath(QStringLiteral("folder.dat"));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.dat")));
  const QString later = dir.filePath(QStringLiteral("later.dat"));
  writeFile(later, rec.data);
  writeFile(logNameFor(later), formatLine(rec.now, LogStart{{2, 0}, QStringLiteral("later.dat")}, kFirstPrev));
  const QString junk = dir.filePath(QStringLiteral("junk.dat"));
  QList<QByteArray> lines = rec.data.split('\n');
  lines.insert(2, "12 oo 05      71.0\r");
  writeFile(junk, lines.join('\n'));
  writeFile(logNameFor(junk), rec.log);

  const struct {
    const char* name;
    QStringList args;
    int status;
    // A null pointer here or in `err` leaves that stream unchecked for the case.
    const char* out;  // on standard output, or none
    const char* err;  // on standard error, or none
  } cases[] = {
      {"a folder to report on", {"--report", folder}, 2, nullptr, "folder.dat: is a folder."},
      {"a folder to verify", {"--verify", folder}, 2, nullptr, "folder.dat: is a folder."},
      {"a log of a later version", {"--report", later}, 1, "later.dat.log, version 2.0, read only in part", nullptr},
      {"a data line that is no record", {"--report", junk}, 1, "Records: 3 (data lines 1–4; 1 line is no record)",
       "junk.dat: data line 3 does not read as a record (hours, minutes, seconds and a temperature) and is not counted."},
      {"two files for the windows", {"-platform", "offscreen", "a.dat", "b.dat"}, 64, nullptr,
       "only one data file can be opened: calvor FILE (\"b.dat\" is a second)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = run(c.args);
    EXPECT_EQ(r.status, c.status) << shown(r);
    if (c.out) {
      EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.out))) << shown(r);
    }
    if (c.err) {
      EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << shown(r);
    }
  }
}

// The option forms with '=' reach the same commands.
TEST_F(Cli, OptionValuesAfterAnEqualsSign) {
  Recording rec(installationKey(config()));
  rec.honestRun(2);
  writeFiles(rec.data, rec.log);
  // The file ID itself contains dashes and the path may contain other signs, so the value has to
  // be taken whole from behind the equals sign.
  const Ran r = run({QStringLiteral("--verify=") + dataPath(), QStringLiteral("--id=") + rec.sealer->fileId()});
  EXPECT_EQ(r.status, 0) << shown(r);
  EXPECT_TRUE(r.out.contains(QStringLiteral("The printed ID matches."))) << shown(r);
}

}  // namespace
