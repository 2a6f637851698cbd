// Following a growing data file: after every update the points are those of
// a complete load of the file cut after its last line end, bit for bit; what
// an update reads does not grow with the file; shrinking, replacing and
// rewriting bring a complete load; failures leave the points as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <optional>
#include <random>

#include "base/ioerror.h"
#include "chart/follower.h"
#include "chart/loader.h"
#include "support/files.h"
#include "support/pointbits.h"
#include "support/records.h"

using namespace chart;

namespace {

bool appendFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(bytes) == bytes.size();
}

struct Loaded {
  std::vector<TMyPoint> points;
  std::optional<QString> failure;
};

// The reference: a complete load of the bytes up to the last line end.
Loaded completeLoadOfLines(const QByteArray& bytes, const QString& scratch) {
  qsizetype end = bytes.size();
  while (end > 0 && bytes[end - 1] != '\n' && bytes[end - 1] != '\r') --end;
  writeFile(scratch, bytes.left(end));
  Loaded l;
  try {
    LoadPoints(scratch, l.points);
  } catch (const IoError& e) {
    l.failure = e.message();
  }
  return l;
}


class FollowerTest : public ::testing::Test {
 protected:
  QString path(const char* name = "run.dat") const { return dir.filePath(QString::fromLatin1(name)); }
  // Updates and checks the points against the reference of the file as it is now.
  void updateAndCompare(Follower& f, std::vector<TMyPoint>& points, const char* step) {
    SCOPED_TRACE(step);
    const Loaded want = completeLoadOfLines(readFile(path()), path("reference.dat"));
    const std::vector<TMyPoint> before = points;
    try {
      f.update(points);
      // A regrouping off the call: the points stay until it is taken in.
      if (f.regrouping()) {
        EXPECT_TRUE(SamePointBits(points, before));
        f.finishRegrouping();
        f.update(points);
      }
      ASSERT_FALSE(want.failure) << "the complete load fails with " << want.failure->toStdString();
      ASSERT_TRUE(SamePointBits(points, want.points)) << points.size() << " points, want " << want.points.size();
    } catch (const IoError& e) {
      ASSERT_TRUE(want.failure) << "update failed with " << e.message().toStdString();
      // The loader's stem; the follower names the file and the line after it.
      EXPECT_TRUE(e.message().startsWith(*want.failure + QStringLiteral(" in ") + path() + QStringLiteral(", line ")))
          << e.message().toStdString();
      EXPECT_TRUE(SamePointBits(points, before)) << "a failed update changed the points";
    }
  }
  QTemporaryDir dir;
};

// One growth step: whole records, parts of records, lines of other shapes,
// blank lines, now and then a bad line; big steps cross group-size changes.
QByteArray growth(std::mt19937& rng, int& second, bool badLinesToo) {
  const auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
  const auto rec = [&] {
    second = (second + 5) % 86400;
    return recordLine(second, float(pick(1000)) / 10.0f - 10.0f);
  };
  QByteArray out;
  switch (pick(badLinesToo ? 9 : 8)) {
    case 0:
    case 1:
      for (int i = pick(5) + 1; i > 0; --i) out += rec();
      break;
    case 2: {  // a record cut anywhere; its rest follows in a later step
      const QByteArray r = rec();
      out = r.left(pick(int(r.size())) + 1);
      break;
    }
    case 3:
      out = QByteArray::number(pick(24)) + " " + QByteArray::number(pick(60)) + " 7 " +
            QByteArray::number(pick(2000) - 500) + "." + QByteArray::number(pick(100)) +
            (pick(2) ? " pump 2 on\r\n" : "\n");
      break;
    case 4:
      out = pick(2) ? "\r\n" : "  \t\r";
      break;
    case 5:  // a big step, across a group-size change when the file is near one
      for (int i = pick(3000) + 500; i > 0; --i) out += rec();
      break;
    case 6:
      out = rec().left(pick(18) + 1);
      out += "\r\n";  // a short line: the fields missing are read as 0
      break;
    case 7:
      break;  // nothing new
    case 8:
      out = "10 0x 00 5.0\r\n";
      break;
  }
  return out;
}

