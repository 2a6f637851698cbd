// The set-point download through the real windows, the real serial layer and
// the real one-second AnswerTime timer, against calvor-sim on a pseudo-terminal.
//
// By default calvor-sim answers a set-point message the moment it arrives, so
// its answer is queued before the first tick, whose read throws it away; with
// --setpoint-answer-on-empty it answers the program's empty frame instead, and
// the answer arrives between the two ticks, where the program judges it.
#include <gtest/gtest.h>

#include <QAction>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "app/program.h"
#include "app/shell.h"
#include "base/clock.h"
#include "controller/portmap.h"
#include "controller/posixcomm.h"
#include "dialogs/milkdlg.h"
#include "dialogs/wa.h"
#include "support/countingcomm.h"
#include "support/files.h"
#include "support/scriptedoperator.h"
#include "support/simharness.h"
#include "support/simprogram.h"
#include "ui_milkdlg.h"
#include "ui_wa.h"

using namespace controller;

namespace {

const QString kRefusedText = QStringLiteral(
    "The Settings Of Your Controller Are Incorect.\r\nPlease, Change The Settings by\r\n"
    "The Controller Front Panel Keyboard.");
const QString kUnexpectedText = QStringLiteral("Error Encountered During Communication.");
const QByteArray kMilkFrame = QByteArray::fromHex("05140000012CBA");
const QByteArray kYogurtFrame = QByteArray::fromHex("05140000017076");
const QByteArray kEmpty = QByteArray::fromHex("0000");

// The scripted operator, or the real milk dialog where a test asks for it.
class TestOperator : public ScriptedOperator {
 public:
  TMilkDialog* realMilkDialog = nullptr;
  int chooseSetPoint() override {
    return realMilkDialog ? realMilkDialog->chooseSetPoint() : ScriptedOperator::chooseSetPoint();
  }
};

class SetPointEndToEnd : public SimProgramTest {
 protected:
  void TearDown() override {
    program.reset();
    counting.reset();
    SimProgramTest::TearDown();
  }

  void start(const QString& answer, bool onEmpty = false) {
    QStringList args{QStringLiteral("--setpoint-answer"), answer};
    if (onEmpty) args << QStringLiteral("--setpoint-answer-on-empty");
    startSim(args);
    counting = std::make_unique<CountingComm>(*comm);
    ASSERT_TRUE(writeCalvorConfig(configPath(), 5, data));
    createProgram(*counting, op);
    program->mainForm->show();
    ASSERT_TRUE(waitUntil([&] { return program->mainForm->activationCount() == 1; }));
    ASSERT_TRUE(op.asked.empty()) << op.asked.front().text.toStdString();
  }

  std::vector<SimEvent> simEvents(const QString& kind) const {
    std::vector<SimEvent> out;
    for (const SimEvent& e : ParseSimLog(sim.logLines()))
      if (e.kind == kind) out.push_back(e);
    return out;
  }

  const MainState& state() const { return program->mainForm->state(); }
  bool waiting() const { return program->waitAnswerMessage->isVisible(); }
  bool judged() const { return !waiting() && !program->mainForm->AnswerTime->isActive(); }

  // True when the program let the port go: another holder can open it.
  bool portFree() const {
    PosixComm other(comm->portMap(), comm->lockDirs());
    const std::int16_t id = other.OpenComm(QStringLiteral("COM1"), 512, 512);
    if (id < 0) return false;
    other.CloseComm(id);
    return true;
  }

