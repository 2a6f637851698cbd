/*
 * Takes a log line apart and converts its fields, and quotes text for a line being written.
 * splitLine peels the check and prev tokens off the end, tokenize cuts the remaining content into
 * time, kind and key=value fields, and the value functions turn a field's raw text into a typed
 * value. Both steps hand out views into the caller's bytes, so the line must outlive LineParts and
 * Tokens. Input that does not fit comes back as an empty optional, as false, or from splitLine as
 * a line without check. appendQuoted writes the escapes that textValue reads back.
 */
#include "records/lineparse.h"

#include <array>
#include <charconv>
#include <cstring>

#include "records/crypto.h"

namespace records::detail {

namespace {

// Upper case and the underscore are left out, so tokenize refuses "Key=1" as well as "my_key=1".
bool isKeyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Takes both cases, unlike isHex. The -1 must be tested before two digits are combined.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kCheckKey = " check=";
constexpr std::string_view kPrevKey = " prev=";

}  // namespace

// Upper-case digits fail: "89ABCDEF" is not a check, "89abcdef" is.
bool isHex(std::string_view s, size_t n) {
  // Every line's check and prev pass here twice or more: one table look a character.
  static constexpr auto kHex = [] {
    std::array<bool, 256> t{};
    for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = true;
    for (char c = 'a'; c <= 'f'; ++c) t[static_cast<unsigned char>(c)] = true;
    return t;
  }();
  if (s.size() != n) return false;
  bool all = true;
  // The cast keeps bytes from 0x80 up from becoming a negative index where char is signed.
  for (char c : s) all &= kHex[static_cast<unsigned char>(c)];
  return all;
}

// Looks only at the shape of the tokens and does not compute the check. "T k a=1 prev=0123abcd
// check=89abcdef" gives the body up to " check=" and the content "T k a=1". Without a well-formed
// check the whole line stays body and content, and prev is not looked for.
LineParts splitLine(std::string_view line) {
  LineParts p{line, line, {}, {}};
  // " check=" is 7 characters, so the tail is 15; the tail for prev below is 14.
  const size_t tail = kCheckKey.size() + 8;
  if (line.size() < tail) return p;
  const size_t at = line.size() - tail;
  if (line.substr(at, kCheckKey.size()) != kCheckKey) return p;
  const std::string_view check = line.substr(at + kCheckKey.size());
  if (!isHex(check, 8)) return p;
  p.body = line.substr(0, at);
  p.check = check;
  p.content = p.body;
  const size_t ptail = kPrevKey.size() + 8;
  if (p.body.size() >= ptail) {
    const size_t pat = p.body.size() - ptail;
    const std::string_view prev = p.body.substr(pat + kPrevKey.size());
    if (p.body.substr(pat, kPrevKey.size()) == kPrevKey && isHex(prev, 8)) {
      p.prev = prev;
      p.content = p.body.substr(0, pat);
    }
  }
  return p;
}

// The first four digest bytes as eight lower-case digits, the form isHex(s, 8) accepts.
QByteArray hex8Of(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  const Digest d = sha256(bytes);
  QByteArray out(8, '0');
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = digits[d[i] >> 4];
    out[2 * i + 1] = digits[d[i] & 15];
  }
  return out;
}

