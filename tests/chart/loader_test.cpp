// The data file loader: grouping, the number reading rules, errors, and the
// fast path against the general reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <clocale>
#include <cstring>
#include <future>
#include <random>

#include "base/ioerror.h"
#include "base/posixfile.h"
#include "chart/loader.h"
#include "support/files.h"
#include "support/pointbits.h"
#include "support/records.h"

using namespace chart;

namespace {

struct Expect {
  int h, m, s;
  double degrees;
};

struct LoadCase {
  const char* name;
  QByteArray content;
  size_t count;
  std::vector<std::pair<long, Expect>> points;  // index (negative from the end) and point
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

QByteArray withReplaced(QByteArray base, int index, const QByteArray& line) {
  base.replace(index * 20, 20, line);
  return base;
}

std::vector<LoadCase> loadCases() {
  // 10001 records give groups of two, the last point from the single last record.
  QByteArray odd = recordLines(10000) + record(23, 59, 58, 42.0);
  // A file of 200019 bytes holds 10000 lines by the count, so G = 1.
  QByteArray long19 = recordLines(9999) + QByteArray("09 00 00      75.5 nineteen extra ch\r\n");
  return {
      {"EmptyFileGivesOneZeroPoint", QByteArray(), 1, {{0, {0, 0, 0, 0.0}}}},
      {"TenThousandRecordsOnePointEach", recordLines(10000), 10000, {{0, {8, 0, 0, 60.0}}, {-1, {21, 53, 15, 79.9}}}},
      {"TenThousandAndOneGroupedByTwo", odd, 5001, {{0, {8, 0, 5, 60.05}}, {-1, {23, 59, 58, 42.0}}}},
      {"PairAveragedWithLaterTime",
       record(10, 0, 0, 70.0) + record(10, 0, 5, 72.0) + recordLines(10000), 5001, {{0, {10, 0, 5, 71.0}}}},
      {"RemainderOfSizeDropped", long19, 10000, {{-1, {9, 0, 0, 75.5}}}},
      {"TextAfterFourthNumberIgnored", "10 00 00 70.0 pump 2 on\r\n11 00 00 80.0\r\n", 2,
       {{0, {10, 0, 0, 70.0}}, {1, {11, 0, 0, 80.0}}}},
      {"TrailingEmptyLinesMakeNoPoint", record(10, 0, 0, 70.0) + "\r\n \t\r\n\n", 1, {{0, {10, 0, 0, 70.0}}}},
      {"EndOfTextMarkEndsFile", record(10, 0, 0, 70.0) + "\x1A" + record(11, 0, 0, 80.0), 1,
       {{0, {10, 0, 0, 70.0}}}},
      {"EndOfTextMarkInsideNumber", "10 00 00 70.5\x1A" "9 junk", 1, {{0, {10, 0, 0, 70.5}}}},
      {"FieldsKeptInEightBits", "300 -1 256 20.0\r\n", 1, {{0, {44, 255, 0, 20.0}}}},
      {"NumbersMissingAtEndReadAsZero", "10 30", 1, {{0, {10, 30, 0, 0.0}}}},
      {"FieldsSplitOverLines", "10\r\n20\t30\n\n  -5.5\r\n", 1, {{0, {10, 20, 30, -5.5}}}},
      {"LastLineWithoutLineEnd", "10 00 00 70.0\r\n11 00 00 80.0", 2, {{1, {11, 0, 0, 80.0}}}},
      {"BareLineEnds", "10 00 00 70.0\n11 00 00 80.0\r12 00 00 90.0\n", 3, {{2, {12, 0, 0, 90.0}}}},
      {"ValueFillingItsField", "10 00 00 123456.7\r\n", 1, {{0, {10, 0, 0, 123456.7}}}},
  };
}

class LoadFileTest : public ::testing::TestWithParam<LoadCase> {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.filePath(QStringLiteral("run.dat")); }
};

TEST_P(LoadFileTest, GivesThePoints) {
  const LoadCase& c = GetParam();
  writeFile(path(), c.content);
  for (const bool general : {false, true}) {
    SCOPED_TRACE(general ? "general reader" : "fast path");
    std::vector<TMyPoint> points{TMyPoint(1, 2, 3, 4.0)};  // emptied first
    if (general)
      LoadPointsGeneral(path(), points);
    else
      LoadPoints(path(), points);
    ASSERT_EQ(points.size(), c.count);
    for (const auto& [index, e] : c.points) {
      const TMyPoint& p = points[index < 0 ? points.size() + index : size_t(index)];
      EXPECT_EQ(p.Hour, e.h) << "point " << index;
      EXPECT_EQ(p.Minute, e.m) << "point " << index;
      EXPECT_EQ(p.Second, e.s) << "point " << index;
      EXPECT_DOUBLE_EQ(p.Degrees, e.degrees) << "point " << index;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Chart, LoadFileTest, ::testing::ValuesIn(loadCases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(GroupSize, FollowsTheLineCount) {
  const std::pair<std::uint64_t, std::uint32_t> cases[] = {
      {0, 1}, {200000, 1}, {200019, 1}, {200020, 2}, {19999 * 20, 2}, {20000 * 20, 3}, {35000 * 20, 4},
      // Beyond 32 bits of lines the count must not wrap to a small group.
      {std::uint64_t(1) << 40, std::uint32_t(((std::uint64_t(1) << 40) / 20) / 10000 + 1)},
  };
  for (const auto& [size, g] : cases) EXPECT_EQ(GroupSize(size), g) << size;
}

// Temperature fields: decimal reals with '.', no words, whatever the locale.
TEST(LoadFile, ReadsTemperatureFieldsStrictly) {
  const std::pair<const char*, double> good[] = {
      {"75.5", 75.5}, {"+75.5", 75.5}, {"-0.0", -0.0}, {"75", 75.0}, {"75.", 75.0},
      {".5", 0.5},    {"1e2", 100.0},  {"-2.5E-1", -0.25}, {"007.25", 7.25},
  };
  const char* bad[] = {"inf", "nan", "-inf", "75,5", "7.5.1", "1e", "+", "-", ".", "0x1A", "75.5C", "++1"};
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("t.dat"));
  for (const auto& [text, value] : good) {
    writeFile(path, QByteArray("10 00 00 ") + text + "\r\n");
    std::vector<TMyPoint> points;
    LoadPoints(path, points);
    ASSERT_EQ(points.size(), 1u) << text;
    EXPECT_EQ(points[0].Degrees, value) << text;
  }
  for (const char* text : bad) {
    writeFile(path, QByteArray("10 00 00 ") + text + "\r\n");
    std::vector<TMyPoint> points;
    try {
      LoadPoints(path, points);
      ADD_FAILURE() << text << " was read as " << (points.empty() ? 0.0 : points[0].Degrees);
    } catch (const IoError& e) {
      EXPECT_EQ(e.message(), "Invalid numeric format") << text;
    }
  }
}

// Regional settings with a decimal comma change nothing.
TEST(LoadFile, ReadsPointUnderCommaLocale) {
  const std::string old = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 not installed";
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("t.dat"));
  writeFile(path, "10 00 00      75.5\r\n10 00 05 1.25e1\r\n");
  std::vector<TMyPoint> points;
  LoadPointsGeneral(path, points);
  std::setlocale(LC_ALL, old.c_str());
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].Degrees, 75.5);
  EXPECT_EQ(points[1].Degrees, 12.5);
}

TEST(LoadFile, BadTimeFieldStopsWithCompletedGroupsKept) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("t.dat"));
  // 10002 records: groups of two; record 4 is bad, so two groups stand.
  writeFile(path, withReplaced(recordLines(10002), 4, "08 0x 20      61.0\r\n"));
  for (const bool general : {false, true}) {
    std::vector<TMyPoint> points;
    try {
      general ? LoadPointsGeneral(path, points) : LoadPoints(path, points);
      ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
      EXPECT_EQ(e.message(), "Invalid numeric format");
    }
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].Second, 15);
  }
}

