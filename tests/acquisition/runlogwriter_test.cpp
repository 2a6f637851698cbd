// The run log as the sampling cycle writes it: on the hand-driven clock, with
// the real data-file writer and a file layer that can fail any operation or
// cut the power.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/file.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "acquisition/datafile.h"
#include "acquisition/run.h"
#include "acquisition/runlogwriter.h"
#include "acquisition/sampling.h"
#include "base/ioerror.h"
#include "records/hold.h"
#include "records/verify.h"
#include "support/fakecomm.h"
#include "support/logrig.h"
#include "support/faultyfiles.h"
#include "support/manualclock.h"
#include "support/recordingview.h"
#include "support/replies.h"
#include "support/scriptedoperator.h"

using namespace acquisition;
using namespace logrig;

namespace {

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString file(const char* name) const { return dir.filePath(QLatin1String(name)); }

  QTemporaryDir dir;
  Rig rig{dir.path()};
  MainState& s = rig.s;
  ScriptedOperator& op = rig.op;
  ManualClock& clock = rig.clock;
  std::unique_ptr<RunLogWriter>& log = rig.log;
  void start() { rig.start(); }
  void stop() { rig.stop(); }
  void tick(float v) { rig.tick(v); }
  records::VerifyResult verifyRun() const { return rig.verifyRun(); }
  records::RunLog runLog() const { return rig.runLog(); }
};

TEST_F(RunLogTest, ProfileGivesItsCompanionsEventsAndHold) {
  s.LastSetPoint = SetPointSent{75, clock.localMs() - 60000, QStringLiteral("accepted")};
  start();
  ASSERT_TRUE(log->writing());
  // Test milk: 70.0 °C for 5 s; an earlier entry named the wrong product.
  records::BatchEntry wrong{{}, {}, QStringLiteral("Vat milk"), 63.0, 1800, QStringLiteral("500 l"),
                            QStringLiteral("A. Smith"), 63.5, {}, {}};
  ASSERT_TRUE(log->addBatch(wrong));
  records::BatchEntry right = wrong;
  right.corrects = log->batches().back().id;
  right.product = QStringLiteral("Test milk");
  right.holdTemperature = 70.0;
  right.holdSeconds = 5;
  ASSERT_TRUE(log->addBatch(right));

  // Sample time 2: the first record right at the link's first reading, then
  // one every two ticks. 0 is a tick without a reply.
  const float profile[] = {65.0f, 70.0f, 70.5f, 71.0f, 70.2f, 69.5f, 70.8f, 70.3f, 70.4f, 0,
                           70.6f, 70.1f, 70.2f, 70.4f, 70.9f, 70.2f, 70.3f};
  for (float v : profile) tick(v);
  log->linkLost(QStringLiteral("the device was removed"));
  log->linkBack(QStringLiteral("/dev/ttyS0"));
  for (float v : {70.5f, 70.6f, 60.0f, 55.0f}) tick(v);
  s.SampleTime = 3;
  tick(50.0f);
  stop();
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();

  const records::RunLog l = runLog();
  ASSERT_TRUE(l.complete()) << l.summary().toStdString();
  const auto headers = entriesOf<records::RunHeader>(l);
  ASSERT_EQ(headers.size(), 1u);
  const records::RunHeader& h = headers[0];
  EXPECT_EQ(h.plant, "Hillside Dairy");
  EXPECT_EQ(h.recorder, "VAT-2");
  EXPECT_EQ(h.host, "testhost");
  EXPECT_EQ(h.program, "Calvor test");
  EXPECT_EQ(h.port, "COM1");
  EXPECT_EQ(h.device, rig.comm.device);  // what the driver opened
  EXPECT_EQ(h.sampleTime, 2);
  EXPECT_FALSE(h.continues);
  EXPECT_EQ(h.dataLines, 0);
  ASSERT_TRUE(h.setPoint);
  EXPECT_EQ(h.setPoint->product, QStringLiteral("milk 75 \u00B0C"));
  EXPECT_EQ(h.setPoint->outcome, "accepted");
  EXPECT_EQ(h.setPoint->at, StampOfLocal(localMsOf(kDay, 9 * kHour - 60000)));
  EXPECT_EQ(h.keyId, records::loadSigningKey(rig.keyFolder()).key->keyId());

  struct Want {
    int valid, invalid;
    float min, max;
    int firstTick;  // seconds after the start
  };
  const Want want[] = {{1, 0, 65.0f, 65.0f, 0},  {2, 0, 70.0f, 70.5f, 1},  {2, 0, 70.2f, 71.0f, 3},
                       {2, 0, 69.5f, 70.8f, 5},  {2, 0, 70.3f, 70.4f, 7},  {1, 1, 70.6f, 70.6f, 9},
                       {2, 0, 70.1f, 70.2f, 11}, {2, 0, 70.4f, 70.9f, 13}, {2, 0, 70.2f, 70.3f, 15},
                       {2, 0, 70.5f, 70.6f, 17}, {2, 0, 55.0f, 60.0f, 19}};
  const auto recs = entriesOf<records::RecordEntry>(l);
  ASSERT_EQ(recs.size(), std::size(want));
  for (std::size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(recs[i].line, qint64(i + 1));
    EXPECT_EQ(recs[i].valid, want[i].valid);
    EXPECT_EQ(recs[i].invalid, want[i].invalid);
    EXPECT_EQ(recs[i].min, want[i].min);
    EXPECT_EQ(recs[i].max, want[i].max);
    EXPECT_EQ(recs[i].sampleTime, 2);
    EXPECT_EQ(recs[i].firstTick, StampOfLocal(localMsOf(kDay, 9 * kHour + want[i].firstTick * 1000)));
  }
  EXPECT_EQ(entriesOf<records::LinkLost>(l).size(), 1u);
  ASSERT_EQ(entriesOf<records::LinkBack>(l).size(), 1u);
  EXPECT_EQ(entriesOf<records::LinkBack>(l)[0].device, "/dev/ttyS0");
  ASSERT_EQ(entriesOf<records::SampleTimeChanged>(l).size(), 1u);
  EXPECT_EQ(entriesOf<records::SampleTimeChanged>(l)[0].to, 3);
  EXPECT_EQ(entriesOf<records::RunStopped>(l).size(), 1u);
  const auto batches = entriesOf<records::BatchEntry>(l);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1].corrects, batches[0].id);

  // Held from the first tick of record 7 to record 9; the dip (record 4),
  // the tick without a reply (record 6) and the lost link break the stretch.
  const records::HoldReport rep =
      records::evaluateHold(l, records::joinRecords(records::readDataRecords(readAll(s.DataFile)), l));
  ASSERT_TRUE(rep.hold);
  EXPECT_EQ(rep.hold->firstLine, 7);
  EXPECT_EQ(rep.hold->lastLine, 9);
  EXPECT_EQ(rep.hold->durationMs, 5000);
  EXPECT_TRUE(rep.met) << rep.statement.toStdString();
  // Just the required time: the tenths show it is not a second short.
  EXPECT_EQ(rep.statement, QStringLiteral("held at or above 70.0 \u00B0C from 09:00:11.0 to 09:00:16.0, for 5.0 s, "
                                          "required 5 s: met"));
  EXPECT_EQ(rep.otherProducts, QStringList());

  const records::VerifyResult v = verifyRun();
  EXPECT_EQ(v.outcome, records::Outcome::Unchanged) << v.sentence.toStdString();
}

