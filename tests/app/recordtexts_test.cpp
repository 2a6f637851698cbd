// `calvor --report` and the printed pages lay the record out each in their
// own way, but say the same of each item: every event, the product, the
// thermometer, every break and the hold statement.
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>

#include "app/report.h"
#include "chart/recordfollower.h"
#include "chart/recordpages.h"
#include "records/itemtexts.h"
#include "support/recording.h"

namespace {

using namespace records;

BatchEntry batch(const char* id, const char* product, const char* corrects = "") {
  BatchEntry b;
  b.id = QLatin1String(id);
  b.corrects = QLatin1String(corrects);
  b.product = QLatin1String(product);
  b.holdTemperature = 63.25;  // an exact half: printed as it is, never rounded
  b.holdSeconds = 30;
  return b;
}

TEST(RecordTexts, ReportAndPagesSayTheSameOfEachItem) {
  Recording rec;
  rec.begin(10);
  BatchEntry first = batch("B1", "vat milk");
  first.quantity = QStringLiteral("1200 l");
  first.operatorName = QStringLiteral("Anna Berg");
  first.notes = QStringLiteral("tank 2");
  rec.event(first);
  for (float v : {64.0f, 64.5f, 65.0f}) rec.record(v);
  rec.event(LinkLost{QStringLiteral("no answer for 3 s")});
  rec.event(LinkBack{});
  rec.record(65.0f);
  rec.event(WriteFailed{FileRole::Data, QStringLiteral("No space left on device")});
  rec.event(WriteRecovered{FileRole::Log});
  rec.event(SampleTimeChanged{10, 5});
  rec.sample = 5;
  rec.record(65.5f);
  rec.now.utcMs += 60 * 1000;  // a gap
  rec.record(66.0f);
  rec.event(batch("B3", ""));  // no product: an event, not the entry judged
  BatchEntry correction = batch("B2", "vat milk", "B1");
  correction.thermometer = -0.0;
  correction.thermometerAt = rec.now;
  rec.event(correction);
  rec.event(LinkLost{});
  rec.event(LinkBack{});
  rec.record(66.0f);
  rec.event(ChainDamaged{QStringLiteral("changed at log line 3"), {}, {}});
  rec.event(LogMovedAside{QStringLiteral("261222a.dat.log.1")});
  rec.event(UploadStopped{QStringLiteral("cannot connect: timeout")});
  rec.event(UploadConflict{QStringLiteral("261221a.dat"), 4});
  rec.event(UploadResumed{});
  rec.stop();

  const report::Summary summary = report::summarize(QStringLiteral("261222a.dat"), QStringLiteral("261222a.dat.log"),
                                                    rec.data, rec.log, {rec.key()->publicKey()});
  const chart::ChartRecord record =
      chart::makeChartRecord(QStringLiteral("261222a.dat"), rec.data, rec.log, {rec.key()->publicKey()});
  ASSERT_TRUE(record.events().complete()) << record.events().summary().toStdString();
  ASSERT_TRUE(record.hold().batch);
  for (temperature::Unit unit : {temperature::Unit::Celsius, temperature::Unit::Fahrenheit}) {
    SCOPED_TRACE(temperature::unitLetter(unit));
    const QString reportText = report::summaryText(summary, unit);
    QStringList pageLines;
    for (const auto& line : chart::RecordPages::detailLines(record, unit)) pageLines << line.text;
    const QString pagesText = pageLines.join(u'\n');

    QStringList items;
    // The run's start heads its section in both, in words of their own.
    for (const RunSection& run : record.hold().runs)
      for (std::size_t i : run.events)
        if (const QString t = eventText(record.events().entries[i].payload, unit); !t.isEmpty()) items << t;
    EXPECT_EQ(items.size(), 16);  // every event above and the stop
    items << productText(*record.hold().batch, unit) << thermometerText(record.hold(), unit)
          << holdStatement(record.hold(), unit) << judgingText(record.hold(), unit);
    // Each event in the log's order, with its log line, in both.
    for (const RunSection& run : record.hold().runs) {
      const QStringList lines = runEventLines(run, record.events(), record.hold(), record.verified(), unit);
      EXPECT_TRUE(reportText.contains(lines.join(QStringLiteral("\n    ")))) << reportText.toStdString();
      for (const QString& l : lines) items << l;
    }
    for (int run = 0; run < int(record.hold().runs.size()); ++run)
      items << readingRangeText(record.reading.ranges[std::size_t(run)], unit);
    int breaks = 0;
    for (const Break& b : record.hold().breaks)
      if (b.cause == BreakCause::Gap || b.cause == BreakCause::LinkLost) {
        items << breakText(b);
        ++breaks;
      }
    EXPECT_EQ(breaks, 3);  // two link losses and the gap
    for (const QString& item : items) {
      EXPECT_TRUE(reportText.contains(item)) << "the report lacks: " << item.toStdString() << "\n" << reportText.toStdString();
      EXPECT_TRUE(pagesText.contains(item)) << "the pages lack: " << item.toStdString() << "\n" << pagesText.toStdString();
    }
  }
  // The judged product is the correction's, with the limit it is judged by
  // exactly: never a rounded figure of it.
  EXPECT_EQ(productText(*record.hold().batch, temperature::Unit::Celsius),
            QString::fromUtf8("vat milk, holding temperature 63.25 °C, holding time 30 s (batch details B2)"));
  EXPECT_TRUE(thermometerText(*record.hold().batch, temperature::Unit::Celsius).startsWith(QString::fromUtf8("-0.0 °C, read at ")));
  // In °F each figure has the °C of the file in parentheses: 63.25 °C is exactly 145.85 °F.
  EXPECT_EQ(productText(*record.hold().batch, temperature::Unit::Fahrenheit),
            QString::fromUtf8("vat milk, holding temperature 145.85 °F (63.25 °C), holding time 30 s (batch details B2)"));
  EXPECT_TRUE(thermometerText(*record.hold().batch, temperature::Unit::Fahrenheit)
                  .startsWith(QString::fromUtf8("32.0 °F (-0.0 °C), read at ")));
  EXPECT_EQ(holdStatement(record.hold(), temperature::Unit::Celsius), record.hold().statement);
}

// A data file removed mid-run: the lost file's run ends with the move (no
// "No stop is recorded"), and the new file's run names the lost one, in
// the report and on the pages alike.
TEST(RecordTexts, ARunThatWentOnInANewFileIsSaidSoOnBothSides) {
  Recording lost;
  lost.begin(10);
  for (float v : {64.0f, 64.5f}) lost.record(v);
  const ContinuedIn moved{QStringLiteral("261222b.dat"), QStringLiteral("File not found")};
  lost.event(moved);
  lost.log += lost.sealer->seal(lost.now);

  Recording fresh;
  fresh.open(QStringLiteral("new"));
  RunHeader h;
  h.sampleTime = 10;
  h.initialSeconds = 3 * 3600 + 25;
  h.replaces = QStringLiteral("261222a.dat");
  h.replacesReason = QStringLiteral("File not found");
  fresh.log += fresh.sealer->entry(h, fresh.now);
  fresh.record(65.0f);
  fresh.stop();

  const struct {
    const Recording& rec;
    QString says;
  } cases[] = {
      {lost, eventText(moved, temperature::Unit::Celsius)},
      {fresh, QStringLiteral("Went on in this new data file from 261222a.dat, which was lost (File not found); elapsed "
                             "time of the run then 03:00:25")},
  };
  for (const auto& c : cases) {
    const report::Summary summary = report::summarize(QStringLiteral("x.dat"), QStringLiteral("x.dat.log"), c.rec.data,
                                                      c.rec.log, {c.rec.key()->publicKey()});
    const chart::ChartRecord record =
        chart::makeChartRecord(QStringLiteral("x.dat"), c.rec.data, c.rec.log, {c.rec.key()->publicKey()});
    ASSERT_TRUE(record.events().complete()) << record.events().summary().toStdString();
    const QString reportText = report::summaryText(summary, temperature::Unit::Celsius);
    QStringList pageLines;
    for (const auto& line : chart::RecordPages::detailLines(record, temperature::Unit::Celsius)) pageLines << line.text;
    const QString pagesText = pageLines.join(u'\n');
    for (const QString& text : {reportText, pagesText}) {
      EXPECT_TRUE(text.contains(c.says)) << text.toStdString();
      EXPECT_FALSE(text.contains(QStringLiteral("No stop is recorded"))) << text.toStdString();
    }
  }
}

}  // namespace

