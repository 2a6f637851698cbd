#pragma once
// Data files for tests, written out plainly and apart from the program's own
// code, so the two cannot share a mistake: records built through the
// reference value text, and a file taken apart into its records.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cmath>
#include <cstdio>

#include "support/reference.h"

// One record as the data file writer makes it: "hh mm ss", the value with
// one decimal right-aligned in ten columns, CR LF.
inline QByteArray record(int h, int m, int s, double v) {
  char time[16];
  std::snprintf(time, sizeof time, "%02d %02d %02d", h, m, s);
  return QByteArray(time) + ref::valueText(float(v)) + "\r\n";
}

// A record as written at the given second of the day.
inline QByteArray recordLine(int secondOfDay, float average) {
  return record(secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60, average);
}

// `count` records a few seconds apart from 08:00:00, values 60.0 to 79.9.
inline QByteArray recordLines(int count, int startSecond = 8 * 3600) {
  QByteArray out;
  out.reserve(count * 20);
  for (int i = 0; i < count; ++i) {
    const int t = (startSecond + i * 5) % 86400;
    out += record(t / 3600, t / 60 % 60, t % 60, 60.0 + (i % 200) / 10.0);
  }
  return out;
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

// A pasteurization run: heating to 75 degrees, holding, cooling; one
// record every 10 seconds from 09:40.
inline QByteArray pasteurizationRun() {
  QByteArray out;
  for (int i = 0; i < 360; ++i) {
    const int t = 9 * 3600 + 40 * 60 + i * 10;
    const double v = i < 120 ? 15 + i * 0.5 : i < 240 ? 75 + std::sin(i / 7.0) * 0.4 : 75 - (i - 240) * 0.45;
    out += record(t / 3600, t / 60 % 60, t % 60, v);
  }
  return out;
}
