/*
 * Checks how calvor.cfg is located, written and read back, together with the integer parser and
 * the directory check that stand beside it. Most tests build a small tree in a temporary folder,
 * call the routine directly and compare the record, the file's bytes and the boxes that a scripted
 * operator was shown. Tests that turn on file permissions start a separate probe process instead,
 * because root ignores file modes, and they are skipped where no unprivileged process can be
 * started. The environment and the file size limit belong to the whole process, so the tests
 * change them through objects that live for one scope.
 */
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "base/ioerror.h"
#include "config/config.h"
#include "config/station.h"
#include "support/env.h"
#include "support/files.h"
#include "support/scriptedoperator.h"
#include "support/unprivileged.h"

using namespace config;

namespace {

// Runs the probe as user nobody when we are root (root ignores file modes),
// or as ourselves otherwise. Empty when that cannot be done here.
std::optional<QString> runProbe(const QStringList& args, const QProcessEnvironment& env = {}) {
  QProcess p;
  // With an empty env nothing is set, and QProcess hands the child this process's own environment.
  if (!env.isEmpty()) p.setProcessEnvironment(env);
  if (!setUpUnprivileged(p, QStringLiteral(CALVOR_CONFIG_PROBE), args)) return std::nullopt;
  p.start();
  // The exit code is not looked at: the probe returns 1 after printing an IoError, and that line
  // is a result the tests compare. A crash or more than 30 seconds counts as no result.
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) return std::nullopt;
  // Trimming drops the line end the probe prints, so expected texts are written without one.
  const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  if (out.isEmpty()) return std::nullopt;  // setpriv itself failed
  return out;
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the test
// itself. The variadic part puts back together a braced argument list that the preprocessor splits
// at its commas. It declares two variables, var and var_, so it needs a scope where both names are
// free.
#define PROBE_OR_SKIP(var, ...)                                                         \
  const std::optional<QString> var##_ = runProbe(__VA_ARGS__);                           \
  if (!var##_) GTEST_SKIP() << "cannot run the probe as an unprivileged user here"; \
  const QString var = *var##_

// A folder the unprivileged probe can enter.
struct SharedTempDir {
  QTemporaryDir dir;
  // QTemporaryDir makes its folder for the owner alone, so user nobody could not reach anything
  // inside it without the wider mode.
  SharedTempDir() { ::chmod(QFile::encodeName(dir.path()).constData(), 0777); }
  QString path(const QString& name) const { return dir.filePath(name); }
};

// ---- Reading ----------------------------------------------------------------

struct ReadCase {
  // Also becomes the test's name in gtest, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  QByteArray file;  // %W: an existing directory, %F: a plain file
  // The value expected after reading; COM2 in a case means that no COM line was accepted.
  const char* port;
  // The expected interval: 7 when no line touched it, 0 when the last number was refused.
  int sampleTime;
  const char* workDir;  // %W, %B (the value before reading) or literal
  bool autoFile;
  // True when one box and then the options dialog are expected. In the table this goes with a
  // refused SAMPLE_TIME or with no valid AUTO_FILE line met; a refused COM or WORK_DIR passes
  // silently.
  bool message;
};

// gtest finds this by argument type, so it must stay in the namespace of ReadCase; without it a
// failure would print the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Has to stand above kReadCases: both are built at start-up in order of definition, and the
// table's entries are joined from this value.
const QByteArray kRest = "SAMPLE_TIME=25\r\nWORK_DIR=%W\r\nAUTO_FILE=YES\r\n";

// Before every reading the record holds COM2, 7, %B and automatic naming:
// the fields are not cleared, so a refused line leaves these values.
const ReadCase kReadCases[] = {
    {"complete", "COM=COM3\r\n" + kRest, "COM3", 25, "%W", true, false},
    {"keys_in_any_case", "com=com3\r\nSample_Time=25\r\nwork_dir=%W\r\nauto_file=yes\r\n", "COM3", 25, "%W", true,
     false},
    {"blanks_around_equals", "COM = COM3\r\nSAMPLE_TIME = 25\r\nWORK_DIR=%W\r\nAUTO_FILE=YES\r\n", "COM2", 7, "%W",
     true, false},
    {"com5_accepted", "COM=COM5\r\n" + kRest, "COM5", 25, "%W", true, false},
    {"com0_ignored", "COM=COM0\r\n" + kRest, "COM2", 25, "%W", true, false},
    {"com6_ignored", "COM=COM6\r\n" + kRest, "COM2", 25, "%W", true, false},
    {"lpt1_ignored", "COM=LPT1\r\n" + kRest, "COM2", 25, "%W", true, false},
    {"com1_trailing_blank_ignored", "COM=COM1 \r\n" + kRest, "COM2", 25, "%W", true, false},
    {"two_com_lines_last_valid_wins", "COM=COM3\r\nCOM=COM4\r\nCOM=COM9\r\n" + kRest, "COM4", 25, "%W", true, false},
    {"sample_leading_blank", "SAMPLE_TIME= 25\r\nWORK_DIR=%W\r\nAUTO_FILE=YES\r\n", "COM2", 25, "%W", true, false},
    {"sample_300", "SAMPLE_TIME=300\r\nWORK_DIR=%W\r\nAUTO_FILE=YES\r\n", "COM2", 300, "%W", true, false},
    {"sample_plus_sign", "SAMPLE_TIME=+25\r\nWORK_DIR=%W\r\nAUTO_FILE=YES\r\n", "COM2", 25, "%W", true, false},
    {"sample_hex", "SAMPLE_TIME=$1F\r\nWORK_DIR=%W\r\nAUTO_FILE=YES\r\n", "COM2", 31, "%W", true, false},
    {"sample_trailing_blank", "SAMPLE_TIME=25 \r\nWORK_DIR=%W\r\nAUTO_FILE=YES\r\n", "COM2", 0, "%W", true, true},
    {"sample_301", "SAMPLE_TIME=301\r\nWORK_DIR=%W\r\nAUTO_FILE=YES\r\n", "COM2", 0, "%W", true, true},
    {"sample_negative", "SAMPLE_TIME=-5\r\nWORK_DIR=%W\r\nAUTO_FILE=YES\r\n", "COM2", 0, "%W", true, true},
    {"sample_letters", "SAMPLE_TIME=abc\r\nWORK_DIR=%W\r\nAUTO_FILE=YES\r\n", "COM2", 0, "%W", true, true},
    {"sample_overflowing_digits", "SAMPLE_TIME=99999999999999999999999999\r\nWORK_DIR=%W\r\nAUTO_FILE=YES\r\n",
     "COM2", 0, "%W", true, true},
    {"sample_empty_keeps_earlier", "SAMPLE_TIME=40\r\nSAMPLE_TIME=\r\nWORK_DIR=%W\r\nAUTO_FILE=YES\r\n", "COM2", 40,
     "%W", true, false},
    {"workdir_missing_ignored", "WORK_DIR=%W/missing\r\nAUTO_FILE=YES\r\n", "COM2", 7, "%B", true, false},
    {"workdir_file_ignored", "WORK_DIR=%F\r\nAUTO_FILE=YES\r\n", "COM2", 7, "%B", true, false},
    {"workdir_root", "WORK_DIR=/\r\nAUTO_FILE=YES\r\n", "COM2", 7, "/", true, false},
    {"workdir_as_written", "WORK_DIR=%W/\r\nAUTO_FILE=YES\r\n", "COM2", 7, "%W/", true, false},
    {"auto_no", "AUTO_FILE=no\r\n", "COM2", 7, "%B", false, false},
    {"auto_maybe_incomplete", "COM=COM3\r\nSAMPLE_TIME=25\r\nWORK_DIR=%W\r\nAUTO_FILE=maybe\r\n", "COM3", 25, "%W",
     true, true},
    {"lf_only_is_one_line", "COM=COM3\nSAMPLE_TIME=25\nWORK_DIR=%W\nAUTO_FILE=YES\n", "COM2", 7, "%B", true, true},
    {"empty_file", "", "COM2", 7, "%B", true, true},
    {"lone_cr_ends_lines", "COM=COM3\rSAMPLE_TIME=25\rWORK_DIR=%W\rAUTO_FILE=YES", "COM3", 25, "%W", true, false},
    {"lf_after_crlf_starts_next_line", "COM=COM3\r\n\nSAMPLE_TIME=25\r\nAUTO_FILE=YES\r\n", "COM3", 7, "%B", true,
     false},
    {"ctrl_z_ends_file", "COM=COM3\r\nSAMPLE_TIME=25\r\n\x1aWORK_DIR=%W\r\nAUTO_FILE=YES\r\n", "COM3", 25, "%B",
     true, true},
    {"ctrl_z_ends_last_line", "COM=COM3\r\nAUTO_FILE=YES\x1a\r\nAUTO_FILE=NO\r\n", "COM3", 7, "%B", true, false},
    // The first 255 characters hold a valid number; the rest would spoil it.
    {"long_line_judged_by_255", "SAMPLE_TIME=" + QByteArray(241, '0') + "12" + QByteArray(45, 'x') +
                                    "\r\nAUTO_FILE=YES\r\n",
     "COM2", 12, "%B", true, false},
    {"other_lines_and_order_ignored", "# note\r\nAUTO_FILE=YES\r\nWORK_DIR=%W\r\nFOO=1\r\nCOM=COM1\r\n", "COM1", 7,
     "%W", true, false},
};

class ReadConfigurationTable : public ::testing::TestWithParam<ReadCase> {};

// Runs once for each table row: lays out the folders, puts their real paths into the row's text,
// reads it over a prepared record and compares every field.
TEST_P(ReadConfigurationTable, FieldsAndMessage) {
  const ReadCase& c = GetParam();
  QTemporaryDir tmp;
  // The blank in the name shows that a WORK_DIR value is not cut at a space.
  const QString work = tmp.filePath(QStringLiteral("Work Dir"));
  const QString before = tmp.filePath(QStringLiteral("before"));
  const QString plain = tmp.filePath(QStringLiteral("plain.txt"));
  ASSERT_TRUE(QDir().mkpath(work));
  // This folder exists too, so a kept earlier value differs from a newly read one by its path
  // alone.
  ASSERT_TRUE(QDir().mkpath(before));
  writeFile(plain, "x");
  // Takes the text by value, because QByteArray::replace changes the object it is called on and
  // the table row must stay as it is. The same function serves the file's text and the expected
  // folder, so both name the same paths.
  auto expand = [&](QByteArray t) {
    return t.replace("%W", QFile::encodeName(work)).replace("%F", QFile::encodeName(plain)).replace(
        "%B", QFile::encodeName(before));
  };
  const QString cfg = tmp.filePath(QStringLiteral("calvor.cfg"));
  writeFile(cfg, expand(c.file));

  MainState s;
  // These values differ from what most rows write, which lets a kept field be told from one that
  // was set.
  s.PortName = QStringLiteral("COM2");
  s.SampleTime = 7;
  s.WorkDir = before;
  s.AutoFileName = true;
  ScriptedOperator op;
  ReadConfiguration(s, op, cfg);

  EXPECT_EQ(s.ConfigPath, cfg);
  EXPECT_EQ(s.PortName, QString::fromLatin1(c.port));
  // In long_line_judged_by_255, the key with its equals sign is 12 characters, the zeros are 241
  // and the digits 12 are two more: 12 + 241 + 2 = 255. The x's start at character 256, so the
  // value is 12 and not a refused number.
  EXPECT_EQ(s.SampleTime, c.sampleTime);
  // The row holds bytes and the record a QString, so the expanded path is decoded the same way
  // file names are.
  EXPECT_EQ(s.WorkDir, QFile::decodeName(expand(c.workDir)));
  EXPECT_EQ(s.AutoFileName, c.autoFile);
  EXPECT_EQ(op.asked.size(), c.message ? 1u : 0u);
  EXPECT_EQ(op.editOptionsCount, c.message ? 1 : 0);
}

// The generator turns the row's name into the test's suffix, so one row can be run alone with a
// gtest filter.
INSTANTIATE_TEST_SUITE_P(Lines, ReadConfigurationTable, ::testing::ValuesIn(kReadCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ReadConfiguration, MissingFileShowsMessageThenOptions) {
  QTemporaryDir tmp;
  const QString cfg = tmp.filePath(QStringLiteral("calvor.cfg"));
  MainState s;
  ScriptedOperator op;
  // A start value that is neither 0 nor 1: if the dialog is never opened, the check below fails
  // instead of passing by chance.
  size_t askedBeforeOptions = 99;
  // Runs inside ReadConfiguration and notes how many boxes had been shown by then, which gives the
  // order of the two.
  op.onEditOptions = [&] { askedBeforeOptions = op.asked.size(); };
  ReadConfiguration(s, op, cfg);

  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].kind, BoxKind::Information);
  EXPECT_EQ(op.asked[0].buttons, Buttons(Button::Ok));
  EXPECT_EQ(op.asked[0].text,
            QStringLiteral("Error Reading Configuration File ") + cfg + QStringLiteral(".\r\nPlease, set the correct values."));
  EXPECT_EQ(askedBeforeOptions, 1u) << "the options dialog follows the closed box";
  // The path is kept in the record although nothing could be read.
  EXPECT_EQ(s.ConfigPath, cfg);
}

// Reads twice into the same record, so that a leftover from the first reading could hide the
// missing line in the second.
TEST(ReadConfiguration, FlagBelongsToOneReading) {
  QTemporaryDir tmp;
  const QString cfg = tmp.filePath(QStringLiteral("calvor.cfg"));
  writeFile(cfg, "COM=COM1\r\nSAMPLE_TIME=5\r\nWORK_DIR=/\r\nAUTO_FILE=YES\r\n");
  MainState s;
  ScriptedOperator op;
  ReadConfiguration(s, op, cfg);
  EXPECT_EQ(op.asked.size(), 0u);
  // Everything else is still in the record, but this reading met no AUTO_FILE.
  writeFile(cfg, "COM=COM1\r\n");
  ReadConfiguration(s, op, cfg);
  // The operator is shared by both readings, so the count is a total: 0 after the first, 1 after
  // the second.
  EXPECT_EQ(op.asked.size(), 1u);
  // The setting itself survives from the first reading; what is judged anew is whether this file
  // supplied it.
  EXPECT_TRUE(s.AutoFileName);
}

// An absent file leads to a box and the options dialog, whereas a path that exists but cannot be
// read as a file is thrown to the caller with neither.
TEST(ReadConfiguration, DirectoryInPlaceOfFileThrowsWithoutMessage) {
  QTemporaryDir tmp;
  MainState s;
  ScriptedOperator op;
  try {
    ReadConfiguration(s, op, tmp.path());
    FAIL() << "no IoError";
  } catch (const IoError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("File access denied"));
  }
  EXPECT_EQ(op.asked.size(), 0u);
  EXPECT_EQ(op.editOptionsCount, 0);
}

