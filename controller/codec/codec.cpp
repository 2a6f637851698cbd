/*
 * Checks measurement replies, builds the set-point message and sorts the answers to it. The buffer
 * filled by BuildSetPointMessage must reach ClassifySetPointAnswer unchanged, because acceptance
 * means an exact echo.
 */
#include "controller/codec.h"

#include <bit>
#include <cmath>

namespace controller {

MeasurementCheck CheckMeasurementReply(const std::uint8_t* bytes, int count) {
  if (count != kMeasurementReplySize) return {};
  if (bytes[0] != 0x06 || bytes[1] != 0x0B || bytes[2] != 0x00) return {};
  unsigned sum = 0;
  for (int i = 0; i < kMeasurementReplySize; ++i) sum += bytes[i];
  if ((sum & 0xFF) != 0) return {};
  // The float travels with its highest byte first: 42 90 00 00 is 72.0.
  const std::uint32_t raw = std::uint32_t(bytes[3]) << 24 | std::uint32_t(bytes[4]) << 16 |
                            std::uint32_t(bytes[5]) << 8 | std::uint32_t(bytes[6]);
  const float value = std::bit_cast<float>(raw);
  // Zero means "no reading" throughout the program; NaN is no number at all.
  // Infinities pass unchanged: the sampling cycle decides what to do with them.
  if (value == 0.0f || std::isnan(value)) return {};
  return {true, value};
}

// The 25 is the sum of the template's fixed bytes, 0x05 and 0x14. A set point of 75 gives 300,
// bytes 0x01 and 0x2C, and the checksum 256 - 70 = 186. Above 16383 the product no longer fits 16
// bits and wraps.
void BuildSetPointMessage(std::uint16_t setPoint, SetPointBuffer& buffer) {
  const std::uint16_t w = std::uint16_t(setPoint * 4);  // quarter degrees
  buffer[4] = std::uint8_t(w >> 8);
  buffer[5] = std::uint8_t(w & 0xFF);
  buffer[6] = std::uint8_t((256 - ((25 + buffer[4] + buffer[5]) % 256)) % 256);
}

// A count of zero or below matches neither length and so ends as Unexpected.
SetPointAnswer ClassifySetPointAnswer(const std::uint8_t* bytes, int count, const SetPointBuffer& sent) {
  if (count == 4 && bytes[0] == 0x02 && bytes[1] == 0x00) return SetPointAnswer::Refused;
  if (count == 7) {
    bool same = true;
    for (int i = 0; i < 7; ++i) same = same && bytes[i] == sent[i];
    if (same) return SetPointAnswer::Accepted;
  }
  return SetPointAnswer::Unexpected;
}

// Callers share this one buffer, so building another message before the echo is classified changes
// what the echo is compared with.
SetPointBuffer& SetPointMessage() {
  static SetPointBuffer buffer = kSetPointTemplate;
  return buffer;
}

std::array<std::uint8_t, 8> MakeMeasurementReply(float value) {
  const std::uint32_t raw = std::bit_cast<std::uint32_t>(value);
  std::array<std::uint8_t, 8> r{0x06, 0x0B, 0x00, std::uint8_t(raw >> 24), std::uint8_t(raw >> 16),
                                std::uint8_t(raw >> 8), std::uint8_t(raw), 0};
  unsigned sum = 0;
  for (int i = 0; i < 7; ++i) sum += r[i];
  r[7] = std::uint8_t((256 - sum % 256) % 256);
  return r;
}

}  // namespace controller
