#pragma once
// The controller's frames: a count byte, the payload and a checksum byte that
// makes all bytes add up to 0 modulo 256. Pure functions over bytes.
#include <array>
#include <cstdint>

namespace controller {

// The 7-byte set-point message, built in place and compared with the echo.
using SetPointBuffer = std::array<std::uint8_t, 7>;

enum class SetPointAnswer { Accepted, Refused, Unexpected };

struct MeasurementCheck {
  bool valid = false;
  float value = 0;  // meaningful only when valid
};

inline constexpr std::array<std::uint8_t, 4> PollRequest{0x02, 0x0B, 0x00, 0xF3};
inline constexpr std::array<std::uint8_t, 2> EmptyFrame{0x00, 0x00};
inline constexpr SetPointBuffer kSetPointTemplate{0x05, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00};
inline constexpr int kMeasurementReplySize = 8;
inline constexpr int kReadSize = 10;

// `count` is the signed result of the read; bytes holds at least `count` bytes.
MeasurementCheck CheckMeasurementReply(const std::uint8_t* bytes, int count);
// Rewrites bytes 4 to 6 of the buffer for a set point in whole degrees.
void BuildSetPointMessage(std::uint16_t setPoint, SetPointBuffer& buffer);
SetPointAnswer ClassifySetPointAnswer(const std::uint8_t* bytes, int count, const SetPointBuffer& sent);

// The one set-point buffer of the program, alive for its whole run.
SetPointBuffer& SetPointMessage();

// A MeasurementReply carrying `value` (used by the simulator and tests).
std::array<std::uint8_t, 8> MakeMeasurementReply(float value);

}  // namespace controller
