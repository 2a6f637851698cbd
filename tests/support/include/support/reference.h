#pragma once
// Plain, slow reference formatters the production texts are checked against.
#include <QByteArray>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ref {

// Decimal digits of m * 2^e for a whole number (e >= 0), by repeated doubling.
inline std::string bigInteger(std::uint64_t m, int e) {
  std::vector<int> d;  // least significant first
  for (; m; m /= 10) d.push_back(int(m % 10));
  if (d.empty()) d.push_back(0);
  for (int i = 0; i < e; ++i) {
    int carry = 0;
    for (int& x : d) {
      x = x * 2 + carry;
      carry = x / 10;
      x %= 10;
    }
    if (carry) d.push_back(carry);
  }
  std::string s;
  for (auto it = d.rbegin(); it != d.rend(); ++it) s += char('0' + *it);
  return s;
}

// One decimal, halves away from zero, on the float's exact value.
inline std::string tenths(float v) {
  const bool negative = std::signbit(v);
  const float a = std::fabs(v);
  std::string body;
  if (a >= 8388608.0f) {  // 2^23 and up: whole numbers
    int e = 0;
    const float frac = std::frexp(a, &e);  // a = frac * 2^e, frac in [0.5, 1)
    const auto m = std::uint64_t(std::ldexp(frac, 24));
    body = bigInteger(m, e - 24) + ".0";
  } else {
    // Below 2^23, a * 10 is exact in a double and std::round halves away.
    const auto n = std::uint64_t(std::round(double(a) * 10.0));
    body = std::to_string(n / 10) + "." + std::to_string(n % 10);
  }
  return (negative ? "-" : "") + body;
}

inline std::string valueField(float v) {
  std::string t = tenths(v);
  return t.size() < 10 ? std::string(10 - t.size(), ' ') + t : t;
}

inline QByteArray valueText(float v) { return QByteArray::fromStdString(valueField(v)); }

}  // namespace ref