  TestOperator op;
  std::unique_ptr<CountingComm> counting;
};

// An answer that reaches the program between the first and the second tick.
struct BetweenTicksCase {
  const char* name;
  int setPoint;
  QByteArray frame;
  const char* simAnswer;
  bool refusalShown;
};

void PrintTo(const BetweenTicksCase& c, std::ostream* os) { *os << c.name; }

class AnswerBetweenTheTicks : public SetPointEndToEnd, public ::testing::WithParamInterface<BetweenTicksCase> {};

TEST_P(AnswerBetweenTheTicks, IsJudgedAtTheSecondTickAndThePortClosedOnce) {
  const BetweenTicksCase& c = GetParam();
  start(QString::fromLatin1(c.simAnswer), true);
  const int activations = program->mainForm->activationCount();
  op.setPoints = {c.setPoint};
  program->mainForm->menuMilk->trigger();

  // Sent and waiting: the notice shows, the timer runs, the port is held.
  ASSERT_EQ(counting->writes, std::vector<QByteArray>{c.frame});
  EXPECT_TRUE(waiting());
  EXPECT_TRUE(program->mainForm->AnswerTime->isActive());
  EXPECT_FALSE(portFree());

  // The first tick sends the empty frame and keeps waiting.
  ASSERT_TRUE(waitUntil([&] { return state().AnswerStep == 1; }));
  EXPECT_EQ(counting->writes, (std::vector<QByteArray>{c.frame, kEmpty}));
  EXPECT_TRUE(waiting());
  EXPECT_EQ(counting->closes, 0);

  ASSERT_TRUE(waitUntil([&] { return judged(); }));
  if (c.refusalShown) {
    ASSERT_EQ(op.asked.size(), 1u);
    EXPECT_EQ(op.asked[0].kind, BoxKind::Warning);
    EXPECT_EQ(op.asked[0].text, kRefusedText);
    EXPECT_EQ(op.asked[0].buttons, Buttons(Button::Ok));
  } else {
    EXPECT_TRUE(op.asked.empty()) << op.asked.front().text.toStdString();
  }
  EXPECT_EQ(counting->closes, 1);
  EXPECT_TRUE(portFree());

  // The simulator received exactly the frame, once, then the empty frame.
  ASSERT_TRUE(waitUntil([&] { return !simEvents(QStringLiteral("empty-frame")).empty(); }));
  const std::vector<SimEvent> sp = simEvents(QStringLiteral("setpoint"));
  ASSERT_EQ(sp.size(), 1u);
  EXPECT_EQ(sp[0].value, float(c.setPoint));
  EXPECT_EQ(sp[0].detail, QString::fromLatin1(c.simAnswer));
  if (!c.refusalShown) {
    EXPECT_EQ(sp[0].sent, c.frame) << "the echo is the frame received";
  }

  // Hiding the notice gave the focus back to the main window once.
  runFor(100);
  EXPECT_EQ(program->mainForm->activationCount(), activations + 1);
  EXPECT_EQ(counting->writes.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerBetweenTheTicks,
    ::testing::Values(BetweenTicksCase{"MilkEchoed", 75, kMilkFrame, "echo", false},
                      BetweenTicksCase{"YogurtEchoed", 92, kYogurtFrame, "echo", false},
                      BetweenTicksCase{"MilkRefused", 75, kMilkFrame, "refuse", true}),
    [](const auto& test) { return std::string(test.param.name); });

// calvor-sim's own timing: its answer is queued before the first tick.
class AnswerBeforeTheFirstTick : public SetPointEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(AnswerBeforeTheFirstTick, IsThrownAwayAndTheEmptyReadIsAnError) {
  start(QString::fromLatin1(GetParam()));
  op.setPoints = {75};
  op.answers = {Button::Cancel};
  program->mainForm->menuMilk->trigger();
  ASSERT_TRUE(waitUntil([&] { return !simEvents(QStringLiteral("setpoint")).empty(); }));
  EXPECT_EQ(state().AnswerStep, 0) << "the answer came before the first tick";

  ASSERT_TRUE(waitUntil([&] { return judged(); }));
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].kind, BoxKind::Warning);
  EXPECT_EQ(op.asked[0].text, kUnexpectedText);
  EXPECT_EQ(op.asked[0].buttons, Buttons(Button::Cancel | Button::Retry));
  EXPECT_EQ(counting->writes, (std::vector<QByteArray>{kMilkFrame, kEmpty}));
  EXPECT_EQ(counting->closes, 1);
  EXPECT_TRUE(portFree());
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerBeforeTheFirstTick, ::testing::Values("echo", "refuse"),
                         [](const auto& test) { return std::string(test.param); });