// Also when every regrouping is read off the call.
TEST_F(FollowerTest, PointsEqualACompleteLoadAfterEveryRandomStep) {
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const bool offCall = seed > 12;
    std::mt19937 rng(seed);
    int second = 6 * 3600;
    // Some files start near a group-size change (10000 records of 20 bytes).
    QByteArray start;
    if (seed % 3 == 0) start = recordLines(9900 + int(seed));
    ASSERT_TRUE(writeFile(path(), start));
    Follower f(path());
    if (offCall) f.setRegroupInCallBytes(0);
    std::vector<TMyPoint> points;
    f.load(points);
    if (start.isEmpty()) {
      // The 0-byte start: one point 00:00:00, which the first record replaces.
      ASSERT_EQ(points.size(), 1u);
      EXPECT_EQ(points[0].time(), 0);
    }
    const bool badLines = seed % 4 == 0;
    for (int step = 0; step < 60; ++step) {
      ASSERT_TRUE(appendFile(path(), growth(rng, second, badLines)));
      updateAndCompare(f, points, ("step " + std::to_string(step)).c_str());
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(FollowerTest, CrossesAGroupSizeChangeAndKeepsFollowing) {
  ASSERT_TRUE(writeFile(path(), recordLines(9999)));
  Follower f(path());
  std::vector<TMyPoint> points;
  f.load(points);
  EXPECT_EQ(f.group(), 1u);
  ASSERT_TRUE(appendFile(path(), recordLines(1)));
  EXPECT_EQ(f.update(points), Follower::Change::Appended);
  ASSERT_TRUE(appendFile(path(), recordLines(2)));  // 10002 records: groups of two
  EXPECT_EQ(f.update(points), Follower::Change::Reloaded);
  EXPECT_EQ(f.group(), 2u);
  updateAndCompare(f, points, "after the change");
  ASSERT_TRUE(appendFile(path(), recordLines(3)));
  EXPECT_EQ(f.update(points), Follower::Change::Appended);
  updateAndCompare(f, points, "appended in groups of two");
}

TEST_F(FollowerTest, AnUpdateReadsWhatWasAppendedWhateverTheFileLength) {
  std::vector<std::uint64_t> read;
  for (const int count : {10, 100000}) {
    ASSERT_TRUE(writeFile(path(), recordLines(count)));
    Follower f(path());
    std::vector<TMyPoint> points;
    f.load(points);
    ASSERT_TRUE(appendFile(path(), record(23, 0, 0, 50.0)));
    EXPECT_EQ(f.update(points), Follower::Change::Appended);
    read.push_back(f.bytesRead());
    EXPECT_EQ(f.update(points), Follower::Change::None);
    EXPECT_EQ(f.bytesRead(), 0u) << "an unchanged file is not read";
  }
  EXPECT_EQ(read[0], read[1]);
  EXPECT_LE(read[1], 100u);
}

TEST_F(FollowerTest, AnUnterminatedLastLineWaitsForItsLineEnd) {
  ASSERT_TRUE(writeFile(path(), record(10, 0, 0, 70.0)));
  Follower f(path());
  std::vector<TMyPoint> points;
  f.load(points);
  ASSERT_TRUE(appendFile(path(), "10 00 05 7"));
  f.update(points);
  ASSERT_EQ(points.size(), 1u);
  ASSERT_TRUE(appendFile(path(), "2.5\r"));
  f.update(points);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].Degrees, 72.5);
  ASSERT_TRUE(appendFile(path(), "\n"));
  updateAndCompare(f, points, "the LF of the CR LF");
}