// A key others can read still seals, but is said at each Start and kept in
// the run's header; a private key is not mentioned.
TEST_F(RunLogTest, AKeyOthersCanReadIsSaidAtStartAndNotedInTheRunEntry) {
  for (const mode_t mode : {0600, 0644}) {
    SCOPED_TRACE(mode);
    if (mode != 0600) ::chmod(QFile::encodeName(rig.keyFolder() + QStringLiteral("/signing.key")).constData(), mode);
    const qsizetype errorsBefore = op.errors.size();
    start();
    for (int i = 0; i < 4; ++i) tick(70.0f);
    stop();
    const QStringList said = op.errors.mid(errorsBefore);
    const auto headers = entriesOf<records::RunHeader>(runLog());
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers.back().keyMode, mode == 0600 ? 0 : 0644);
    EXPECT_FALSE(headers.back().keyId.isEmpty());
    if (mode == 0600) {
      EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
    } else {
      ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
      EXPECT_TRUE(said[0].contains(QStringLiteral("can be read by other users (mode 0644)"))) << said[0].toStdString();
      EXPECT_TRUE(readAll(records::logNameFor(s.DataFile)).contains(" key-mode=0644 "));
    }
    EXPECT_EQ(verifyRun().outcome, records::Outcome::Unchanged) << verifyRun().sentence.toStdString();
  }
}