// On failure out.error says why, and out may still hold the fields read before the fault.
bool tokenize(std::string_view s, Tokens& out) {
  out.count = 0;
  out.error = nullptr;
  size_t i = 0;
  auto fail = [&](const char* why) {
    out.error = why;
    return false;
  };
  auto word = [&]() {
    const size_t b = i;
    while (i < s.size() && s[i] != ' ') ++i;
    return s.substr(b, i - b);
  };
  auto skipBlanks = [&] {
    while (i < s.size() && s[i] == ' ') ++i;
  };
  bool control = false;  // one pass the compiler can widen
  for (char c : s) control |= static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  if (control) return fail("a control character");
  out.time = word();
  skipBlanks();
  out.kind = word();
  if (out.time.empty() || out.kind.empty()) return fail("no time and kind");
  for (char c : out.kind)
    if (!isKeyChar(c)) return fail("the kind is not a word");
  while (true) {
    skipBlanks();
    if (i >= s.size()) break;
    const size_t kb = i;
    while (i < s.size() && isKeyChar(s[i])) ++i;
    if (i == kb || i >= s.size() || s[i] != '=') return fail("a field that is not key=value");
    Field f;
    f.key = s.substr(kb, i - kb);
    ++i;  // '='
    if (i < s.size() && s[i] == '"') {
      // A backslash takes the next character with it, so \" does not end the value. A backslash as
      // the last byte moves i past the end, which the >= test below also catches.
      const size_t vb = ++i;
      while (i < s.size() && s[i] != '"') i += (s[i] == '\\') ? 2 : 1;
      if (i >= s.size()) return fail("an unterminated quoted string");
      f.raw = s.substr(vb, i - vb);
      f.quoted = true;
      ++i;  // closing quote
      if (i < s.size() && s[i] != ' ') return fail("text after a quoted string");
    } else {
      // "key=" is accepted and gives an empty raw value.
      f.raw = word();
      if (f.raw.find('"') != std::string_view::npos) return fail("a quote inside a bare value");
    }
    // The first of two equal keys wins, and fields beyond kMaxFields are dropped without failing
    // the line.
    if (out.count < kMaxFields && !out.find(f.key)) out.fields[out.count++] = f;
  }
  return true;
}

std::optional<QString> textValue(const Field& f) {
  if (!f.quoted) return QString::fromUtf8(f.raw.data(), static_cast<qsizetype>(f.raw.size()));
  QByteArray bytes;
  bytes.reserve(static_cast<qsizetype>(f.raw.size()));
  QString out;
  auto flush = [&] {
    out += QString::fromUtf8(bytes);
    bytes.clear();
  };
  const std::string_view r = f.raw;
  for (size_t i = 0; i < r.size(); ++i) {
    const char c = r[i];
    if (c != '\\') {
      bytes += c;
      continue;
    }
    if (++i >= r.size()) return std::nullopt;
    switch (r[i]) {
      case '"': bytes += '"'; break;
      case '\\': bytes += '\\'; break;
      case 'n': bytes += '\n'; break;
      case 'r': bytes += '\r'; break;
      case 't': bytes += '\t'; break;
      case 'u': {
        // i is below r.size() here, so the subtraction cannot wrap.
        if (r.size() - i - 1 < 4) return std::nullopt;
        char16_t u = 0;
        for (int k = 1; k <= 4; ++k) {
          const int d = hexDigit(r[i + k]);
          if (d < 0) return std::nullopt;
          u = static_cast<char16_t>(u * 16 + d);
        }
        // Half of a surrogate pair is no character; those beyond U+FFFF must stand as plain UTF-8.
        if (u >= 0xD800 && u <= 0xDFFF) return std::nullopt;
        flush();
        out += QChar(u);
        // Leaves i on the last digit; the loop's own ++i moves on.
        i += 4;
        break;
      }
      default: return std::nullopt;
    }
  }
  flush();
  return out;
}

