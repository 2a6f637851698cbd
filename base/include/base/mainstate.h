#pragma once
// The program's shared data: every subsystem reads and writes these fields
// directly. TMainForm inherits them privately, so they are its private fields;
// the plain logic routines take the record by reference and stay testable
// without a window.
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/limits.h"
#include "base/linkrecovery.h"

class ControllerProtocol;

// The last set-point download, for the header of the next run's log.
struct SetPointSent {
  int degrees = 0;
  qint64 localMs = 0;  // when it was sent, on the clock's local time line
  QString outcome;     // "accepted", "refused", "no answer", "sent"
};

struct MainState {
  std::uint8_t AnswerStep = 0;
  QString ConfigPath;
  std::int16_t CommId = 0;
  QString PortName;  // "COM1".."COM5", "COM0" after OK with no port, or empty
  std::uint16_t SampleTime = 0;
  bool AutoFileName = false;
  bool Running = false;
  // Times are whole milliseconds rather than fractions of a day, so that
  // whole seconds convert to hh:mm:ss exactly. StartTime lies on the clock's
  // monotonic time line, so the elapsed time goes on across midnight and is
  // not moved when the wall clock is set.
  qint64 InitialTime = 0;
  qint64 StartTime = 0;
  std::int32_t LastSaveSecond = 0;
  bool Connected = false;
  std::array<double, kMaxSamples> Samples{};
  std::uint16_t SampleCount = 0;
  QString DataFile;
  double CurrentTemperature = 0;
  // The codec's one set-point buffer (its SetPointBuffer type).
  std::array<std::uint8_t, 7>* SetPointCommand = nullptr;
  QString WorkDir;

  // True from the set-point message until its answer is judged and the port
  // closed, so a run cannot take the port meanwhile.
  bool SetPointBusy = false;
  // The day (dayNumber of the local time) of LastSaveSecond, so that a second
  // of the day smaller than LastSaveSecond tells midnight from a clock set back.
  qint64 LastSaveDay = 0;
  // The run's reconnection after its serial device went away.
  LinkRecovery Link;
  std::optional<SetPointSent> LastSetPoint;
  // The run's protocol from calvor.controller, from Start to Stop; none for
  // the controller's own (no file, or PROTOCOL=ORIGINAL).
  std::shared_ptr<ControllerProtocol> Protocol;
  // The tick's answer was a valid frame, with or without a reading (a
  // sensor fault): the link is healthy whatever the averaging makes of it.
  bool LinkAnswered = false;
};