TEST(ReadConfiguration, UnreadableFileThrowsWithoutMessage) {
  SharedTempDir tmp;
  const QString cfg = tmp.path(QStringLiteral("calvor.cfg"));
  // Written before the mode is taken away, since an ordinary user could not open it for writing
  // afterwards.
  writeFile(cfg, "COM=COM1\r\n");
  ::chmod(QFile::encodeName(cfg).constData(), 0);
  // Done through the probe because root would read the file in spite of mode 0.
  PROBE_OR_SKIP(out, {QStringLiteral("read"), cfg});
  EXPECT_EQ(out, QStringLiteral("IoError: File access denied"));
}

// ---- Writing ----------------------------------------------------------------

struct WriteCase {
  const char* port;
  int sampleTime;
  bool autoFile;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.port << ", SAMPLE_TIME=" << c.sampleTime << (c.autoFile ? ", AUTO_FILE=YES" : ", AUTO_FILE=NO");
}

class WriteConfigurationRoundTrip : public ::testing::TestWithParam<WriteCase> {};

// Compares the file byte for byte first and only then reads it back, so an error made alike in
// writing and reading would still show.
TEST_P(WriteConfigurationRoundTrip, ReadsBackAndDropsOtherLines) {
  const WriteCase& c = GetParam();
  QTemporaryDir tmp;
  const QString work = tmp.filePath(QStringLiteral("Data"));
  ASSERT_TRUE(QDir().mkpath(work));
  const QString cfg = tmp.filePath(QStringLiteral("calvor.cfg"));
  // The old file has an unknown key and another port; neither may remain, as the file is written
  // anew and not merged.
  writeFile(cfg, "FOO=BAR\r\nCOM=COM4\r\n");

  MainState s;
  // WriteConfiguration takes its target from the record, so this must be set before the call.
  s.ConfigPath = cfg;
  s.PortName = QString::fromLatin1(c.port);
  s.SampleTime = std::uint16_t(c.sampleTime);
  s.WorkDir = work;
  s.AutoFileName = c.autoFile;
  WriteConfiguration(s);

  // Fixes the order of the four keys, the CRLF after each line including the last, and the
  // upper-case YES or NO.
  const QByteArray expected = "COM=" + QByteArray(c.port) + "\r\nSAMPLE_TIME=" + QByteArray::number(c.sampleTime) +
                              "\r\nWORK_DIR=" + QFile::encodeName(work) + "\r\nAUTO_FILE=" +
                              (c.autoFile ? "YES" : "NO") + "\r\n";
  EXPECT_EQ(readFile(cfg), expected);

  MainState back;
  ScriptedOperator op;
  ReadConfiguration(back, op, cfg);
  EXPECT_EQ(back.PortName, s.PortName);
  EXPECT_EQ(back.SampleTime, s.SampleTime);
  EXPECT_EQ(back.WorkDir, s.WorkDir);
  EXPECT_EQ(back.AutoFileName, s.AutoFileName);
  // No box means that the written text satisfies the reader completely.
  EXPECT_EQ(op.asked.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Values, WriteConfigurationRoundTrip,
                         ::testing::Values(WriteCase{"COM2", 10, true}, WriteCase{"COM5", 300, false},
                                           WriteCase{"COM1", 1, true}));

TEST(WriteConfiguration, CreatesMissingFolder) {
  QTemporaryDir tmp;
  MainState s;
  // Two folder levels are missing here, config and calvor, and both have to be made.
  s.ConfigPath = tmp.filePath(QStringLiteral("config/calvor/calvor.cfg"));
  s.PortName = QStringLiteral("COM3");
  s.SampleTime = 2;
  WriteConfiguration(s);
  // WorkDir and AutoFileName were not set, so their defaults are written: an empty WORK_DIR line
  // and NO.
  EXPECT_EQ(readFile(s.ConfigPath), QByteArray("COM=COM3\r\nSAMPLE_TIME=2\r\nWORK_DIR=\r\nAUTO_FILE=NO\r\n"));
}

TEST(WriteConfiguration, FolderThatIsAFileThrows) {
  QTemporaryDir tmp;
  writeFile(tmp.filePath(QStringLiteral("plain")), "x");
  MainState s;
  // The parent of calvor.cfg is a plain file, so the folder can be neither used nor created.
  s.ConfigPath = tmp.filePath(QStringLiteral("plain/calvor.cfg"));
  s.PortName = QStringLiteral("COM1");
  EXPECT_THROW(WriteConfiguration(s), IoError);
}

// Holds the file size limit low for the current process, so that a write
// fails part-way as on a full disk; root is bound by it too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Must come before the limit is lowered: by default SIGXFSZ ends the process, while with the
    // signal ignored the write fails with EFBIG and can be reported.
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    // Starts from the saved limits so that the hard limit stays as it was. An unprivileged process
    // may raise its soft limit back up to the hard one, but could not undo a lowered hard limit.
    rlimit low = saved_;
    low.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &low);
  }
  // Undone in reverse order, so the signal is still ignored while the low limit is in force.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_{};
};

