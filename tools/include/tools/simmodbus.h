#pragma once
// The simulated pasteurization controller as a Modbus RTU slave (calvor-sim
// --protocol modbus-rtu): the same curve and faults as the controller's own
// protocol, its value in a register of the type and word order asked for,
// and libmodbus (ModbusSlave) checking each request and building each reply
// from raw words. The simulator frames the line itself and leaves libmodbus
// off it. Its registers' neighbours and the other table hold $7FFF, so a
// reader of a wrong register or table sees a value that no dairy has.
//
// Log lines, as the controller's own protocol has them, and besides:
//   MS poll N reply VALUE BITS tx=HEX     VALUE: the °C a correct reader makes of it
//   MS poll N exception CODE tx=HEX
//   MS poll N sentinel RAW tx=HEX         the value registers held --sentinel
//   MS poll N other-slave S tx=HEX        a valid frame from slave S instead
//   MS ignored rx=HEX                     a request to another slave, checked and not answered
//   MS bad-request rx=HEX ERROR           a frame libmodbus refused (its CRC)
//   MS setpoint DEGREES echo tx=HEX       a write that covered --setpoint-register
#include <optional>
#include <random>

#include "tools/modbusslave.h"
#include "tools/simcontroller.h"

class SimModbus : public SimDevice {
 public:
  explicit SimModbus(const SimOptions& options);

  std::vector<SimAction> receive(std::int64_t nowMs, const std::uint8_t* data, std::size_t size) override;
  std::vector<SimAction> expire(std::int64_t nowMs) override;
  std::optional<std::int64_t> nextDeadline() const override;

  int polls() const { return polls_; }
  double target() const { return curve_.target(); }

  // The register words that carry `reading` °C, and the float a correct
  // reader makes of them (what the log names).
  struct Encoded {
    std::vector<std::uint16_t> words;
    float value = 0;
  };
  Encoded encode(float reading) const;

  static constexpr std::uint16_t kDecoy = 0x7FFF;

 private:
  void scan(std::int64_t nowMs, std::vector<SimAction>& out);
  void answerRead(std::int64_t nowMs, const Bytes& request, std::vector<SimAction>& out);
  void answerWrite(const Bytes& request, std::vector<SimAction>& out);
  void put(const std::vector<std::uint16_t>& words);
  void flushSplit(int pollNumber, std::vector<SimAction>& out);
  void skip(std::size_t count);
  void flushSkipped(std::vector<SimAction>& out);

  SimOptions o_;
  int registers_ = 1;
  SimCurve curve_;
  std::mt19937_64 faults_;
  std::mt19937_64 noise_;
  ModbusSlave slave_;
  Bytes in_, skipped_;
  std::int64_t lastByteMs_ = 0;
  int polls_ = 0;
  bool hungUp_ = false;
  bool unplugged_ = false;
  struct PendingSplit {
    Bytes rest;
    float value = 0;
    std::int64_t dueMs = 0;
  };
  std::optional<PendingSplit> split_;
};
