#pragma once
// The run log's line syntax, shared by the reader, the Sealer and Verify:
// splitting off the trailing prev/check fields and cutting the rest into
// time, kind and key=value fields without copying.
#include <QByteArray>
#include <QString>
#include <optional>
#include <string_view>

#include "records/runlog.h"

namespace records::detail {

inline std::string_view view(QByteArrayView b) { return {b.data(), static_cast<size_t>(b.size())}; }

// A line without its LF (and without a CR before it) split into the part
// the check covers, and the trailing fields. A line whose last fields are
// not " prev=<8 hex> check=<8 hex>" has no check: body is the whole line.
struct LineParts {
  std::string_view body;     // everything before " check="
  std::string_view content;  // body without " prev=..."
  std::string_view prev;     // 8 hex digits or empty
  std::string_view check;    // 8 hex digits or empty
};
LineParts splitLine(std::string_view line);

// The first 8 hex digits of SHA-256(bytes), lower case.
QByteArray hex8Of(std::string_view bytes);
bool isHex(std::string_view s, size_t n);

struct Field {
  std::string_view key;
  std::string_view raw;  // without the quotes when quoted
  bool quoted = false;
};

inline constexpr int kMaxFields = 48;

struct Tokens {
  std::string_view time, kind;
  Field fields[kMaxFields];
  int count = 0;
  const char* error = nullptr;  // why the content is not an entry
  const Field* find(std::string_view key) const {
    for (int i = 0; i < count; ++i)
      if (fields[i].key == key) return &fields[i];
    return nullptr;
  }
};
// Splits "time kind key=value ...". Fields beyond kMaxFields are ignored
// (a later minor version may add some); the first of a repeated key counts.
bool tokenize(std::string_view content, Tokens& out);

// Value decoding. Every function returns nothing for a malformed value.
std::optional<QString> textValue(const Field& f);  // quoted or bare, unescaped
std::optional<qint64> intValue(std::string_view s);
std::optional<float> floatValue(std::string_view s);
std::optional<double> doubleValue(std::string_view s);
std::optional<LineRange> rangeValue(std::string_view s);  // "5" or "5-7"
std::optional<Version> versionValue(std::string_view s);
std::optional<QByteArray> hexValue(std::string_view s, size_t bytes);

// Reads one entry from a line's content (the line without LF, prev and
// check). On failure err says why; err.unknown marks a kind this version
// does not know.
struct ParseError {
  const char* syntax = nullptr;
  bool noTime = false;
  const char* missing = nullptr;
  const char* bad = nullptr;
  bool unknown = false;
  std::string_view kind;
  QString text() const;  // "the field min is not valid"
};
bool parseEntry(std::string_view content, qint64 line, Entry& out, ParseError& err);

bool validUtf8(std::string_view s);
// C1 controls, the line and paragraph separators, the bidirectional marks
// and embeddings and the zero-width characters: what the log escapes
// besides the C0 controls.
bool hiddenOrControl(char32_t u);
// Appends a quoted string with the log's escapes.
void appendQuoted(QByteArray& out, const QString& s);
// A bare token needs no quotes: letters, digits and - _ . : +
bool isBareToken(QByteArrayView s);

}  // namespace records::detail
