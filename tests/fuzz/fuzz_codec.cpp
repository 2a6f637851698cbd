// Arbitrary bytes and counts into the reply checks: no read past the bytes
// the count covers, and the verdicts agree with the frames' definitions.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "controller/codec.h"

using namespace controller;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The count a read can return: -2..10, and the bytes it read exactly.
  const int count = int(data[0] % 13) - 2;
  const int available = int(size) - 2;
  if (count > available) return 0;
  std::uint8_t* bytes = static_cast<std::uint8_t*>(std::malloc(count > 0 ? count : 1));
  if (count > 0) std::memcpy(bytes, data + 2, count);

  const MeasurementCheck m = CheckMeasurementReply(bytes, count);
  if (m.valid) {
    if (count != 8 || m.value == 0.0f || std::isnan(m.value)) std::abort();
    const auto again = MakeMeasurementReply(m.value);
    if (std::memcmp(again.data(), bytes, 8) != 0) std::abort();
  }

  SetPointBuffer sent = kSetPointTemplate;
  BuildSetPointMessage(std::uint16_t(data[1] * 3), sent);
  unsigned sum = 0;
  for (std::uint8_t b : sent) sum += b;
  if (sum % 256 != 0) std::abort();
  const SetPointAnswer a = ClassifySetPointAnswer(bytes, count, sent);
  if (a == SetPointAnswer::Accepted && (count != 7 || std::memcmp(bytes, sent.data(), 7) != 0)) std::abort();
  if (a == SetPointAnswer::Refused && (count != 4 || bytes[0] != 0x02 || bytes[1] != 0x00)) std::abort();
  std::free(bytes);
  return 0;
}
