#include "controller/setpoint.h"

#include "controller/codec.h"
#include "controller/openport.h"

namespace controller {

namespace {

const QString kRefusedText = QStringLiteral(
    "The Settings Of Your Controller Are Incorect.\r\nPlease, Change The Settings by\r\n"
    "The Controller Front Panel Keyboard.");
const QString kUnexpectedText = QStringLiteral("Error Encountered During Communication.");

// Starts (or starts over) the two-tick wait for the answer.
void sendAndWait(MainState& s, CommDriver& comm, MainView& view) {
  comm.WriteComm(s.CommId, s.SetPointCommand->data(), int(s.SetPointCommand->size()));
  view.setAnswerTimer(true);
  s.AnswerStep = 0;
  view.showWaitNotice(true);
}

void closePort(MainState& s, CommDriver& comm) {
  comm.CloseComm(s.CommId);
  s.SetPointBusy = false;
}

void noteOutcome(MainState& s, const QString& outcome) {
  if (s.LastSetPoint) s.LastSetPoint->outcome = outcome;
}

}  // namespace

void menuMilkClick(Station& st) {
  const int choice = st.op.chooseSetPoint();
  if (choice == kMilkSetPoint || choice == kYogurtSetPoint) SendSetPoint(st, std::uint16_t(choice));
}

void SendSetPoint(Station& st, std::uint16_t setPoint) {
  MainState& s = st.s;
  // A download already waiting holds the port; a run holds it and its CommId,
  // which a failed open here would overwrite.
  if (s.SetPointBusy || s.Running) return;
  if (!OpenPortWithRetry(s, st.comm, st.op)) return;
  if (!s.SetPointCommand) s.SetPointCommand = &SetPointMessage();
  BuildSetPointMessage(setPoint, *s.SetPointCommand);
  s.SetPointBusy = true;
  // Downloads happen outside runs; the next run's log names the last one.
  s.LastSetPoint = SetPointSent{setPoint, st.clock.localMs(), QStringLiteral("sent")};
  sendAndWait(s, st.comm, st.view);
}

void AnswerTimeTimer(Station& st) {
  MainState& s = st.s;
  CommDriver& comm = st.comm;
  Operator& op = st.op;
  MainView& view = st.view;
  if (!s.SetPointBusy || !s.SetPointCommand) {
    // A tick with no wait under way has nothing to judge.
    view.setAnswerTimer(false);
    return;
  }
  std::uint8_t buffer[kReadSize] = {};
  if (s.AnswerStep == 0) {
    // Whatever came before the first tick is not the answer.
    comm.ReadComm(s.CommId, buffer, kReadSize);
    comm.GetCommError(s.CommId);
    comm.WriteComm(s.CommId, EmptyFrame.data(), int(EmptyFrame.size()));
    ++s.AnswerStep;
    return;
  }
  view.showWaitNotice(false);
  // Off before any box opens, so no tick arrives while the operator reads it.
  view.setAnswerTimer(false);
  const int count = comm.ReadComm(s.CommId, buffer, kReadSize);
  switch (ClassifySetPointAnswer(buffer, count, *s.SetPointCommand)) {
    case SetPointAnswer::Refused:
      noteOutcome(s, QStringLiteral("refused"));
      op.ask(BoxKind::Warning, kRefusedText, Button::Ok);
      closePort(s, comm);
      break;
    case SetPointAnswer::Accepted:
      noteOutcome(s, QStringLiteral("accepted"));
      closePort(s, comm);
      break;
    case SetPointAnswer::Unexpected:
      noteOutcome(s, QStringLiteral("no answer"));
      if (op.ask(BoxKind::Warning, kUnexpectedText, Button::Cancel | Button::Retry) == Button::Retry)
        sendAndWait(s, comm, view);
      else
        closePort(s, comm);
      break;
  }
}

}  // namespace controller
