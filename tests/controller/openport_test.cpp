/*
 * Checks how a port is opened and what the operator is asked when that fails, with a fake serial
 * layer and scripted answers in place of the real ones. The tests share one state record: its port
 * name goes into the open, and the resulting id or negative error code comes back in it. With
 * retry, a failed open leads to a question, Yes leads to the options dialog, and the port name is
 * then read again for the next attempt.
 */
#include <gtest/gtest.h>

#include "controller/openport.h"
#include "support/fakecomm.h"
#include "support/scriptedoperator.h"

using namespace controller;

namespace {

struct OpenPortTest : ::testing::Test {
  MainState s;
  FakeComm comm;
  ScriptedOperator op;
  void SetUp() override { s.PortName = "COM3"; }
};

TEST_F(OpenPortTest, OpenAppliesSettingsForTheNewId) {
  comm.nextId = 5;
  EXPECT_TRUE(OpenPort(s, comm));
  EXPECT_EQ(s.CommId, 5);
  // The line settings must carry the id just returned, or they would be applied to another port.
  EXPECT_EQ(comm.lastSettings.Id, 5);
  EXPECT_EQ(comm.lastSettings.BaudRate, 4800);
}

TEST_F(OpenPortTest, FailedOpenKeepsCodeAndAppliesNothing) {
  comm.busy << "COM3";
  EXPECT_FALSE(OpenPort(s, comm));
  EXPECT_LT(s.CommId, 0);
  // Still zero, so no settings were sent after the failed open.
  EXPECT_EQ(comm.lastSettings.BaudRate, 0);
}

TEST_F(OpenPortTest, FreePortAsksNothing) {
  EXPECT_TRUE(OpenPortWithRetry(s, comm, op));
  EXPECT_TRUE(op.asked.empty());
  EXPECT_EQ(comm.openCount, 1);
}

TEST_F(OpenPortTest, QuestionNamesThePort) {
  comm.busy << "COM3";
  op.answers = {Button::No};
  EXPECT_FALSE(OpenPortWithRetry(s, comm, op));
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].kind, BoxKind::Error);
  EXPECT_EQ(op.asked[0].buttons, Buttons(Button::Yes | Button::No));
  EXPECT_EQ(op.asked[0].text, "Unable To Open COM3 !\r\nChange Comm?");
  EXPECT_EQ(op.editOptionsCount, 0);
  EXPECT_EQ(comm.openCount, 0);
  EXPECT_TRUE(comm.writes.empty());
}

TEST_F(OpenPortTest, ShortPortNameKeepsPlaceholder) {
  // The question shows the fourth character of the name. These names have none, so the 0 stays in
  // the text.
  for (const QString& name : {QString(), QStringLiteral("COM")}) {
    ScriptedOperator o;
    comm.busy = QStringList{name};
    s.PortName = name;
    EXPECT_FALSE(OpenPortWithRetry(s, comm, o));
    ASSERT_EQ(o.asked.size(), 1u);
    EXPECT_EQ(o.asked[0].text, "Unable To Open COM0 !\r\nChange Comm?");
  }
}

TEST_F(OpenPortTest, YesThenCancelRetriesSamePortUntilNo) {
  comm.busy << "COM3";
  // Three attempts, three questions, but two dialogs, since No ends the loop without one.
  op.answers = {Button::Yes, Button::Yes, Button::No};  // the dialog changes nothing
  EXPECT_FALSE(OpenPortWithRetry(s, comm, op));
  EXPECT_EQ(op.editOptionsCount, 2);
  EXPECT_EQ(comm.opened, QStringList({"COM3", "COM3", "COM3"}));
  ASSERT_EQ(op.asked.size(), 3u);
  for (const auto& a : op.asked) EXPECT_EQ(a.text, "Unable To Open COM3 !\r\nChange Comm?");
}

TEST_F(OpenPortTest, YesThenOtherPortOpensIt) {
  comm.busy << "COM3";
  op.answers = {Button::Yes};
  op.onEditOptions = [&] { s.PortName = "COM2"; };
  EXPECT_TRUE(OpenPortWithRetry(s, comm, op));
  EXPECT_EQ(comm.opened, QStringList({"COM3", "COM2"}));
  // Id 0 is a successful open; just negative values are failures.
  EXPECT_EQ(s.CommId, 0);
  // Both attempts are listed in opened, while openCount leaves out the failed one.
  EXPECT_EQ(comm.openCount, 1);
  EXPECT_EQ(op.asked.size(), 1u);
}

TEST_F(OpenPortTest, AnyAnswerButYesGivesUp) {
  comm.busy << "COM3";
  op.answers = {Button::Cancel};  // any answer but Yes
  EXPECT_FALSE(OpenPortWithRetry(s, comm, op));
  EXPECT_EQ(op.editOptionsCount, 0);
}

}  // namespace