// A controller silent for 8 s: one episode from the third tick without an
// answer to the first valid answer, also when the device goes away and comes
// back meanwhile; the hold breaks between the record that held the last
// reading before the silence and the first one after it.
TEST(RunLogSilence, IsOneEpisodeWithItsEntriesAndItsBreak) {
  for (const bool unplugged : {false, true}) {
    SCOPED_TRACE(unplugged ? "the device lost during the silence" : "the device present");
    QTemporaryDir dir;
    Rig rig(dir.path(), 5);
    rig.start();
    for (int t = 0; t <= 6; ++t) rig.tick(71.0f);  // records at 0 and 5 s
    for (int t = 7; t <= 14; ++t) {                // silent; the record at 10 s holds the reading of 6 s
      if (unplugged && t == 11) {
        rig.comm.lost = kCommLostHangUp;
        rig.comm.missing = true;
      }
      if (unplugged && t == 13) rig.comm.missing = false;  // reopened at 13 s, still silent at 14 s
      rig.tick(0);
    }
    for (int t = 15; t <= 30; ++t) rig.tick(71.0f);
    rig.stop();
    EXPECT_TRUE(rig.op.errors.isEmpty()) << rig.op.errors.join(u'|').toStdString();

    const records::RunLog l = rig.runLog();
    std::vector<const records::Entry*> link;
    for (const records::Entry& e : l.entries)
      if (std::holds_alternative<records::LinkLost>(e.payload) || std::holds_alternative<records::LinkBack>(e.payload))
        link.push_back(&e);
    ASSERT_EQ(link.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<records::LinkLost>(link[0]->payload));
    EXPECT_EQ(std::get<records::LinkLost>(link[0]->payload).reason, QStringLiteral("no answer for 3 s"));
    EXPECT_EQ(link[0]->time, StampOfLocal(localMsOf(kDay, 9 * kHour + 9000)));
    ASSERT_TRUE(std::holds_alternative<records::LinkBack>(link[1]->payload));
    EXPECT_EQ(link[1]->time, StampOfLocal(localMsOf(kDay, 9 * kHour + 15000))) << "at the first valid answer";

    const records::HoldReport rep =
        records::evaluateHold(l, records::joinRecords(records::readDataRecords(readAll(rig.s.DataFile)), l));
    const auto br = std::find_if(rep.breaks.begin(), rep.breaks.end(),
                                 [](const records::Break& b) { return b.cause == records::BreakCause::LinkLost; });
    ASSERT_NE(br, rep.breaks.end());
    EXPECT_EQ(br->beforeLine, 3);  // 09:00:10
    EXPECT_EQ(br->afterLine, 4);   // 09:00:15
    EXPECT_EQ(rep.breaks.size(), 1u) << "no other break: the silence is no gap as well";
  }
}

// A crash mid-write or another program left the data file's last line
// unfinished: the next record joins it (the file keeps what was written),
// the operator is told once, and the log notes the byte offset ahead of
// that record's companion; the records after it are whole again.
TEST_F(RunLogTest, TornLastLineBeforeAnAppendIsNotedOnce) {
  start();
  for (float v : {70.0f, 70.5f, 71.0f}) tick(v);  // records 1 and 2
  QFile other(s.DataFile);
  ASSERT_TRUE(other.open(QIODevice::Append));
  other.write("09 00 0");
  other.close();
  const qint64 torn = QFileInfo(s.DataFile).size();
  for (float v : {71.5f, 72.0f, 72.5f, 73.0f, 73.5f, 74.0f}) tick(v);  // records 3 to 5
  stop();

  ASSERT_EQ(op.errors.size(), 1) << op.errors.join(u'|').toStdString();
  EXPECT_TRUE(op.errors[0].contains(QStringLiteral("%1 did not end in a line end at byte %2").arg(s.DataFile).arg(torn)))
      << op.errors[0].toStdString();
  const QByteArray data = readAll(s.DataFile);
  const QList<QByteArray> lines = data.split('\n');
  ASSERT_EQ(lines.size(), 6) << data.toStdString();  // five lines and nothing after the last LF
  EXPECT_EQ(lines[2], "09 00 009 00 04      71.8\r") << "the record joined the unfinished line";
  for (int i : {0, 1, 3, 4}) EXPECT_EQ(lines[i].size(), 19) << i;
  EXPECT_TRUE(lines[5].isEmpty());

  const records::RunLog l = runLog();
  ASSERT_TRUE(l.complete()) << l.summary().toStdString();
  const auto notes = entriesOf<records::TornLine>(l);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].offset, torn);
  // Noted before the companion of the record that joined the line.
  std::vector<QByteArray> order;
  for (const records::Entry& e : l.entries)
    if (const auto* r = std::get_if<records::RecordEntry>(&e.payload)) order.push_back("record " + QByteArray::number(r->line));
    else if (std::holds_alternative<records::TornLine>(e.payload)) order.push_back("torn");
  EXPECT_EQ(order, (std::vector<QByteArray>{"record 1", "record 2", "torn", "record 3", "record 4", "record 5"}));
}

// The run's markers in the state folder, each as the log it names.
QStringList markedLogs(const QString& stateFolder) {
  QStringList logs;
  const QDir d(stateFolder);
  for (const QString& m : d.entryList({QStringLiteral("*.run")}, QDir::Files))
    logs << QString::fromUtf8(readAll(d.filePath(m))).trimmed();
  return logs;
}

