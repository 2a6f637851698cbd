#pragma once
// Readable failure output for Qt strings in GoogleTest's messages.
#include <QString>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