TEST_F(SetPointEndToEnd, SilenceOffersRetryWhichResendsTheSameFrameAndStartsTheWaitOver) {
  start(QStringLiteral("silent"));
  op.setPoints = {92};
  op.answers = {Button::Retry, Button::Cancel};
  program->mainForm->menuMilk->trigger();

  ASSERT_TRUE(waitUntil([&] { return op.asked.size() == 1; }));
  EXPECT_EQ(op.asked[0].text, kUnexpectedText);
  EXPECT_EQ(op.asked[0].buttons, Buttons(Button::Cancel | Button::Retry));
  // Retry: the same frame again, the notice again, the port still held.
  EXPECT_EQ(counting->writes, (std::vector<QByteArray>{kYogurtFrame, kEmpty, kYogurtFrame}));
  EXPECT_TRUE(waiting());
  EXPECT_TRUE(program->mainForm->AnswerTime->isActive());
  EXPECT_EQ(state().AnswerStep, 0);
  EXPECT_EQ(counting->closes, 0);
  EXPECT_FALSE(portFree());

  // One tick later the empty frame goes out again.
  ASSERT_TRUE(waitUntil([&] { return simEvents(QStringLiteral("empty-frame")).size() == 2; }));
  EXPECT_TRUE(waiting());
  EXPECT_EQ(op.asked.size(), 1u);

  ASSERT_TRUE(waitUntil([&] { return op.asked.size() == 2 && judged(); }));
  EXPECT_EQ(op.asked[1].text, kUnexpectedText);
  EXPECT_EQ(counting->writes, (std::vector<QByteArray>{kYogurtFrame, kEmpty, kYogurtFrame, kEmpty}));
  EXPECT_EQ(counting->closes, 1);
  EXPECT_EQ(counting->opens, 1);
  EXPECT_TRUE(portFree());

  const std::vector<SimEvent> sp = simEvents(QStringLiteral("setpoint"));
  ASSERT_EQ(sp.size(), 2u);
  for (const SimEvent& e : sp) EXPECT_EQ(e.value, 92.0f);
}

// Retry shows the notice again right after it was hidden: the main window's
// activation asked for at the hiding arrives late, while the notice is the
// program's active window again, and is no return of the focus from it.
TEST_F(SetPointEndToEnd, EachHidingOfTheNoticeRunsTheMainActivationOnce) {
  start(QStringLiteral("silent"));
  const int activations = program->mainForm->activationCount();
  op.setPoints = {75};
  op.answers = {Button::Retry, Button::Cancel};
  program->mainForm->menuMilk->trigger();
  runFor(100);
  EXPECT_EQ(program->mainForm->activationCount(), activations) << "showing the notice is no activation";

  ASSERT_TRUE(waitUntil([&] { return op.asked.size() == 1; }));
  runFor(200);
  EXPECT_TRUE(waiting());
  EXPECT_EQ(program->mainForm->activationCount(), activations + 1);

  ASSERT_TRUE(waitUntil([&] { return op.asked.size() == 2 && judged(); }));
  runFor(200);
  EXPECT_EQ(program->mainForm->activationCount(), activations + 2);
}

TEST_F(SetPointEndToEnd, GivingUpAtThePortQuestionSendsNothingAndShowsNoNotice) {
  start(QStringLiteral("echo"));
  PosixComm other(comm->portMap(), comm->lockDirs());
  const std::int16_t held = other.OpenComm(QStringLiteral("COM1"), 512, 512);
  ASSERT_GE(held, 0);
  op.setPoints = {75};
  op.answers = {Button::No};
  program->mainForm->menuMilk->trigger();

  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].kind, BoxKind::Error);
  EXPECT_EQ(op.asked[0].text, "Unable To Open COM1 !\r\nChange Comm?");
  EXPECT_EQ(op.asked[0].buttons, Buttons(Button::Yes | Button::No));
  EXPECT_FALSE(waiting());
  EXPECT_FALSE(program->mainForm->AnswerTime->isActive());
  EXPECT_TRUE(counting->writes.empty());
  EXPECT_EQ(counting->closes, 0);
  runFor(1200);  // a timer started by mistake would have ticked by now
  EXPECT_EQ(op.asked.size(), 1u);
  EXPECT_TRUE(counting->writes.empty());
  other.CloseComm(held);
}

