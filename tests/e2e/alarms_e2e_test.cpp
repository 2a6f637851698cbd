// Alarms in a real run against calvor-sim: a product held at 70.0 °C for
// 12 s, a dip below it during the hold (Hold lost at that record, the live
// hold starting again), an unplugged adapter (Link lost after calvor.alarms'
// 4 s), acknowledgement by name, then the hold met (the notice); the log,
// the chart's marks and the printed pages show them.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QSet>

#include "acquisition/runlogwriter.h"
#include "app/alarmdesk.h"
#include "app/program.h"
#include "app/sharedstatusline.h"
#include "app/shell.h"
#include "chart/recordmarks.h"
#include "chart/recordpages.h"
#include "records/hold.h"
#include "records/itemtexts.h"
#include "support/countingsound.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/qtprint.h"
#include "support/scriptedoperator.h"
#include "support/simprogram.h"

namespace {

using records::AlarmChange;
using records::AlarmKind;

class AlarmsEndToEnd : public SimProgramTest {
 protected:
  QString dataFile() const {
    const QStringList files = QDir(data).entryList({QStringLiteral("*.dat")}, QDir::Files);
    return files.isEmpty() ? QString() : QDir(data).filePath(files.first());
  }
  ScriptedOperator op;
  CountingSound sound;
};

TEST_F(AlarmsEndToEnd, DipUnplugAcknowledgementAndTheHoldMet) {
  // Polls 1-4 heat from 64 °C to 70, then 72 °C; poll 8 dips to 69 °C; the
  // adapter goes at poll 13 and is back 7 s later.
  const QString link = dir.filePath(QStringLiteral("ttyStable"));
  const QString portsFile = dir.filePath(QStringLiteral("calvor.ports"));
  startSimWithPortsFile({QStringLiteral("--start"), QStringLiteral("64"), QStringLiteral("--setpoint"),
                         QStringLiteral("72"), QStringLiteral("--rate"), QStringLiteral("2"), QStringLiteral("--hold"),
                         QStringLiteral("200"), QStringLiteral("--noise"), QStringLiteral("0"),
                         QStringLiteral("--dip-from"), QStringLiteral("8"), QStringLiteral("--dip"), QStringLiteral("3"),
                         QStringLiteral("--unplug-after"), QStringLiteral("12"), QStringLiteral("--replug-after"),
                         QStringLiteral("7"), QStringLiteral("--link"), link, QStringLiteral("--ports-file"), portsFile},
                        portsFile);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(writeCalvorConfig(configPath(), 5, data));
  ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("calvor.alarms")), "LINK_LOST_DELAY=4\r\n"));
  ProgramSetup setup{clock, *comm, configPath(), ports, QStringList{dir.path()}, &op};
  setup.sound = &sound;
  program = CreateProgram(setup);
  program->mainForm->show();
  runFor(50);
  program->mainForm->state().SampleTime = 0;  // every tick a record
  program->mainForm->menuStartStop->trigger();
  ASSERT_TRUE(program->mainForm->state().Running);
  ASSERT_TRUE(program->runLog->addBatch({{}, {}, QStringLiteral("Test milk"), 70.0, 12, QStringLiteral("200 l"),
                                         QStringLiteral("Tester"), {}, {}, {}}));
  alarms::AlarmBoard& board = program->alarms->board();

  // Every text the status line takes, from its own signal, and the live
  // hold after each tick (an alarm on the line hides it until it is answered).
  QSet<QString> lines;
  const SharedStatusLine& line = *program->mainForm->statusLine();
  QObject::connect(&line, &SharedStatusLine::changed, [&] {
    for (StatusSource s : {StatusSource::Alarm, StatusSource::Hold})
      if (!line.item(s).text.isEmpty()) lines << line.item(s).text;
  });
  QObject::connect(program->mainForm->SysTimer, &QTimer::timeout,
                   [&] { lines << program->alarms->liveHold().text(temperature::Unit::Celsius); });

  ASSERT_TRUE(waitUntil([&] { return board.status(AlarmKind::HoldLost).state != alarms::AlarmState::Normal; }, 30000));
  ASSERT_TRUE(waitUntil([&] { return board.active(AlarmKind::LinkLost); }, 30000));
  op.names = {QStringLiteral("J. Brun")};
  EXPECT_TRUE(program->alarms->acknowledgeAll());
  ASSERT_TRUE(waitUntil([&] { return program->alarms->liveHold().metAt().has_value(); }, 60000));
  ASSERT_TRUE(runForTicks(program->mainForm->SysTimer, 1));
  program->mainForm->menuStartStop->trigger();
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();

  // The live hold: under way, started again after the dip and the unplug, then met;
  // the line showed the alarms.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
    return l.startsWith(u"Hold lost at ") && l.endsWith(u"69.0 °C below 70.0 °C: not acknowledged");
  })) << QStringList(lines.values()).join(u'|').toStdString();
  bool held = false, again = false, met = false;
  for (const QString& l : lines) {
    held = held || (l.startsWith(u"Test milk 70.0 °C: held ") && l.endsWith(u" of 0:12"));
    again = again || (l.startsWith(u"Below 70.0 °C at ") && l.endsWith(u": the hold starts again"));
    met = met || l.startsWith(u"Hold met at ");
  }
  EXPECT_TRUE(held && again && met) << QStringList(lines.values()).join(u'|').toStdString();

  // On the record: Hold lost at the dip's own record (before its companion,
  // after the one before it), Link lost, both acknowledged by name, the notice.
  const std::optional<chart::ChartRecord> record = chart::readChartRecord(dataFile());
  ASSERT_TRUE(record);
  // The log as the file holds it, records and all.
  const records::RunLog log = records::readRunLog(readFile(records::logNameFor(dataFile())));
  qint64 dipCompanion = 0, holdLost = 0, before = 0;
  QStringList alarmsLogged;
  for (const records::Entry& e : log.entries) {
    if (const auto* r = std::get_if<records::RecordEntry>(&e.payload)) {
      if (r->min == 69.0f && !dipCompanion) dipCompanion = e.line;
      if (!holdLost) before = e.line;
    }
    if (const auto* a = std::get_if<records::AlarmEntry>(&e.payload)) {
      alarmsLogged << records::eventText(e.payload, temperature::Unit::Celsius);
      if (a->alarm == AlarmKind::HoldLost && a->change == AlarmChange::Raised && !holdLost) holdLost = e.line;
    }
  }
  ASSERT_GT(holdLost, 0) << alarmsLogged.join(u'|').toStdString();
  EXPECT_LT(holdLost, dipCompanion);
  EXPECT_GT(holdLost, before - 1);
  EXPECT_TRUE(alarmsLogged.contains(QStringLiteral("alarm Hold lost raised: 69.0 °C below 70.0 °C")))
      << alarmsLogged.join(u'|').toStdString();
  // Raised at the first tick 4 s after the last answer (a busy machine may tick late).
  EXPECT_TRUE(std::any_of(alarmsLogged.begin(), alarmsLogged.end(), [](const QString& a) {
    return a.startsWith(u"alarm Link lost raised: ") && a.endsWith(u" s, limit 4 s");
  })) << alarmsLogged.join(u'|').toStdString();
  // The unplug raised Hold lost again (link lost) before anyone answered:
  // the one acknowledgement covers the dip's raise and that one.
  EXPECT_TRUE(alarmsLogged.contains(QStringLiteral("alarm Hold lost raised: link lost")))
      << alarmsLogged.join(u'|').toStdString();
  EXPECT_TRUE(std::any_of(alarmsLogged.begin(), alarmsLogged.end(), [](const QString& a) {
    return a.startsWith(u"alarm Link lost acknowledged by J. Brun (the raise at ");
  })) << alarmsLogged.join(u'|').toStdString();
  EXPECT_TRUE(std::any_of(alarmsLogged.begin(), alarmsLogged.end(), [](const QString& a) {
    return a.startsWith(u"alarm Hold lost acknowledged by J. Brun (the raises at ") && a.count(u':') >= 4;
  })) << alarmsLogged.join(u'|').toStdString();
  EXPECT_TRUE(alarmsLogged.contains(QStringLiteral("notice Hold met: limit 70.0 °C")));
  EXPECT_TRUE(record->hold().met) << record->hold().statement.toStdString();
  EXPECT_GE(sound.played, 3);

  // The chart marks them; the printed pages list the raises with their times.
  const auto marks = std::count_if(record->marked.begin(), record->marked.end(), [&](std::size_t i) {
    return std::holds_alternative<records::AlarmEntry>(record->events().entries[i].payload);
  });
  EXPECT_EQ(marks, alarmsLogged.size());
  int listed = 0;
  for (const chart::RecordPages::Line& l : chart::RecordPages::detailLines(*record, temperature::Unit::Celsius))
    listed += l.text.startsWith(u"Unusual occurrence: alarm ") && l.text.contains(u" raised at ");
  EXPECT_GE(listed, 2);
}

}  // namespace