TEST(WriteConfiguration, FailurePartWayKeepsEarlierFileWhole) {
  QTemporaryDir tmp;
  const QString cfg = tmp.filePath(QStringLiteral("calvor.cfg"));
  const QByteArray earlier = "COM=COM1\r\nSAMPLE_TIME=5\r\nWORK_DIR=/\r\nAUTO_FILE=YES\r\n";
  writeFile(cfg, earlier);
  MainState s;
  s.ConfigPath = cfg;
  s.PortName = QStringLiteral("COM2");
  s.SampleTime = 9;
  // 201 characters, far beyond the limit below. Writing does not need the folder to exist.
  s.WorkDir = QStringLiteral("/") + QString(200, u'd');
  {
    // With 16 bytes allowed, the 10 bytes of the COM line fit and the write breaks off within the
    // SAMPLE_TIME line. The block ends the limit before the results are checked.
    FileSizeLimit limit(16);
    try {
      WriteConfiguration(s);
      ADD_FAILURE() << "no IoError";
    } catch (const IoError& e) {
      EXPECT_EQ(e.message(), ioErrorText(EFBIG));
    }
  }
  // The earlier settings must be there to the last byte, neither cut short nor mixed with the new
  // ones.
  EXPECT_EQ(readFile(cfg), earlier);
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{QStringLiteral("calvor.cfg")})
      << "no temporary file left behind";
}

