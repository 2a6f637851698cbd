// Runs of the real program killed with SIGKILL at named moments of their
// writes, and one whose key folder it cannot write: what the run log says
// afterwards.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>
#include <cstdio>
#include <variant>

#include "support/faultprocess.h"
#include "support/keyfile.h"
#include "records/keys.h"
#include "records/reading.h"
#include "records/seal.h"
#include "records/runlog.h"
#include "records/verify.h"

using namespace faults;

namespace {

// The driver's own public key, as it made it under `home`.
std::optional<records::PublicKey> ownKey(const QString& home) {
  return publicKeyOfKeyFile(home + QStringLiteral("/config/calvor/signing.key"));
}

// Killed (the process alone) at each named moment of the run's writes
// (support/killinglayer.h): before a data line, between the line and its log
// entry, in the log write of a seal before the seal, and once the seal is
// flushed. Batch details arm the moments and are sealed at once, so the
// seal's moments come without waiting for the minute's seal. The next
// program start tells the log the run ended without a stop and seals on;
// nothing ever looks changed.
class KilledRun : public FaultProcess, public ::testing::WithParamInterface<const char*> {};

TEST_P(KilledRun, NextStartClosesTheLogAndNothingLooksChanged) {
  killAt = QString::fromLatin1(GetParam()) + QStringLiteral(":kill");
  start({QStringLiteral("--seed"), QStringLiteral("11")}, false);
  std::optional<Driver::Tick> t;
  while ((t = driver.nextTick()) && (t->n < 3 || t->size <= 0)) {
  }
  ASSERT_TRUE(t);
  ASSERT_TRUE(killedAfter("batch")) << "the moment never came\n" << driver.lines.join(u'\n').toStdString();
  const qint64 reported = lastTickSize();
  const QByteArray recorded = readFile(dataFile);
  EXPECT_GE(recorded.size(), reported) << "a record reported as written is missing";
  const records::VerifyResult killed = records::verify({recorded, readFile(records::logNameFor(dataFile)), ownKey(home), {}, {}});
  EXPECT_NE(killed.outcome, records::Outcome::Changed) << killed.sentence.toStdString();
  EXPECT_NE(killed.outcome, records::Outcome::MissingAtEnd) << killed.sentence.toStdString();

  // The next start finds the run's marker unlocked; it runs on a simulator
  // of its own seed.
  SimProcess sim2;
  ASSERT_TRUE(sim2.start({QStringLiteral("--seed"), QStringLiteral("13")}, dir.filePath(QStringLiteral("data"))));
  QStringList args = driverArgs();
  args[1] = sim2.devicePath();
  Driver next;
  next.start(args, false, home);
  const auto started = next.until(QStringLiteral("started "), 15000);
  ASSERT_TRUE(started) << next.lines.join(u'\n').toStdString();
  EXPECT_NE(started->mid(8), dataFile);
  stopDriver(next);

  const QByteArray log = readFile(records::logNameFor(dataFile));
  int ended = 0;
  for (const records::Entry& e : records::readRunLog(log).entries)
    ended += std::holds_alternative<records::EndedWithoutStop>(e.payload);
  EXPECT_EQ(ended, 1);
  const records::VerifyResult v = records::verify({readFile(dataFile), log, ownKey(home), {}, {}});
  EXPECT_TRUE(v.outcome == records::Outcome::Unchanged || v.outcome == records::Outcome::SealedLate)
      << v.sentence.toStdString();
  std::printf("[ killed at %s ] before the next start: %s\n", GetParam(), qPrintable(killed.sentence.left(60)));
}

}  // namespace

// Stands outside the unnamed namespace because the append fault tests in sim_fault_test.cpp call
// it too. Each file must verify against its own log, and the two logs must name each other.
void faults::expectMovedRun(const QString& home, const QString& lost, const QString& replacement) {
  for (const QString& file : {lost, replacement}) {
    const records::VerifyResult v = records::verify({readFile(file), readFile(records::logNameFor(file)), ownKey(home), {}, {}});
    EXPECT_EQ(v.outcome, records::Outcome::Unchanged) << file.toStdString() << ": " << v.sentence.toStdString();
  }
  // Only entries with the other file's bare name count, so a note that points elsewhere adds 0 and
  // fails the test just as a missing one does.
  int notes = 0, replacing = 0;
  for (const records::Entry& e : records::readRunLog(readFile(records::logNameFor(lost))).entries)
    if (const auto* c = std::get_if<records::ContinuedIn>(&e.payload)) notes += c->dataFile == QFileInfo(replacement).fileName();
  for (const records::Entry& e : records::readRunLog(readFile(records::logNameFor(replacement))).entries)
    if (const auto* h = std::get_if<records::RunHeader>(&e.payload)) replacing += h->replaces == QFileInfo(lost).fileName();
  EXPECT_EQ(notes, 1) << "the old log notes the move";
  EXPECT_EQ(replacing, 1) << "the new log's run names the lost file";
}