// A file that shrank, was replaced, or was rewritten before the offset is
// loaded anew.
TEST_F(FollowerTest, ChangesBeforeTheOffsetBringACompleteLoad) {
  struct Case {
    const char* name;
    std::function<void(const QString&)> change;
  };
  const QString other = path("other.dat");
  const std::vector<Case> cases = {
      {"truncated", [](const QString& p) { ASSERT_TRUE(writeFile(p, recordLines(3, 12 * 3600))); }},
      {"replaced by another file of that name",
       [&](const QString& p) {
         ASSERT_TRUE(writeFile(other, recordLines(60, 13 * 3600)));
         ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(p).constData()), 0);
       }},
      {"rewritten before the offset, then grown",
       [](const QString& p) {
         QByteArray bytes = readFile(p);
         bytes.replace(bytes.size() - 6, 4, "99.9");
         ASSERT_TRUE(writeFile(p, bytes + recordLines(2)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFile(path(), recordLines(50)));
    Follower f(path());
    std::vector<TMyPoint> points;
    f.load(points);
    c.change(path());
    if (HasFatalFailure()) return;
    EXPECT_EQ(f.update(points), Follower::Change::Reloaded);
    EXPECT_TRUE(SamePointBits(points, completeLoadOfLines(readFile(path()), path("reference.dat")).points));
  }
}

TEST_F(FollowerTest, FailuresKeepThePointsAndRecoverWhenTheFileIsReadable) {
  ASSERT_TRUE(writeFile(path(), recordLines(20)));
  Follower f(path());
  std::vector<TMyPoint> points;
  f.load(points);
  const std::vector<TMyPoint> shown = points;

  // Removed while shown, then written again.
  ASSERT_TRUE(QFile::remove(path()));
  EXPECT_THROW(f.update(points), IoError);
  EXPECT_TRUE(SamePointBits(points, shown));
  ASSERT_TRUE(writeFile(path(), recordLines(25)));
  updateAndCompare(f, points, "written again");
  EXPECT_EQ(points.size(), 25u);

  // A bad line: the failure is kept until the file changes, without reading.
  ASSERT_TRUE(appendFile(path(), recordLines(2) + "10 0x 00 5.0\r\n"));
  const std::vector<TMyPoint> good = points;
  try {
    f.update(points);
    ADD_FAILURE() << "a bad line gave no failure";
  } catch (const IoError& e) {
    EXPECT_EQ(e.message(), "Invalid numeric format in " + path() +
                               ", line 28: the minute should be a whole number, not \"0x\" (a record is hours, minutes, "
                               "seconds and a temperature)");
  }
  EXPECT_TRUE(SamePointBits(points, good));
  EXPECT_THROW(f.update(points), IoError);
  EXPECT_EQ(f.bytesRead(), 0u);
  // Rewritten without the bad line: following resumes.
  ASSERT_TRUE(writeFile(path(), recordLines(30)));
  updateAndCompare(f, points, "recovered");
  EXPECT_EQ(points.size(), 30u);
  ASSERT_TRUE(appendFile(path(), recordLines(31).right(20)));
  EXPECT_EQ(f.update(points), Follower::Change::Appended);
  updateAndCompare(f, points, "following again");
}

}  // namespace

namespace {

// What a load that fails says: the file, the line of the field, what was
// expected and what stands there (a binary file's bytes as \xNN).
TEST_F(FollowerTest, ALoadThatFailsNamesTheFileTheLineAndWhatWasExpected) {
  const struct {
    const char* name;
    QByteArray bytes;
    const char* said;
  } cases[] = {
      {"binary", QByteArray("\x7f" "ELF\x02\x01\x01\x00\x00\x00", 10), "line 1: the hour should be a whole number, not \"\\x7fELF\\x02\\x01\\x01\\x00\\x00\\x00\""},
      {"a comma", "10 00 00 63.0\r\n10 00 05 63,5\r\n", "line 2: the temperature should be a number such as 63.5, not \"63,5\""},
      {"a field over a line end", "10 00 00 63.0\r\n10\r\nxx 00 63.0\r\n", "line 3: the minute should be a whole number, not \"xx\""},
      {"long", "10 00 00 " + QByteArray(40, '9') + "x\r\n", "line 1: the temperature should be a number such as 63.5, not \"9999999999999999...\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFile(path(), c.bytes));
    chart::Follower f(path());
    std::vector<TMyPoint> points;
    try {
      f.load(points);
      ADD_FAILURE() << "loaded";
    } catch (const IoError& e) {
      EXPECT_EQ(e.message(), "Invalid numeric format in " + path() + ", " + QString::fromUtf8(c.said) +
                                 " (a record is hours, minutes, seconds and a temperature)");
    }
  }
}

}  // namespace