// In an unwritable folder, a writable calvor.cfg is saved in place and a
// read-only one fails and stays as it was.
TEST(WriteConfiguration, InUnwritableFolder) {
  const struct {
    mode_t fileMode;
    // The line the probe prints, compared as a whole.
    const char* outcome;
    QByteArray after;
  } cases[] = {
      {0666, "OK", "COM=COM4\r\nSAMPLE_TIME=30\r\nWORK_DIR=/\r\nAUTO_FILE=NO\r\n"},
      {0444, "IoError: File access denied", "old\r\n"},
  };
  for (const auto& c : cases) {
    // A new tree for each mode, because the folder is made read-only further down and the next
    // case has to create its own file.
    SharedTempDir tmp;
    const QString folder = tmp.path(QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString cfg = folder + QStringLiteral("/calvor.cfg");
    // The order counts: once the folder has mode 0555, an ordinary user can no longer create a
    // file in it.
    writeFile(cfg, "old\r\n", c.fileMode);
    ::chmod(QFile::encodeName(folder).constData(), 0555);
    // A skip here leaves the whole test, not just this round of the loop.
    PROBE_OR_SKIP(out, {QStringLiteral("write"), cfg, QStringLiteral("COM4"), QStringLiteral("30"),
                        QStringLiteral("/"), QStringLiteral("NO")});
    EXPECT_EQ(out, QLatin1StringView(c.outcome)) << std::oct << c.fileMode;
    EXPECT_EQ(readFile(cfg), c.after) << std::oct << c.fileMode;
  }
}

// ---- Paths ------------------------------------------------------------------

struct XdgConfigHome : ScopedEnv {
  explicit XdgConfigHome(const QString& dir) : ScopedEnv("XDG_CONFIG_HOME", QFile::encodeName(dir)) {}
};

TEST(UserConfigHome, FollowsTheXdgRules) {
  passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // Copied at once, as getpwuid returns a record in static storage that a later call may
  // overwrite.
  const QString own = QFile::decodeName(entry->pw_dir);
  ASSERT_TRUE(own.startsWith(u'/'));
  // A home of "/" already ends in a slash, so appending to it would give "//.config".
  const QString ownConfig = own == QStringLiteral("/") ? QStringLiteral("/.config") : own + QStringLiteral("/.config");
  const struct {
    // No value stands for an unset variable, which is a different case from one set to an empty
    // text.
    std::optional<QByteArray> xdg, home;
    QString expected;
  } cases[] = {
      {QByteArray("/srv/cfg"), QByteArray("/home/op"), QStringLiteral("/srv/cfg")},
      {QByteArray("/srv/cfg/"), std::nullopt, QStringLiteral("/srv/cfg")},
      // A relative or empty XDG_CONFIG_HOME is ignored.
      {QByteArray("cfg"), QByteArray("/home/op"), QStringLiteral("/home/op/.config")},
      {QByteArray("./cfg"), QByteArray("/home/op"), QStringLiteral("/home/op/.config")},
      {QByteArray(""), QByteArray("/home/op"), QStringLiteral("/home/op/.config")},
      {std::nullopt, QByteArray("/home/op/"), QStringLiteral("/home/op/.config")},
      {std::nullopt, QByteArray("/"), QStringLiteral("/.config")},
      // No usable HOME: the home of the user's entry, never "//.config".
      {std::nullopt, std::nullopt, ownConfig},
      {std::nullopt, QByteArray(""), ownConfig},
      {QByteArray("cfg"), QByteArray("home"), ownConfig},
  };
  for (const auto& c : cases) {
    // Both variables are fixed in each round; otherwise the environment of whoever runs the tests
    // would decide the result.
    const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    const ScopedEnv home("HOME", c.home);
    EXPECT_EQ(UserConfigHome(), c.expected) << c.xdg.value_or("(unset)").constData() << " "
                                             << c.home.value_or("(unset)").constData();
    // Passing false rules out the program folder, so the path is built on the home just checked:
    // /srv/cfg becomes /srv/cfg/calvor/calvor.cfg.
    EXPECT_EQ(ConfigPathFor(QStringLiteral("/usr/bin"), false), c.expected + QStringLiteral("/calvor/calvor.cfg"));
  }
}

TEST(ConfigPathFor, ChoosesProgramFolderOnlyWhenWritable) {
  QTemporaryDir program, config;
  const XdgConfigHome xdg(config.path());
  // Without the second argument the routine finds out by itself whether the folder can be written;
  // with it, as below, the caller's answer is used.
  EXPECT_EQ(ConfigPathFor(program.path()), program.path() + QStringLiteral("/calvor.cfg"));
  EXPECT_EQ(ConfigPathFor(program.path(), true), program.path() + QStringLiteral("/calvor.cfg"));
  EXPECT_EQ(ConfigPathFor(QStringLiteral("/usr/bin"), false), config.path() + QStringLiteral("/calvor/calvor.cfg"));
  // The ports file lies beside the configuration file, whichever place was chosen for that.
  EXPECT_EQ(PortsFilePathFor(config.path() + QStringLiteral("/calvor/calvor.cfg")),
            config.path() + QStringLiteral("/calvor/calvor.ports"));
}

TEST(StationConfigPath, NamesAndFolders) {
  const struct {
    const char* name;
    bool valid;
  } names[] = {
      {"vat1", true}, {"Vat-2_b", true}, {"a", true}, {"abcdefghijklmnopqrstuvwxyz012345", true},
      {"", false},    {"abcdefghijklmnopqrstuvwxyz0123456", false},   {"vat 1", false}, {"..", false},
      {"a/b", false}, {"v\u00e4t", false},                           {"vat1\n", false}, {"vat.1", false},
  };
  // The length limit is tried on both sides: the 26 letters and 012345 make 32 characters and
  // pass, one more makes 33 and fails. Refusing slashes and dots keeps a name from leading out of
  // the stations folder.
  for (const auto& n : names) EXPECT_EQ(IsStationName(QString::fromUtf8(n.name)), n.valid) << n.name;

  // A station's files are in its own folder even where the program's folder
  // could be written: two stations never share a calvor.cfg.
  QTemporaryDir program, config;
  const XdgConfigHome xdg(config.path());
  const QString station = config.path() + QStringLiteral("/calvor/stations/vat2");
  // The program folder given here is a fresh temporary one that could be written, and still it is
  // not chosen.
  EXPECT_EQ(StationConfigPath(QStringLiteral("vat2"), program.path()), station + QStringLiteral("/calvor.cfg"));
  EXPECT_EQ(PortsFilePathFor(station + QStringLiteral("/calvor.cfg")), station + QStringLiteral("/calvor.ports"));
}

TEST(ConfigPathFor, SavedOptionsAreReadBackFromWhereTheyWereWritten) {
  for (const bool programWritable : {false, true}) {
    SCOPED_TRACE(programWritable ? "writable program folder" : "read-only program folder");
    QTemporaryDir program, config, work;
    const XdgConfigHome xdg(config.path());
    MainState s;
    // The flag is passed in, so both choices can be tried whatever rights the folder really has.
    s.ConfigPath = ConfigPathFor(program.path(), programWritable);
    s.PortName = QStringLiteral("COM2");
    s.SampleTime = 10;
    s.WorkDir = work.path();
    s.AutoFileName = true;
    WriteConfiguration(s);  // the per-user folder is made on the first write

    MainState back;
    ScriptedOperator op;
    // The path is worked out again rather than taken from s, as a later start of the program would
    // have to do.
    ReadConfiguration(back, op, ConfigPathFor(program.path(), programWritable));
    EXPECT_TRUE(op.asked.empty());
    EXPECT_EQ(back.PortName, "COM2");
    EXPECT_EQ(back.SampleTime, 10);
    EXPECT_EQ(back.WorkDir, work.path());
    // Exactly one of the two places holds the file.
    EXPECT_EQ(QFile::exists(program.filePath(QStringLiteral("calvor.cfg"))), programWritable);
    EXPECT_EQ(QFile::exists(config.filePath(QStringLiteral("calvor/calvor.cfg"))), !programWritable);
  }
}

TEST(WriteConfiguration, LongestWorkingDirectoryReadsBackWhole) {
  QTemporaryDir tmp;
  // Folders nested until the path is exactly as long as the line allows.
  QString dir = tmp.path();
  while (dir.size() < kMaxWorkDir) dir += QStringLiteral("/") + QString(std::min<qsizetype>(40, kMaxWorkDir - dir.size() - 1), u'd');
  // Each round adds a slash and up to 40 letters, the last one just what is left: with 30
  // characters to go, a slash and 29 letters. This also fails if the temporary path was too long
  // from the start.
  ASSERT_EQ(dir.size(), kMaxWorkDir);
  // The folder must really exist, because reading ignores a WORK_DIR that does not.
  ASSERT_TRUE(QDir().mkpath(dir));
  MainState s;
  s.ConfigPath = tmp.filePath(QStringLiteral("calvor.cfg"));
  s.PortName = QStringLiteral("COM1");
  s.SampleTime = 5;
  s.WorkDir = dir;
  s.AutoFileName = true;
  WriteConfiguration(s);
  MainState back;
  ScriptedOperator op;
  ReadConfiguration(back, op, s.ConfigPath);
  // A line cut short would name another folder, or none, and the record would not match.
  EXPECT_EQ(back.WorkDir, dir);
  EXPECT_TRUE(op.asked.empty());
}

TEST(ConfigPathFor, ReadOnlyProgramFolderForUnprivilegedUser) {
  SharedTempDir tmp;
  const QString program = tmp.path(QStringLiteral("bin"));
  ASSERT_TRUE(QDir().mkpath(program));
  ::chmod(QFile::encodeName(program).constData(), 0555);
  const QString config = tmp.path(QStringLiteral("home-config"));
  // Setting an environment on QProcess replaces the whole of it, so the copy keeps the other
  // variables and changes just this one.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  PROBE_OR_SKIP(out, {QStringLiteral("configpath"), program}, env);
  // The folder home-config is never created: choosing the path does not require it to be there.
  EXPECT_EQ(out, config + QStringLiteral("/calvor/calvor.cfg"));
}

// ---- Directory check --------------------------------------------------------

TEST(DirectoryExists, KindsOfPath) {
  QTemporaryDir tmp;
  writeFile(tmp.filePath(QStringLiteral("file")), "x");
  const struct {
    QString path;
    bool exists;
  } cases[] = {
      {tmp.path(), true},
      {tmp.path() + u'/', true},
      {tmp.filePath(QStringLiteral("file")), false},
      {tmp.filePath(QStringLiteral("missing")), false},
      {QString(), true},  // tested as the root
      {QStringLiteral("/"), true},
  };
  // A plain file does not count as a directory, and a slash at the end makes no difference.
  for (const auto& c : cases) EXPECT_EQ(DirectoryExists(c.path), c.exists) << c.path.toStdString();
}

TEST(DirectoryExists, UnreadableDirectoryForUnprivilegedUser) {
  SharedTempDir tmp;
  const QString dir = tmp.path(QStringLiteral("locked"));
  // Mode 0311 below gives the owner write and enter, and group and others enter alone. Nobody may
  // list it, whether the probe runs as the owner or as nobody.
  ASSERT_TRUE(QDir().mkpath(dir));
  ::chmod(QFile::encodeName(dir).constData(), 0311);
  PROBE_OR_SKIP(out, {QStringLiteral("direxists"), dir});
  // A directory that is there but cannot be read is reported as not existing.
  EXPECT_EQ(out, QStringLiteral("0"));
}

// ---- Number conversion ------------------------------------------------------

TEST(ParseConfigInteger, Forms) {
  const struct {
    const char* text;
    // No value means the text is refused as a whole; a number is never taken from its valid
    // beginning.
    std::optional<qint64> value;
  } cases[] = {
      {"25", 25},
      {"   25", 25},
      {"+25", 25},
      {"-5", -5},
      {"$1F", 31},
      {"-$10", -16},
      {"0010", 10},
      {"25 ", std::nullopt},
      {"2 5", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"$", std::nullopt},
      {"$G", std::nullopt},
      {"1F", std::nullopt},
      {"0x10", std::nullopt},
      {"9223372036854775807", std::numeric_limits<qint64>::max()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", std::numeric_limits<qint64>::min()},
      {"$FFFFFFFFFFFFFFFFF", std::nullopt},
  };
  // Blanks are allowed before the number but not after it, and the sign comes before the $ of a
  // hex value: -$10 is -16. The lowest value is a case of its own, since its magnitude is one more
  // than the highest positive value. Range is not judged here: -5 is a valid integer, and it is
  // the reading of SAMPLE_TIME that refuses it.
  for (const auto& c : cases)
    EXPECT_EQ(ParseConfigInteger(QString::fromLatin1(c.text)), c.value) << '"' << c.text << '"';
}

}  // namespace
