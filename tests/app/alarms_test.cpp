// The main window's side of the alarms: the status line and its colour,
// the Alarms menu, acknowledgement by name with the last name offered, the
// sound and the desktop notification counted, and the Alarms page's
// settings taking effect.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QTemporaryDir>

#include "app/alarmdesk.h"
#include "app/program.h"
#include "app/shell.h"
#include "dialogs/alarmpage.h"
#include "support/eventwait.h"
#include "dialogs/options.h"
#include "dialogs/stationsettings.h"
#include <QPushButton>
#include "records/itemtexts.h"
#include "records/runlog.h"
#include "support/countingsound.h"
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
    MainForm->FormActivate();  // reads calvor.cfg
  }
  void tick(float v) {
    if (v != 0) comm.arrive(replyBytes(v));
    MainForm->SysTimerTimer();
    clock.advance(1000);
  }
  QStringList alarmEvents() const {
    QStringList out;
    for (const records::Entry& e : records::readRunLog(readFile(records::logNameFor(MainForm->state().DataFile))).entries)
      if (std::holds_alternative<records::AlarmEntry>(e.payload)) out << records::eventText(e.payload, temperature::Unit::Celsius);
    return out;
  }
  QAction* acknowledgeAll() const { return MainForm->menuAlarms->findChild<QAction*>(QStringLiteral("menuAcknowledgeAll")); }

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
  MainForm->menuStartStop->trigger();
  ASSERT_TRUE(MainForm->state().Running);
  tick(70.0f);
  EXPECT_TRUE(MainForm->StatusLine->isHidden()) << "nothing to say: the window as specified";
  EXPECT_FALSE(MainForm->menuAlarms->menuAction()->isVisible());
  for (int i = 0; i < 4; ++i) tick(0);  // calvor.alarms: 4 s

  EXPECT_FALSE(MainForm->StatusLine->isHidden());
  EXPECT_EQ(MainForm->StatusLine->text(), QStringLiteral("Link lost at 10:00:04: 4 s, limit 4 s: not acknowledged"));
  EXPECT_EQ(MainForm->StatusLine->palette().color(QPalette::Window), QColor(0xC0, 0x00, 0x00));
  EXPECT_TRUE(MainForm->menuAlarms->menuAction()->isVisible());
  EXPECT_EQ(sound.played, 1);
  EXPECT_EQ(notices.calls, QStringList{QStringLiteral("show Calvor \u2013 Link lost")}) << "the window is not in front";

  // Cancelled: nothing changes. Then answered by name.
  op.names = {QString(), QStringLiteral("JB")};
  ASSERT_NE(acknowledgeAll(), nullptr);
  acknowledgeAll()->trigger();
  EXPECT_TRUE(program->alarms->board().anyNeedsAnswer());
  acknowledgeAll()->trigger();
  EXPECT_EQ(MainForm->StatusLine->text(), QStringLiteral("Link lost since 10:00:04: 4 s, limit 4 s: acknowledged"));
  EXPECT_EQ(notices.calls.back(), QStringLiteral("close Link lost")) << "the bubble goes with the answer";
  EXPECT_EQ(MainForm->StatusLine->palette().color(QPalette::Window), QColor(0xFF, 0xC0, 0x00));
  EXPECT_FALSE(MainForm->menuAlarms->menuAction()->isVisible());

  // Back, then lost again and over before anyone answered: still shown.
  tick(70.0f);
  EXPECT_TRUE(MainForm->StatusLine->isHidden());
  for (int i = 0; i < 5; ++i) tick(0);
  tick(70.0f);
  EXPECT_EQ(MainForm->StatusLine->text(), QStringLiteral("Link lost at 10:00:09, over: not acknowledged"));
  op.names = {QStringLiteral("MK")};
  acknowledgeAll()->trigger();
  EXPECT_EQ(op.namesOffered, (QStringList{"", "", "JB"})) << "the last name given is offered";
  EXPECT_TRUE(MainForm->StatusLine->isHidden());
  MainForm->menuStartStop->trigger();
  EXPECT_EQ(alarmEvents(), (QStringList{"alarm Link lost raised: 4 s, limit 4 s", "alarm Link lost acknowledged by JB (the raise at 10:00:04)",
                                        "alarm Link lost cleared, worst 5 s", "alarm Link lost raised: 4 s, limit 4 s",
                                        "alarm Link lost cleared, worst 6 s", "alarm Link lost acknowledged by MK (the raise at 10:00:09)"}));
}

