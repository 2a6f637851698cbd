// The uploader's planning without a database: which rows one commit holds
// and where the cursor stands after it, when a file is sent again from its
// start, the order the files go in, and the cursor file; and the file
// queue's look behind the cursor for a line changed in place.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "store/batch.h"
#include "store/cursor.h"
#include "store/filequeue.h"
#include "support/recording.h"
#include "support/stationrun.h"

namespace {

using store::Batch;
using store::BatchInput;

// A run of two records and a third whose entry is not yet in the log: the
// lines as an uploader reads them at its first batch.
struct Written {
  Recording rec;
  QByteArray logWithTwo;  // the log up to the second record's entry
  Written() {
    rec.begin(5);
    rec.record(61.0f);
    rec.record(62.0f);
    logWithTwo = rec.log;
    rec.record(63.0f);
  }
  BatchInput input(bool patient) const {
    BatchInput in;
    in.logLines = store::wholeLines(logWithTwo, 1000);
    in.dataLines = store::wholeLines(rec.data, 1000);
    in.patient = patient;
    return in;
  }
};

qint64 rowsOf(const Batch& b, char kind) {
  return std::count_if(b.rows.begin(), b.rows.end(), [&](const store::Row& r) { return r.kind == kind; });
}

TEST(BatchPlan, ACommitHoldsTheLogFirstAndTheDataLinesWhoseEntriesAreKnown) {
  const Written w;
  const qint64 logLines = w.logWithTwo.count('\n');
  const struct Case {
    const char* name;
    BatchInput in;
    qint64 dataRows;      // data lines in the commit
    qint64 timedRows;     // of them with their entry's time and extremes
    qint64 companions;    // entries kept for data lines still to go
  } cases[] = {
      // The third line waits for its entry while the file is being written...
      {"written just now", w.input(true), 2, 2, 0},
      // ...and goes without it once it is not (a run whose log failed).
      {"written a while ago", w.input(false), 3, 2, 0},
      // A side sent again from its start: its lines are in the database, none waits.
      {"sent again", [&] { auto in = w.input(true); in.resentUpTo = 3; return in; }(), 3, 2, 0},
      // Entries that came before their data lines wait for them.
      {"entries ahead", [&] {
         auto in = w.input(true);
         in.dataLines = store::wholeLines(w.rec.data.left(20), 1000);
         return in;
       }(), 1, 1, 1},
      {"a batch of one line", [&] {
         auto in = w.input(true);
         in.logLines = store::wholeLines(w.logWithTwo, 1);
         in.dataLines = {};
         return in;
       }(), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Batch b = store::planBatch(c.in);
    EXPECT_EQ(rowsOf(b, 'd'), c.dataRows);
    EXPECT_EQ(b.dataRows, c.dataRows);
    EXPECT_EQ(rowsOf(b, 'l'), qint64(c.in.logLines.ends.size()));
    EXPECT_EQ(std::count_if(b.rows.begin(), b.rows.end(), [](const store::Row& r) { return r.kind == 'd' && r.at && r.extremes; }),
              c.timedRows);
    EXPECT_EQ(qint64(b.companions.size()), c.companions);
    // The log's rows come first, numbered on from the cursor, then the data rows.
    qint64 expectLog = 1, expectData = 1;
    bool data = false;
    for (const store::Row& r : b.rows) {
      if (r.kind == 'd') data = true;
      EXPECT_EQ(r.kind, data ? 'd' : 'l');
      EXPECT_EQ(r.line, r.kind == 'd' ? expectData++ : expectLog++);
      EXPECT_TRUE(r.bytes.endsWith('\n'));
    }
    // The cursor stands after what the commit holds, with its hashes.
    EXPECT_EQ(b.data.lines, c.dataRows);
    EXPECT_EQ(b.data.offset, c.dataRows * 20);
    EXPECT_EQ(b.data.prefixHash, store::extendHash(store::kHashStart, w.rec.data.left(c.dataRows * 20)));
    EXPECT_EQ(b.data.lastLength, c.dataRows ? 20 : 0);
    EXPECT_EQ(b.log.lines, qint64(c.in.logLines.ends.size()));
    EXPECT_EQ(b.log.offset, c.in.logLines.bytes.size());
  }
  // The data rows carry the temperature, the entry's time and extremes and
  // the key in force.
  const Batch b = store::planBatch(w.input(true));
  const store::Row& second = b.rows[std::size_t(logLines) + 1];
  ASSERT_EQ(second.kind, 'd');
  EXPECT_EQ(second.temperature, 62.0);
  EXPECT_EQ(second.extremes, (std::pair{61.5f, 62.5f}));
  EXPECT_EQ(second.key, testKey(1).keyId().toUtf8());
  EXPECT_EQ(b.lastReading, second.at);
}

TEST(BatchPlan, AFileIsSentAgainFromItsStartWhenReplacedCutOrChangedWithoutGrowing) {
  store::Side sent;
  sent.offset = 100;
  sent.dev = 1, sent.ino = 2, sent.mtimeNs = 500;
  const struct {
    const char* name;
    store::FileStat now;
    bool again;
  } cases[] = {
      {"grown", {true, 1, 2, 120, 600}, false},
      {"as it was", {true, 1, 2, 100, 500}, false},
      {"changed in place", {true, 1, 2, 100, 600}, true},
      {"cut shorter", {true, 1, 2, 80, 600}, true},
      {"another inode", {true, 1, 3, 120, 600}, true},
      {"another device", {true, 9, 2, 120, 600}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(store::mustResend(sent, c.now), c.again) << c.name;
  EXPECT_FALSE(store::mustResend(store::Side{}, {true, 7, 7, 0, 1})) << "nothing sent yet";
}

TEST(BatchPlan, WholeLinesAndTheOrderOfFiles) {
  EXPECT_EQ(store::wholeLines("a\nbb\nc", 9).bytes, "a\nbb\n");
  EXPECT_EQ(store::wholeLines("a\nbb\nc", 9).ends, (std::vector<qsizetype>{2, 5}));
  EXPECT_EQ(store::wholeLines("a\nbb\nc", 1).bytes, "a\n");
  EXPECT_TRUE(store::wholeLines("cut", 9).ends.empty());

  // The running file first, then the latest written; the rest oldest first
  // by their log's start, then by name.
  const std::vector<store::Queued> files = {
      {QStringLiteral("old-b"), false, 10, 2000},       {QStringLiteral("running"), true, 900, 5000},
      {QStringLiteral("old-a"), false, 99, 2000},       {QStringLiteral("oldest"), false, 5, 1000},
      {QStringLiteral("written lately"), true, 800, 1}, {QStringLiteral("no start"), false, 1, std::nullopt},
  };
  std::vector<QString> names;
  for (const std::size_t i : store::sendOrder(files)) names.push_back(files[i].name);
  EXPECT_EQ(names, (std::vector<QString>{"running", "written lately", "no start", "oldest", "old-a", "old-b"}));
}

TEST(Cursor, IsReadAsWrittenAndTakesTheFirstVersionsLines) {
  QTemporaryDir dir;
  store::CursorEntry e;
  e.name = QStringLiteral("26 12 25a.dat");  // percent-encoded in the file
  e.ident = "ab12";
  e.data = {40, 2, 5, 6, 77, 123456789, 20, 987654321};
  e.log = {900, 9, 5, 7, 88, 1, 150, 2};
  e.key = "K1";
  e.conflictReported = true;
  store::CursorEntry none;
  none.ident = "cd34";
  ASSERT_TRUE(store::saveCursor(dir.path(), {&e, &none}));
  const auto back = store::loadCursor(dir.path());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.at("ab12"), e);
  EXPECT_EQ(back.at("cd34"), none);

  QFile f(dir.filePath(QStringLiteral("store-cursor")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write("calvor-store-cursor 1\nfile 261225a.dat ab12 5 6 40 2 77 5 7 900 9 88 K1 -\nfile broken\n");
  f.close();
  const auto old = store::loadCursor(dir.path());
  ASSERT_EQ(old.size(), 1u);
  const store::CursorEntry& o = old.at("ab12");
  EXPECT_FALSE(o.hashesKnown);
  EXPECT_EQ(o.data.offset, 40);
  EXPECT_EQ(o.log.lines, 9);
  EXPECT_EQ(o.key, "K1");
  EXPECT_FALSE(o.conflictReported);
}

// Sends everything of the queue's files as the uploader does after a commit.
void sendAll(store::FileQueue& q) {
  for (auto& [id, t] : q.files()) {
    ASSERT_TRUE(q.refresh(t));
    ASSERT_TRUE(q.checkSent(t));
    store::FileQueue::committed(t, store::planBatch(q.nextBatch(t, 100000, false)));
  }
}

TEST(FileQueue, ALineChangedInPlaceBehindTheCursorIsSentAgainFromTheStart) {
  QTemporaryDir dir;
  StationRun run(dir.path(), QStringLiteral("261225a.dat"), QStringLiteral("R-1"), "2026-12-25T08:00:00.000+01:00");
  run.begin();
  run.records(5);
  store::FileQueue q(dir.path(), QStringLiteral("R-1"));
  q.rescan();
  ASSERT_EQ(q.files().size(), 1u);
  sendAll(q);
  store::Tracked& t = q.files().begin()->second;
  EXPECT_EQ(t.sent.data.lines, 5);

  // The last line sent, edited in place, and the file grown after it: seen at the next batch.
  const qint64 logSent = t.sent.log.lines;
  editRecord(run.path(), 5, 0);
  run.records(1);
  ASSERT_TRUE(q.refresh(t));
  EXPECT_EQ(t.sent.data.lines, 5) << "a grown file is not sent again for its size";
  ASSERT_TRUE(q.checkSent(t));
  EXPECT_EQ(t.sent.data.offset, 0);
  EXPECT_EQ(t.resentUpTo, 5);
  EXPECT_EQ(t.sent.log.lines, logSent) << "the log stayed where it was";
  sendAll(q);

  // An earlier line: not seen by the batches...
  editRecord(run.path(), 2, 0);
  run.records(1);
  ASSERT_TRUE(q.refresh(t));
  ASSERT_TRUE(q.checkSent(t));
  EXPECT_EQ(t.sent.data.lines, 6);
  // ...but at the next start, from the cursor.
  ASSERT_TRUE(store::saveCursor(dir.filePath(QStringLiteral("state")), q.entries()));
  store::FileQueue again(dir.path(), QStringLiteral("R-1"));
  again.load(store::loadCursor(dir.filePath(QStringLiteral("state"))));
  again.rescan();
  store::Tracked& u = again.files().begin()->second;
  ASSERT_TRUE(again.refresh(u));
  EXPECT_EQ(u.sent.data.lines, 6);
  ASSERT_TRUE(again.checkSent(u));
  EXPECT_EQ(u.sent.data.offset, 0);
  // A file that stayed as it was sent keeps its cursor at the next start.
  sendAll(again);
  ASSERT_TRUE(store::saveCursor(dir.filePath(QStringLiteral("state")), again.entries()));
  store::FileQueue third(dir.path(), QStringLiteral("R-1"));
  third.load(store::loadCursor(dir.filePath(QStringLiteral("state"))));
  third.rescan();
  store::Tracked& v = third.files().begin()->second;
  ASSERT_TRUE(third.refresh(v));
  ASSERT_TRUE(third.checkSent(v));
  EXPECT_EQ(v.sent.data.lines, 7);
}

}  // namespace
