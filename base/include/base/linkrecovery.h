#pragma once
// A run's way back to its serial device after the device went away (an
// adapter unplugged, or re-enumerated after a power dip): the run keeps its
// data file and elapsed time while its port is closed and tried again.
#include <QString>
#include <QtGlobal>

struct LinkRecovery {
  // The port as at Start: the run reopens this one even when the
  // configuration names another since.
  QString runPort;
  // The device the run's port last resolved to (at Start, then whatever a
  // valid calvor.ports line named since): where a reopen goes while the
  // file names none.
  QString runDevice;
  // "calvor.ports cannot be read" was said, until a line names the port again.
  bool stayNoticed = false;
  // True while the device is gone: the port is closed (CommId negative) and
  // tried again at the ticks the back-off picks.
  bool gone = false;
  QString device;          // the device that went, for the notice
  QString reason;          // how it went: hang-up, I/O error, ...
  qint64 goneSteady = 0;   // when it went, on the steady time line
  qint64 goneLocal = 0;    // the same moment on the wall clock, for the notice
  qint64 nextTry = 0;      // steady time of the next reopen attempt
  int attempts = 0;        // reopen attempts in this outage

  // A silent controller, the port staying open: the ticks since its last
  // valid answer, and whether the silence was reported (it then ends with
  // the first valid answer, a device lost meanwhile being the same episode).
  int silentTicks = 0;
  bool silent = false;
  // What the silent ticks found besides nothing, the latest first: the
  // link-lost reason names it ("CRC errors", "replies from slave 2").
  QString silentProblem;
  // A refusal by the controller (a Modbus exception) was told to the
  // operator; once an episode, until the next valid answer.
  bool refusalTold = false;
  // A sensor fault under way: the controller answers, its value means a
  // broken sensor. Its ticks so far.
  bool sensorFault = false;
  int sensorFaultTicks = 0;
};

// Ticks without a valid answer that make a silence: "no answer for 3 s".
inline constexpr int kSilentTicks = 3;