TEST(LoadFile, FileThatCannotBeReadThrows) {
  QTemporaryDir dir;
  std::vector<TMyPoint> points{TMyPoint(1, 2, 3, 4.0)};
  try {
    LoadPoints(dir.filePath(QStringLiteral("missing.dat")), points);
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.message(), "File not found");
  }
  EXPECT_TRUE(points.empty());
  // A folder opens but cannot be read.
  EXPECT_THROW(LoadPoints(dir.path(), points), IoError);
  EXPECT_TRUE(points.empty());
}

// Anything but a plain file is refused before a read could wait for ever:
// a FIFO whose writer stays silent, a socket, a device, a folder.
TEST(LoadFile, RefusesWhatIsNoPlainFile) {
  QTemporaryDir dir;
  const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo.dat")));
  const QByteArray silent = QFile::encodeName(dir.filePath(QStringLiteral("silent.dat")));
  const QByteArray socketPath = QFile::encodeName(dir.filePath(QStringLiteral("socket.dat")));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
  ASSERT_EQ(::mkfifo(silent.constData(), 0644), 0);
  // A writer that holds the FIFO open and writes nothing.
  posix::UniqueFd writer(::open(silent.constData(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer);
  const posix::UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(size_t(socketPath.size()), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socketPath.constData(), size_t(socketPath.size()));
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  for (const QByteArray& path : {fifo, silent, socketPath, QByteArray("/dev/null"), QByteArray("/dev/zero"),
                                 QFile::encodeName(dir.path())}) {
    SCOPED_TRACE(path.toStdString());
    auto load = std::async(std::launch::async, [&] {
      std::vector<TMyPoint> points;
      try {
        LoadPoints(QFile::decodeName(path), points);
      } catch (const IoError& e) {
        return e.message() + (points.empty() ? "" : " with points");
      }
      return QStringLiteral("loaded %1 points").arg(points.size());
    });
    if (load.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << "the load waits for the writer";
      writer.reset();  // the end of the FIFO's data lets the read return
    }
    EXPECT_EQ(load.get(), "File access denied");
  }
}

TEST(LoadFile, ReportsProgressUpToTheWhole) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("t.dat"));
  writeFile(path, recordLines(5000));
  std::vector<double> shares;
  std::vector<TMyPoint> points;
  LoadPointsTuned(path, points, LoadTuning{4096, true}, [&](double s) { shares.push_back(s); });
  ASSERT_GE(shares.size(), 2u);
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
  EXPECT_DOUBLE_EQ(shares.back(), 1.0);
}

