// Start-up, the main window, activation and the end of the program.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTimer>

#include "config/settingshub.h"
#include "config/storesettings.h"
#include "app/about.h"
#include "app/activation.h"
#include "app/cli.h"
#include "app/program.h"
#include "app/qtoperator.h"
#include "app/segmentpanel.h"
#include "app/shell.h"
#include "app/storelink.h"
#include "base/clock.h"
#include "chartwindow/view.h"
#include "dialogs/brdir.h"
#include "dialogs/intidlg.h"
#include "dialogs/milkdlg.h"
#include "dialogs/options.h"
#include "dialogs/recordpage.h"
#include "dialogs/stationsettings.h"
#include "dialogs/storepage.h"
#include "support/eventwait.h"
#include "support/fakecomm.h"
#include "support/files.h"
#include "support/manualclock.h"
#include "support/scriptedoperator.h"
#include "ui_brdir.h"
#include "ui_intidlg.h"
#include "ui_milkdlg.h"
#include "ui_options.h"

namespace {

// Runs the program built by CreateProgram against a temporary folder, a manual clock, a fake comm
// and a scripted operator, and drives it with Qt events, menu commands and dialog clicks. The
// fixture writes a configuration first and then creates the program, whose windows stay hidden
// until a test shows one. Showing the main window and settling the event queue triggers the
// activation that reads the configuration, so tests that need other files write or remove them
// before that step. Results are read back from the main window's state, the chart, the files on
// disk and the operator's record of questions and errors.
class StartupTest : public ::testing::Test {
 protected:
  // Creating the program leaves the main window's PortName empty although the file names COM1. The
  // values arrive with the first activation, so a test body can still change the file before
  // show().
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    writeConfig(QStringLiteral("COM=COM1\r\nSAMPLE_TIME=5\r\nWORK_DIR=%1\r\nAUTO_FILE=YES\r\n").arg(dir.path()));
    program = CreateProgram({clock, comm, configPath(), {}, {}, &op});
  }
  // The program is released while the operator, whose address it was given, still exists. It is
  // also the last member declared, so the implicit destruction would follow the same order.
  void TearDown() override { program.reset(); }

  QString configPath() const { return dir.filePath(QStringLiteral("calvor.cfg")); }
  // Opening with WriteOnly truncates, so a call replaces the whole configuration. The QFile closes
  // at the end of the function, which puts the text on disk before the caller triggers the next
  // reading.
  void writeConfig(const QString& text) {
    QFile f(configPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
  }
  // Handling one event can post another, for instance when a show leads to an activation, so the
  // queue is drained several times. The function does not wait for time to pass; a change that
  // depends on a timer needs waitUntil or runFor instead.
  static void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  QTemporaryDir dir;
  ManualClock clock{0};
  FakeComm comm;
  ScriptedOperator op;
  std::unique_ptr<Program> program;
};

TEST_F(StartupTest, CreatesEightHiddenWindowsInOrderAndAnIdleMainWindow) {
  // The list is compared as a whole, so a missing, extra or reordered window fails here.
  EXPECT_EQ(program->creationOrder,
            (QStringList{"MainForm", "OptionsDialog", "BrowseDialog", "InitialTimeDialog", "MilkDialog",
                         "WaitAnswerMessage", "Graphic", "AboutBox"}));
  // topLevelWidgets() covers the whole application, including windows that are not in this list,
  // so the object name picks out the program's own.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (program->creationOrder.contains(w->objectName())) {
      EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    }
  }

  TMainForm* m = program->mainForm.get();
  EXPECT_EQ(m->windowTitle(), "Calvor");
  EXPECT_EQ(m->ComState->text(), "Stopped");
  EXPECT_EQ(m->TimeInterval->text(), "");
  EXPECT_EQ(m->Temperature->text(), "");
  EXPECT_EQ(m->ComState->toolTip(), "Double Click To Start/Stop Communication");
  EXPECT_EQ(m->menuStartStop->text(), "&Start");
  EXPECT_FALSE(m->menuMilk->isVisible());
  EXPECT_FALSE(m->SysTimer->isActive());
  EXPECT_FALSE(m->AnswerTime->isActive());
  EXPECT_EQ(m->SysTimer->interval(), 1000);
  EXPECT_EQ(m->AnswerTime->interval(), 1000);
  EXPECT_FALSE(m->windowFlags() & Qt::WindowMaximizeButtonHint);
  // Hidden actions are skipped, so the six names are what a user would see in the bar from left to
  // right.
  QStringList bar;
  for (QAction* a : m->menuBar()->actions())
    if (a->isVisible()) bar << a->text();
  // The added Recent menu stands after the specified commands.
  EXPECT_EQ(bar, (QStringList{"&Start", "&Graphics", "&Options", "&Exit", "&Help", "&Recent"}));
  EXPECT_EQ(m->menuExit->shortcut(), QKeySequence(QKeySequence::Quit)) << "Ctrl+Q is Exit, which asks during a run";

  // No window has been shown yet, so this is the state before any configuration is read: no port
  // name, no set point command and no run.
  const MainState& s = m->state();
  EXPECT_EQ(s.CommId, 0);
  EXPECT_TRUE(s.PortName.isEmpty());
  EXPECT_FALSE(s.Running);
  EXPECT_EQ(s.SetPointCommand, nullptr);
}

