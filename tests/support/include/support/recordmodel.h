#pragma once
// The data file as the fault tests expect it, written out plainly and
// separately from the program's own code, so the two cannot share a mistake.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace faults {

// One decimal, halves away from zero on the float's exact value. A float
// has 24 significant bits, so the float times ten is exact in a double.
inline QByteArray valueText(float v) {
  const double tenths = std::round(double(v) * 10.0);
  const unsigned long long a = (unsigned long long)std::fabs(tenths);
  std::string s = std::signbit(v) ? "-" : "";
  s += std::to_string(a / 10) + "." + std::to_string(a % 10);
  if (s.size() < 10) s.insert(0, 10 - s.size(), ' ');
  return QByteArray::fromStdString(s);
}

// A record as written at the given second of the day.
inline QByteArray recordLine(int secondOfDay, float average) {
  char time[16];
  std::snprintf(time, sizeof time, "%02d %02d %02d", secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
  return QByteArray(time) + valueText(average) + "\r\n";
}

// The file cut into lines of 20 bytes; `whole` is false when bytes are left.
struct SplitFile {
  QList<QByteArray> lines;
  bool whole = true;
};

inline SplitFile splitRecords(const QByteArray& bytes) {
  SplitFile f;
  for (qsizetype i = 0; i + 20 <= bytes.size(); i += 20) f.lines << bytes.mid(i, 20);
  f.whole = bytes.size() % 20 == 0;
  return f;
}

// Whether a line has the record's shape; `second` and `value` get its fields.
inline bool parseRecord(const QByteArray& line, int* second = nullptr, QByteArray* value = nullptr) {
  if (line.size() != 20 || !line.endsWith("\r\n") || line[2] != ' ' || line[5] != ' ') return false;
  auto two = [&](int at) {
    const char a = line[at], b = line[at + 1];
    return (a >= '0' && a <= '9' && b >= '0' && b <= '9') ? (a - '0') * 10 + (b - '0') : -1;
  };
  const int h = two(0), m = two(3), s = two(6);
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return false;
  const QByteArray v = line.mid(8, 10);
  // Blanks, then an optional '-', digits, '.', one digit.
  qsizetype i = 0;
  while (i < v.size() && v[i] == ' ') ++i;
  if (i < v.size() && v[i] == '-') ++i;
  const qsizetype digits = i;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  if (i == digits || i + 2 != v.size() || v[i] != '.' || v[i + 1] < '0' || v[i + 1] > '9') return false;
  if (second) *second = h * 3600 + m * 60 + s;
  if (value) *value = v;
  return true;
}

}  // namespace faults
