// Following a data file's record while the file and its run log grow: after
// every update the record is what readChartRecord gives of both files cut
// after their last LF; an append costs about what was appended; shrinking,
// replacing and rewriting the log read it again; a log that is gone or
// cannot be read leaves the record as it was until it can be read again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <random>

#include "base/ioerror.h"
#include "chart/recordfollower.h"
#include "chart/recordmarks.h"
#include "support/files.h"
#include "support/recording.h"

using namespace chart;

namespace {

// False means the file could not be opened or took fewer bytes than given. The QFile closes as the
// function returns, so the bytes are in the file before the follower's next update looks at it.
bool appendFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(bytes) == bytes.size();
}

// Without an LF lastIndexOf gives -1, so the result is left(0), an empty array. For "ab\ncd" the
// LF is at 2 and left(3) keeps "ab\n".
QByteArray cutAtLineEnd(const QByteArray& b) { return b.left(b.lastIndexOf('\n') + 1); }

// Everything the chart and its pages take from a record, as text.
std::string dump(const ChartRecord* r) {
  if (!r) return "no record";
  QStringList out;
  const records::RunLog& log = r->events();
  out << r->dataName << r->logName << QString::number(r->dataBytes) << r->problem << r->verified().sentence;
  out << QStringLiteral("lines %1 version %2.%3 left out %4 records %5")
             .arg(log.lines)
             .arg(log.version.major)
             .arg(log.version.minor)
             .arg(log.diagnosticsLeftOut)
             .arg(r->reading.records);
  for (const records::Entry& e : log.entries)
    out << QString::number(e.line) + QLatin1Char(' ') +
               QString::fromUtf8(records::formatLine(e.time, e.payload, records::kFirstPrev));
  for (const records::Diagnostic& d : log.diagnostics)
    out << QStringLiteral("diagnostic %1 %2 %3").arg(d.line).arg(int(d.problem)).arg(d.text);
  for (const records::HoldReport* h : {&r->hold(), &r->reading.counted}) {
    out << h->statement << h->otherProducts.join(QLatin1Char('|'))
        << QStringLiteral("runs %1 judged %2 met %3 limit %4 required %5 batch %6")
               .arg(h->runs.size())
               .arg(h->judged)
               .arg(h->met)
               .arg(double(h->limit))
               .arg(h->requiredMs)
               .arg(h->batch ? h->batch->id : QString());
    for (const records::RunSection& s : h->runs) {
      QStringList events;
      for (std::size_t i : s.events) events << QString::number(i);
      out << QStringLiteral("run %1-%2 header %3 events %4 stopped %5")
                 .arg(s.records.first)
                 .arg(s.records.last)
                 .arg(s.headerLogLine)
                 .arg(events.join(QLatin1Char(',')))
                 .arg(s.stopped);
    }
    for (const records::Break& b : h->breaks)
      out << QStringLiteral("break %1 %2 %3 %4").arg(b.beforeLine).arg(b.afterLine).arg(int(b.cause)).arg(b.logLine);
    if (h->hold) out << QStringLiteral("hold %1-%2 %3").arg(h->hold->firstLine).arg(h->hold->lastLine).arg(h->hold->durationMs);
  }
  QStringList marked;
  for (std::size_t i : r->marked) marked << QString::number(i);
  out << marked.join(QLatin1Char(','));
  for (const auto& p : r->pointRanges) out << QStringLiteral("range %1 %2 %3").arg(p.point).arg(p.lowest).arg(p.highest);
  for (const auto& [p, day] : r->pointDates) out << QStringLiteral("date %1 %2").arg(p).arg(day);
  return out.join(QLatin1Char('\n')).toStdString();
}

// An empty `corrects` means the entry corrects no other. Product and hold time are fixed, so
// entries of these tests differ only in their ids and the temperature they ask for.
records::BatchEntry batch(const char* id, const char* corrects, double holdTemperature) {
  records::BatchEntry b;
  b.id = QString::fromLatin1(id);
  b.corrects = QString::fromLatin1(corrects);
  b.product = QStringLiteral("vat milk");
  b.holdTemperature = holdTemperature;
  b.holdSeconds = 60;
  return b;
}