namespace {

// "data:1" and the like as a test's name.
std::string momentName(const ::testing::TestParamInfo<const char*>& i) {
  return QString::fromLatin1(i.param).replace(u':', u'_').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledRun, ::testing::Values("data:1", "entry:1", "seal:1", "sealed:1"), momentName);

// A power cut at each named moment of the writes around batch details and
// the hold met: whatever the program said was saved or met is found sealed
// afterwards, and the lines no seal covers count for nothing, also once the
// next opening sealed them on.
class PowerCut : public FaultProcess, public ::testing::WithParamInterface<const char*> {};

TEST_P(PowerCut, WhatWasSaidIsSealedAndWhatNoSealCoversCountsForNothing) {
  sampleTime = 1;
  killAt = QString::fromLatin1(GetParam());
  start({QStringLiteral("--seed"), QStringLiteral("17")}, false);
  ASSERT_TRUE(driver.nextTick());
  // The run goes on until the moment comes: the batch details are the first
  // seal's, the hold met at the fourth record is the second's.
  ASSERT_TRUE(killedAfter("batch")) << "the moment never came\n" << driver.lines.join(u'\n').toStdString();
  const bool saved = driver.lines.contains(QStringLiteral("saved"));
  const bool met = driver.lines.contains(QStringLiteral("met"));

  const auto readingOf = [&](const QByteArray& dataBytes, const QByteArray& logBytes) {
    records::ReadingOptions o;
    o.ownKey = ownKey(home);
    o.dataName = QFileInfo(dataFile).fileName();
    return records::readRecord(dataBytes, QByteArrayView(logBytes), o);
  };
  const QByteArray recorded = readFile(dataFile), log = readFile(records::logNameFor(dataFile));
  const records::RecordReading r = readingOf(recorded, log);
  EXPECT_TRUE(r.verified.outcome == records::Outcome::Unchanged || r.verified.outcome == records::Outcome::NotSealed)
      << r.verified.sentence.toStdString();
  if (saved) {
    EXPECT_EQ(r.countedBatches.size(), 1u) << "said saved, not sealed: " << r.verified.sentence.toStdString();
  }
  if (met) {
    EXPECT_TRUE(r.counted.met) << "said met, not sealed: " << r.verified.sentence.toStdString();
  }
  EXPECT_TRUE(!r.counted.met || !r.countedBatches.empty());

  // The next opening seals on what no seal covered: it still counts for nothing.
  const records::KeyResult key = records::loadSigningKey(home + QStringLiteral("/config/calvor"));
  ASSERT_TRUE(key.key) << key.error.toStdString();
  const records::Stamp now = records::Stamp::fromDateTime(QDateTime::currentDateTime());
  records::SealerStart next =
      records::Sealer::open(recorded, log, {key.key, {}, QFileInfo(dataFile).fileName(), QStringLiteral("continued"), now});
  ASSERT_TRUE(next.sealer) << next.error.toStdString();
  const records::RecordReading after = readingOf(recorded, log + next.bytes + next.sealer->seal(now));
  EXPECT_EQ(after.counted.met, r.counted.met) << after.verified.sentence.toStdString();
  EXPECT_EQ(after.countedBatches.size(), r.countedBatches.size()) << after.verified.sentence.toStdString();
  std::printf("[ %s ] saved %d, met %d: %s\n", GetParam(), saved, met, qPrintable(r.verified.sentence.left(70)));
}

INSTANTIATE_TEST_SUITE_P(Moments, PowerCut,
                         ::testing::Values("data:1", "data:4", "data:8", "entry:1", "entry:4", "entry:8", "seal:1",
                                           "seal:2", "sealed:1", "sealed:2"),
                         momentName);

TEST_F(FaultProcess, KeyFolderWithoutWriteAccessRecordsUnsignedAndSaysSo) {
  const bool root = ::geteuid() == 0;
  if (root && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
    GTEST_SKIP() << "running as root without setpriv: a folder without write access does not bind root";
  start({QStringLiteral("--seed"), QStringLiteral("12")}, true, false);
  std::optional<Driver::Tick> t;
  // The report's box stays open during this wait, so reaching 60 bytes also shows that recording
  // goes on behind it.
  while ((t = driver.nextTick()) && t->size < 60) {
  }
  ASSERT_TRUE(t) << driver.lines.join(u'\n').toStdString();
  driver.send("close-box");
  stopDriver();

  const QStringList errors = driver.linesStartingWith(QStringLiteral("error "));
  ASSERT_EQ(errors.size(), 1) << errors.join(u'|').toStdString();
  EXPECT_TRUE(errors[0].contains(QStringLiteral("without seals"))) << errors[0].toStdString();
  const QByteArray log = readFile(records::logNameFor(dataFile));
  // The variable records hides the namespace only as a plain name; lookup before :: ignores
  // variables, so records::Entry still resolves in the loop.
  int unsignedEntries = 0, records = 0;
  for (const records::Entry& e : records::readRunLog(log).entries) {
    unsignedEntries += std::holds_alternative<records::Unsigned>(e.payload);
    records += std::holds_alternative<records::RecordEntry>(e.payload);
  }
  EXPECT_EQ(unsignedEntries, 1);
  // A lower bound, since ticks go on adding records until the stop takes effect.
  EXPECT_GE(records, 3);
  EXPECT_EQ(records::verify({readFile(dataFile), log, std::nullopt, {}, {}}).outcome, records::Outcome::NoSeals);
}

}  // namespace