// The data file removed mid-run (its log stays): at the tick whose append
// finds it gone, the run goes on in the next automatic name with a log of
// its own, the record made of the waiting readings first; the old log notes
// the move and is sealed up to it; the operator is told once; a file brought
// back under the old name is left alone.
TEST_F(RunLogTest, RemovedDataFileGoesOnInANewFileWithItsOwnLog) {
  start();
  ASSERT_TRUE(log->addBatch({{}, {}, QStringLiteral("Test milk"), 70.0, 5, QStringLiteral("500 l"),
                             QStringLiteral("A. Smith"), {}, {}, {}}));
  const QString lost = s.DataFile;
  ASSERT_EQ(lost, file("261222a.dat"));
  for (float v : {70.0f, 70.4f, 70.6f, 71.0f}) tick(v);  // records at 09:00:00 and 09:00:02
  ASSERT_TRUE(QFile::rename(lost, lost + ".away"));
  tick(71.2f);  // 09:00:04: the append finds no file
  const QString moved = file("261222b.dat");
  EXPECT_EQ(s.DataFile, moved);
  EXPECT_EQ(markedLogs(dir.filePath(QStringLiteral("state"))), QStringList{records::logNameFor(moved)})
      << "the run's marker follows the new log";
  ASSERT_TRUE(QFile::rename(lost + ".away", lost));  // brought back: the run stays where it went
  for (float v : {71.4f, 71.6f}) tick(v);  // 09:00:06
  EXPECT_EQ(rig.view.timeInterval, "00:00:06") << "the run's elapsed time goes on";
  stop();

  ASSERT_EQ(op.errors, QStringList{QStringLiteral("The data file %1 is gone (File not found); the run goes on in the new "
                                                  "data file %2, with a log of its own")
                                       .arg(lost, moved)});
  EXPECT_EQ(readAll(lost), "09 00 00      70.0\r\n09 00 02      70.5\r\n");
  EXPECT_EQ(readAll(moved), "09 00 04      71.1\r\n09 00 06      71.5\r\n") << "the waiting readings 71.0 and 71.2 come first";

  const records::KeyResult k = records::loadSigningKey(rig.keyFolder());
  ASSERT_TRUE(k.key);
  const auto verified = [&](const QString& data) {
    return records::verify({readAll(data), readAll(records::logNameFor(data)), k.key->publicKey(), {}, {}});
  };
  // The old log: its run's records, then the move, sealed; no stop.
  const records::RunLog old = records::readRunLog(readAll(records::logNameFor(lost)));
  ASSERT_TRUE(old.complete()) << old.summary().toStdString();
  ASSERT_GE(old.entries.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<records::Seal>(old.entries.back().payload));
  const auto* note = std::get_if<records::ContinuedIn>(&old.entries[old.entries.size() - 2].payload);
  ASSERT_TRUE(note) << "the move is the last entry before the seal";
  EXPECT_EQ(note->dataFile, "261222b.dat");
  EXPECT_EQ(note->reason, "File not found");
  EXPECT_EQ(entriesOf<records::RecordEntry>(old).size(), 2u);
  EXPECT_TRUE(entriesOf<records::RunStopped>(old).empty());
  const records::VerifyResult oldVerified = verified(lost);
  EXPECT_EQ(oldVerified.outcome, records::Outcome::Unchanged) << oldVerified.sentence.toStdString();
  EXPECT_EQ(oldVerified.records, 2);

  // The new log: a run of its own that names the lost file, the batch
  // details carried over, its records, a stop.
  const records::RunLog fresh = records::readRunLog(readAll(records::logNameFor(moved)));
  ASSERT_TRUE(fresh.complete()) << fresh.summary().toStdString();
  ASSERT_TRUE(std::holds_alternative<records::LogStart>(fresh.entries.front().payload));
  EXPECT_EQ(std::get<records::LogStart>(fresh.entries.front().payload).dataFile, "261222b.dat");
  const auto headers = entriesOf<records::RunHeader>(fresh);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].replaces, "261222a.dat");
  EXPECT_EQ(headers[0].replacesReason, "File not found");
  EXPECT_FALSE(headers[0].continues);
  EXPECT_EQ(headers[0].initialSeconds, 4) << "the run's elapsed time at the move";
  EXPECT_EQ(headers[0].dataLines, 0);
  EXPECT_EQ(headers[0].plant, "Hillside Dairy");
  EXPECT_EQ(headers[0].keyId, k.key->keyId());
  const auto batches = entriesOf<records::BatchEntry>(fresh);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].product, "Test milk");
  EXPECT_EQ(batches[0].id, log->batches().back().id);
  const auto companions = entriesOf<records::RecordEntry>(fresh);
  ASSERT_EQ(companions.size(), 2u);
  EXPECT_EQ(companions[0].line, 1);
  EXPECT_EQ(companions[0].valid, 2);
  EXPECT_EQ(companions[0].firstTick, StampOfLocal(localMsOf(kDay, 9 * kHour + 3000))) << "its interval began in the old file";
  EXPECT_EQ(entriesOf<records::RunStopped>(fresh).size(), 1u);
  const records::VerifyResult freshVerified = verified(moved);
  EXPECT_EQ(freshVerified.outcome, records::Outcome::Unchanged) << freshVerified.sentence.toStdString();
  EXPECT_EQ(freshVerified.records, 2);
}

