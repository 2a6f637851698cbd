#pragma once
// The Modbus RTU protocol in the one-second tick, without blocking: the
// request goes out at a tick, a single-shot timer takes the reply at the
// response timeout (counted from the request's last byte) and sends a retry
// where RETRIES allows it, and the next tick takes the exchange's outcome.
// Each take drains what has come (what arrives late is discarded at the
// next one) and looks for a whole frame of the right slave, function,
// length and CRC; surplus bytes or a frame split across two ticks cost at
// most one invalid tick.
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "base/protocol.h"
#include "controller/modbusframe.h"

namespace modbus {

// The single-shot timer of the exchange; tests fire it by hand.
class ResponseTimer {
 public:
  virtual ~ResponseTimer() = default;
  virtual void start(int ms, std::function<void()> due) = 0;
  virtual void stop() = 0;
};

// On the thread's event loop (the GUI thread's, where the tick runs).
class QtResponseTimer : public ResponseTimer {
 public:
  QtResponseTimer();
  void start(int ms, std::function<void()> due) override;
  void stop() override;

 private:
  QTimer timer_;
  std::function<void()> due_;
};

// What one drain of the port found. A read that reported a line error
// spoils its frame; the device-lost bits of the error word tell that the
// device went (what came before still counts).
struct Drained {
  bool spoiled = false;
  int errorWord = 0;
};
// Reads what the port holds into `into`, without blocking, and at most a
// bounded amount, so that a line that never stops sending cannot hold the
// thread.
Drained DrainPort(CommDriver& comm, std::int16_t id, std::vector<std::uint8_t>& into);

class RtuProtocol : public ControllerProtocol {
 public:
  RtuProtocol(ControllerSettings settings, std::unique_ptr<ResponseTimer> timer);
  ~RtuProtocol() override;

  bool applyLine(CommDriver& comm, std::int16_t id) override;
  QString lineNotice() const override { return lineNotice_; }
  void request(CommDriver& comm, std::int16_t id) override;
  PollOutcome take(CommDriver& comm, std::int16_t id) override;
  const ControllerSettings* settings() const override { return &s_; }
  const LinkCounters* counters() const override { return &counters_; }
  QByteArray setPointMessage(std::uint16_t degrees) const override;
  SetPointVerdict judgeSetPointAnswer(const std::uint8_t* bytes, int count) const override;

  // The timer's shot: takes what came; a retry follows where it is due.
  void deadline();
  // The line as the port gets it.
  SerialLine line() const;

 private:
  enum class Phase { Idle, Waiting, Gap, Done };
  void send();
  Drained drain(std::vector<std::uint8_t>& into) { return DrainPort(*comm_, id_, into); }
  // Judges the bytes of the attempt just ended and counts its outcome.
  PollOutcome judge(const Drained& d);
  bool worthRetry(const PollOutcome& o) const;

  ControllerSettings s_;
  std::unique_ptr<ResponseTimer> timer_;
  QString lineNotice_;
  LinkCounters counters_;
  Phase phase_ = Phase::Idle;
  CommDriver* comm_ = nullptr;
  std::int16_t id_ = -1;
  int attempt_ = 0;
  std::vector<std::uint8_t> bytes_;  // of the attempt under way
  PollOutcome outcome_;              // of the exchange, once judged
  int errorWord_ = 0;
  mutable QByteArray lastSetPoint_;  // the download's message, to judge its answer
};

}  // namespace modbus