// The expected count goes 1 after the first show, stays 1 through the message box and the repeated
// activation event, then becomes 2 when the chart is hidden and 3 when the main window is
// activated with the chart still open. The count tells a real activation from a mere return of
// focus.
TEST_F(StartupTest, ActivationRunsOnFirstShowingAndOnReturnFromTheChartOnly) {
  program->mainForm->show();
  settle();
  EXPECT_EQ(program->mainForm->activationCount(), 1);
  EXPECT_EQ(program->mainForm->state().PortName, "COM1");  // the configuration was read
  EXPECT_NE(program->mainForm->state().SetPointCommand, nullptr);

  // A message box over the main window: on a desktop it takes the focus and
  // gives it back when it closes; neither is an activation of the main window.
  QMessageBox box(QMessageBox::Information, "x", "y", QMessageBox::Ok, program->mainForm.get());
  // exec() blocks, so the box is activated and closed from a timer that fires inside its event
  // loop. The activation events are sent by hand, which keeps the result independent of how the
  // window system hands out focus.
  QTimer::singleShot(0, [&] {
    QEvent in(QEvent::WindowActivate);
    QApplication::sendEvent(&box, &in);
    box.accept();
  });
  box.exec();
  // sendEvent() delivers at once and does not take ownership, so this one stack object can be sent
  // again further down.
  QEvent back(QEvent::WindowActivate);
  QApplication::sendEvent(program->mainForm.get(), &back);
  settle();
  EXPECT_EQ(program->mainForm->activationCount(), 1);

  // Returning from another program re-activates the window that had the focus.
  QApplication::sendEvent(program->mainForm.get(), &back);
  settle();
  EXPECT_EQ(program->mainForm->activationCount(), 1);

  // Back from the chart window, by hiding it or by clicking into the main
  // window: the configuration is read again and an edited value takes effect.
  program->tracker->showNonModal(program->graphic.get());
  settle();
  // The port changes to COM2 while the chart is up. Seeing COM2 in the state afterwards proves
  // that the file was read again, which the count alone would not show.
  writeConfig(QStringLiteral("COM=COM2\r\nSAMPLE_TIME=5\r\nWORK_DIR=%1\r\nAUTO_FILE=YES\r\n").arg(dir.path()));
  program->graphic->hide();
  settle();
  EXPECT_EQ(program->mainForm->activationCount(), 2);
  EXPECT_EQ(program->mainForm->state().PortName, "COM2");

  // The second way back: the chart stays visible and the main window receives the activation
  // itself.
  program->tracker->showNonModal(program->graphic.get());
  settle();
  QApplication::sendEvent(program->mainForm.get(), &back);
  settle();
  EXPECT_EQ(program->mainForm->activationCount(), 3);
}