// Two runs with a link loss, a gap, batch entries, a correction and one
// that corrects no earlier entry; the hold changes as the log grows.
Recording twoRuns(unsigned char key = 1) {
  // The key number is the only thing that varies: the same number gives the same steps under the
  // same key, and another number repeats the run under another key.
  Recording rec(testKey(key));
  rec.begin(10);
  // The readings cycle through 64, 65 and 66. B1 asks for 63.0, which all of them reach; its
  // correction B2 asks for 64.5, which the readings of 64 miss, so entries added later change how
  // earlier records are judged.
  for (int i = 0; i < 12; ++i) rec.record(64.0f + float(i % 3));
  rec.event(batch("B1", "", 63.0));
  rec.event(records::LinkLost{QStringLiteral("no answer for 3 s")});
  rec.tick(40);
  rec.event(records::LinkBack{});
  for (int i = 0; i < 8; ++i) rec.record(65.0f);
  rec.event(batch("B2", "B1", 64.5));
  // No entry B9 is ever added, so this correction has nothing to point to.
  rec.event(batch("B3", "B9", 63.0));
  rec.stop();
  rec.tick(100);
  rec.startRun(5, true);
  for (int i = 0; i < 15; ++i) rec.record(66.0f, i == 7 ? 1 : 0);
  rec.stop();
  return rec;
}

// The log's lines with junk lines put between them.
QByteArray withJunk(const QByteArray& log, std::mt19937& rng, bool laterVersion) {
  const QList<QByteArray> junk{"junk that is no entry\n", "\xff\xfe not UTF-8\n", "\n",
                               "2026-12-22T10:00:05.000+01:00 no-such-kind a=1 prev=00000000 check=00000000\n"};
  QByteArray out;
  qsizetype from = 0;
  int line = 0;
  // The log must end in LF. Otherwise indexOf would give -1 for the last piece, `from` would go
  // back to 0 and the loop would start over.
  while (from < log.size()) {
    const qsizetype lf = log.indexOf('\n', from);
    out += log.mid(from, lf + 1 - from);
    from = lf + 1;
    ++line;
    // The first line is never followed by junk, so the log's opening stays intact; after each
    // later line junk comes with a chance of one in eight.
    if (line > 1 && rng() % 8 == 0) out += junk[qsizetype(rng() % junk.size())];
    if (laterVersion && line == 30)
      out += records::formatLine(at("2026-12-22T10:09:00.000+01:00"), records::LogStart{{2, 0}, {}},
                                 records::kFirstPrev);
  }
  return out;
}

class RecordFollowerTest : public ::testing::Test {
 protected:
  QString path(const QString& name = QStringLiteral("run.dat")) const { return dir.filePath(name); }
  QString logPath() const { return path(QStringLiteral("run.dat.log")); }

  // The reference: readChartRecord of both files cut after their last LF.
  std::optional<ChartRecord> reference() {
    const QString ref = path(QStringLiteral("ref"));
    QDir(ref).removeRecursively();
    EXPECT_TRUE(QDir().mkpath(ref));
    const QString data = ref + QStringLiteral("/run.dat");
    writeFile(data, cutAtLineEnd(readFile(path())));
    if (QFile::exists(logPath())) writeFile(data + QStringLiteral(".log"), cutAtLineEnd(readFile(logPath())));
    return readChartRecord(data, keys());
  }
  void updateAndCompare(const char* step) {
    SCOPED_TRACE(step);
    const std::optional<ChartRecord> want = reference();
    follower.update(record);
    EXPECT_EQ(dump(record.get()), dump(want ? &*want : nullptr));
  }
  static records::ReadingOptions keys() {
    records::ReadingOptions o;
    o.ownKey = testKey(1).publicKey();
    return o;
  }

  QTemporaryDir dir;
  RecordFollower follower{path(), keys()};
  std::unique_ptr<ChartRecord> record;
};

