#include "base/holdlimit.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace temperature {

namespace {

using Int = __int128;

// An exact rational n / d (d > 0), of decimal texts of at most 18
// significant digits and exponents of at most 18: every product below
// stays far inside 128 bits.
struct Q {
  Int n = 0, d = 1;
};

constexpr int kMaxExponent = 18;
constexpr int kMaxDecimals = 12;

Int pow10(int k) {
  Int p = 1;
  for (int i = 0; i < k; ++i) p *= 10;
  return p;
}

std::optional<Q> exactOf(const Decimal& v) {
  if (v.exponent > kMaxExponent || v.exponent < -kMaxExponent) return std::nullopt;
  if (v.exponent >= 0) return Q{Int(v.digits) * pow10(v.exponent), 1};
  return Q{Int(v.digits), pow10(-v.exponent)};
}

// °F of a °C value: (9c + 160) / 5; °C of a °F value: (5f − 160) / 9.
Q toFahrenheit(const Q& c) { return {9 * c.n + 160 * c.d, 5 * c.d}; }
Q toCelsius(const Q& f) { return {5 * f.n - 160 * f.d, 9 * f.d}; }

// The sign of a − b.
int compare(const Q& a, const Q& b) {
  const Int l = a.n * b.d, r = b.n * a.d;
  return l < r ? -1 : l > r ? 1 : 0;
}

// q × 10^k rounded to an integer, halves away from zero.
Int roundScaled(const Q& q, int k) {
  const Int n = q.n * pow10(k);
  const Int a = n < 0 ? -n : n;
  const Int r = (2 * a + q.d) / (2 * q.d);
  return n < 0 ? -r : r;
}

std::string intText(Int v) {
  if (v == 0) return "0";
  std::string s;
  const bool negative = v < 0;
  if (negative) v = -v;
  while (v > 0) {
    s.insert(s.begin(), char('0' + int(v % 10)));
    v /= 10;
  }
  return negative ? '-' + s : s;
}

// The integer `scaled` as a number of `decimals` decimals; "-" kept where
// the value it stands for is negative though it rounds to zero.
std::string fixedText(Int scaled, int decimals, bool negative) {
  std::string digits = intText(scaled < 0 ? -scaled : scaled);
  if (int(digits.size()) <= decimals) digits.insert(0, std::size_t(decimals + 1) - digits.size(), '0');
  if (decimals > 0) digits.insert(digits.end() - decimals, '.');
  return (negative ? "-" : "") + digits;
}

std::string qText(const Q& q, int decimals) { return fixedText(roundScaled(q, decimals), decimals, q.n < 0); }

// The kept hundredth as its shortest text says it.
std::optional<Q> keptExact(double kept) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, kept);
  const std::optional<Decimal> d = decimalOf(std::string_view(buf, std::size_t(r.ptr - buf)));
  return d ? exactOf(*d) : std::nullopt;
}

// The limit in °C, exactly; none for an older entry whose hundredth is no
// plain number.
std::optional<Q> celsiusOf(const HoldLimit& l) {
  if (!l.entered) return keptExact(l.kept);
  const std::optional<Q> v = exactOf(l.entered->value);
  if (!v) return std::nullopt;
  return l.entered->unit == Unit::Fahrenheit ? toCelsius(*v) : *v;
}

std::optional<Q> limitIn(const HoldLimit& l, Unit unit) {
  if (l.entered && l.entered->unit == unit) return exactOf(l.entered->value);
  const std::optional<Q> c = celsiusOf(l);
  if (!c) return std::nullopt;
  return unit == Unit::Fahrenheit ? toFahrenheit(*c) : *c;
}

std::optional<Q> readingIn(const Decimal& celsius, Unit unit) {
  const std::optional<Q> c = exactOf(celsius);
  if (!c) return std::nullopt;
  return unit == Unit::Fahrenheit ? toFahrenheit(*c) : *c;
}

float searchThreshold(const HoldLimit& l);

// The sign of (x × 10^e) − y, for |x| and |y| below 10^37: the side that
// is scaled up decides as soon as it passes the other.
int compareScaled(Int x, int e, Int y) {
  const auto sign = [](Int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
  const auto magnitude = [](Int v) { return v < 0 ? -v : v; };
  if (x == 0) return -sign(y);
  if (y == 0) return sign(x);
  for (; e > 0; --e) {
    if (magnitude(x) > magnitude(y)) return sign(x);
    x *= 10;
  }
  for (; e < 0; ++e) {
    if (magnitude(y) > magnitude(x)) return -sign(y);
    y *= 10;
  }
  return sign(x - y);
}

}  // namespace

std::optional<Decimal> decimalOf(std::string_view s) {
  std::size_t i = 0;
  const bool negative = i < s.size() && s[i] == '-';
  if (negative) ++i;
  Int digits = 0;
  int significant = 0, exponent = 0, seen = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    ++seen;
    if (significant > 0 || c != '0') ++significant;
    if (significant > 18) return std::nullopt;
    digits = digits * 10 + (c - '0');
    if (point) --exponent;
  }
  if (seen == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    const bool down = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    int e = 0, n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 4; ++i, ++n) e = e * 10 + (s[i] - '0');
    if (n == 0) return std::nullopt;
    exponent += down ? -e : e;
  }
  if (i != s.size()) return std::nullopt;
  return Decimal{static_cast<long long>(negative ? -digits : digits), exponent};
}

std::string floatDigits(float v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string t(buf, r.ptr);
  // "63" reads as an integer to a person; the value is the same.
  if (t.find_first_not_of("-0123456789") == std::string::npos) t += ".0";
  return t;
}

