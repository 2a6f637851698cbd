// One reading of a file and its log: Verify's outcome and the hold from the
// same pass. The hold of every line is the whole-file judging's; the hold of
// the counted lines leaves out what no seal of its run vouches for, so lines
// appended without the key, or sealed on by a later opening, never make a
// record look proven.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include "records/datalines.h"
#include "records/reading.h"
#include "support/forgery.h"
#include "support/holdreports.h"
#include "support/recording.h"

using namespace records;

namespace {

RecordReading readOf(const Recording& rec, bool beingWritten = false) {
  ReadingOptions o;
  o.ownKey = rec.key()->publicKey();
  o.dataName = rec.fileName;
  o.beingWritten = beingWritten;
  return readRecord(rec.data, QByteArrayView(rec.log), o);
}

HoldReport wholeOf(const Recording& rec) {
  const RunLog log = readRunLog(rec.log);
  return evaluateHold(log, joinRecords(readDataRecords(rec.data), log));
}

// The reading numbers its events among the events, the whole log among all entries.
HoldReport byLogIndex(HoldReport r, const RecordReading& reading) {
  for (RunSection& run : r.runs)
    for (std::size_t& k : run.events) k = std::size_t(reading.events->entries[k].line - 1);
  return r;
}

// Test milk: 70.0 °C for 20 s, records every 10 s with their minimum 0.5 below.
void testMilk(Recording& r, qint64 records = 3) {
  r.begin(10);
  r.event(productEntry("B1", "test milk", 70.0, 20));
  for (qint64 i = 0; i < records; ++i) r.record(71.0f + float(i));
}

qint64 lines(const QByteArray& b) { return b.count('\n'); }

TEST(Reading, AnHonestFileIsTheWholeFileJudgedAndAllOfItCounts) {
  Recording rec;
  testMilk(rec);
  rec.event(LinkLost{QStringLiteral("no answer for 3 s")});
  rec.event(LinkBack{});
  for (float v : {72.0f, 69.0f, 72.0f}) rec.record(v);
  rec.stop();
  const RecordReading r = readOf(rec);
  EXPECT_EQ(r.verified.outcome, Outcome::Unchanged) << r.verified.sentence.toStdString();
  const HoldReport whole = wholeOf(rec);
  ASSERT_TRUE(r.events);
  expectSameHold(byLogIndex(r.all, r), whole, "every line");
  EXPECT_TRUE(r.counted.met);
  EXPECT_EQ(r.counted.statement, whole.statement);
  EXPECT_EQ(r.records, 6);
  EXPECT_TRUE(r.verified.unvouched.empty());
  ASSERT_EQ(r.verified.keyCover.size(), 1u);
  EXPECT_EQ(r.verified.keyCover[0].keyId, rec.key()->keyId());
  ASSERT_EQ(r.verified.runKeys.size(), 1u);
  EXPECT_EQ(r.verified.runKeys[0].sealedBy, QStringList{rec.key()->keyId()});
}

// What no seal covers is shown, never counted: the hold met only by the
// tail, the product of a batch entry appended without the key, forged
// records sealed on by the next opening.
TEST(Reading, WhatNoSealOfItsRunCoversCountsForNothing) {
  {
    // The hold is met by the records after the last seal (a crash).
    Recording rec;
    testMilk(rec, 1);
    rec.log += rec.sealer->seal(rec.now);
    rec.record(72.0f);
    rec.record(73.0f);
    const RecordReading r = readOf(rec);
    EXPECT_EQ(r.verified.outcome, Outcome::NotSealed);
    EXPECT_TRUE(r.all.met);
    EXPECT_FALSE(r.counted.met);
    // While a run still writes them, the same lines are not yet sealed.
    const RecordReading running = readOf(rec, true);
    EXPECT_TRUE(running.verified.beingWritten);
    EXPECT_FALSE(running.counted.met);
    EXPECT_TRUE(running.verified.sentence.startsWith(QStringLiteral("Being written: 4 lines not yet sealed")))
        << running.verified.sentence.toStdString();
  }
  {
    // Not met (held 20 s of 60 s), then a batch entry of a shorter hold appended without the key.
    Recording rec;
    rec.begin(10);
    rec.event(productEntry("B1", "long milk", 70.0, 60));
    for (float v : {71.0f, 72.0f, 73.0f}) rec.record(v);
    rec.stop();
    Recording added = rec;
    forgeEntry(added, productEntry("B2", "test milk", 70.0, 20));
    const RecordReading r = readOf(added);
    EXPECT_EQ(r.verified.outcome, Outcome::Changed) << r.verified.sentence.toStdString();
    EXPECT_TRUE(r.all.met) << "read as it stands, the forged entry judges";
    EXPECT_FALSE(r.counted.met);
    ASSERT_TRUE(r.counted.batch);
    EXPECT_EQ(r.counted.batch->id, QStringLiteral("B1"));
    ASSERT_EQ(r.countedBatches.size(), 1u) << "the defaults of the next entry come from B1 only";
    EXPECT_EQ(r.countedBatches[0].id, QStringLiteral("B1"));
    // The program's own opening (a batch entry after the run) names it and seals only its own entry.
    added.open();
    added.event(productEntry("B3", "vat milk", 63.0, 1800));
    const RecordReading again = readOf(added);
    EXPECT_EQ(again.verified.outcome, Outcome::Changed) << again.verified.sentence.toStdString();
    EXPECT_TRUE(again.verified.sentence.contains(QStringLiteral("was added after the run's last seal")))
        << again.verified.sentence.toStdString();
    EXPECT_EQ(again.verified.changedLine, lines(rec.log) + 1);
    ASSERT_TRUE(again.counted.batch);
    EXPECT_EQ(again.counted.batch->id, QStringLiteral("B3")) << "its own entry counts";
  }
  {
    // The stop and its seal removed, records made up and appended, then the
    // file continued by the program: the made-up records are sealed late.
    Recording rec;
    rec.begin(10);
    rec.event(productEntry("B1", "long milk", 70.0, 60));
    for (float v : {71.0f, 72.0f}) rec.record(v);
    rec.tick(60);
    Recording forged = rec;
    for (float v : {73.0f, 74.0f, 75.0f, 76.0f, 77.0f, 78.0f, 79.0f}) forgeRecord(forged, v);
    const RecordReading before = readOf(forged);
    EXPECT_EQ(before.verified.outcome, Outcome::NotSealed);
    EXPECT_TRUE(before.all.met);
    EXPECT_FALSE(before.counted.met);
    forged.open();  // the next start, a continuing run, a batch entry after it: each seals on late
    forged.event(EndedWithoutStop{});
    forged.log += forged.sealer->seal(forged.now);
    const RecordReading after = readOf(forged);
    EXPECT_EQ(after.verified.outcome, Outcome::SealedLate) << after.verified.sentence.toStdString();
    EXPECT_TRUE(after.all.met);
    EXPECT_FALSE(after.counted.met) << "sealed late is never vouched for";
    EXPECT_TRUE(readRunLog(forged.log).entries.back().time == forged.now);
  }
}

TEST(Reading, AFileWithoutALogHasItsRecordsAndNothingCounts) {
  const QByteArray data = "10 00 00      71.0\r\n10 00 10      72.0\r\nnot a record\r\n";
  const RecordReading r = readRecord(data, std::nullopt, {});
  EXPECT_EQ(r.verified.outcome, Outcome::NoSeals);
  EXPECT_FALSE(r.events);
  EXPECT_EQ(r.records, 3);
  EXPECT_EQ(r.notRecords, 1);
  EXPECT_EQ(r.firstNotRecords, std::vector<qint64>{3});
  EXPECT_FALSE(r.all.judged);
}

}  // namespace

