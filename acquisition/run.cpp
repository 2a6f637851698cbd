#include "acquisition/run.h"

#include <QFile>
#include <QFileInfo>

#include "acquisition/datafile.h"
#include "acquisition/linkstate.h"
#include "acquisition/reconnect.h"
#include "base/ioerror.h"
#include "base/posixfile.h"
#include "controller/openport.h"
#include "controller/protocols.h"
#include "acquisition/texts.h"
#include "records/runlog.h"

namespace acquisition {

namespace {

// A dangling link still holds the name.
bool nameTaken(const QString& path) { return posix::nameTaken(QFile::encodeName(path)); }

// A new name for the run; the run's log hears of it before the file exists.
// A failure names the file, the folder and what to look at: the run has not
// started, so nothing is lost, but the operator must mend the folder.
QString createDataFile(Station& st, const QString& name) {
  st.s.InitialTime = 0;
  st.events.report(&RunEvents::creatingDataFile, name);
  try {
    st.files.create(name);
  } catch (const IoError& e) {
    if (e.message().startsWith(QStringLiteral("File already exists"))) throw;
    QString hint;
    if (e.message() == ioErrorText(EACCES)) hint = QStringLiteral(" (check the folder's permissions: this user may not write there)");
    else if (e.message() == ioErrorText(ENOENT) || e.message() == ioErrorText(ENOTDIR))
      hint = QStringLiteral(" (the folder is not there: check the working directory in Options)");
    throw IoError(QStringLiteral("The data file %1 cannot be made in the working directory %2: %3%4")
                      .arg(name, QFileInfo(name).absolutePath(), e.message(), hint));
  }
  return name;
}

QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

}  // namespace

// Builds 26 + 10 + 26 = 62 candidates without looking at the disk; freeAutoName does that. Year
// 2031, month 3, day 5 in /d gives /d/310305a.dat first and /d/310305zz.dat last. An empty folder
// yields names under the root.
QStringList AutoDataFileNames(const QString& workDir, const QDate& day) {
  QString base = workDir;
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  base += two(day.year() % 100) + two(day.month()) + two(day.day());
  QStringList names;
  for (char c = 'a'; c <= 'z'; ++c) names << base + QLatin1Char(c) + QStringLiteral(".dat");
  for (char c = '0'; c <= '9'; ++c) names << base + QLatin1Char('z') + QLatin1Char(c) + QStringLiteral(".dat");
  for (char c = 'a'; c <= 'z'; ++c) names << base + QLatin1Char('z') + QLatin1Char(c) + QStringLiteral(".dat");
  return names;
}

namespace {

// The first automatic name of today in `folder` that neither a data file nor
// a log holds (a log left without its data file still holds the name), nor
// is `lost`. Throws IoError when none is left.
QString freeAutoName(const Station& st, const QString& folder, const QString& lost = {}) {
  for (const QString& name : AutoDataFileNames(folder, dateOf(st.clock.localMs()))) {
    if (nameTaken(name) || nameTaken(records::logNameFor(name)) || name == lost) continue;
    requireTextLimit(name);
    return name;
  }
  // Matches AutoDataFileNames, which turns an empty folder into the root.
  QString dir = folder.isEmpty() ? QStringLiteral("/") : folder;
  throw IoError(QStringLiteral("No free data file name is left for today in ") + dir);
}

}  // namespace

// An empty result means the operator backed out, and StartCommunication then gives up the run.
// With automatic names no question is asked. Otherwise the loop repeats only on No, which leads
// back to the file dialog; Yes keeps the existing file, so nothing is created and creatingDataFile
// is not reported.
QString ChooseDataFile(Station& st) {
  MainState& s = st.s;
  if (s.AutoFileName) return createDataFile(st, freeAutoName(st, s.WorkDir));

  for (;;) {
    const QString name = st.op.chooseSaveFile(s.WorkDir);
    if (name.isEmpty()) return {};
    requireTextLimit(name);
    if (!nameTaken(name)) return createDataFile(st, name);
    const Button answer = st.op.ask(BoxKind::Warning, QStringLiteral("File ") + name + QStringLiteral(" already exists.\r\nAppend?"),
                                    Button::Yes | Button::No | Button::Cancel);
    if (answer == Button::No) continue;
    if (answer != Button::Yes) return {};
    int h = 0, m = 0, sec = 0;
    if (!st.op.askInitialTime(h, m, sec)) return {};
    // The time of day entered becomes milliseconds: 1 h 2 min 3 s is 3723 s, stored as 3723000.
    s.InitialTime = qint64(h * 3600 + m * 60 + sec) * 1000;
    return name;
  }
}

void ReplaceLostDataFile(Station& st, const QString& reason) {
  MainState& s = st.s;
  const QString lost = s.DataFile;
  const QFileInfo info(lost);
  QString name;
  try {
    // Never the lost name itself, even with its log gone too: a new file
    // under it would pass for the one that was removed.
    name = freeAutoName(st, info.absolutePath(), info.absoluteFilePath());
    // Done here rather than through createDataFile, which would reset InitialTime in the middle of
    // the run.
    st.events.report(&RunEvents::creatingDataFile, name);
    st.files.create(name);
  } catch (const IoError& e) {
    throw IoError(QStringLiteral("The data file %1 is gone (%2), and no new data file could be made in its folder: %3")
                      .arg(lost, reason, e.message()));
  }
  // Changed only once the new file exists, so a failure above leaves the lost name in place. The
  // listeners called next already find the new name in the state.
  s.DataFile = name;
  st.events.report(&RunEvents::dataFileReplaced, st, lost, name, reason);
  st.op.reportError(QStringLiteral("The data file %1 is gone (%2); the run goes on in the new data file %3, with a "
                                   "log of its own")
                        .arg(lost, reason, name));
}

void StartCommunication(Station& st) {
  MainState& s = st.s;
  // The port is held for a set-point answer still awaited.
  if (s.SetPointBusy) return;
  // A calvor.controller that cannot be used refuses the run: recording with
  // another protocol than the one it names would record nothing, or the
  // wrong register.
  const controller::StationProtocol loaded = controller::LoadStationProtocol(s.ConfigPath);
  if (!loaded.problem.isEmpty()) {
    st.op.reportError(QStringLiteral("The run cannot start: ") + loaded.problem);
    return;
  }
  s.Protocol = loaded.protocol;
  if (!controller::OpenPortWithRetry(s, st.comm, st.op)) {
    s.Protocol.reset();
    return;
  }
  ControllerProtocol& protocol = controller::ProtocolOf(s);
  if (const QString notice = protocol.lineNotice(); !notice.isEmpty()) st.op.reportError(notice);

  QString name;
  try {
    name = ChooseDataFile(st);
  } catch (const IoError&) {
    st.comm.CloseComm(s.CommId);
    s.Protocol.reset();
    throw;
  }
  if (name.isEmpty()) {
    st.comm.CloseComm(s.CommId);
    s.Protocol.reset();
    return;
  }

  s.DataFile = name;
  BeginLinkRecovery(st);
  st.view.setRunningMenus(true);
  s.Running = true;
  st.view.setSysTimer(true);
  s.LinkAnswered = false;
  protocol.request(st.comm, s.CommId);
  st.view.setComState(QStringLiteral("Wait For Answer..."));
  s.StartTime = st.clock.steadyMs();
  st.view.setTimeInterval(ClockText(0));
  s.Connected = false;
  st.events.report(&RunEvents::runStarted, st);
}

void StopCommunication(Station& st) {
  MainState& s = st.s;
  if (s.Running) {
    EndSensorFault(st);
    st.events.report(&RunEvents::runEnding, st);
    st.events.report(&RunEvents::runStopping, st);
  }
  st.view.setRunningMenus(false);
  s.Running = false;
  // During an outage the port is closed already (CommId negative).
  if (s.CommId >= 0) st.comm.CloseComm(s.CommId);
  // The counters in the tooltip were the run's.
  if (controller::ProtocolOf(s).counters()) st.view.setComStateNotice(QString());
  s.Protocol.reset();
  EndLinkRecovery(st);
  st.view.setSysTimer(false);
  st.view.setComState(QStringLiteral("Stopped"));
  st.view.setTimeInterval(QString());
  st.view.setTemperature(QString());
}

void menuStartStopClick(Station& st) {
  if (st.s.Running)
    StopCommunication(st);
  else
    StartCommunication(st);
}

void ComStateDblClick(Station& st) {
  if (st.s.Running) {
    if (st.op.ask(BoxKind::Confirmation, QStringLiteral("Are You Sure Want to Stop?"), Button::Yes | Button::No | Button::Cancel) == Button::Yes)
      StopCommunication(st);
  } else if (st.op.ask(BoxKind::Confirmation, QStringLiteral("Start Communication!"), Button::Ok | Button::Cancel) == Button::Ok) {
    StartCommunication(st);
  }
}

// Any answer but Yes keeps the window open; on Yes the run is stopped before true is returned.
bool FormCloseQuery(Station& st) {
  if (!st.s.Running) return true;
  const QString text = QStringLiteral("You Must Stop The Communication\r\nBefore Quit This Application!\r\nStop?");
  if (st.op.ask(BoxKind::Warning, text, Button::Yes | Button::No | Button::Cancel) != Button::Yes) return false;
  StopCommunication(st);
  return true;
}

}  // namespace acquisition
