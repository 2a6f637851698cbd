#pragma once
// The controller's protocol as a run uses it: the sampling cycle, Start and
// the reopen of a lost port ask "apply the line", "send the request" and
// "take what has come", never a codec by name. The controller's own 8-byte
// protocol is one implementation, Modbus RTU another (controller/); a
// protocol added later is one more. The run's protocol is MainState's.
#include <QString>
#include <cstdint>

#include "base/comm.h"
#include "base/controllersettings.h"
#include "base/linkcounters.h"

// What one take found, from the one tick's point of view.
struct PollOutcome {
  enum class Kind {
    Silent,       // nothing, or a busy controller (Modbus exception 5 or 6)
    Damaged,      // bytes, but no valid frame (a checksum, a cut frame)
    OtherSlave,   // a valid frame, from another slave
    Exception,    // the controller refused the request (Modbus exception 1-4 ...)
    Reading,      // a value in °C (the controller's own protocol may give ±Inf)
    SensorFault,  // a valid frame whose value means a broken sensor
  };
  Kind kind = Kind::Silent;
  double value = 0;   // Reading: °C
  QString raw;        // Reading, SensorFault: the raw value as text ("755", "-32766 ($8002)")
  QString fault;      // SensorFault: "sentinel", "not a number", "outside the valid range"
  // For the link-lost reason after a silence: "CRC errors", "replies from
  // slave 2", "exception 2: illegal data address"; empty for no answer.
  QString problem;
  int exceptionCode = 0;  // Exception
  // GetCommError's word at the end of the take: the device-lost bits tell
  // that the device went (what came before it still counts).
  int errorWord = 0;
};

// The verdict on a set point's answer.
enum class SetPointVerdict { Accepted, Refused, Unexpected };

class ControllerProtocol {
 public:
  virtual ~ControllerProtocol() = default;
  // Sets the protocol's line on an open port (at Start, at a reopen and for
  // a download). False when the port refused the settings.
  virtual bool applyLine(CommDriver& comm, std::int16_t id) = 0;
  // What the operator is told once after the line was applied (a driver that
  // refused the RS-485 mode); empty for nothing.
  virtual QString lineNotice() const { return {}; }
  // Sends the request for the process value.
  virtual void request(CommDriver& comm, std::int16_t id) = 0;
  // What has come since the request. Never blocks; what it reads is gone
  // from the port's queue.
  virtual PollOutcome take(CommDriver& comm, std::int16_t id) = 0;
  // The settings the protocol runs on; null for the controller's own.
  virtual const ControllerSettings* settings() const { return nullptr; }
  // Null for a protocol that keeps no counters.
  virtual const LinkCounters* counters() const { return nullptr; }

  // The set-point download for a protocol with messages of its own (the
  // controller's own protocol has the program's one set-point buffer): the
  // message for `degrees`, empty where the download is not offered; and the
  // verdict on what came back.
  virtual QByteArray setPointMessage(std::uint16_t degrees) const {
    (void)degrees;
    return {};
  }
  virtual SetPointVerdict judgeSetPointAnswer(const std::uint8_t* bytes, int count) const {
    (void)bytes, (void)count;
    return SetPointVerdict::Unexpected;
  }
};
