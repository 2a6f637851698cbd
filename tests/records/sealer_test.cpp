// The writing side: when seals fall due, what the Sealer writes after a
// crash, a power cut or a log outage, and that damage stays reported.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include "records/hold.h"

#include "support/recording.h"

using namespace records;

namespace {

std::string describe(const VerifyResult& r) { return r.sentence.toStdString(); }

// The kinds of the log's lines, in order: "calvor-log seal run record ...".
QStringList kinds(const QByteArray& log) {
  QStringList out;
  for (const Entry& e : readRunLog(log).entries) out << QString::fromLatin1(kindName(e.payload));
  return out;
}

TEST(SealTiming, OnceAMinuteAfterEveryLongRecordAndAtStop) {
  {
    Recording rec;
    rec.open(QStringLiteral("new"));  // 10:00:00, seals the log's first line
    rec.startRun(10);
    for (int i = 0; i < 13; ++i) rec.record(63.0f);  // 10:00:10 ... 10:02:10
    const QStringList k = kinds(rec.log);
    // The run entry's seal with it, then seals after the records at
    // 10:01:00 and 10:02:00, not between.
    EXPECT_EQ(k.count(QStringLiteral("seal")), 4);
    EXPECT_EQ(k.indexOf(QStringLiteral("seal"), 2), 3);
    EXPECT_EQ(k.indexOf(QStringLiteral("seal"), 4), 4 + 6);
    EXPECT_EQ(k.lastIndexOf(QStringLiteral("seal")), 4 + 6 + 6 + 1);
    rec.stop();
    EXPECT_EQ(kinds(rec.log).last(), QStringLiteral("seal"));
    EXPECT_EQ(rec.verify().outcome, Outcome::Unchanged);
  }
  {
    Recording rec;
    rec.begin(60);
    for (int i = 0; i < 3; ++i) rec.record(63.0f);
    EXPECT_EQ(kinds(rec.log).mid(2), (QStringList{"run", "seal", "record", "seal", "record", "seal", "record", "seal"}));
  }
  {
    // No records, an event: the seal comes with the tick a minute on.
    Recording rec;
    rec.begin(10);
    rec.event(LinkLost{QStringLiteral("no answer")});
    rec.tick(59);
    EXPECT_FALSE(kinds(rec.log).endsWith(QStringLiteral("seal")));
    EXPECT_FALSE(rec.sealer->sealDue(rec.now));
    rec.tick(1);
    EXPECT_EQ(kinds(rec.log).last(), QStringLiteral("seal"));
    const qint64 before = rec.log.size();
    rec.log += rec.sealer->tick(Stamp{rec.now.utcMs + 3600 * 1000, 60});  // nothing unsealed: nothing to write
    EXPECT_EQ(rec.log.size(), before);
    // A clock set back holds the seal up by no more than a minute of the
    // new clock.
    rec.now.utcMs -= 3600 * 1000;
    rec.event(LinkBack{});
    EXPECT_NE(kinds(rec.log).last(), QStringLiteral("seal"));
    rec.tick(59);
    EXPECT_NE(kinds(rec.log).last(), QStringLiteral("seal"));
    rec.tick(1);
    EXPECT_EQ(kinds(rec.log).last(), QStringLiteral("seal"));
  }
  {
    // A record's entry stamped with its own tick, before a seal written
    // meanwhile, brings no seal of its own.
    Recording rec;
    rec.begin(10);
    rec.record(63.0f);
    rec.tick(60);
    ASSERT_EQ(kinds(rec.log).last(), QStringLiteral("seal"));
    rec.now.utcMs -= 13000;  // the record comes 10 s on: 3 s before the seal
    rec.record(63.0f);
    EXPECT_EQ(kinds(rec.log).last(), QStringLiteral("record"));
  }
}

TEST(SealerFills, LineNumbersDigestsAndTheHeader) {
  Recording rec;
  rec.data = "09 59 50      20.0\r\n";  // a record from before the log
  rec.open(QStringLiteral("recorded without a run log"));
  rec.startRun(10);
  rec.record(63.0f);
  const RunLog log = readRunLog(rec.log);
  ASSERT_TRUE(log.complete()) << log.summary().toStdString();
  const auto& h = std::get<RunHeader>(log.entries[3].payload);
  EXPECT_EQ(h.dataLines, 1);
  EXPECT_EQ(h.keyId, testKey(1).keyId());
  EXPECT_TRUE(std::holds_alternative<Seal>(log.entries[4].payload)) << "the run entry's seal";
  const auto& r = std::get<RecordEntry>(log.entries[5].payload);
  EXPECT_EQ(r.line, 2);
  EXPECT_EQ(r.digest, QCryptographicHash::hash(rec.data.mid(20), QCryptographicHash::Sha256).toHex().left(8));
  EXPECT_FALSE(rec.log.contains("calvor-ed25519-secret"));
  // Entries the Sealer writes itself are refused from the caller.
  EXPECT_TRUE(rec.sealer->entry(Seal{}, rec.now).isEmpty());
  EXPECT_TRUE(rec.sealer->entry(RecordEntry{}, rec.now).isEmpty());
}

TEST(SealerFills, RecordLinesLongerThanTwentyBytes) {
  Recording rec;
  rec.begin(60);
  const QByteArray lines[] = {"10 01 00-10000000000.0\r\n", "10 02 0012345678.0\r\n"};
  for (const QByteArray& l : lines) {
    rec.now.utcMs += 60000;
    rec.data += l;
    RecordEntry c;
    c.sampleTime = 60;
    c.valid = 60;
    c.firstTick = rec.now;
    rec.log += rec.sealer->record(l, c, rec.now);
  }
  rec.stop();
  EXPECT_EQ(rec.verify().outcome, Outcome::Unchanged) << describe(rec.verify());
  QByteArray d = rec.data;
  d[30] = '9';
  EXPECT_EQ(verify({d, rec.log, testKey(1).publicKey(), {}, {}}).changedLine, 2);
}

// A run interrupted after record 8: records 7 and 8 were flushed, only 7's
// companion reached the log, and no seal covers them.
class Crash : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  Recording rec;
  void SetUp() override {
    rec.begin(10);
    for (int i = 0; i < 7; ++i) rec.record(63.0f);  // seal after record 6 (10:01:00)
    rec.now.utcMs += 10000;
    rec.data += recordLine(rec.now, 63.0);  // record 8: its companion was lost
  }
  qint64 logLines() const { return rec.log.count('\n'); }
};

