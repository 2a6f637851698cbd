#pragma once
// Builds data files for the chart tests.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>

// One record as the data file writer makes it: "hh mm ss", the value with
// one decimal right-aligned in ten columns, CR LF.
inline QByteArray record(int h, int m, int s, double v) {
  char line[64];
  std::snprintf(line, sizeof line, "%02d %02d %02d%10.1f\r\n", h, m, s, v);
  return QByteArray(line);
}

// `count` records a few seconds apart from 08:00:00, values 60.0 to 79.9.
inline QByteArray records(int count, int startSecond = 8 * 3600) {
  QByteArray out;
  out.reserve(count * 20);
  for (int i = 0; i < count; ++i) {
    const int t = (startSecond + i * 5) % 86400;
    out += record(t / 3600, t / 60 % 60, t % 60, 60.0 + (i % 200) / 10.0);
  }
  return out;
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write test file");
  f.write(bytes);
}
