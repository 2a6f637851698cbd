#pragma once
// The controller's reply to a poll, built afresh from the frame rules (count
// 06, code 0B 00, the float most significant byte first, a checksum that
// makes all bytes add up to 0), apart from the program's own codec.
#include <QByteArray>
#include <bit>
#include <cstdint>

inline QByteArray replyBytes(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  QByteArray f("\x06\x0B\x00", 3);
  for (int shift = 24; shift >= 0; shift -= 8) f += char((bits >> shift) & 0xFF);
  unsigned sum = 0;
  for (char c : f) sum += std::uint8_t(c);
  return f + char((256 - sum % 256) % 256);
}