TEST_F(Crash, LeavesATailNotSealed) {
  const VerifyResult r = rec.verify();
  EXPECT_EQ(r.outcome, Outcome::NotSealed) << describe(r);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.unsealedData, (LineRange{7, 8}));
  EXPECT_EQ(r.unsealedLog, (LineRange{logLines(), logLines()}));
  EXPECT_TRUE(r.sentence.contains(QStringLiteral("data lines 7–8"))) << describe(r);
}

TEST_F(Crash, TheNextRunSealsOnLateAndSaysSo) {
  const qint64 before = logLines();
  const SealerStart s = rec.open(QStringLiteral("continued after the program ended without a stop"));
  EXPECT_EQ(s.existing.outcome, Outcome::NotSealed);
  rec.event(EndedWithoutStop{});
  rec.startRun(10, true);
  for (int i = 0; i < 3; ++i) rec.record(64.0f);
  rec.stop();

  const RunLog log = readRunLog(rec.log);
  const auto& late = std::get<SealedLate>(log.entries[static_cast<std::size_t>(before)].payload);
  EXPECT_EQ(late.data, (LineRange{7, 8}));
  EXPECT_EQ(late.log, (LineRange{before, before}));
  EXPECT_EQ(late.reason, QStringLiteral("continued after the program ended without a stop"));
  const VerifyResult r = rec.verify();
  EXPECT_EQ(r.outcome, Outcome::SealedLate) << describe(r);
  EXPECT_EQ(r.exitStatus, 3);
  ASSERT_EQ(r.late.size(), 1u);
  EXPECT_EQ(r.late[0].data, (LineRange{7, 8}));
  EXPECT_TRUE(r.sentence.contains(QStringLiteral("data lines 7–8 and log line %1").arg(before))) << describe(r);
  // A later continuation does not wash it out.
  rec.open();
  rec.startRun(10, true);
  rec.record(65.0f);
  rec.stop();
  EXPECT_EQ(rec.verify().outcome, Outcome::SealedLate);
}

