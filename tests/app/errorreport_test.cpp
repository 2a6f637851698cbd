// The general error report: its box comes after the failing handler, one at
// a time, with each message once and its repeats counted, and it blocks no
// window: during a run, with the box open, the operator still stops the run
// and acknowledges an alarm through the window system's own input.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/alarmdesk.h"
#include "app/errorreport.h"
#include "app/program.h"
#include "app/shell.h"
#include "support/countingsound.h"
#include "support/eventwait.h"
#include "support/fakecomm.h"
#include "support/files.h"
#include "support/manualclock.h"
#include "support/replies.h"
#include "support/scriptedoperator.h"

namespace {

// The report's boxes as the fake shows them: "open TEXT" or "update TEXT".
struct ShownBoxes {
  explicit ShownBoxes(ErrorReporter& r) {
    r.showBox = [this](const QString& text, bool opened) { calls << (opened ? "open " : "update ") + text; };
  }
  QStringList calls;
};

TEST(ErrorReport, OneBoxAfterTheHandlerWithEachMessageOnceAndItsRepeatsCounted) {
  ErrorReporter reporter;
  ShownBoxes boxes(reporter);
  bool openedInside = true;
  QTimer::singleShot(0, [&] {
    reporter.report(QStringLiteral("File not found"));
    openedInside = !boxes.calls.isEmpty();
  });
  runFor(20);
  EXPECT_FALSE(openedInside) << "the box must not open inside the failing handler";
  EXPECT_EQ(boxes.calls, QStringList{"open File not found."}) << "the specified text, alone";

  // A failure at every tick while it is open, and another message.
  for (int tick = 0; tick < 10; ++tick) {
    reporter.report(QStringLiteral("Disk full"));
    if (tick == 4) reporter.report(QStringLiteral("File not found"));
    runFor(1);
  }
  EXPECT_EQ(reporter.shownCount(), 1);
  EXPECT_EQ(boxes.calls.back(), "update File not found. (2 times)\n\nDisk full. (10 times)");

  // Closed: the next message opens a box of its own.
  reporter.boxClosed();
  reporter.report(QStringLiteral("I/O error 5"));
  runFor(1);
  EXPECT_EQ(boxes.calls.back(), "open I/O error 5.");
  EXPECT_EQ(reporter.shownCount(), 2);

  // A box lists so many messages; the rest are counted.
  for (int i = 0; i < ErrorReporter::kMaxShown + 4; ++i) reporter.report(QStringLiteral("Message %1").arg(i));
  runFor(1);
  EXPECT_TRUE(boxes.calls.back().endsWith(QStringLiteral("Message 18.\n\nAnd 5 more messages."))) << boxes.calls.back().toStdString();
}

TEST(ErrorReport, TheQtBoxIsCalvorsStopBoxAndBlocksNoWindow) {
  QWidget window;
  auto* button = new QPushButton(QStringLiteral("Stop"), &window);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  window.resize(200, 100);
  window.show();
  ErrorReporter reporter;
  reporter.setWindow(&window);
  reporter.report(QStringLiteral("Disk full"));
  reporter.report(QStringLiteral("Disk full"));
  ASSERT_TRUE(waitUntil([&] { return reporter.showing(); }));
  QMessageBox* box = window.findChild<QMessageBox*>();
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(waitUntil([&] { return box->isVisible(); }));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Calvor"));
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->text(), QStringLiteral("Disk full. (2 times)"));
  EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
  // Input through the window system reaches the window behind the box.
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
  EXPECT_EQ(clicks, 1);

  box->button(QMessageBox::Ok)->click();
  EXPECT_FALSE(reporter.showing());
  reporter.report(QStringLiteral("File not found"));
  ASSERT_TRUE(waitUntil([&] { return reporter.showing(); }));
  EXPECT_EQ(reporter.shownCount(), 2);
}

// The operator's failures go to a real report with its real box; the rest
// is scripted.
class ReportingOperator : public ScriptedOperator {
 public:
  void reportError(const QString& message) override {
    ScriptedOperator::reportError(message);
    reporter.report(message);
  }
  ErrorReporter reporter;
};

TEST(ErrorReport, DuringARunBoxesComeWhileStopAndTheAcknowledgementStillWork) {
  QTemporaryDir dir;
  const QString cfg = dir.filePath(QStringLiteral("calvor.cfg"));
  ASSERT_TRUE(writeCalvorConfig(cfg, 5, dir.path()));
  ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("calvor.alarms")), "LINK_LOST_DELAY=4\r\n"));
  ManualClock clock{localMsOf(QDate(2026, 12, 22), 10 * 3600000LL)};
  FakeComm comm;
  ReportingOperator op;
  CountingSound sound;
  ProgramSetup setup{clock, comm, cfg, {}, {}, &op};
  setup.sound = &sound;
  auto program = CreateProgram(setup);
  op.reporter.setWindow(program->mainForm.get());
  program->mainForm->FormActivate();
  program->mainForm->show();
  const auto tick = [&](float v) {
    if (v != 0) comm.arrive(replyBytes(v));
    program->mainForm->SysTimerTimer();
    clock.advance(1000);
  };
  const auto failing = [&](const QString& message) {
    QTimer::singleShot(0, [&op, message] { op.reportError(message); });
    runFor(5);
  };

  program->mainForm->menuStartStop->trigger();
  ASSERT_TRUE(program->mainForm->state().Running);
  tick(70.0f);
  failing(QStringLiteral("The log could not be written: Disk full"));
  for (int i = 0; i < 5; ++i) tick(0);  // the link is lost after 4 s
  failing(QStringLiteral("calvor.ports cannot be read: the run stays on /dev/ttyS0"));
  ASSERT_TRUE(program->alarms->board().anyNeedsAnswer());
  ASSERT_TRUE(op.reporter.showing());
  QMessageBox* box = program->mainForm->findChild<QMessageBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);

  // A click on the alarm line, through the window system, acknowledges.
  op.names = {QStringLiteral("JB")};
  QTest::mouseClick(program->mainForm->windowHandle(), Qt::LeftButton, {},
                    program->mainForm->StatusLine->mapTo(program->mainForm.get(), program->mainForm->StatusLine->rect().center()));
  EXPECT_FALSE(program->alarms->board().anyNeedsAnswer()) << "the acknowledgement was blocked";
  EXPECT_EQ(op.namesOffered.size(), 1u);

  // More failures join the open box; a double click on the state panel stops.
  failing(QStringLiteral("The log could not be written: Disk full"));
  tick(70.0f);
  op.answers = {Button::Yes};
  QTest::mouseDClick(program->mainForm->windowHandle(), Qt::LeftButton, {},
                     program->mainForm->ComState->mapTo(program->mainForm.get(), program->mainForm->ComState->rect().center()));
  EXPECT_FALSE(program->mainForm->state().Running) << "Stop was blocked";
  ASSERT_FALSE(op.asked.empty());
  EXPECT_EQ(op.asked.back().text, QStringLiteral("Are You Sure Want to Stop?"));

  EXPECT_EQ(op.reporter.shownCount(), 1) << "one box for all";
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->text(), QStringLiteral("The log could not be written: Disk full. (2 times)\n\n"
                                        "calvor.ports cannot be read: the run stays on /dev/ttyS0."));
  // Each message also went where it always went.
  EXPECT_EQ(op.errors.size(), 3);
}

}  // namespace