// No new file can be made (every automatic name of the day is taken): each
// tick says so, naming the lost file; once a name is free the run goes on
// there with a record of every reading that waited.
TEST_F(RunLogTest, RemovedDataFileWithoutAFreeNameWaitsWithItsReadings) {
  start();
  const QString lost = s.DataFile;
  for (float v : {70.0f, 70.2f}) tick(v);  // a record at 09:00:00
  ASSERT_TRUE(QFile::remove(lost));
  const QStringList names = AutoDataFileNames(dir.path(), kDay);
  for (const QString& n : names.mid(1)) {
    QFile f(n);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  for (float v : {70.4f, 70.6f, 70.8f}) tick(v);  // 09:00:02 to 09:00:04: each append fails
  ASSERT_EQ(op.errors.size(), 3) << op.errors.join(u'|').toStdString();
  for (const QString& e : op.errors)
    EXPECT_EQ(e, QStringLiteral("The data file %1 is gone (File not found), and no new data file could be made in its "
                                "folder: No free data file name is left for today in %2")
                     .arg(lost, dir.path()));
  EXPECT_EQ(s.DataFile, lost);
  ASSERT_TRUE(QFile::remove(names[5]));
  tick(71.0f);  // 09:00:05
  stop();
  EXPECT_EQ(s.DataFile, names[5]);
  EXPECT_EQ(readAll(names[5]), "09 00 05      70.6\r\n") << "70.2 to 71.0 averaged";
  ASSERT_EQ(op.errors.size(), 4);
  EXPECT_TRUE(op.errors[3].startsWith(QStringLiteral("The data file %1 is gone").arg(lost)));
  const records::RunLog l = records::readRunLog(readAll(records::logNameFor(names[5])));
  ASSERT_TRUE(l.complete()) << l.summary().toStdString();
  EXPECT_EQ(entriesOf<records::RecordEntry>(l).size(), 1u);
}

TEST_F(RunLogTest, NamesLogsAsideContinuationsAndASecondWriter) {
  // Automatic naming passes a name whose log is left without its data file.
  QFile stray(file("261222a.dat.log"));
  ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
  stray.write("an old log\n");
  stray.close();
  start();
  EXPECT_EQ(s.DataFile, file("261222b.dat"));
  tick(70.0f);
  stop();

  // A new file chosen in the save dialog whose log exists: the old log is
  // moved aside whole and the new log says where.
  s.AutoFileName = false;
  op.saveFiles.push_back(file("261222a.dat"));
  start();
  ASSERT_EQ(s.DataFile, file("261222a.dat"));
  tick(71.0f);
  stop();
  const auto aside = entriesOf<records::LogMovedAside>(runLog());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readAll(dir.filePath(aside[0].name)), QByteArray("an old log\n"));
  EXPECT_TRUE(aside[0].name.startsWith(QStringLiteral("261222a.dat.log.aside-"))) << aside[0].name.toStdString();
  EXPECT_EQ(verifyRun().outcome, records::Outcome::Unchanged) << verifyRun().sentence.toStdString();

  // Continued: the same log goes on, its header says so.
  op.saveFiles.push_back(file("261222a.dat"));
  op.answers.push_back(Button::Yes);
  op.initialTimes.push_back({true, 0, 10, 0});
  start();
  tick(72.0f);
  clock.advance(1000);
  tick(72.5f);
  stop();
  const records::RunLog l = runLog();
  const auto headers = entriesOf<records::RunHeader>(l);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_TRUE(headers[1].continues);
  EXPECT_EQ(headers[1].initialSeconds, 600);
  EXPECT_EQ(headers[1].dataLines, 1);
  EXPECT_EQ(entriesOf<records::LogMovedAside>(l).size(), 1u);
  EXPECT_EQ(verifyRun().outcome, records::Outcome::Unchanged) << verifyRun().sentence.toStdString();
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();

  // A second program writing the log keeps this run out of it; the records go on.
  const QByteArray before = readAll(records::logNameFor(s.DataFile));
  QFile other(records::logNameFor(s.DataFile));
  ASSERT_TRUE(other.open(QIODevice::ReadWrite));
  ASSERT_EQ(::flock(other.handle(), LOCK_EX | LOCK_NB), 0);
  op.saveFiles.push_back(file("261222a.dat"));
  op.answers.push_back(Button::Yes);
  op.initialTimes.push_back({true, 0, 0, 0});
  start();
  tick(73.0f);
  clock.advance(1000);
  tick(73.5f);
  stop();
  ASSERT_EQ(op.errors.size(), 1);
  EXPECT_TRUE(op.errors[0].contains(QStringLiteral("being written by another program"))) << op.errors[0].toStdString();
  EXPECT_EQ(readAll(records::logNameFor(s.DataFile)), before);
  EXPECT_EQ(records::readDataRecords(readAll(s.DataFile)).size(), 5u);
}