namespace {

// A run of a Modbus controller: its controller, its sensor faults and the
// stop's counts, the same in the report and on the pages.
TEST(RecordTexts, AModbusRunsControllerFaultsAndCountsAreOnBothSides) {
  Recording rec;
  rec.open(QStringLiteral("new"));
  RunHeader h;
  h.sampleTime = 10;
  h.controller = ControllerLink{QStringLiteral("modbus-rtu"), QStringLiteral("9600 8E1"), 1, 4, 1000,
                                QStringLiteral("FLOAT32"), QStringLiteral("CDAB"), 1, 0, QStringLiteral("C")};
  rec.log += rec.sealer->entry(h, rec.now);
  rec.record(65.0f);
  rec.event(SensorFault{true, QStringLiteral("nan ($7FC00000)"), QStringLiteral("not a number"), 0});
  rec.event(SensorFault{false, QStringLiteral("65.5"), {}, 4});
  rec.record(65.5f);
  LinkCounters c;
  c.polls = 20;
  c.valid = 15;
  c.timeouts = 1;
  c.sensorFaults = 4;
  c.exceptions = {{2, 1}};
  rec.log += rec.sealer->stop(rec.now, RunStopped{c});

  const report::Summary summary =
      report::summarize(QStringLiteral("x.dat"), QStringLiteral("x.dat.log"), rec.data, rec.log, {rec.key()->publicKey()});
  const chart::ChartRecord record =
      chart::makeChartRecord(QStringLiteral("x.dat"), rec.data, rec.log, {rec.key()->publicKey()});
  ASSERT_TRUE(record.events().complete()) << record.events().summary().toStdString();
  const QString reportText = report::summaryText(summary, temperature::Unit::Celsius);
  QStringList pageLines;
  for (const auto& line : chart::RecordPages::detailLines(record, temperature::Unit::Celsius)) pageLines << line.text;
  const QString pagesText = pageLines.join(u'\n');
  const QString items[] = {
      QStringLiteral("Controller: Modbus RTU, 9600 8E1, slave 1, function 4 (input), register 1000, FLOAT32 CDAB, "
                     "value = raw x 1.0 + 0.0 in °C"),
      QStringLiteral("sensor fault (not a number), raw value nan ($7FC00000): no readings while it lasts"),
      QStringLiteral("sensor fault ended after 4 ticks, raw value 65.5"),
      QStringLiteral("run stopped; the link: 20 polls, 15 valid, 1 timeout, 0 CRC errors, 0 replies from other "
                     "slaves, exceptions 1 x code 2, 4 sensor faults, 0 bytes discarded"),
  };
  for (const QString& item : items) {
    EXPECT_TRUE(reportText.contains(item)) << "the report lacks: " << item.toStdString() << "\n" << reportText.toStdString();
    EXPECT_TRUE(pagesText.contains(item)) << "the pages lack: " << item.toStdString() << "\n" << pagesText.toStdString();
  }
}

}  // namespace

