/*
 * Prints Qt values as readable text in GoogleTest failure messages, which pick up these overloads
 * by argument type. Byte arrays and strings share one quoting routine; the other types print their
 * parts directly.
 */
#include "support/qtprint.h"

#include <QByteArray>
#include <QDateTime>
#include <QPoint>
#include <QSize>
#include <QString>
#include <ostream>

namespace {

void printQuoted(const QByteArray& bytes, bool keepHighBytes, std::ostream& os) {
  static const char hex[] = "0123456789abcdef";
  os << '"';
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\r': os << "\\r"; break;
      case '\n': os << "\\n"; break;
      case '\t': os << "\\t"; break;
      case '"': os << "\\\""; break;
      case '\\': os << "\\\\"; break;
      default:
        // Byte 0xb0 in a byte array becomes \xb0, from hex[11] and hex[0]; in a string the UTF-8
        // bytes of a degree sign pass unchanged.
        if ((b >= 0x20 && b < 0x7f) || (keepHighBytes && b >= 0x80))
          os << c;
        else
          os << "\\x" << hex[b >> 4] << hex[b & 0xf];
    }
  }
  os << '"';
}

}  // namespace

void PrintTo(const QByteArray& bytes, std::ostream* os) { printQuoted(bytes, false, *os); }

void PrintTo(const QString& text, std::ostream* os) { printQuoted(text.toUtf8(), true, *os); }

// An invalid date converts to an empty string, hence the words.
void PrintTo(const QDateTime& t, std::ostream* os) {
  *os << (t.isValid() ? t.toString(Qt::ISODateWithMs).toStdString() : std::string("(invalid date and time)"));
}

void PrintTo(const QPoint& p, std::ostream* os) { *os << '(' << p.x() << ", " << p.y() << ')'; }

void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << 'x' << s.height(); }