TEST_F(StartupTest, MainWindowCarriesTheProgramIcon) {
  // Two null icons would have equal cache keys, so the comparison below means something only once
  // the application icon is known to exist.
  ASSERT_FALSE(QApplication::windowIcon().isNull());
  EXPECT_EQ(program->mainForm->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
}

TEST_F(StartupTest, AboutBoxHasItsPicturesOnceShown) {
  program->aboutBox->show();
  for (const char* name : {"ProgramIcon", "Image1"}) {
    auto* picture = program->aboutBox->findChild<QLabel*>(QString::fromLatin1(name));
    // A fatal check, because the pointer is dereferenced on the next line.
    ASSERT_NE(picture, nullptr) << name;
    EXPECT_FALSE(picture->pixmap().isNull()) << name;
  }
  program->aboutBox->hide();
}

// Portrait serves as the marker here. It survives when a dialog belonging to the chart closes, and
// it is replaced by Landscape when the chart is activated after the main window. Resetting in the
// first case would undo what the user had just chosen in the printer setup.
TEST_F(StartupTest, ChartActivationSetsLandscapeButNotAfterItsOwnDialogCloses) {
  program->mainForm->show();
  settle();
  program->tracker->showNonModal(program->graphic.get());
  settle();
  EXPECT_EQ(program->graphic->printer().pageLayout().orientation(), QPageLayout::Landscape);
  program->graphic->printer().setPageOrientation(QPageLayout::Portrait);  // chosen in Printer Setup
  // The chart is the dialog's parent, which is what makes this activation part of the chart's own
  // business and not a visit to another window.
  QDialog dlg(program->graphic.get());
  QEvent in(QEvent::WindowActivate);
  QApplication::sendEvent(&dlg, &in);
  QApplication::sendEvent(program->graphic.get(), &in);
  settle();
  EXPECT_EQ(program->graphic->printer().pageLayout().orientation(), QPageLayout::Portrait);
  // Activating the main window in between turns the next chart activation into a return from
  // elsewhere, so the orientation is set again.
  QApplication::sendEvent(program->mainForm.get(), &in);
  QApplication::sendEvent(program->graphic.get(), &in);
  settle();
  EXPECT_EQ(program->graphic->printer().pageLayout().orientation(), QPageLayout::Landscape);
}

TEST_F(StartupTest, FirstStartWithoutConfigurationAsksAndOpensTheOptions) {
  // Removing the file after SetUp still counts as a first start, since the configuration is read
  // at the activation and not at creation.
  QFile::remove(configPath());
  program->mainForm->show();
  settle();
  // The size check is fatal because the first question is indexed right after it.
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].text,
            "Error Reading Configuration File " + configPath() + ".\r\nPlease, set the correct values.");
  EXPECT_EQ(op.editOptionsCount, 1);
}