namespace {
// The whole text must be used up: "12x", "+5", " 5" and a number too large for T all give nullopt.
template <class T>
std::optional<T> numberValue(std::string_view s) {
  T v{};
  if (s.empty()) return std::nullopt;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

std::optional<qint64> intValue(std::string_view s) { return numberValue<qint64>(s); }
std::optional<float> floatValue(std::string_view s) { return numberValue<float>(s); }
std::optional<double> doubleValue(std::string_view s) { return numberValue<double>(s); }

// "7" gives 7 to 7 and "3-9" gives 3 to 9. "-3" and "3-" leave one side empty and fail, as do "0"
// and "9-3".
std::optional<LineRange> rangeValue(std::string_view s) {
  const size_t dash = s.find('-');
  const auto a = intValue(s.substr(0, dash));
  const auto b = dash == std::string_view::npos ? a : intValue(s.substr(dash + 1));
  if (!a || !b || *a < 1 || *b < *a) return std::nullopt;
  return LineRange{*a, *b};
}

// The minor part is a number of its own: "1.10" is minor ten. "1.2.3" fails because "2.3" is not
// an integer.
std::optional<Version> versionValue(std::string_view s) {
  const size_t dot = s.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto a = intValue(s.substr(0, dot));
  const auto b = intValue(s.substr(dot + 1));
  if (!a || !b || *a < 0 || *b < 0 || *a > 9999 || *b > 9999) return std::nullopt;
  return Version{static_cast<int>(*a), static_cast<int>(*b)};
}

std::optional<QByteArray> hexValue(std::string_view s, size_t bytes) {
  if (s.size() != 2 * bytes) return std::nullopt;
  QByteArray out(static_cast<qsizetype>(bytes), '\0');
  for (size_t i = 0; i < bytes; ++i) {
    const int hi = hexDigit(s[2 * i]), lo = hexDigit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[static_cast<qsizetype>(i)] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

bool validUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  // Log lines are nearly all ASCII: eight bytes at a time while they are.
  while (end - p >= 8) {
    quint64 w;
    // Copied rather than read through a cast pointer, since p need not be aligned.
    std::memcpy(&w, p, 8);
    // The mask holds the top bit of each byte. Once one is set, the loop below handles the rest of
    // the text.
    if (w & 0x8080808080808080ULL) break;
    p += 8;
  }
  while (p < end) {
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    unsigned cp;
    // C0 and C1 could only begin overlong forms, and F5 upwards lies beyond U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
    else return false;
    // A sequence takes n + 1 bytes; one cut off by the end of the text is refused.
    if (end - p <= n) return false;
    for (int k = 1; k <= n; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    p += n + 1;
  }
  return true;
}

// None of these lies below U+0080 or above U+FFFF, so appendQuoted need only test multi-byte
// characters and four hex digits suffice.
bool hiddenOrControl(char32_t u) {
  return (u >= 0x80 && u <= 0x9F) || u == 0x061C || (u >= 0x200B && u <= 0x200F) || (u >= 0x2028 && u <= 0x202E) ||
         (u >= 0x2060 && u <= 0x2069) || u == 0xFEFF;
}

void appendQuoted(QByteArray& out, const QString& s) {
  static const char* digits = "0123456789abcdef";
  auto escapeUnit = [&](unsigned u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(u >> shift) & 15];
  };
  const QByteArray utf8 = s.toUtf8();
  out += '"';
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      escapeUnit(c);
      continue;
    }
    // C1 controls (NEL among them), the line and paragraph separators, the
    // bidirectional marks and the zero-width characters: some editors break
    // a line there, or show the text in another order or as less than it
    // is, and one entry must read the same, on one line, everywhere.
    if (c >= 0xC2) {
      const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (i + len <= utf8.size()) {
        // (Decoded here: QString::fromUtf8 would drop a leading U+FEFF.)
        char32_t u = c & (0x7F >> len);
        for (int k = 1; k < len; ++k) u = (u << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (hiddenOrControl(u)) {
          escapeUnit(u);
          i += len - 1;
          continue;
        }
      }
    }
    // For a longer character this adds just the lead byte; its continuation bytes lie below 0xC2
    // and are copied in the next rounds.
    out += static_cast<char>(c);
  }
  out += '"';
}

// None of the accepted characters can end a bare value or open a quoted one. Empty text is
// refused, so it gets written as "".
bool isBareToken(QByteArrayView s) {
  if (s.isEmpty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == ':' || c == '+'))
      return false;
  return true;
}

}  // namespace records::detail