TEST_F(RecordFollowerTest, GrownInRandomStepsEqualsACompleteReadAfterEveryStep) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const Recording rec = twoRuns();
    const QByteArray data = rec.data;
    const QByteArray log = withJunk(rec.log, rng, seed == 6);
    QFile::remove(path());
    QFile::remove(logPath());
    writeFile(path(), {});
    record.reset();
    RecordFollower grown(path(), keys());
    grown.update(record);
    ASSERT_EQ(record, nullptr);
    qsizetype dataAt = 0, logAt = 0;
    const qsizetype logFrom = qsizetype(rng() % 3) * 40;  // the log may appear after the data
    while (dataAt < data.size() || logAt < log.size()) {
      qsizetype added = 0, waiting = 0;
      auto grow = [&](const QString& file, const QByteArray& all, qsizetype& at, qsizetype step) {
        waiting += at - (all.left(at).lastIndexOf('\n') + 1);
        step = std::min(step, all.size() - at);
        ASSERT_TRUE(appendFile(file, all.mid(at, step)));
        at += step;
        added += step;
      };
      const unsigned kind = rng() % 4;
      if (kind == 0 || logAt == log.size()) grow(path(), data, dataAt, 1 + qsizetype(rng() % 50));
      if (kind == 1 && dataAt >= logFrom) {
        // Whole entries: up to one of the next line ends.
        qsizetype to = logAt;
        for (unsigned n = 1 + rng() % 3; n > 0 && to < log.size(); --n) to = log.indexOf('\n', to) + 1;
        grow(logPath(), log, logAt, std::max<qsizetype>(to - logAt, 1));
      }
      if ((kind == 2 || dataAt == data.size()) && dataAt >= logFrom)
        grow(logPath(), log, logAt, 1 + qsizetype(rng() % 300));  // lines cut anywhere
      if (kind == 3) grow(path(), data, dataAt, 20);
      {
        SCOPED_TRACE("append data " + std::to_string(dataAt) + " log " + std::to_string(logAt));
        const std::optional<ChartRecord> want = reference();
        grown.update(record);
        EXPECT_EQ(dump(record.get()), dump(want ? &*want : nullptr));
        if (::testing::Test::HasFailure()) {
          std::printf("DATA\n%s\nLOG\n%s\n", cutAtLineEnd(readFile(path())).constData(), cutAtLineEnd(readFile(logPath())).constData());
        }
      }
      (void)added;
      (void)waiting;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST_F(RecordFollowerTest, ShrunkReplacedAndRewrittenLogsAreReadAgain) {
  const Recording rec = twoRuns();
  writeFile(path(), rec.data);
  writeFile(logPath(), rec.log);
  follower.update(record);
  ASSERT_NE(record, nullptr);
  const qsizetype half = cutAtLineEnd(rec.log.left(rec.log.size() / 2)).size();
  std::mt19937 rng(3);
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> cases{
      {"shrunk", [&] { writeFile(logPath(), rec.log.left(half)); }},
      {"grown again", [&] { appendFile(logPath(), rec.log.mid(half)); }},
      {"rewritten in place, longer",
       [&] {
         Recording other = twoRuns(2);
         other.startRun(10, true);
         for (int i = 0; i < 10; ++i) other.record(70.0f);
         writeFile(logPath(), other.log);
       }},
      {"replaced by another file",
       [&] {
         const QString other = path(QStringLiteral("other.log"));
         writeFile(other, rec.log.left(half) + withJunk(rec.log.mid(half), rng, false));
         ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(logPath()).constData()), 0);
       }},
      {"emptied", [&] { writeFile(logPath(), {}); }},
      {"data file replaced", [&] { writeFile(path(), rec.data.left(100)); }},
  };
  for (const Case& c : cases) {
    c.change();
    updateAndCompare(c.name);
  }
}

// The log is read through the descriptor opened with the file: moved away,
// it is still what the record shows; a folder under its name leaves the
// record as it was and is said; back, it is read on.
TEST_F(RecordFollowerTest, AMovedOrUnreadableLogKeepsTheRecordUntilItCanBeReadAgain) {
  Recording rec = twoRuns();
  writeFile(path(), rec.data);
  writeFile(logPath(), rec.log);
  follower.update(record);
  const std::string shown = dump(record.get());

  ASSERT_TRUE(QFile::rename(logPath(), path(QStringLiteral("aside.log"))));
  follower.update(record);
  EXPECT_EQ(dump(record.get()), shown) << "the descriptor reads what was there";
  // A folder under the log's name cannot be read.
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("run.dat.log")));
  EXPECT_THROW(follower.update(record), IoError);
  EXPECT_EQ(dump(record.get()), shown);
  appendFile(path(), rec.data.left(20));
  EXPECT_THROW(follower.update(record), IoError);
  EXPECT_EQ(dump(record.get()), shown);

  ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("run.dat.log")));
  ASSERT_TRUE(QFile::rename(path(QStringLiteral("aside.log")), logPath()));
  writeFile(path(), rec.data);
  rec.event(batch("B4", "", 66.0));
  appendFile(logPath(), rec.log.mid(readFile(logPath()).size()));
  updateAndCompare("back, with a batch entry more");
  EXPECT_EQ(record->hold().batch->id, QStringLiteral("B4"));
}