// `calvor [--station NAME] FILE`: what Qt leaves of the arguments names the
// station and the file the chart window opens at start.
TEST_F(StartupTest, AFileNamedOnTheCommandLineOpensInTheChartWindow) {
  // A null file marks a row that must end in a usage error, while an empty file is a valid command
  // line that names none. The last two fields have defaults, so rows that do not concern the
  // database window leave them out.
  const struct {
    QStringList args;
    const char* station;
    const char* file;  // none: a usage error
    const char* says;  // the usage error names this
    bool browse = false;
    const char* connection = nullptr;  // --connection's string, when given
  } cases[] = {
      {{}, "", "", nullptr},
      {{"a.dat"}, "", "a.dat", nullptr},
      // What Qt leaves: a one-dash option there is nobody's (Qt takes its own first).
      {{"-reverse", "a.dat"}, "", nullptr, "unknown option \"-reverse\""},
      {{"-x", "a.dat"}, "", nullptr, "unknown option \"-x\""},
      {{"a.dat", "b.dat"}, "", nullptr, "b.dat"},
      {{"--station", "vat-2_B", "a.dat"}, "vat-2_B", "a.dat", nullptr},
      {{"a.dat", "--station=vat1"}, "vat1", "a.dat", nullptr},
      {{"--station", "vat1"}, "vat1", "", nullptr},
      {{"--station", "vat1", "--station", "vat2"}, "", nullptr, "only once"},
      {{"--station"}, "", nullptr, "--station needs a station name"},
      {{"--station", "a.dat", "b.dat"}, "", nullptr, "\"a.dat\" is not a station name"},
      {{"--store-browse"}, "", "", nullptr, true},
      {{"--store-browse", "a.dat"}, "", nullptr, "--store-browse opens the plant database's window alone"},
      {{"--station", "vat1", "--store-browse"}, "", nullptr, "without a station or a file"},
      {{"--store-browse", "--connection", "service=plant"}, "", "", nullptr, true, "service=plant"},
      {{"--connection=host=db1 dbname=plant", "--store-browse"}, "", "", nullptr, true, "host=db1 dbname=plant"},
      {{"--connection", "service=plant"}, "", nullptr, "--connection goes only with --store-browse"},
      {{"--connection", "service=plant", "a.dat"}, "", nullptr, "--connection goes only with --store-browse"},
      {{"--store-browse", "--connection"}, "", nullptr, "--connection needs a connection string"},
      {{"--store-browse", "--connection=a", "--connection=b"}, "", nullptr, "--connection can be given only once"},
  };
  // Before Qt has seen them, its own options and their values pass.
  EXPECT_FALSE(cli::checkWindowArguments({QStringLiteral("-reverse"), QStringLiteral("-style"), QStringLiteral("fusion"),
                                          QStringLiteral("a.dat")}));
  for (const auto& c : cases) {
    const auto got = cli::windowArguments(c.args);
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // Error rows compare a fragment of the message, enough to show that the right argument was
    // blamed. The variant is checked with a fatal assertion first, because std::get throws on the
    // wrong alternative.
    if (!c.file) {
      ASSERT_TRUE(std::holds_alternative<cli::UsageError>(got));
      EXPECT_TRUE(std::get<cli::UsageError>(got).message.contains(QString::fromUtf8(c.says)))
          << std::get<cli::UsageError>(got).message.toStdString();
    } else {
      ASSERT_TRUE(std::holds_alternative<cli::WindowArguments>(got));
      EXPECT_EQ(std::get<cli::WindowArguments>(got).station, QString::fromUtf8(c.station));
      EXPECT_EQ(std::get<cli::WindowArguments>(got).file, QString::fromUtf8(c.file));
      EXPECT_EQ(std::get<cli::WindowArguments>(got).storeBrowse, c.browse);
      // An absent --connection must give nullopt and not an empty string, so the two cases stay
      // distinguishable for the caller.
      EXPECT_EQ(std::get<cli::WindowArguments>(got).connection,
                c.connection ? std::optional<QByteArray>(c.connection) : std::nullopt);
    }
  }
  program->mainForm->show();
  settle();
  QFile f(dir.filePath(QStringLiteral("run.dat")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("10 00 00      70.0\r\n10 00 05      72.0\r\n");
  // Closing flushes the two lines to disk before the chart reads the file; they become the two
  // points expected below.
  f.close();
  program->mainForm->showChart(f.fileName());
  EXPECT_TRUE(program->graphic->isVisible());
  EXPECT_EQ(program->graphic->FileName, f.fileName());
  EXPECT_EQ(program->graphic->Points.size(), 2u);
  EXPECT_TRUE(op.errors.isEmpty());
}

// The Options command works on the program's own options dialog and its
// browser, and the main window applies what was chosen and writes it.
TEST_F(StartupTest, OptionsCommandAppliesTheChosenSettingsAndWritesThem) {
  const QString sub = dir.filePath(QStringLiteral("sub"));
  ASSERT_TRUE(QDir().mkpath(sub));
  program->mainForm->show();
  settle();
  TOptionsDialog& options = *program->optionsDialog;
  TBrowseDialog& browser = *program->browseDialog;
  bool browsed = false;
  // The handlers are registered before the command is triggered, because trigger() returns only
  // when the dialog has closed. The browser's handler is nested for the same reason: the click on
  // Browse does not return until the browser is done.
  whenShown(&options, [&] {
    EXPECT_TRUE(options.ui->Com1->isChecked());
    EXPECT_EQ(options.ui->SampleTime->value(), 5);
    whenShown(&browser, [&] {
      browsed = true;
      browser.setCurrentDirectory(sub);
      browser.ui->OKBtn->click();
    });
    options.ui->BrowseButton->click();
    options.ui->Com2->click();
    options.ui->SampleTime->setValue(30);
    options.ui->OKBtn->click();
  });
  program->mainForm->menuOptions->trigger();
  // Guards against a silent pass: if the browser had not opened, the expectations inside its
  // handler would not have run.
  EXPECT_TRUE(browsed);
  const MainState& s = program->mainForm->state();
  EXPECT_EQ(s.PortName, "COM2");
  EXPECT_EQ(s.SampleTime, 30);
  EXPECT_EQ(s.WorkDir, sub);
  // The comparison covers the whole file, so key order, line endings and the untouched AUTO_FILE
  // line are checked as well. The folder goes through encodeName() to match the bytes used for
  // file names.
  EXPECT_EQ(readFile(configPath()),
            "COM=COM2\r\nSAMPLE_TIME=30\r\nWORK_DIR=" + QFile::encodeName(sub) + "\r\nAUTO_FILE=YES\r\n");
  EXPECT_TRUE(op.errors.isEmpty());
}

// The unit of calvor.plant reaches the panel's caption and the chart
// window: at each activation, at the Station settings' OK, whose Record
// page sets it, and within a look of a hand edit.
TEST_F(StartupTest, ThePlantSettingsUnitReachesThePanelAndTheChart) {
  const QString plant = dir.filePath(QStringLiteral("calvor.plant"));
  // The unit is Fahrenheit on disk, yet the caption still reads °C on the next line, because the
  // window has not been activated.
  ASSERT_TRUE(writeFile(plant, "PRODUCT=63.0;1800;Vat milk\r\nUNIT=F\r\n"));
  EXPECT_EQ(program->mainForm->Label3->text(), QString::fromUtf8("Temperature, °C"));
  program->mainForm->show();
  settle();
  EXPECT_EQ(program->mainForm->Label3->text(), QString::fromUtf8("Temperature, °F"));
  EXPECT_EQ(program->graphic->temperatureUnit(), temperature::Unit::Fahrenheit);

  TOptionsDialog& options = *program->optionsDialog;
  whenShown(&options, [&] {
    dialogs::StationSettingsDialog& station = options.stationSettings();
    whenShown(&station, [&] {
      // Index 0 is Celsius. As the default unit it is not written out, which is why the file must
      // no longer contain UNIT after OK.
      station.recordPage()->unitBox()->setCurrentIndex(0);
      station.okButton()->click();
    });
    options.stationButton()->click();
    options.ui->OKBtn->click();
  });
  program->mainForm->menuOptions->trigger();
  EXPECT_FALSE(readFile(plant).contains("UNIT"));
  EXPECT_EQ(program->mainForm->Label3->text(), QString::fromUtf8("Temperature, °C"));
  EXPECT_EQ(program->graphic->temperatureUnit(), temperature::Unit::Celsius);

  // A hand edit reaches them at the settings' next look, with no activation.
  const int activations = program->mainForm->activationCount();
  ASSERT_TRUE(writeFile(plant, "PRODUCT=63.0;1800;Vat milk\r\nUNIT=F\r\n"));
  // The condition is polled for up to ten seconds, since the program finds the edit by its own
  // periodic look. The unchanged activation count below rules out that an activation brought the
  // unit in.
  EXPECT_TRUE(waitUntil([&] { return program->graphic->temperatureUnit() == temperature::Unit::Fahrenheit; }, 10000));
  EXPECT_EQ(program->mainForm->Label3->text(), QString::fromUtf8("Temperature, °F"));
  EXPECT_EQ(program->mainForm->activationCount(), activations);
  EXPECT_TRUE(op.errors.isEmpty());
}

// The Database page's connection takes effect at OK, not at the next look;
// a hand edit of calvor.store is found by its stamp within a look or two,
// and files that stay as they were are not read again.
TEST_F(StartupTest, APlantDatabaseConnectionTakesEffectAtOkAndAHandEditSoonAfter) {
  ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("calvor.plant")), "PRODUCT=63.0;1800;Vat milk\r\nRECORDER=VAT-1\r\n"));
  program->mainForm->show();
  settle();
  StoreLink& link = *program->storeLink;
  EXPECT_EQ(link.state().kind, store::UploaderState::Kind::Off);
  // The counter is taken once the start-up reading is over. Letting 2.5 seconds run without it
  // moving shows that a look at unchanged files does not lead to a reading.
  const int readings = program->settings->readings();
  runFor(2500);
  EXPECT_EQ(program->settings->readings(), readings) << "unchanged settings were read again";

  TOptionsDialog& options = *program->optionsDialog;
  whenShown(&options, [&] {
    dialogs::StationSettingsDialog& station = options.stationSettings();
    whenShown(&station, [&] {
      // Nobody has to answer at this address. The test needs the link to leave Off, and a
      // connection that cannot be made is enough for that.
      station.storePage()->connectionEdit()->setText(QStringLiteral("host=127.0.0.1 port=1 dbname=calvor"));
      station.okButton()->click();
      // A refused OK leaves the dialog open, and its event loop would then block the test.
      // Rejecting it turns the hang into a failure that carries the operator's last question.
      if (station.isVisible()) {
        ADD_FAILURE() << "OK refused: " << (op.asked.empty() ? std::string() : op.asked.back().text.toStdString());
        station.reject();
      }
    });
    options.stationButton()->click();
    options.ui->OKBtn->click();
  });
  program->mainForm->menuOptions->trigger();
  EXPECT_EQ(readFile(config::StoreSettingsPathFor(configPath())), "CONNECTION=host=127.0.0.1 port=1 dbname=calvor\r\n");
  EXPECT_NE(link.state().kind, store::UploaderState::Kind::Off) << "the connection waits for a look";

  // An empty connection string switches uploading off, so the return to Off shows that the hand
  // edit was noticed.
  ASSERT_TRUE(writeFile(config::StoreSettingsPathFor(configPath()), "CONNECTION=\r\n"));
  EXPECT_TRUE(waitUntil([&] { return link.state().kind == store::UploaderState::Kind::Off; }, 10000));
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();
}

