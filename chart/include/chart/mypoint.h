#pragma once
// One chart point: a time of day and a temperature.
#include <cstdint>

struct TMyPoint {
  std::uint8_t Hour;
  std::uint8_t Minute;
  std::uint8_t Second;
  double Degrees;

  TMyPoint(std::uint8_t hour, std::uint8_t minute, std::uint8_t second, double degrees)
      : Hour(hour), Minute(minute), Second(second), Degrees(degrees) {}

  // Seconds since midnight.
  int time() const { return Hour * 3600 + Minute * 60 + Second; }
};