TEST_F(RecordFollowerTest, ALogThatCannotBeReadAtTheLoadIsReadOnceItCan) {
  const Recording rec = twoRuns();
  writeFile(path(), rec.data);
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("run.dat.log")));
  follower.update(record);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->partial());
  EXPECT_FALSE(record->reading.events);
  ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("run.dat.log")));
  writeFile(logPath(), rec.log);
  updateAndCompare("readable");
  EXPECT_FALSE(record->events().entries.empty());
}

// Following costs the lines since the last seal, whatever the file's
// length: the record's log entries are read once each, give or take the
// stretch under way.
TEST_F(RecordFollowerTest, AnAppendReadsTheLinesSinceTheLastSeal) {
  for (const int length : {300, 3000}) {
    SCOPED_TRACE(length);
    Recording rec(testKey(1));
    rec.begin(10);
    for (int i = 0; i < length; ++i) rec.record(70.0f);
    writeFile(path(), rec.data);
    writeFile(logPath(), rec.log);
    record.reset();
    RecordFollower grown(path(), keys());
    grown.update(record);
    EXPECT_GE(grown.linesRead(), length) << "the first update reads it all";
    qint64 most = 0;
    for (int i = 0; i < 30; ++i) {
      rec.record(70.0f);
      writeFile(path(), rec.data);
      appendFile(logPath(), rec.log.mid(readFile(logPath()).size()));
      grown.update(record);
      most = std::max(most, grown.linesRead());
    }
    // A seal once a minute: at most the stretch under way, its seal and what came since.
    EXPECT_LE(most, 16);
    EXPECT_EQ(grown.fromStart(), 1) << "never again from the start";
    const std::optional<ChartRecord> want = reference();
    ASSERT_TRUE(want);
    EXPECT_EQ(dump(record.get()), dump(&*want));
  }
}

// Long files (every file here) are read from their start on a thread of
// their own, at the first update and when the points' grouping changes
// (here at the 10,001st record): the record shown stays meanwhile, and the
// reading taken in equals a complete read.
TEST_F(RecordFollowerTest, ALongFileIsReadOffTheCallAndAtANewGroupingToo) {
  Recording rec(testKey(1));
  rec.begin(1);
  rec.event(batch("B1", "", 63.0));
  for (int i = 0; i < 9995; ++i) rec.record(64.0f + float(i % 3));
  writeFile(path(), rec.data);
  writeFile(logPath(), rec.log);
  RecordFollower far(path(), keys());
  far.setReadInCallBytes(0);
  EXPECT_EQ(far.update(record), RecordFollower::Change::None);
  EXPECT_EQ(record, nullptr) << "nothing is shown before the reading is in";
  ASSERT_TRUE(far.reading());
  far.finishReading();
  ASSERT_EQ(far.update(record), RecordFollower::Change::Updated);
  EXPECT_FALSE(far.reading());
  std::optional<ChartRecord> want = reference();
  ASSERT_TRUE(want);
  EXPECT_EQ(dump(record.get()), dump(&*want));

  // Ten more records: two to a point from now on.
  for (int i = 0; i < 10; ++i) rec.record(65.0f);
  writeFile(path(), rec.data);
  appendFile(logPath(), rec.log.mid(readFile(logPath()).size()));
  const std::string shown = dump(record.get());
  EXPECT_EQ(far.update(record), RecordFollower::Change::None);
  EXPECT_EQ(dump(record.get()), shown) << "the record shown stays meanwhile";
  far.finishReading();
  ASSERT_EQ(far.update(record), RecordFollower::Change::Updated);
  want = reference();
  EXPECT_EQ(dump(record.get()), dump(&*want));
}

}  // namespace