records::BatchEntry vatMilk(const char* quantity, const char* corrects = "") {
  records::BatchEntry b;
  b.product = QStringLiteral("Vat milk");
  b.holdTemperature = 63.0;
  b.holdSeconds = 1800;
  b.quantity = QString::fromLatin1(quantity);
  b.corrects = QString::fromLatin1(corrects);
  return b;
}

TEST_F(RunLogTest, BatchAfterTheRunIsSealedOnOrRefusedWithTheLogAsItWas) {
  start();
  tick(70.0f);
  tick(71.0f);
  stop();
  const QString data = s.DataFile, logName = records::logNameFor(data);

  // Appended and flushed; a correction names the entry it corrects.
  const auto syncsOfLog = [&] { return rig.layer.synced().count(logName); };
  const qsizetype syncs = syncsOfLog();
  EXPECT_EQ(log->addBatchTo(data, vatMilk("500 l")), QString());
  EXPECT_EQ(log->addBatchTo(data, vatMilk("450 l", "B1")), QString());
  EXPECT_EQ(syncsOfLog(), syncs + 2);
  const auto batches = entriesOf<records::BatchEntry>(runLog());
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].id, QStringLiteral("B1"));
  EXPECT_EQ(batches[0].quantity, QStringLiteral("500 l"));
  EXPECT_EQ(batches[1].id, QStringLiteral("B2"));
  EXPECT_EQ(batches[1].corrects, QStringLiteral("B1"));
  EXPECT_EQ(log->batchesOf(data).size(), 2u);
  EXPECT_EQ(verifyRun().outcome, records::Outcome::Unchanged) << verifyRun().sentence.toStdString();

  // A log of a later version, kept beside the honest one.
  const QString later = file("later.dat");
  QFile::copy(data, later);
  QFile laterLog(records::logNameFor(later));
  ASSERT_TRUE(laterLog.open(QIODevice::WriteOnly));
  laterLog.write(records::formatLine(StampOfLocal(clock.localMs()),
                                     records::LogStart{{2, 0}, QStringLiteral("later.dat")}, records::kFirstPrev));
  laterLog.close();

  QFile other(logName);
  struct Case {
    const char* name;
    QString dataFile;
    std::function<void()> arrange, undo;
    const char* says;
  } cases[] = {
      {"held by another program", data,
       [&] {
         ASSERT_TRUE(other.open(QIODevice::ReadWrite));
         ASSERT_EQ(::flock(other.handle(), LOCK_EX | LOCK_NB), 0);
       },
       [&] { other.close(); }, "being written by another program"},
      {"of a later version", later, [] {}, [] {}, "cannot be continued"},
      {"refusing the write", data, [&] { rig.layer.failAt(rig.layer.operations() + 2); }, [&] { rig.layer.failAt(0); },
       "could not be written"},
      {"refusing the flush", data, [&] { rig.layer.failSyncs(EIO); }, [&] { rig.layer.failSyncs(0); },
       "could not be written"},
      {"gone", file("gone.dat"), [] {}, [] {}, "could not be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray before = readAll(records::logNameFor(c.dataFile));
    c.arrange();
    const QString said = log->addBatchTo(c.dataFile, vatMilk("1 l"));
    c.undo();
    EXPECT_TRUE(said.contains(QLatin1String(c.says))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("the batch details were not entered"))) << said.toStdString();
    EXPECT_EQ(readAll(records::logNameFor(c.dataFile)), before);
  }
  EXPECT_EQ(verifyRun().outcome, records::Outcome::Unchanged) << verifyRun().sentence.toStdString();
  EXPECT_FALSE(QFileInfo::exists(records::logNameFor(file("gone.dat"))));
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();
}