std::optional<Decimal> decimalOf(float v) {
  if (!std::isfinite(v)) return std::nullopt;
  return decimalOf(floatDigits(v));
}

int decimalsOf(const Decimal& d) { return d.exponent < 0 ? -d.exponent : 0; }

std::string decimalText(const Decimal& d, int minDecimals) {
  const int decimals = std::max(decimalsOf(d), minDecimals);
  if (const std::optional<Q> q = exactOf(d)) return qText(*q, decimals);
  return std::to_string(d.digits) + 'e' + std::to_string(d.exponent);
}

std::optional<long long> keptHundredths(const Entered& e) {
  const std::optional<Q> v = exactOf(e.value);
  if (!v) return std::nullopt;
  const Q c = e.unit == Unit::Fahrenheit ? toCelsius(*v) : *v;
  // ⌈100 c⌉ in integers.
  const Int n = c.n * 100;
  const Int up = n >= 0 ? (n + c.d - 1) / c.d : -((-n) / c.d);
  if (up > std::numeric_limits<long long>::max() / 2 || up < std::numeric_limits<long long>::min() / 2) return std::nullopt;
  return static_cast<long long>(up);
}

bool atOrAbove(const Decimal& r, const HoldLimit& l) {
  if (!l.entered) {
    // An older entry: the float of the reading against the float of the
    // hundredth, as it was always judged.
    const std::string t = std::to_string(r.digits) + 'e' + std::to_string(r.exponent);
    float f = 0;
    std::from_chars(t.data(), t.data() + t.size(), f);
    return f >= static_cast<float>(l.kept);
  }
  const std::optional<Q> c = celsiusOf(l);
  if (!c) return false;
  // r = digits × 10^exponent ≥ n / d  ⇔  digits × d × 10^exponent ≥ n.
  return compareScaled(Int(r.digits) * c->d, r.exponent, c->n) >= 0;
}

float thresholdOf(const HoldLimit& l) {
  if (!l.entered) return static_cast<float>(l.kept);
  // The live hold asks for the same few limits at every tick: the search
  // below is made once for each.
  struct Known {
    Entered limit;
    float threshold = 0;
  };
  thread_local std::array<std::optional<Known>, 4> known;
  thread_local std::size_t next = 0;
  for (const std::optional<Known>& k : known)
    if (k && k->limit == *l.entered) return k->threshold;
  const float t = searchThreshold(l);
  known[next++ % known.size()] = Known{*l.entered, t};
  return t;
}

namespace {

float searchThreshold(const HoldLimit& l) {
  // The finite floats in the order of their values, as 32-bit keys.
  const auto key = [](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
  };
  const auto floatOf = [](std::uint32_t k) {
    const std::uint32_t u = (k & 0x80000000u) ? (k & 0x7fffffffu) : ~k;
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
  };
  const auto meets = [&](std::uint32_t k) { return atOrAbove(*decimalOf(floatOf(k)), l); };
  std::uint32_t lo = key(-std::numeric_limits<float>::max()), hi = key(std::numeric_limits<float>::max());
  if (!meets(hi)) return std::numeric_limits<float>::infinity();
  if (meets(lo)) return -std::numeric_limits<float>::max();
  // meets(lo) is false, meets(hi) true: the least key that meets it.
  while (hi - lo > 1) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    (meets(mid) ? hi : lo) = mid;
  }
  return floatOf(hi);
}

}  // namespace

double celsiusValue(const HoldLimit& l) {
  const std::optional<Q> c = l.entered ? celsiusOf(l) : std::nullopt;
  if (!c) return l.kept;
  // Both below 2^53 for any limit a reader takes: one rounding.
  return double(static_cast<long long>(c->n)) / double(static_cast<long long>(c->d));
}

std::string limitDigits(const HoldLimit& l, Unit unit, int decimals) {
  if (const std::optional<Q> v = limitIn(l, unit)) return qText(*v, decimals);
  return tenthsIn(l.kept, unit);
}

int exactDecimals(const HoldLimit& l, Unit unit, int most) {
  const std::optional<Q> v = limitIn(l, unit);
  if (!v) return 1;
  for (int d = 1; d < most; ++d)
    if ((v->n * pow10(d)) % v->d == 0) return d;
  return most;
}

std::string readingDigits(const Decimal& celsius, Unit unit, int decimals) {
  if (const std::optional<Q> v = readingIn(celsius, unit)) return qText(*v, decimals);
  return decimalText(celsius);
}

int decimalsApart(const Decimal& reading, const HoldLimit& l, Unit unit, int from, bool readingExact) {
  const std::optional<Q> limit = limitIn(l, unit), r = readingIn(reading, unit);
  if (!limit || !r) return from;
  for (int d = from; d < kMaxDecimals; ++d) {
    const Q shownLimit{roundScaled(*limit, d), pow10(d)};
    const Q shownReading = readingExact ? *r : Q{roundScaled(*r, d), pow10(d)};
    if (compare(shownLimit, shownReading) > 0) return d;
  }
  return kMaxDecimals;
}

std::optional<long long> fahrenheitAsEntered(double kept) {
  const std::optional<Q> c = keptExact(kept);
  if (!c) return std::nullopt;
  const Q f = toFahrenheit(*c);
  if ((f.n * 10) % f.d == 0) return std::nullopt;  // exact in tenths: nothing was rounded
  const Int below = roundScaled(f, 1);
  const long long hundredths = std::llround(kept * 100);
  for (Int t : {below - 1, below, below + 1})
    if (limitHundredths(static_cast<long long>(t), Unit::Fahrenheit) == hundredths) return static_cast<long long>(t);
  return std::nullopt;
}

}  // namespace temperature
