// The main window's side of the alarms: the status line and its colour,
// the Alarms menu, acknowledgement by name with the last name offered, the
// sound and the desktop notification counted, and the Alarms page's
// settings taking effect.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include "acquisition/datafile.h"
#include "acquisition/runlogwriter.h"
#include "app/alarmdesk.h"
#include "app/program.h"
#include "app/sharedstatusline.h"
#include "app/shell.h"
#include "base/temperature.h"
#include "dialogs/alarmpage.h"
#include "dialogs/options.h"
#include "dialogs/stationsettings.h"
#include "records/itemtexts.h"
#include "livehold/livehold.h"
#include "records/runlog.h"
#include "support/countingsound.h"
#include "support/eventwait.h"
#include "support/fakecomm.h"
#include "support/files.h"
#include "support/manualclock.h"
#include "support/qtprint.h"
#include "support/replies.h"
#include "support/scriptedoperator.h"

namespace {

using records::AlarmKind;

class MainWindowAlarms : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    cfg = dir.filePath(QStringLiteral("calvor.cfg"));
    ASSERT_TRUE(writeCalvorConfig(cfg, 5, dir.path()));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("calvor.alarms")), "LINK_LOST_DELAY=4\r\n"));
    ProgramSetup setup{clock, comm, cfg, {}, {}, &op};
    setup.sound = &sound;
    program = CreateProgram(setup);
    program->alarms->setNotices(notices);
    program->mainForm->FormActivate();  // reads calvor.cfg
  }
  void tick(float v) {
    if (v != 0) comm.arrive(replyBytes(v));
    program->mainForm->SysTimerTimer();
    // Flushes of the data file and of the log finish between ticks, so a
    // loaded machine takes the same course (a seal counts once flushed).
    program->files->waitForFlushes();
    program->runLog->waitForFlushes();
    clock.advance(1000);
  }
  QStringList alarmEvents() const {
    QStringList out;
    for (const records::Entry& e : records::readRunLog(readFile(records::logNameFor(program->mainForm->state().DataFile))).entries)
      if (std::holds_alternative<records::AlarmEntry>(e.payload)) out << records::eventText(e.payload, temperature::Unit::Celsius);
    return out;
  }
  QAction* acknowledgeAll() const { return program->mainForm->menuAlarms->findChild<QAction*>(QStringLiteral("menuAcknowledgeAll")); }

  QTemporaryDir dir;
  QString cfg;
  ManualClock clock{localMsOf(QDate(2026, 12, 22), 10 * 3600000LL)};
  FakeComm comm;
  ScriptedOperator op;
  CountingSound sound;
  // The bubbles asked for: "show SUMMARY" and "close ALARM".
  struct Notices : AlarmNotices {
    QStringList calls;
    void show(AlarmKind, const QString& summary, const QString&) override { calls << QStringLiteral("show ") + summary; }
    void close(AlarmKind a) override { calls << QStringLiteral("close ") + records::alarmName(a); }
  } notices;
  std::unique_ptr<Program> program;
};