namespace {

// A reading's result, compared item by item with another's.
void expectSameReading(const RecordReading& a, const RecordReading& b, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(a.verified.outcome, b.verified.outcome);
  EXPECT_EQ(a.verified.sentence, b.verified.sentence);
  EXPECT_EQ(a.records, b.records);
  ASSERT_EQ(a.events.has_value(), b.events.has_value());
  if (a.events) {
    EXPECT_EQ(a.events->entries.size(), b.events->entries.size());
    EXPECT_EQ(a.events->lines, b.events->lines);
  }
  expectSameHold(a.all, b.all, "every line");
  expectSameHold(a.counted, b.counted, "the lines that count");
  EXPECT_EQ(a.dataDigest, b.dataDigest);
  EXPECT_EQ(a.chainTail, b.chainTail);
}

}  // namespace

// Followed as it grows, a stream gives after each step what one reading of
// the files as they stand gives, reading again only from its last seal: a
// run with link losses, batch details (one of a new holding temperature,
// which reads from the start once), a stop and a continued run.
TEST(RecordStream, FollowingEqualsReadingTheFilesAsTheyStand) {
  QTemporaryDir dir;
  const QString dataPath = dir.filePath(QStringLiteral("261222a.dat"));
  Recording rec;
  QFile data(dataPath), log(logNameFor(dataPath));
  ASSERT_TRUE(data.open(QIODevice::ReadWrite) && log.open(QIODevice::ReadWrite));
  qint64 dataDone = 0, logDone = 0;
  const auto flush = [&] {
    data.write(rec.data.mid(dataDone));
    log.write(rec.log.mid(logDone));
    data.flush();
    log.flush();
    dataDone = rec.data.size();
    logDone = rec.log.size();
  };
  ReadingOptions o;
  o.ownKey = rec.key()->publicKey();
  o.dataName = rec.fileName;
  RecordStream stream(int(data.handle()), int(log.handle()), o);
  int steps = 0;
  const auto check = [&](const char* what) {
    flush();
    const RecordReading& followed = stream.update();
    expectSameReading(followed, readRecord(rec.data, QByteArrayView(rec.log), o), std::string(what) + " " + std::to_string(++steps));
  };
  rec.begin(10);
  check("header");
  rec.event(productEntry("B1", "test milk", 70.0, 30));
  check("batch");
  for (int i = 0; i < 14; ++i) {
    rec.record(71.0f + float(i % 3));
    if (i == 5) {
      rec.event(LinkLost{QStringLiteral("no answer for 3 s")});
      rec.event(LinkBack{});
    }
    check("record");
  }
  const int before = stream.fromStart();
  rec.event(productEntry("B2", "long milk", 72.0, 60));
  check("a new holding temperature");
  EXPECT_EQ(stream.fromStart(), before + 1) << "read once from the start";
  rec.record(73.0f);
  check("record");
  EXPECT_EQ(stream.fromStart(), before + 1) << "and not again";
  // A half-written line waits; it is read as cut meanwhile.
  const QByteArray whole = rec.log;
  rec.record(74.0f);
  const QByteArray full = rec.log;
  rec.log = full.left(whole.size() + 30);
  check("cut");
  rec.log = full;
  check("completed");
  rec.stop();
  check("stop");
  rec.open();
  rec.startRun(10, true);
  for (int i = 0; i < 3; ++i) {
    rec.record(75.0f);
    check("continued");
  }
}