// Settings lines not taken are named once per change of their file, not at
// every activation that reads it, and the run's header notes them.
TEST_F(MainWindowAlarms, SettingsLinesNotTakenAreNamedOnceAndNotedInTheRun) {
  ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("calvor.plant")),
                        "PLANT=" + QByteArray(65, 'p') + "\r\nRECORDER=VAT-2\r\nPRODUCT=63.0;1800;Vat milk\r\n"));
  ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("calvor.alarms")), "LINK_LOST_DELAY=4\r\nLINK_LOST_DELAY=0\r\n"));
  op.errors.clear();
  MainForm->FormActivate();
  MainForm->FormActivate();
  ASSERT_EQ(op.errors.size(), 2) << op.errors.join(u'|').toStdString();
  EXPECT_TRUE(op.errors[0].startsWith(QStringLiteral("Lines of ") + dir.filePath(QStringLiteral("calvor.plant"))));
  EXPECT_TRUE(op.errors[0].endsWith(QStringLiteral("line 1 (PLANT=pppppppppppppppppppppppppppppppppp...): plant name: at most 64 characters")))
      << op.errors[0].toStdString();
  EXPECT_TRUE(op.errors[1].endsWith(QStringLiteral("line 2 (LINK_LOST_DELAY=0): seconds from 1 to 3600")));

  MainForm->menuStartStop->trigger();
  ASSERT_TRUE(MainForm->state().Running);
  tick(70.0f);
  MainForm->menuStartStop->trigger();
  EXPECT_EQ(op.errors.size(), 2) << "Start names nothing that did not change";
  const records::RunLog log = records::readRunLog(readFile(records::logNameFor(MainForm->state().DataFile)));
  const records::RunHeader* header = nullptr;
  for (const records::Entry& e : log.entries)
    if (const auto* h = std::get_if<records::RunHeader>(&e.payload)) header = h;
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(header->plant.isEmpty());
  EXPECT_EQ(header->untaken, QStringLiteral("calvor.plant line 1: plant name: at most 64 characters; "
                                            "calvor.alarms line 2: seconds from 1 to 3600"));
  EXPECT_FALSE(header->noSound);
}

TEST_F(MainWindowAlarms, TheAlarmsPageSetsTheDelayAndTheCommand) {
  op.onEditOptions = [] {};
  dialogs::StationSettingsDialog& station = OptionsDialog->stationSettings();
  dialogs::AlarmPage& page = *station.alarmPage();
  whenShown(OptionsDialog, [&] {
    whenShown(&station, [&] {
      EXPECT_EQ(page.delayBox()->value(), 4);
      page.delayBox()->setValue(20);
      page.commandEdit()->setText(QStringLiteral("/usr/bin/relay \"on"));
      station.accept();  // refused: the quote is open
      page.commandEdit()->setText(QStringLiteral("/usr/bin/relay on"));
      station.accept();
    });
    OptionsDialog->stationButton()->click();
    OptionsDialog->accept();
  });
  MainForm->editOptionsDialog();
  ASSERT_FALSE(op.asked.empty());
  EXPECT_TRUE(op.asked.back().text.contains(u"a quote that is not closed")) << op.asked.back().text.toStdString();
  EXPECT_EQ(readFile(dir.filePath(QStringLiteral("calvor.alarms"))),
            QByteArray("ALARM_COMMAND=/usr/bin/relay on\r\nLINK_LOST_DELAY=20\r\n"));
  EXPECT_EQ(program->alarms->watch().linkLostDelay(), 20000);
  EXPECT_EQ(program->alarms->command().command(), QStringLiteral("/usr/bin/relay on"));
}

}  // namespace
