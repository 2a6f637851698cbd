// The chart fuzz targets' inputs: a grown input reaches the chart's grouping
// of more than 10,000 records, and the seeds of tests/fuzz/corpus that are
// meant to grow do, while the others stay as small as they are.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>

#include "chart/follower.h"
#include "chart/loader.h"
#include "support/files.h"
#include "support/fuzzinput.h"

using namespace chart;
using namespace fuzzinput;

namespace {

// A seed shorter than two bytes is reported here but still returned, as EXPECT does not stop the
// test. Two is the least because the loader's file text starts at the third byte.
QByteArray seed(const char* target, const char* name) {
  const QByteArray bytes = readFile(QDir(QStringLiteral(CALVOR_FUZZ_CORPUS)).filePath(QString::fromLatin1(target) + u'/' + QString::fromLatin1(name)));
  EXPECT_GE(bytes.size(), 2) << target << '/' << name;
  return bytes;
}

// The pointer borrows the array's storage, so the array must outlive it unchanged; callers keep
// the seed in a named variable for that.
const std::uint8_t* bytesOf(const QByteArray& b) { return reinterpret_cast<const std::uint8_t*>(b.constData()); }

// Counts LF bytes only: a last line without its LF adds nothing.
std::size_t lines(const std::string& s) { return std::size_t(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

TEST(FuzzInputTest, GrownFilesAreTheSmallestThatTheChartGroups) {
  EXPECT_EQ(GroupSize(kGroupedSize - 1), 1u);
  EXPECT_EQ(GroupSize(kGroupedSize), 2u);
  struct Case {
    std::string chunk;
    std::size_t before;
  };
  // With nothing before it, the 8-byte chunk needs 25003 copies: 200024 bytes reach the 200020 at
  // which groups of two begin, while 25002 copies give 200016. The last two cases start one byte
  // short of the threshold and already past it.
  for (const Case& c : {Case{"1 2 3 4\n", 0}, Case{"x", 0}, Case{std::string(4093, '7'), 0}, Case{"10 00 00 70\r\n", 150'000},
                        Case{"abc", kGroupedSize - 1}, Case{"abc", kGroupedSize + 5}}) {
    SCOPED_TRACE(c.chunk.substr(0, 12) + " after " + std::to_string(c.before));
    const std::string g = grown(c.chunk, c.before);
    ASSERT_EQ(g.size() % c.chunk.size(), 0u);
    for (std::size_t at = 0; at < g.size(); at += c.chunk.size()) ASSERT_EQ(g.compare(at, c.chunk.size(), c.chunk), 0);
    // Just far enough: one copy fewer would leave the file ungrouped.
    EXPECT_GE(c.before + g.size(), kGroupedSize);
    // A single copy is left out: when the bytes before it already reach the threshold, taking that
    // copy away would not bring the total below it.
    if (g.size() > c.chunk.size()) {
      EXPECT_LT(c.before + g.size() - c.chunk.size(), kGroupedSize);
    }
  }
  // Kept out of the table because the remainder check above would divide by zero.
  EXPECT_EQ(grown("", 0), "");
}

TEST(FuzzInputTest, TheLoadersGroupedSeedReachesTheGroupingAndTheOthersStaySmall) {
  const QByteArray grouped = seed("fuzz_loader", "grouped");
  const LoaderInput in = loaderInput(bytesOf(grouped), std::size_t(grouped.size()));
  ASSERT_TRUE(in.grown);
  EXPECT_GT(lines(in.file), 10'000u);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("f.dat"));
  ASSERT_TRUE(writeFile(path, QByteArray::fromStdString(in.file)));
  std::vector<TMyPoint> points;
  LoadPoints(path, points);
  // GroupSize goes by bytes, not by line ends, so the line count above does not prove this.
  EXPECT_GT(GroupSize(in.file.size()), 1u);
  EXPECT_LE(points.size(), 10'000u);

  for (const char* name : {"bad", "empty", "odd", "records"}) {
    const QByteArray b = seed("fuzz_loader", name);
    const LoaderInput small = loaderInput(bytesOf(b), std::size_t(b.size()));
    EXPECT_FALSE(small.grown) << name;
    // Ungrown, the file is the seed without its first two bytes.
    EXPECT_EQ(small.file, b.mid(2).toStdString()) << name;
  }
}

TEST(FuzzInputTest, TheFollowersGroupedSeedFollowsAFileIntoTheGrouping) {
  const QByteArray grouped = seed("fuzz_follower", "grouped");
  const std::vector<std::string> steps = followerSteps(bytesOf(grouped), std::size_t(grouped.size()));
  ASSERT_GE(steps.size(), 2u);  // grown in its last step, from a file the follower already read
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("f.dat"));
  ASSERT_TRUE(writeFile(path, {}));
  Follower follower(path);
  std::vector<TMyPoint> points;
  follower.load(points);
  std::string file;
  for (const std::string& step : steps) {
    file += step;
    // Each write repeats the earlier bytes in front of the new step, so the follower sees one file
    // growing.
    ASSERT_TRUE(writeFile(path, QByteArray::fromStdString(file)));
    follower.update(points);
  }
  EXPECT_GT(lines(file), 10'000u);
  EXPECT_GT(follower.group(), 1u);
  EXPECT_LE(points.size(), 10'000u);

  const QByteArray records = seed("fuzz_follower", "records");
  std::size_t total = 0;
  for (const std::string& step : followerSteps(bytesOf(records), std::size_t(records.size()))) total += step.size();
  EXPECT_LT(total, std::size_t(records.size()));
}
