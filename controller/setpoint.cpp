#include "controller/setpoint.h"

#include <algorithm>

#include "controller/codec.h"
#include "controller/openport.h"
#include "controller/protocols.h"

namespace controller {

namespace {

const QString kRefusedText = QStringLiteral(
    "The Settings Of Your Controller Are Incorect.\r\nPlease, Change The Settings by\r\n"
    "The Controller Front Panel Keyboard.");
const QString kUnexpectedText = QStringLiteral("Error Encountered During Communication.");

// Starts (or starts over) the two-tick wait for the answer. A protocol of
// calvor.controller sends its own message; otherwise the program's buffer goes.
void sendAndWait(MainState& s, CommDriver& comm, MainView& view) {
  if (s.Protocol && s.LastSetPoint) {
    const QByteArray m = s.Protocol->setPointMessage(std::uint16_t(s.LastSetPoint->degrees));
    comm.WriteComm(s.CommId, reinterpret_cast<const std::uint8_t*>(m.constData()), int(m.size()));
  } else {
    comm.WriteComm(s.CommId, s.SetPointCommand->data(), int(s.SetPointCommand->size()));
  }
  view.setAnswerTimer(true);
  s.AnswerStep = 0;
  view.showWaitNotice(true);
}

void closePort(MainState& s, CommDriver& comm) {
  comm.CloseComm(s.CommId);
  s.SetPointBusy = false;
  s.Protocol.reset();
}

// Everything that came for a protocol's own answer, which may be longer
// than one read.
int readAnswer(MainState& s, CommDriver& comm, std::uint8_t* buffer, int size) {
  int n = 0;
  while (n < size) {
    const int r = comm.ReadComm(s.CommId, buffer + n, std::min(kReadSize, size - n));
    if (r <= 0) break;
    n += r;
  }
  comm.GetCommError(s.CommId);
  return n;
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
  const StationProtocol loaded = LoadStationProtocol(s.ConfigPath);
  const QString refused = QStringLiteral("The set point cannot be sent: ");
  if (!loaded.problem.isEmpty()) {
    st.op.reportError(refused + loaded.problem);
    return;
  }
  if (loaded.protocol && loaded.protocol->setPointMessage(setPoint).isEmpty()) {
    st.op.reportError(refused + QStringLiteral("calvor.controller names no SETPOINT_REGISTER, or %1 degrees do not "
                                               "fit its TYPE, SCALE and OFFSET.")
                                    .arg(setPoint));
    return;
  }
  // The download opens the port with its protocol's line.
  s.Protocol = loaded.protocol;
  if (!OpenPortWithRetry(s, st.comm, st.op)) {
    s.Protocol.reset();
    return;
  }
  if (!s.SetPointCommand) s.SetPointCommand = &SetPointMessage();
  if (!s.Protocol) BuildSetPointMessage(setPoint, *s.SetPointCommand);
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
  if (s.AnswerStep == 0 && s.Protocol) {
    // A protocol's own answer comes within the first tick: it is read at the second.
    ++s.AnswerStep;
    return;
  }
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
  SetPointAnswer answer;
  if (s.Protocol) {
    std::uint8_t own[256];
    const int count = readAnswer(s, comm, own, int(sizeof own));
    const SetPointVerdict v = s.Protocol->judgeSetPointAnswer(own, count);
    answer = v == SetPointVerdict::Accepted  ? SetPointAnswer::Accepted
             : v == SetPointVerdict::Refused ? SetPointAnswer::Refused
                                             : SetPointAnswer::Unexpected;
  } else {
    const int count = comm.ReadComm(s.CommId, buffer, kReadSize);
    answer = ClassifySetPointAnswer(buffer, count, *s.SetPointCommand);
  }
  switch (answer) {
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