TEST_F(RunLogTest, ABatchEntryNoSealCoversGivesNoDefaultsAndNoId) {
  start();
  tick(70.0f);
  stop();
  const QString data = s.DataFile, logName = records::logNameFor(data);
  ASSERT_EQ(log->addBatchTo(data, vatMilk("500 l")), QString());
  // An entry appended without the key after the last seal.
  QByteArray bytes = readAll(logName);
  records::BatchEntry forged = vatMilk("1 l");
  forged.id = QStringLiteral("B2");
  forged.product = QStringLiteral("Test milk");
  forged.holdSeconds = 15;
  const qsizetype lastStart = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
  bytes += records::formatLine(StampOfLocal(clock.localMs()), forged,
                               records::linkTokenOf(bytes.mid(lastStart)).toStdString());
  {
    QFile f(logName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
  }

  const auto ids = [](const std::vector<records::BatchEntry>& b) {
    QStringList out;
    for (const records::BatchEntry& e : b) out << e.id;
    return out.join(u' ').toStdString();
  };
  EXPECT_EQ(ids(log->batchesOf(data)), "B1");
  // The next entry takes an id no line of the log has, and the forged one
  // stays as it was, named as a change.
  ASSERT_EQ(log->addBatchTo(data, vatMilk("450 l")), QString());
  EXPECT_EQ(ids(log->batchesOf(data)), "B1 B3");
  // A run that continues the file takes the same entries on.
  s.AutoFileName = false;
  op.saveFiles.push_back(data);
  op.answers.push_back(Button::Yes);
  op.initialTimes.push_back({true, 0, 10, 0});
  start();
  ASSERT_EQ(s.DataFile, data);
  EXPECT_EQ(ids(log->batches()), "B1 B3");
  EXPECT_EQ(log->addBatchTo(data, vatMilk("400 l")), QString());
  EXPECT_EQ(ids(log->batches()), "B1 B3 B4");
  stop();
}

// A long file's opening runs off the tick (held here until released): the
// run records meanwhile, the log gets nothing until the opening is taken
// in, and then gets every record's companion and every event in order;
// batch details and a stop wait for the opening rather than fail.
TEST(LongFileOpening, TheRunGoesOnAndWhatItEntersWaitsForTheOpening) {
  QTemporaryDir dir;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int openings = 0;
  Rig rig(dir.path(), 2, [&](RunLogSetup& setup) {
    setup.openInTickBytes = 0;  // every file with a line is long
    setup.openingStarted = [&openings, released] {
      ++openings;
      released.wait();
    };
  });
  rig.start();
  for (float v : {70.0f, 71.0f, 72.0f, 73.0f}) rig.tick(v);
  rig.stop();
  ASSERT_EQ(openings, 0) << "an empty log is opened within the tick";
  const QString data = rig.s.DataFile, logName = records::logNameFor(data);

  // Continued: the opening waits for the release.
  rig.s.AutoFileName = false;
  rig.op.saveFiles.push_back(data);
  rig.op.answers.push_back(Button::Yes);
  rig.op.initialTimes.push_back({true, 0, 10, 0});
  const QByteArray before = readAll(logName);
  rig.start();
  ASSERT_TRUE(rig.s.Running);
  for (float v : {74.0f, 75.0f, 76.0f, 77.0f}) rig.tick(v);
  rig.log->linkLost(QStringLiteral("no answer for 3 s"));
  EXPECT_EQ(readAll(logName), before) << "nothing is written before the opening is taken in";
  EXPECT_FALSE(rig.log->notRecording());
  release.set_value();
  records::BatchEntry b;
  b.product = QStringLiteral("Vat milk");
  b.holdTemperature = 63.0;
  b.holdSeconds = 1800;
  EXPECT_TRUE(rig.log->addBatch(b)) << "batch details wait for the opening";
  rig.tick(78.0f);
  rig.stop();
  EXPECT_EQ(openings, 1);
  EXPECT_TRUE(rig.op.errors.isEmpty()) << rig.op.errors.join(u'|').toStdString();

  const records::VerifyResult v = rig.verifyRun();
  EXPECT_EQ(v.outcome, records::Outcome::Unchanged) << v.sentence.toStdString();
  const records::RunLog l = rig.runLog();
  const auto companions = entriesOf<records::RecordEntry>(l);
  ASSERT_EQ(qsizetype(companions.size()), readAll(data).count('\n')) << "every record has its companion";
  for (std::size_t i = 0; i < companions.size(); ++i) EXPECT_EQ(companions[i].line, qint64(i) + 1);
  // The second run's entry comes first, then the records and the event in the order they came.
  QStringList kinds;
  bool second = false;
  for (const records::Entry& e : l.entries) {
    if (const auto* h = std::get_if<records::RunHeader>(&e.payload)) second = h->continues;
    if (!second || std::holds_alternative<records::Seal>(e.payload)) continue;
    kinds << QString::fromLatin1(records::kindName(e.payload));
  }
  EXPECT_EQ(kinds.join(u' '), QStringLiteral("run record record link-lost batch record stop"));
}

TEST_F(RunLogTest, BatchDuringARunOnItsFileGoesThroughTheRun) {
  start();
  tick(70.0f);
  // The chart window may name the run's file another way.
  const QString sameFile = dir.path() + QStringLiteral("/./") + QFileInfo(s.DataFile).fileName();
  EXPECT_EQ(log->addBatchTo(sameFile, vatMilk("500 l")), QString());
  EXPECT_EQ(log->batches().size(), 1u);
  EXPECT_EQ(log->batchesOf(sameFile).size(), 1u);
  tick(71.0f);
  stop();
  EXPECT_EQ(entriesOf<records::BatchEntry>(runLog()).size(), 1u);
  EXPECT_EQ(verifyRun().outcome, records::Outcome::Unchanged) << verifyRun().sentence.toStdString();
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();
}

// Faults at each operation of one honest run: a failure once, a failure
// from there on, and a power cut (what was not flushed is gone, and so is
// the program).
enum class Fault { Once, Onwards, PowerCut };

const float kScenario[] = {70.0f, 70.5f, 0, 71.0f, 70.2f, 70.4f, 69.0f, 70.1f, 70.3f, 70.6f};

// Runs the scenario in `r`, failing (or cutting the power at) operation `n`
// (0: none); false when the run did not start.
bool runScenario(Rig& r, Fault f, int n) {
  if (f != Fault::PowerCut && n > 0) r.layer.failAt(n, f == Fault::Onwards);
  try {
    r.start();
  } catch (const IoError&) {
    return false;
  }
  if (!r.s.Running) return false;
  for (float v : kScenario) {
    r.tick(v);
    if (f == Fault::PowerCut && n > 0 && r.layer.operations() >= n) {
      r.layer.powerCut();
      return true;
    }
  }
  r.stop();
  return true;
}

std::string faultName(Fault f) {
  switch (f) {
    case Fault::Once: return "once";
    case Fault::Onwards: return "onwards";
    case Fault::PowerCut: return "power_cut";
  }
  return "?";
}
void PrintTo(Fault f, std::ostream* os) { *os << faultName(f); }

class FaultAtEachOperation : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultAtEachOperation, LosesNoFlushedRecordAndNeverLooksChanged) {
  QTemporaryDir dir;
  int operations = 0;
  {
    Rig honest(dir.filePath(QStringLiteral("honest")), 1);
    ASSERT_TRUE(runScenario(honest, Fault::Once, 0));
    operations = honest.layer.operations();
    ASSERT_EQ(honest.verifyRun().outcome, records::Outcome::Unchanged) << honest.verifyRun().sentence.toStdString();
  }
  ASSERT_GT(operations, 40);
  int started = 0, episodes = 0;
  for (int n = 1; n <= operations; ++n) {
    SCOPED_TRACE(n);
    const QString folder = dir.filePath(QString::number(n));
    ASSERT_TRUE(QDir().mkpath(folder));
    Rig r(folder, 1);
    if (!runScenario(r, GetParam(), n)) continue;
    ++started;
    EXPECT_TRUE(r.watched.allDurableIn(readAll(r.s.DataFile))) << "a record whose flush returned is lost";
    const records::VerifyResult v = r.verifyRun();
    EXPECT_NE(v.outcome, records::Outcome::Changed) << v.sentence.toStdString();
    EXPECT_NE(v.outcome, records::Outcome::MissingAtEnd) << v.sentence.toStdString();
    int logReports = 0;
    for (const QString& e : r.op.errors) logReports += e.startsWith(QStringLiteral("The log "));
    EXPECT_LE(logReports, 1) << r.op.errors.join(u'|').toStdString();
    int failedData = 0, failedLog = 0;
    for (const auto& w : entriesOf<records::WriteFailed>(r.runLog()))
      (w.file == records::FileRole::Data ? failedData : failedLog)++;
    EXPECT_LE(failedData, 1);
    EXPECT_LE(failedLog, 1);
    episodes += logReports;
    if (GetParam() == Fault::PowerCut) {
      // The next start seals on from what the power cut left.
      const QByteArray data = readAll(r.s.DataFile), old = readAll(records::logNameFor(r.s.DataFile));
      const std::optional<records::SigningKey> key = records::loadSigningKey(r.keyFolder()).key;
      ASSERT_TRUE(key);
      const records::Stamp at = StampOfLocal(r.clock.localMs());
      records::SealerStart next = records::Sealer::open(data, old, {key, {}, QStringLiteral("x.dat"), QStringLiteral("power cut"), at});
      ASSERT_TRUE(next.sealer) << next.error.toStdString();
      QByteArray more = next.bytes;
      more += next.sealer->entry(records::EndedWithoutStop{}, at);
      more += next.sealer->seal(at);
      const records::VerifyResult after = records::verify({data, old + more, key->publicKey(), {}, {}});
      EXPECT_TRUE(after.outcome == records::Outcome::Unchanged || after.outcome == records::Outcome::SealedLate)
          << after.sentence.toStdString();
    }
  }
  std::printf("[ faults ] %d operations, %d runs started, %d log failures reported\n", operations, started, episodes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultAtEachOperation, ::testing::Values(Fault::Once, Fault::Onwards, Fault::PowerCut),
                         [](const auto& test) { return faultName(test.param); });

}  // namespace