// Without an operator of its own the program answers through its own
// dialogs: the initial time, the set point and the options.
TEST(ProgramDialogs, TheOperatorOpensTheProgramsOwnDialogs) {
  QTemporaryDir dir;
  ManualClock clock{0};
  FakeComm comm;
  const QString config = dir.filePath(QStringLiteral("calvor.cfg"));
  // The operator pointer is left out of the setup, so the program falls back on its own Qt
  // operator. The fixture is not used here because it passes a scripted one.
  auto program = CreateProgram({clock, comm, config, {}, {}});
  Operator& op = *program->op;
  ASSERT_EQ(program->op, program->qtOperator.get());

  TInitialTimeDialog& initial = *program->initialTimeDialog;
  whenShown(&initial, [&] {
    initial.ui->Hours->setValue(1);
    initial.ui->Minutes->setValue(2);
    initial.ui->Seconds->setValue(3);
    initial.ui->OKBtn->click();
  });
  int h = 0, m = 0, s = 0;
  // The time comes back through the three reference arguments, and the return value tells an
  // accepted dialog from a cancelled one. Entering 1, 2 and 3 gives three different values, so
  // swapped fields would show.
  ASSERT_TRUE(op.askInitialTime(h, m, s));
  EXPECT_EQ(std::tuple(h, m, s), std::tuple(1, 2, 3));

  TMilkDialog& milk = *program->milkDialog;
  whenShown(&milk, [&] {
    milk.ui->YogurtButton->click();
    milk.ui->OKBtn->click();
  });
  EXPECT_EQ(op.chooseSetPoint(), 92);

  // The main window is not shown in this test, so no activation has taken place. The path is set
  // by hand to give editOptions() a file to write.
  program->mainForm->state().ConfigPath = config;
  TOptionsDialog& options = *program->optionsDialog;
  whenShown(&options, [&] {
    options.ui->Com4->click();
    options.ui->WorkDir->setText(dir.path());
    options.ui->OKBtn->click();
  });
  op.editOptions();
  EXPECT_EQ(program->mainForm->state().PortName, "COM4");
  // No configuration file existed, so the sample time of 1 is the value the dialog started with.
  // The rest of the file is left out of the comparison.
  EXPECT_TRUE(readFile(config).startsWith("COM=COM4\r\nSAMPLE_TIME=1\r\n"));
}