TEST_F(SetPointEndToEnd, MilkDialogOpensWithNoProductChosenAlsoAfterADownload) {
  start(QStringLiteral("silent"));
  op.realMilkDialog = program->milkDialog.get();
  struct Seen {
    bool milk, yogurt;
  };
  std::vector<Seen> seen;
  bool stayedOpenOnBareOk = false;
  // Acts on the dialog from inside its own modal loop.
  auto whenShown = [&](std::function<void()> act) {
    TMilkDialog* dialog = program->milkDialog.get();
    auto* poll = new QTimer(dialog);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, dialog, [poll, act, dialog] {
      if (!dialog->isVisible()) return;
      poll->stop();
      poll->deleteLater();
      act();
    });
    poll->start();
  };

  whenShown([&] {
    seen.push_back({program->milkDialog->ui->MilkButton->isChecked(), program->milkDialog->ui->YogurtButton->isChecked()});
    program->milkDialog->ui->OKBtn->click();  // no product yet: the dialog stays
    stayedOpenOnBareOk = program->milkDialog->isVisible();
    program->milkDialog->ui->YogurtButton->click();
    program->milkDialog->ui->OKBtn->click();
  });
  program->mainForm->menuMilk->trigger();
  EXPECT_TRUE(stayedOpenOnBareOk);
  EXPECT_EQ(counting->writes, std::vector<QByteArray>{kYogurtFrame});
  ASSERT_TRUE(waitUntil([&] { return judged() && counting->closes == 1; }));

  whenShown([&] {
    seen.push_back({program->milkDialog->ui->MilkButton->isChecked(), program->milkDialog->ui->YogurtButton->isChecked()});
    program->milkDialog->ui->CancelBtn->click();
  });
  program->mainForm->menuMilk->trigger();
  EXPECT_FALSE(program->milkDialog->isVisible());
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    EXPECT_FALSE(s.milk);
    EXPECT_FALSE(s.yogurt);
  }
  // Cancel sends nothing and opens nothing.
  EXPECT_EQ(counting->opens, 1);
  EXPECT_EQ(counting->writes.size(), 2u);
  EXPECT_FALSE(waiting());
}

TEST_F(SetPointEndToEnd, StartDuringTheWaitLeavesTheDownloadItsPort) {
  start(QStringLiteral("silent"));
  op.setPoints = {75};
  program->mainForm->menuMilk->trigger();
  ASSERT_TRUE(waiting());
  const std::int16_t id = state().CommId;
  ASSERT_GE(id, 0);

  program->mainForm->menuStartStop->trigger();
  EXPECT_TRUE(op.asked.empty()) << op.asked.front().text.toStdString();
  EXPECT_FALSE(state().Running);
  EXPECT_EQ(state().CommId, id);
  EXPECT_FALSE(program->mainForm->SysTimer->isActive());
  EXPECT_EQ(program->mainForm->menuStartStop->text(), "&Start");
  EXPECT_EQ(counting->opens, 1);
  EXPECT_EQ(counting->writes, std::vector<QByteArray>{kMilkFrame});
  EXPECT_TRUE(waiting());

  // The download goes on undisturbed and closes its port once.
  ASSERT_TRUE(waitUntil([&] { return judged() && !op.asked.empty(); }));
  EXPECT_EQ(op.asked[0].text, kUnexpectedText);
  EXPECT_EQ(counting->writes, (std::vector<QByteArray>{kMilkFrame, kEmpty}));
  EXPECT_EQ(counting->closes, 1);
  EXPECT_TRUE(portFree());
  EXPECT_TRUE(QDir(data).entryList({QStringLiteral("*.dat")}, QDir::Files).isEmpty());

  // Afterwards the port is the run's to take.
  program->mainForm->menuStartStop->trigger();
  EXPECT_TRUE(state().Running);
  EXPECT_EQ(counting->opens, 2);
  program->mainForm->menuStartStop->trigger();
  EXPECT_FALSE(state().Running);
  EXPECT_EQ(counting->closes, 2);
}

}  // namespace
