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
#include "tools/modbusslave.h"
#include "tools/simcontroller.h"

class SimModbus : public SimPlayer {
 public:
  explicit SimModbus(const SimOptions& options);

  // The register words that carry `reading` °C, and the float a correct
  // reader makes of them (what the log names).
  struct Encoded {
    std::vector<std::uint16_t> words;
    float value = 0;
  };
  Encoded encode(float reading) const;

  static constexpr std::uint16_t kDecoy = 0x7FFF;

 private:
  void scan(std::int64_t nowMs, std::vector<SimAction>& out) override;
  void answerRead(std::int64_t nowMs, const Bytes& request, std::vector<SimAction>& out);
  void answerWrite(const Bytes& request, std::vector<SimAction>& out);
  void put(const std::vector<std::uint16_t>& words);

  int registers_ = 1;
  ModbusSlave slave_;
};