TEST_F(MainWindowAlarms, ShownUntilAcknowledgedByName) {
  program->mainForm->menuStartStop->trigger();
  ASSERT_TRUE(program->mainForm->state().Running);
  tick(70.0f);
  EXPECT_TRUE(program->mainForm->StatusLine->isHidden()) << "nothing to say: the window as specified";
  EXPECT_FALSE(program->mainForm->menuAlarms->menuAction()->isVisible());
  for (int i = 0; i < 4; ++i) tick(0);  // calvor.alarms: 4 s

  EXPECT_FALSE(program->mainForm->StatusLine->isHidden());
  EXPECT_EQ(program->mainForm->StatusLine->text(), QStringLiteral("Link lost at 10:00:04: 4 s, limit 4 s: not acknowledged"));
  EXPECT_EQ(program->mainForm->StatusLine->palette().color(QPalette::Window), QColor(0xC0, 0x00, 0x00));
  EXPECT_TRUE(program->mainForm->menuAlarms->menuAction()->isVisible());
  EXPECT_EQ(sound.played, 1);
  EXPECT_EQ(notices.calls, QStringList{QStringLiteral("show Calvor \u2013 Link lost")}) << "the window is not in front";

  // Cancelled: nothing changes. Then answered by name.
  op.names = {QString(), QStringLiteral("JB")};
  ASSERT_NE(acknowledgeAll(), nullptr);
  acknowledgeAll()->trigger();
  EXPECT_TRUE(program->alarms->board().anyNeedsAnswer());
  acknowledgeAll()->trigger();
  EXPECT_EQ(program->mainForm->StatusLine->text(), QStringLiteral("Link lost since 10:00:04: 4 s, limit 4 s: acknowledged"));
  EXPECT_EQ(notices.calls.back(), QStringLiteral("close Link lost")) << "the bubble goes with the answer";
  EXPECT_EQ(program->mainForm->StatusLine->palette().color(QPalette::Window), QColor(0xFF, 0xC0, 0x00));
  EXPECT_FALSE(program->mainForm->menuAlarms->menuAction()->isVisible());

  // Back, then lost again and over before anyone answered: still shown.
  tick(70.0f);
  EXPECT_TRUE(program->mainForm->StatusLine->isHidden());
  for (int i = 0; i < 5; ++i) tick(0);
  tick(70.0f);
  EXPECT_EQ(program->mainForm->StatusLine->text(), QStringLiteral("Link lost at 10:00:09, over: not acknowledged"));
  op.names = {QStringLiteral("MK")};
  acknowledgeAll()->trigger();
  EXPECT_EQ(op.namesOffered, (QStringList{"", "", "JB"})) << "the last name given is offered";
  EXPECT_TRUE(program->mainForm->StatusLine->isHidden());
  program->mainForm->menuStartStop->trigger();
  EXPECT_EQ(alarmEvents(), (QStringList{"alarm Link lost raised: 4 s, limit 4 s", "alarm Link lost acknowledged by JB (the raise at 10:00:04)",
                                        "alarm Link lost cleared, worst 5 s", "alarm Link lost raised: 4 s, limit 4 s",
                                        "alarm Link lost cleared, worst 6 s", "alarm Link lost acknowledged by MK (the raise at 10:00:09)"}));
}

// A run that goes on in a new data file: the hold met in the lost file is
// noted in that file's own log, before its run ends there, also when the
// file went just after the record that met it; and the new file's hold, met
// in its turn, in the new file's log.
TEST_F(MainWindowAlarms, TheHoldMetIsNotedInTheLogOfTheFileWhereItWasMet) {
  program->mainForm->menuStartStop->trigger();
  ASSERT_TRUE(program->mainForm->state().Running);
  records::BatchEntry batch;
  batch.product = QStringLiteral("Test milk");
  batch.holdTemperature = 70.0;
  batch.holdSeconds = 10;
  ASSERT_TRUE(program->runLog->addBatch(batch));
  const livehold::LiveHold& hold = program->alarms->liveHold();
  for (int i = 0; i < 60 && !(hold.report() && hold.report()->met); ++i) tick(72.0f);
  ASSERT_TRUE(hold.report() && hold.report()->met);
  const QString lost = program->mainForm->state().DataFile;
  ASSERT_TRUE(QFile::remove(lost));
  for (int i = 0; i < 6; ++i) tick(72.0f);
  const QString replacement = program->mainForm->state().DataFile;
  ASSERT_NE(replacement, lost) << "the run goes on in a new file";
  const auto kinds = [](const QString& data) {
    QStringList out;
    for (const records::Entry& e : records::readRunLog(readFile(records::logNameFor(data))).entries)
      if (std::holds_alternative<records::AlarmEntry>(e.payload) || std::holds_alternative<records::ContinuedIn>(e.payload))
        out << records::eventText(e.payload, temperature::Unit::Celsius).section(u':', 0, 0);
    return out;
  };
  const QStringList before = kinds(lost);
  ASSERT_EQ(before.size(), 2) << before.join(u'|').toStdString();
  EXPECT_EQ(before[0], QStringLiteral("notice Hold met"));
  EXPECT_TRUE(before[1].startsWith(QStringLiteral("the run went on in the new data file ") + QFileInfo(replacement).fileName()));
  for (int i = 0; i < 60 && !hold.metAt(); ++i) tick(72.0f);
  ASSERT_TRUE(hold.metAt());
  tick(72.0f);
  program->mainForm->menuStartStop->trigger();
  EXPECT_TRUE(kinds(replacement).contains(QStringLiteral("notice Hold met"))) << kinds(replacement).join(u'|').toStdString();
}