// A run may append to the file while the chart reads it: reading goes on
// until the file ends, and a file cut short is read as far as it goes.
TEST(LoadFile, FileChangingWhileReadStillLoads) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("t.dat"));
  writeFile(path, recordLines(1000));
  std::vector<TMyPoint> points;
  bool appended = false;
  LoadPointsTuned(path, points, LoadTuning{4096, true}, [&](double) {
    if (appended) return;
    appended = true;
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(recordLines(500, 12 * 3600));
  });
  ASSERT_EQ(points.size(), 1500u);
  EXPECT_EQ(points.back().Hour, 12);

  bool cut = false;
  LoadPointsTuned(path, points, LoadTuning{4096, true}, [&](double) {
    if (cut) return;
    cut = true;
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 409 * 20 + 10), 0);
  });
  // 409 records and the cut line "08 34 05  ", which reads as one more
  // record whose temperature is missing.
  ASSERT_EQ(points.size(), 410u);
  EXPECT_EQ(points.back().Second, 5);
  EXPECT_EQ(points.back().Degrees, 0.0);
}

// The fast path must give exactly what the general reader gives, for any
// file and wherever the blocks split it.
class FastPathAgreement : public ::testing::Test {
 protected:
  std::mt19937 rng{20240315};
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  QByteArray line() {
    const int h = pick(24), m = pick(60), s = pick(60);
    const double v = (pick(2000000) - 100000) / 10.0;
    switch (pick(24)) {
      case 0: return QByteArray::number(h) + "\t" + QByteArray::number(m) + " " + QByteArray::number(s) + "   " +
                     QByteArray::number(v, 'f', 3) + "\r\n";
      case 1: return record(h, m, s, v).replace("\r\n", "\n");
      case 2: return record(h, m, s, v).replace("\r\n", " rest of line\r\n");
      case 3: return record(h, m, s, v).insert(9, "-");  // "- 75.5": not a number
      case 4: return "\r\n";
      case 5: return QByteArray::number(h) + " " + QByteArray::number(m) + " " + QByteArray::number(s) + " " +
                     QByteArray::number(v, 'e', 4) + "\r\n";
      case 6: return record(h, m, s, v).replace('.', ',');
      case 7: return QByteArray("\x1A");
      case 8: return record(h, m, s, v).left(pick(20));  // cut short
      case 9: return "  " + record(h, m, s, v);
      case 10: return QByteArray("10 00 0012345678.9\r\n");  // no blank before the value
      default: return record(h, m, s, v);
    }
  }

  struct Outcome {
    std::vector<TMyPoint> points;
    QString error;
  };
  static Outcome load(const QString& path, LoadTuning tuning) {
    Outcome o;
    try {
      LoadPointsTuned(path, o.points, tuning);
    } catch (const IoError& e) {
      o.error = e.message();
    }
    return o;
  }
  static void expectSame(const Outcome& a, const Outcome& b) {
    EXPECT_EQ(a.error, b.error);
    ASSERT_EQ(a.points.size(), b.points.size());
    for (size_t i = 0; i < a.points.size(); ++i) {
      const TMyPoint &p = a.points[i], &q = b.points[i];
      ASSERT_TRUE(SamePointBits(p, q)) << "point " << i << ": " << p.Degrees << " vs " << q.Degrees;
    }
  }
};

TEST_F(FastPathAgreement, OnRandomFiles) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("f.dat"));
  const size_t blocks[] = {1, 7, 19, 20, 21, 64, 4093, kLoadBlockSize};
  for (int file = 0; file < 60; ++file) {
    // Mostly well-formed files, some long enough for groups, some with a
    // few odd lines (which may end the load with an error).
    const int lines = file % 10 == 0 ? 10000 + pick(12000) : pick(400);
    const int oddEvery = file % 3 == 0 ? 0 : 1 + pick(50);
    QByteArray content;
    for (int i = 0; i < lines; ++i) {
      if (oddEvery && pick(oddEvery) == 0)
        content += line();
      else
        content += recordLines(1, pick(86400));
    }
    writeFile(path, content);
    SCOPED_TRACE(file);
    const Outcome reference = load(path, LoadTuning{kLoadBlockSize, false});
    for (const size_t block : blocks) {
      if (block < 64 && content.size() > 100000) continue;  // slow and no new splits
      SCOPED_TRACE(block);
      expectSame(load(path, LoadTuning{block, true}), reference);
    }
  }
}

}  // namespace
