// Arbitrary finite floats into the value text, the panel caption and the
// °F figure: the value text matches an exact reference, the caption is well
// formed, and the °F figure is the rounding of 10 × °F computed exactly.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "acquisition/texts.h"
#include "support/reference.h"

using namespace acquisition;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  float v;
  std::memcpy(&v, data, 4);
  if (!std::isfinite(v)) return 0;
  const QString text = ValueText(v);
  if (text.toStdString() != ref::valueField(v)) std::abort();

  // For these floats 18 × v + 320, ten times the °F, is exact in a double.
  if (std::fabs(v) >= 0x1p-20f && std::fabs(v) < 0x1p40f) {
    const double f10 = 18.0 * double(v) + 320.0;
    const long long q = std::llabs(static_cast<long long>(std::round(f10)));
    std::string digits = std::to_string(q);
    if (digits.size() < 2) digits.insert(digits.begin(), '0');
    digits.insert(digits.end() - 1, '.');
    if (f10 < 0) digits.insert(digits.begin(), '-');
    if (temperature::tenthsIn(v, temperature::Unit::Fahrenheit) != digits) std::abort();
  }

  const QString caption = TemperatureCaption(v, temperature::Unit::Celsius);
  if (v == 0.0f) {
    if (!caption.isEmpty()) std::abort();
    return 0;
  }
  // The units digit became its dotted character, a 7 doubled as "&&".
  const std::string plain = ref::tenths(v);
  std::string expected = plain.substr(0, plain.size() - 3);
  const int units = plain[plain.size() - 3] - '0';
  const char dotted = DotDigits[units];
  if (dotted == '&') expected += '&';
  expected += dotted;
  expected += plain.back();
  if (caption.toStdString() != expected) std::abort();
  return 0;
}
