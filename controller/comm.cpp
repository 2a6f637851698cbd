/*
 * Builds the fixed line settings, with even parity, for one port id.
 */
#include "comm.h"

LineSettings MakeLineSettings(std::int16_t commId) {
  LineSettings s;
  s.Id = std::uint8_t(commId & 0xFF);
  s.BaudRate = 4800;
  s.ByteSize = 8;
  s.Parity = 2;
  s.StopBits = 0;
  s.Flags = 1;
  return s;
}