// Settings lines not taken are named once per change of their file, not at
// every activation that reads it, and the run's header notes them.
TEST_F(MainWindowAlarms, SettingsLinesNotTakenAreNamedOnceAndNotedInTheRun) {
  ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("calvor.plant")),
                        "PLANT=" + QByteArray(65, 'p') + "\r\nRECORDER=VAT-2\r\nPRODUCT=63.0;1800;Vat milk\r\n"));
  ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("calvor.alarms")), "LINK_LOST_DELAY=4\r\nLINK_LOST_DELAY=0\r\n"));
  op.errors.clear();
  program->mainForm->FormActivate();
  program->mainForm->FormActivate();
  ASSERT_EQ(op.errors.size(), 2) << op.errors.join(u'|').toStdString();
  EXPECT_TRUE(op.errors[0].startsWith(QStringLiteral("Lines of ") + dir.filePath(QStringLiteral("calvor.plant"))));
  EXPECT_TRUE(op.errors[0].endsWith(QStringLiteral("line 1 (PLANT=pppppppppppppppppppppppppppppppppp...): plant name: at most 64 characters")))
      << op.errors[0].toStdString();
  EXPECT_TRUE(op.errors[1].endsWith(QStringLiteral("line 2 (LINK_LOST_DELAY=0): seconds from 1 to 3600")));

  program->mainForm->menuStartStop->trigger();
  ASSERT_TRUE(program->mainForm->state().Running);
  tick(70.0f);
  program->mainForm->menuStartStop->trigger();
  EXPECT_EQ(op.errors.size(), 2) << "Start names nothing that did not change";
  const records::RunLog log = records::readRunLog(readFile(records::logNameFor(program->mainForm->state().DataFile)));
  const records::RunHeader* header = nullptr;
  for (const records::Entry& e : log.entries)
    if (const auto* h = std::get_if<records::RunHeader>(&e.payload)) header = h;
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(header->plant.isEmpty());
  EXPECT_EQ(header->untaken, QStringLiteral("calvor.plant line 1: plant name: at most 64 characters; "
                                            "calvor.alarms line 2: seconds from 1 to 3600"));
  EXPECT_FALSE(header->noSound);
}

