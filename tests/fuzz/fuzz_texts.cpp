// Arbitrary finite floats into the value text and the panel caption: the
// value text matches an exact reference and the caption is well formed.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