TEST_F(Crash, APowerCutInTheMiddleOfALogLine) {
  RecordEntry c;
  c.line = 8;
  c.firstTick = rec.now;
  const QByteArray companion = formatLine(rec.now, c, "00000000");
  rec.log += companion.left(40);  // the rest never reached the disk
  const VerifyResult cut = rec.verify();
  EXPECT_EQ(cut.outcome, Outcome::NotSealed) << describe(cut);
  const qint64 cutLine = rec.log.count('\n') + 1;
  EXPECT_TRUE(cut.sentence.contains(QStringLiteral("Log line %1 is cut").arg(cutLine))) << describe(cut);

  const SealerStart s = rec.open(QStringLiteral("continued after a power cut"));
  EXPECT_TRUE(s.bytes.startsWith('\n'));  // the cut line is ended first
  rec.startRun(10, true);
  rec.record(64.0f);
  rec.stop();
  const VerifyResult r = rec.verify();
  EXPECT_EQ(r.outcome, Outcome::SealedLate) << describe(r);
  const RunLog log = readRunLog(rec.log);
  EXPECT_EQ(log.diagnostics.size(), 1u);  // the cut line, named; the rest is read
  EXPECT_EQ(log.diagnostics[0].line, cutLine);
  EXPECT_EQ(std::get<SealedLate>(log.entries[static_cast<std::size_t>(cutLine - 1)].payload).cutLine, cutLine);
}

TEST_F(Crash, APowerCutInTheMiddleOfARecord) {
  const QByteArray torn = recordLine(rec.now, 63.0).left(9);
  rec.data += torn;
  rec.open(QStringLiteral("continued after a power cut"));
  rec.startRun(10, true);
  rec.record(64.0f);  // appended after the torn bytes: one line holds both
  rec.stop();
  EXPECT_EQ(rec.data.count('\n'), 9);
  const VerifyResult r = rec.verify();
  EXPECT_EQ(r.outcome, Outcome::SealedLate) << describe(r);
  ASSERT_EQ(r.late.size(), 2u);
  EXPECT_EQ(r.late[1].data, (LineRange{9, 9}));  // the line that joined them
}

TEST_F(Crash, ALogOutageRecoveredWithinTheRun) {
  // The log cannot be written for two records; the data file can.
  for (int i = 0; i < 2; ++i) {
    rec.now.utcMs += 10000;
    rec.data += recordLine(rec.now, 63.0);
  }
  rec.open(QStringLiteral("the log can be written again"));
  rec.event(WriteRecovered{FileRole::Log});
  rec.record(63.0f);
  rec.stop();
  const VerifyResult r = rec.verify();
  EXPECT_EQ(r.outcome, Outcome::SealedLate) << describe(r);
  EXPECT_EQ(r.late.at(0).data, (LineRange{7, 10}));
  const auto joined = joinRecords(readDataRecords(rec.data), readRunLog(rec.log));
  EXPECT_FALSE(joined[9].log);  // written while the log was down: no log data
  EXPECT_TRUE(joined[10].log);
}

TEST(DamagedChain, StaysReportedAfterTheFileIsContinued) {
  Recording rec;
  rec.honestRun(8);
  rec.data.replace("      62.0\r\n", "      72.0\r\n");  // data line 3, edited after the run
  const SealerStart s = rec.open(QStringLiteral("continued"));
  EXPECT_EQ(s.existing.outcome, Outcome::Changed);
  EXPECT_TRUE(s.bytes.contains(" chain-damaged outcome=\"Changed: data line 3 "));
  rec.startRun(10, true);
  for (int i = 0; i < 8; ++i) rec.record(64.0f);
  rec.stop();
  const VerifyResult r = rec.verify();
  EXPECT_EQ(r.outcome, Outcome::Changed) << describe(r);
  EXPECT_EQ(r.changedFile, FileRole::Data);
  EXPECT_EQ(r.changedLine, 3);
}

TEST(NewLog, ForADataFileRecordedWithoutOne) {
  Recording rec;
  for (int i = 0; i < 5; ++i) {
    rec.now.utcMs += 10000;
    rec.data += recordLine(rec.now, 40.0);
  }
  rec.open(QStringLiteral("recorded without a run log"));
  rec.startRun(10, true);
  rec.record(63.0f);
  rec.stop();
  EXPECT_EQ(kinds(rec.log).mid(0, 4), (QStringList{"calvor-log", "sealed-late", "seal", "run"}));
  const VerifyResult r = rec.verify();
  EXPECT_EQ(r.outcome, Outcome::SealedLate) << describe(r);
  EXPECT_EQ(r.late.at(0).data, (LineRange{1, 5}));
  EXPECT_TRUE(r.late.at(0).log.empty());
}

TEST(NewLog, OfALaterVersionCannotBeContinued) {
  Recording rec;
  rec.log = formatLine(rec.now, LogStart{Version{2, 0}, {}}, kFirstPrev);
  const SealerStart s = rec.open();
  EXPECT_FALSE(s.sealer);
  EXPECT_TRUE(s.error.contains(QStringLiteral("version 2.0"))) << s.error.toStdString();
}

}  // namespace