// A product name of 64 characters (the most a product may have): the line
// shortens the name, then the limit, never the held time, the alarm's name
// or its value; the tooltip holds the whole text. In °C and °F, at the
// line's own size and at twice it (a screen scaled by 2).
TEST_F(MainWindowAlarms, TheStatusLineShortensTheNameFirstAndNeverTheFigure) {
  const QString product = QStringLiteral("Pasteurmilch f\u00FCr Gro\u00DFabnehmer, Lieferung Nord-West, Tank 12 ") +
                          QString(4, u'x');
  ASSERT_EQ(product.size(), 64);
  program->mainForm->menuStartStop->trigger();
  ASSERT_TRUE(program->mainForm->state().Running);
  records::BatchEntry batch;
  batch.product = product;
  batch.holdTemperature = 63.0;
  batch.holdSeconds = 1800;
  ASSERT_TRUE(program->runLog->addBatch(batch));
  program->alarms->liveHold().refresh();
  tick(70.0f);
  tick(70.0f);
  SharedStatusLine& line = *program->mainForm->statusLine();
  QLabel& hold = *line.label(StatusSource::Hold);
  for (const temperature::Unit unit : {temperature::Unit::Celsius, temperature::Unit::Fahrenheit}) {
    program->mainForm->setTemperatureUnit(unit);
    tick(70.0f);
    const QString whole = program->alarms->liveHold().text(unit);
    const QString held = whole.mid(whole.indexOf(QStringLiteral(": held ")));
    for (const int scale : {1, 2}) {
      SCOPED_TRACE(scale);
      const QFont font = line.font();
      const QSize size = line.size();
      if (scale == 2) {
        QFont big = font;
        big.setPixelSize(font.pixelSize() * 2);
        line.setFont(big);
        line.resize(size * 2);
        QApplication::processEvents();
      }
      const QString shown = line.shownText(StatusSource::Hold);
      EXPECT_TRUE(shown.endsWith(held)) << shown.toStdString();
      EXPECT_TRUE(shown.contains(temperature::degreesText(63.0, unit))) << "the limit is not cut before the name is";
      EXPECT_TRUE(shown.contains(QChar(0x2026))) << "the name is shortened";
      EXPECT_LE(hold.fontMetrics().horizontalAdvance(shown), hold.contentsRect().width() - hold.indent());
      EXPECT_EQ(hold.toolTip(), whole);
      line.setFont(font);
      line.resize(size);
    }
  }

  // An alarm over the line: on a line too short for it all, its name and its
  // value stay.
  program->mainForm->setTemperatureUnit(temperature::Unit::Celsius);
  tick(62.4f);
  QLabel& alarm = *program->mainForm->StatusLine;
  ASSERT_EQ(alarm.text().left(9), QStringLiteral("Hold lost"));
  const QSize size = line.size();
  line.resize(size.width() / 3, size.height());
  QApplication::processEvents();
  const QString shown = line.shownText(StatusSource::Alarm);
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Hold lost"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QString::fromUtf8("62.4 °C"))) << shown.toStdString();
  EXPECT_FALSE(shown.contains(QString::fromUtf8("63.0 °C"))) << "the limit gives way first";
  line.resize(size);
  program->mainForm->menuStartStop->trigger();
}

TEST_F(MainWindowAlarms, TheAlarmsPageSetsTheDelayAndTheCommand) {
  op.onEditOptions = [] {};
  dialogs::StationSettingsDialog& station = program->optionsDialog->stationSettings();
  dialogs::AlarmPage& page = *station.alarmPage();
  whenShown(program->optionsDialog.get(), [&] {
    whenShown(&station, [&] {
      EXPECT_EQ(page.delayBox()->value(), 4);
      page.delayBox()->setValue(20);
      page.commandEdit()->setText(QStringLiteral("/usr/bin/relay \"on"));
      station.accept();  // refused: the quote is open
      page.commandEdit()->setText(QStringLiteral("/usr/bin/relay on"));
      station.accept();
    });
    program->optionsDialog->stationButton()->click();
    program->optionsDialog->accept();
  });
  program->mainForm->editOptionsDialog();
  ASSERT_FALSE(op.asked.empty());
  EXPECT_TRUE(op.asked.back().text.contains(u"a quote that is not closed")) << op.asked.back().text.toStdString();
  EXPECT_EQ(readFile(dir.filePath(QStringLiteral("calvor.alarms"))),
            QByteArray("ALARM_COMMAND=/usr/bin/relay on\r\nLINK_LOST_DELAY=20\r\n"));
  EXPECT_EQ(program->alarms->watch().linkLostDelay(), 20000);
  EXPECT_EQ(program->alarms->command().command(), QStringLiteral("/usr/bin/relay on"));
}

}  // namespace
