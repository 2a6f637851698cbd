#pragma once
// Readable failure output for the Qt values the tests compare. GoogleTest
// finds PrintTo by argument-dependent lookup where it prints a value, so the
// build puts this header in front of every test source (-include); only
// declarations here, to keep that cheap.
#include <iosfwd>

class QByteArray;
class QDateTime;
class QPoint;
class QSize;
class QString;

// Bytes in double quotes: printable ASCII as it is, \r \n \t \" \\ escaped,
// every other byte as \xNN.
void PrintTo(const QByteArray& bytes, std::ostream* os);
// As above, but characters beyond ASCII stay as they are (in UTF-8).
void PrintTo(const QString& text, std::ostream* os);
void PrintTo(const QDateTime& t, std::ostream* os);
void PrintTo(const QPoint& p, std::ostream* os);
void PrintTo(const QSize& s, std::ostream* os);