TEST_F(StartupTest, GraphicsCommandShowsTheChartOnlyAfterALoad) {
  program->mainForm->show();
  settle();
  // Cancelled: nothing changes.
  program->mainForm->submenuGraphic->trigger();
  EXPECT_FALSE(program->graphic->isVisible());
  EXPECT_TRUE(program->graphic->FileName.isEmpty());
  EXPECT_EQ(program->graphic->windowTitle(), "Graphic");

  // A missing file: the error report, and the chart window stays hidden.
  op.openFiles = {dir.filePath(QStringLiteral("missing.dat"))};
  program->mainForm->submenuGraphic->trigger();
  EXPECT_EQ(op.errors, QStringList{"File not found"});
  EXPECT_FALSE(program->graphic->isVisible());

  QFile f(dir.filePath(QStringLiteral("run.dat")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("10 00 00      70.0\r\n10 00 05      72.0\r\n");
  f.close();
  // The scripted operator answers the next file question with this path; with an empty list, as at
  // the start of the test, it behaves like a cancelled dialog.
  op.openFiles = {f.fileName()};
  program->mainForm->submenuGraphic->trigger();
  EXPECT_TRUE(program->graphic->isVisible());
  EXPECT_EQ(program->graphic->windowTitle(), "Graphics - " + f.fileName());
  EXPECT_EQ(program->graphic->Points.size(), 2u);
}

TEST_F(StartupTest, ClosingTheMainWindowEndsTheProgramWhileTheChartIsOpen) {
  program->mainForm->show();
  settle();
  program->tracker->showNonModal(program->graphic.get());
  settle();
  ASSERT_TRUE(program->graphic->isVisible());
  bool quitAsked = false;
  // The close is queued so that it happens inside exec(). Closing earlier would ask for the end
  // before there was a loop to end.
  QTimer::singleShot(0, program->mainForm.get(), [&] { program->mainForm->close(); });
  QTimer guard;
  guard.setSingleShot(true);
  // If closing the main window does not end the loop, the guard does so after five seconds with
  // code 7. A return code of 0 therefore means that the program ended by itself and not by the
  // guard.
  QObject::connect(&guard, &QTimer::timeout, [&] { QApplication::exit(7); });
  guard.start(5000);
  const int rc = QApplication::exec();
  quitAsked = rc == 0;
  EXPECT_TRUE(quitAsked) << "the event loop did not end with the main window";
}

}  // namespace