// What is verified is what is shown and printed: the report and the chart
// read the files through the descriptors they opened them with. Another
// pair renamed over the names between the opening and the reading leaves
// the bytes first opened; the files changed in place between the chart's
// showing and its print make the print say so.
namespace swapped {

Recording heldFor(int seconds) {
  Recording rec;
  rec.begin(10);
  BatchEntry b = batch("B1", "vat milk");
  b.holdSeconds = seconds;
  rec.event(b);
  for (float v : {64.0f, 64.5f, 65.0f}) rec.record(v);
  rec.stop();
  return rec;
}

}  // namespace swapped

TEST(RecordTexts, WhatIsShownAndPrintedIsWhatWasVerified) {
  QTemporaryDir dir;
  const QString data = dir.filePath(QStringLiteral("261222a.dat")), log = records::logNameFor(data);
  const QString otherData = dir.filePath(QStringLiteral("forged.dat")), otherLog = records::logNameFor(otherData);
  // Held 29 s: not met for 60 s, met for 20 s.
  const Recording genuine = swapped::heldFor(60), forged = swapped::heldFor(20);
  const auto put = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
  };
  const auto renameForgedOver = [&] {
    put(otherData, forged.data);
    put(otherLog, forged.log);
    ASSERT_EQ(::rename(QFile::encodeName(otherData).constData(), QFile::encodeName(data).constData()), 0);
    ASSERT_EQ(::rename(QFile::encodeName(otherLog).constData(), QFile::encodeName(log).constData()), 0);
  };
  records::ReadingOptions keys;
  keys.ownKey = genuine.key()->publicKey();
  keys.dataName = QStringLiteral("261222a.dat");
  const QString genuineId = genuine.sealer->fileId();
  ASSERT_NE(genuineId, forged.sealer->fileId());

  // --report: opened, then the names taken by the forged pair, then read.
  put(data, genuine.data);
  put(log, genuine.log);
  {
    const records::RecordFiles f = records::openRecordFiles(data);
    renameForgedOver();
    const report::Summary s = report::summarize(f, keys);
    EXPECT_EQ(s.reading.verified.fileId, genuineId);
    EXPECT_EQ(s.verdict(temperature::Unit::Celsius).proof, records::Proof::NotMet)
        << s.verdict(temperature::Unit::Celsius).statement.toStdString();
  }

  // The chart: shown, then the forged pair under the names or in the files, then printed.
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "changed in place" : "renamed over");
    put(data, genuine.data);
    put(log, genuine.log);
    chart::RecordFollower follower(data, keys);
    std::unique_ptr<chart::ChartRecord> shown;
    follower.update(shown);
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->verified().fileId, genuineId);
    if (inPlace) {
      put(data, forged.data);  // the same files, their bytes rewritten
      put(log, forged.log);
    } else {
      renameForgedOver();
    }
    const chart::ChartRecord printed = follower.reread(*shown);
    const records::Verdict v = printed.verdict(temperature::Unit::Celsius);
    if (inPlace) {
      EXPECT_TRUE(printed.reading.changedWhileRead);
      EXPECT_EQ(v.proof, records::Proof::NotProven) << v.statement.toStdString();
      EXPECT_EQ(v.statement, QStringLiteral("not proven: the files changed while they were read"));
      EXPECT_FALSE(chart::fileIdLine(printed).contains(genuineId)) << chart::fileIdLine(printed).toStdString();
    } else {
      EXPECT_EQ(printed.verified().fileId, genuineId);
      EXPECT_EQ(v.proof, records::Proof::NotMet) << v.statement.toStdString();
    }
  }
}
