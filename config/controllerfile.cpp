/*
 * Turns the text of the controller settings file into settings and a list of problems, and writes
 * changed settings back while keeping the user's comments. The text is split into numbered lines;
 * Parser takes them one by one, then checks the rules that join several keys, and reports a
 * refused value instead of throwing. For writing, unknown and repeated lines are commented out
 * first, then values are replaced where they stand and missing keys are added. Two further
 * functions convert between register addresses and the ways people write register numbers.
 */
#include "config/controllerfile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <charconv>
#include <cmath>
#include <string>

#include "base/ioerror.h"
#include "config/config.h"

namespace config {

namespace {

constexpr qint64 kMaxFileBytes = 1 << 20;  // a few dozen lines; anything larger is no settings file
constexpr int kMaxSentinels = 8;
constexpr int kShownLine = 60;  // of an unknown line in its problem

const QList<std::uint32_t> kBauds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The keys in the order a new file lists them.
const QStringList& keys() {
  // The one list of known keys: keyOf looks names up here, and ControllerFileText adds missing
  // keys in this order. A new key also needs a branch in Parser::value and in valueOf.
  static const QStringList k{
      QStringLiteral("PROTOCOL"),   QStringLiteral("BAUD"),       QStringLiteral("PARITY"),
      QStringLiteral("STOP_BITS"),  QStringLiteral("SLAVE"),      QStringLiteral("FUNCTION"),
      QStringLiteral("REGISTER"),   QStringLiteral("TYPE"),       QStringLiteral("WORD_ORDER"),
      QStringLiteral("SCALE"),      QStringLiteral("OFFSET"),     QStringLiteral("VALUE_UNIT"),
      QStringLiteral("SENSOR_FAULT"), QStringLiteral("VALID_MIN"), QStringLiteral("VALID_MAX"),
      QStringLiteral("RESPONSE_TIMEOUT_MS"), QStringLiteral("RETRIES"), QStringLiteral("SETPOINT_REGISTER"),
      QStringLiteral("RS485")};
  return k;
}

QString asciiUpper(QStringView text) {
  QString out = text.toString();
  for (QChar& c : out)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 'a' + 'A');
  return out;
}

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

QStringView trimmed(QStringView v) {
  while (!v.isEmpty() && isBlank(v.front())) v = v.mid(1);
  while (!v.isEmpty() && isBlank(v.back())) v.chop(1);
  return v;
}

// A decimal as people write it: one sign, digits with at most one point,
// nothing else (no exponent, no "inf"). The C locale always.
std::optional<double> parseDecimal(QStringView v) {
  // The checked characters are copied because from_chars takes plain char and accepts no leading
  // plus: "+.5" is passed on as ".5" and gives 0.5.
  std::string text;
  qsizetype i = 0;
  if (i < v.size() && (v[i] == u'+' || v[i] == u'-')) {
    if (v[i] == u'-') text += '-';
    ++i;
  }
  bool digits = false, point = false;
  for (; i < v.size(); ++i) {
    const QChar c = v[i];
    if (c >= u'0' && c <= u'9') {
      digits = true;
      text += char(c.unicode());
    } else if (c == u'.' && !point) {
      point = true;
      text += '.';
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  double out = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

QString figure(double v) { return QString::number(v, 'f', 1); }

QString decimalText(double v) {
  QString t = QString::number(v, 'g', 15);
  return t;
}

// The lines of the file, with their numbers; a CR before the LF belongs to
// the line end.
struct Line {
  int number = 0;
  QString text;
};

QList<Line> splitLines(const QByteArray& bytes) {
  QList<Line> out;
  int n = 0;
  for (QByteArray line : bytes.split('\n')) {
    ++n;
    if (line.endsWith('\r')) line.chop(1);
    out.push_back({n, QString::fromUtf8(line)});
  }
  // A final line end leaves one empty piece after it.
  if (!out.isEmpty() && out.back().text.isEmpty() && bytes.endsWith('\n')) out.pop_back();
  return out;
}

// The line end of the text's first line; CR LF for a new file.
QByteArray lineEndOf(const QByteArray& text) {
  const qsizetype lf = text.indexOf('\n');
  return lf < 0 || (lf > 0 && text[lf - 1] == '\r') ? QByteArray("\r\n") : QByteArray("\n");
}

// Blank lines count as comments too. The # has to be the first character after any blanks; behind
// a value it is part of that value.
bool isComment(const QString& text) {
  const QStringView t = trimmed(text);
  return t.isEmpty() || t.front() == u'#';
}

// The key of a KEY=value line, or empty when the line has none.
QString keyOf(const QString& text) {
  // The name has to match exactly, in capitals and without blanks: "BAUD =9600" yields "BAUD ",
  // which is no key. Later equals signs belong to the value.
  const qsizetype eq = text.indexOf(u'=');
  if (eq <= 0) return {};
  const QString key = text.left(eq);
  return keys().contains(key) ? key : QString();
}

// Fills the ControllerFile it is given, which must outlive it. Call line() for each line in order,
// then finish() once: rules such as the register limit depend on TYPE, which may stand anywhere in
// the file.
class Parser {
 public:
  explicit Parser(ControllerFile& f) : f_(f), s_(f.settings) {}

  void line(const Line& l) {
    if (isComment(l.text)) return;
    const QString key = keyOf(l.text);
    if (key.isEmpty()) {
      QString shown = l.text.left(kShownLine);
      if (l.text.size() > kShownLine) shown += QStringLiteral("...");
      problem(l.number, QStringLiteral("\"%1\" is no setting of calvor.controller (known keys: %2; a comment "
                                       "begins with #)")
                            .arg(shown, keys().join(QStringLiteral(", "))));
      return;
    }
    // The first line of a key counts even if its value was refused, because the key is noted
    // before the value is looked at.
    if (const auto seen = lines_.constFind(key); seen != lines_.constEnd()) {
      problem(l.number, QStringLiteral("%1 is given a second time (first on line %2)").arg(key).arg(*seen));
      return;
    }
    lines_.insert(key, l.number);
    // Set before value() runs, as bad() builds its message from the line and the key.
    line_ = l.number;
    key_ = key;
    const QStringView v = trimmed(QStringView(l.text).mid(key.size() + 1));
    f_.written.insert(key, v.toString());
    value(key, v);
  }

  // The rules between keys, once every line is read.
  void finish() {
    if (lines_.isEmpty()) return;  // only comments: the controller's own protocol
    if (!lines_.contains(QStringLiteral("PROTOCOL"))) {
      problem(0, QStringLiteral("PROTOCOL= is missing (ORIGINAL or MODBUS-RTU)"));
      return;
    }
    const bool wide = RegistersOf(s_.type) == 2;
    // A 32-bit value takes this register and the next, and addresses end at 65535, so 65534 is the
    // last possible start.
    if (wide && s_.reg > 65534)
      keyProblem(QStringLiteral("REGISTER"), QStringLiteral("%1 leaves no room for the second register of a 32-bit type "
                                                            "(0 to 65534)").arg(s_.reg));
    if (wide && s_.setPointRegister && *s_.setPointRegister > 65534)
      keyProblem(QStringLiteral("SETPOINT_REGISTER"),
                 QStringLiteral("%1 leaves no room for the second register of a 32-bit type (0 to 65534)")
                     .arg(*s_.setPointRegister));
    // The range joins the signed and the unsigned reading of the register, so a 16-bit fault value
    // may be given as -1 or as 65535.
    const qint64 lo = wide ? -2147483648LL : -32768, hi = wide ? 4294967295LL : 65535;
    for (qint64 v : s_.sensorFault)
      if (v < lo || v > hi)
        keyProblem(QStringLiteral("SENSOR_FAULT"),
                   QStringLiteral("%1 cannot come from a %2 register (%3 to %4)").arg(v).arg(QLatin1String(ValueTypeName(s_.type))).arg(lo).arg(hi));
    if (s_.validMin >= s_.validMax)
      keyProblem(QStringLiteral("VALID_MAX"),
                 QStringLiteral("%1 is not above VALID_MIN=%2").arg(decimalText(s_.validMax), decimalText(s_.validMin)));
    // The timing rule joins several values, so it waits until none was refused; otherwise it would
    // calculate with a default in place of what the file says.
    if (s_.protocol == ProtocolKind::ModbusRtu && f_.problems.isEmpty()) {
      const QString why = CheckTiming(s_);
      if (!why.isEmpty()) {
        // The rule joins three keys; the line of the one most often changed is named.
        for (const QString& k : {QStringLiteral("RETRIES"), QStringLiteral("RESPONSE_TIMEOUT_MS"), QStringLiteral("BAUD")})
          if (lines_.contains(k)) return keyProblem(k, why);
        problem(0, why);
      }
    }
  }

 private:
  void problem(int line, const QString& text) {
    f_.problems << (line > 0 ? QStringLiteral("line %1, %2").arg(line).arg(text) : text);
  }
  void bad(const QString& text) { problem(line_, key_ + QStringLiteral(": ") + text); }
  void keyProblem(const QString& key, const QString& text) {
    problem(lines_.value(key), key + QStringLiteral(": ") + text);
  }

  // Both bounds are allowed. $ begins a hexadecimal number, so $10 is 16. An empty result means
  // that the problem is already noted and the caller has only to leave the setting alone.
  std::optional<qint64> integer(QStringView v, qint64 lo, qint64 hi) {
    const std::optional<qint64> n = ParseConfigInteger(v);
    if (!n || *n < lo || *n > hi) {
      bad(QStringLiteral("\"%1\" is not a whole number from %2 to %3").arg(v.toString()).arg(lo).arg(hi));
      return std::nullopt;
    }
    return n;
  }
  std::optional<double> decimal(QStringView v, double lo, double hi) {
    const std::optional<double> d = parseDecimal(v);
    if (!d || *d < lo || *d > hi) {
      bad(QStringLiteral("\"%1\" is not a number from %2 to %3").arg(v.toString(), decimalText(lo), decimalText(hi)));
      return std::nullopt;
    }
    return d;
  }
  // One of the words; its index.
  std::optional<int> word(QStringView v, const QStringList& words) {
    // Only the value is upper-cased, so the words passed in have to be in capitals.
    const int i = int(words.indexOf(asciiUpper(v)));
    if (i < 0) {
      bad(QStringLiteral("\"%1\" is not one of %2").arg(v.toString(), words.join(QStringLiteral(", "))));
      return std::nullopt;
    }
    return i;
  }

  void value(const QString& key, QStringView v) {
    if (key == u"PROTOCOL") {
      if (const auto i = word(v, {QStringLiteral("ORIGINAL"), QStringLiteral("MODBUS-RTU")}))
        s_.protocol = *i == 0 ? ProtocolKind::Original : ProtocolKind::ModbusRtu;
    } else if (key == u"BAUD") {
      const std::optional<qint64> n = ParseConfigInteger(v);
      if (n && kBauds.contains(std::uint32_t(*n)) && *n > 0) {
        s_.baud = std::uint32_t(*n);
      } else {
        QStringList all;
        for (std::uint32_t b : kBauds) all << QString::number(b);
        bad(QStringLiteral("\"%1\" is not one of %2").arg(v.toString(), all.join(QStringLiteral(", "))));
      }
    } else if (key == u"PARITY") {
      if (const auto i = word(v, {QStringLiteral("N"), QStringLiteral("E"), QStringLiteral("O")}))
        s_.parity = "NEO"[*i];
    } else if (key == u"STOP_BITS") {
      if (const auto n = integer(v, 1, 2)) s_.stopBits = int(*n);
    } else if (key == u"SLAVE") {
      if (const auto n = integer(v, 1, 247)) s_.slave = int(*n);
    } else if (key == u"FUNCTION") {
      if (const auto i = word(v, {QStringLiteral("3"), QStringLiteral("4")})) s_.function = 3 + *i;
    } else if (key == u"REGISTER") {
      if (const auto n = integer(v, 0, 65535)) s_.reg = int(*n);
    } else if (key == u"TYPE") {
      // The index is cast to the enum, so these words must stay in the order of ValueType's
      // enumerators; the same holds for WORD_ORDER and WordOrder.
      if (const auto i = word(v, {QStringLiteral("INT16"), QStringLiteral("UINT16"), QStringLiteral("INT32"),
                                  QStringLiteral("UINT32"), QStringLiteral("FLOAT32")}))
        s_.type = ValueType(*i);
    } else if (key == u"WORD_ORDER") {
      if (const auto i = word(v, {QStringLiteral("ABCD"), QStringLiteral("CDAB"), QStringLiteral("BADC"),
                                  QStringLiteral("DCBA")}))
        s_.order = WordOrder(*i);
    } else if (key == u"SCALE") {
      const std::optional<double> d = decimal(v, -1e6, 1e6);
      if (d && *d == 0) bad(QStringLiteral("0 would make every reading the offset"));
      else if (d) s_.scale = *d;
    } else if (key == u"OFFSET") {
      if (const auto d = decimal(v, -1e6, 1e6)) s_.offset = *d;
    } else if (key == u"VALUE_UNIT") {
      if (const auto i = word(v, {QStringLiteral("C"), QStringLiteral("F")})) s_.valueUnit = "CF"[*i];
    } else if (key == u"SENSOR_FAULT") {
      sentinels(v);
    } else if (key == u"VALID_MIN") {
      if (const auto d = decimal(v, -273.15, 1000)) s_.validMin = *d;
    } else if (key == u"VALID_MAX") {
      if (const auto d = decimal(v, -273.15, 1000)) s_.validMax = *d;
    } else if (key == u"RESPONSE_TIMEOUT_MS") {
      if (const auto n = integer(v, 50, 900)) s_.responseTimeoutMs = int(*n);
    } else if (key == u"RETRIES") {
      if (const auto n = integer(v, 0, 2)) s_.retries = int(*n);
    } else if (key == u"SETPOINT_REGISTER") {
      // An empty value is valid and means that there is no set point register.
      if (v.isEmpty()) s_.setPointRegister.reset();
      else if (const auto n = integer(v, 0, 65535)) s_.setPointRegister = int(*n);
    } else if (key == u"RS485") {
      if (const auto i = word(v, {QStringLiteral("NO"), QStringLiteral("YES")})) s_.rs485 = *i == 1;
    }
  }

  void sentinels(QStringView v) {
    // Cleared first, because the list in the file replaces the one before it; an empty value thus
    // leaves no fault values.
    s_.sensorFault.clear();
    if (v.isEmpty()) return;
    const QList<QStringView> parts = v.split(u',');
    if (parts.size() > kMaxSentinels) {
      bad(QStringLiteral("%1 values, at most %2 are kept").arg(parts.size()).arg(kMaxSentinels));
      return;
    }
    for (QStringView part : parts) {
      const std::optional<qint64> n = ParseConfigInteger(trimmed(part));
      // The widest range of the types is used here, since TYPE may come on a later line; finish()
      // narrows it to the type.
      if (!n || *n < -2147483648LL || *n > 4294967295LL) {
        bad(QStringLiteral("\"%1\" is not a raw value (decimal, or $ and hexadecimal digits)").arg(part.toString()));
        // One bad part drops the whole list, so that no half of it stays in use.
        s_.sensorFault.clear();
        return;
      }
      s_.sensorFault << *n;
    }
  }

  ControllerFile& f_;
  ControllerSettings& s_;
  QHash<QString, int> lines_;  // key -> its line
  int line_ = 0;
  QString key_;
};

QByteArray valueOf(const QString& key, const ControllerSettings& s) {
  auto number = [](auto v) { return QByteArray::number(v); };
  if (key == u"PROTOCOL") return s.protocol == ProtocolKind::ModbusRtu ? "MODBUS-RTU" : "ORIGINAL";
  if (key == u"BAUD") return number(s.baud);
  if (key == u"PARITY") return QByteArray(1, s.parity);
  if (key == u"STOP_BITS") return number(s.stopBits);
  if (key == u"SLAVE") return number(s.slave);
  if (key == u"FUNCTION") return number(s.function);
  if (key == u"REGISTER") return number(s.reg);
  if (key == u"TYPE") return ValueTypeName(s.type);
  if (key == u"WORD_ORDER") return WordOrderName(s.order);
  if (key == u"SCALE") return decimalText(s.scale).toLatin1();
  if (key == u"OFFSET") return decimalText(s.offset).toLatin1();
  if (key == u"VALUE_UNIT") return QByteArray(1, s.valueUnit);
  if (key == u"SENSOR_FAULT") {
    QByteArrayList parts;
    for (qint64 v : s.sensorFault) parts << number(v);
    return parts.join(',');
  }
  if (key == u"VALID_MIN") return decimalText(s.validMin).toLatin1();
  if (key == u"VALID_MAX") return decimalText(s.validMax).toLatin1();
  if (key == u"RESPONSE_TIMEOUT_MS") return number(s.responseTimeoutMs);
  if (key == u"RETRIES") return number(s.retries);
  if (key == u"SETPOINT_REGISTER") return s.setPointRegister ? number(*s.setPointRegister) : QByteArray();
  if (key == u"RS485") return s.rs485 ? "YES" : "NO";
  return {};
}

}  // namespace

QString ControllerSettingsPathFor(const QString& configPath) {
  return QFileInfo(configPath).path() + QStringLiteral("/calvor.controller");
}

ControllerFile ParseControllerFile(const QByteArray& text) {
  ControllerFile f;
  f.exists = true;
  Parser p(f);
  for (const Line& l : splitLines(text)) p.line(l);
  p.finish();
  return f;
}

// A missing file gives a default ControllerFile, while one that is there but cannot be read
// throws, so a caller can tell the two apart.
ControllerFile ReadControllerFile(const QString& path) {
  QFile file(path);
  if (!file.exists()) return {};
  // A FIFO or device is no settings file.
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
    throwErrno(QFileInfo(path).isDir() ? EISDIR : EACCES);
  // One byte more than allowed is asked for: exactly 1 MiB passes, and a longer file shows itself
  // without being read whole.
  const QByteArray bytes = file.read(kMaxFileBytes + 1);
  if (file.error() != QFileDevice::NoError) throw IoError(file.errorString());
  if (bytes.size() > kMaxFileBytes) throw IoError(QStringLiteral("%1 is larger than 1 MiB: no settings file").arg(path));
  return ParseControllerFile(bytes);
}

// Gives an empty string when the timing fits, otherwise the reason with its figures. The reply is
// 5 bytes plus 2 for each register: 7 bytes for one register, 9 for two.
QString CheckTiming(const ControllerSettings& s) {
  const double reply = ReplyMs(s), exchange = RequestMs(s) + reply;
  if (s.responseTimeoutMs < reply)
    return QStringLiteral("RESPONSE_TIMEOUT_MS=%1 is shorter than the reply takes at %2 baud (%3 ms for %4 bytes): "
                          "no answer could ever arrive in time")
        .arg(s.responseTimeoutMs)
        .arg(s.baud)
        .arg(figure(reply))
        .arg(5 + 2 * RegistersOf(s.type));
  // The worst case: every attempt waits its full timeout, and one gap comes before each retry.
  // With RETRIES=2, a timeout of 200 ms, an exchange of 20 ms and a gap of 4 ms, that is 3 x 220 +
  // 2 x 4 = 668 ms.
  const double total = (s.retries + 1) * (s.responseTimeoutMs + exchange) + s.retries * FrameGapMs(s);
  if (total > kTickBudgetMs)
    return QStringLiteral("RETRIES=%1 with RESPONSE_TIMEOUT_MS=%2 at %3 baud takes up to (%1 + 1) x (%2 ms + %4 ms "
                          "for request and reply) + %1 x %5 ms (3.5 characters) = %6 ms, more than the %7 ms a "
                          "one-second tick allows")
        .arg(s.retries)
        .arg(s.responseTimeoutMs)
        .arg(s.baud)
        .arg(figure(exchange), figure(FrameGapMs(s)), figure(total))
        .arg(kTickBudgetMs);
  return {};
}

// Works on the old text to keep its comments and the order of its lines: a known key gets its new
// value where it stands, and keys not yet there follow at the end. Each line written gets the line
// end of the old first line, so mixed ones become alike.
QByteArray ControllerFileText(const QByteArray& old, const ControllerSettings& s) {
  const QByteArray eol = lineEndOf(old);
  QByteArray out;
  QStringList written;
  for (const Line& l : old.isEmpty() ? QList<Line>{} : splitLines(old)) {
    const QString key = isComment(l.text) ? QString() : keyOf(l.text);
    if (key.isEmpty() || written.contains(key)) {
      // A second line of a key would be refused: only the first is kept.
      if (key.isEmpty()) out += l.text.toUtf8() + eol;
      continue;
    }
    written << key;
    out += key.toLatin1() + '=' + valueOf(key, s) + eol;
  }
  for (const QString& key : keys()) {
    if (written.contains(key)) continue;
    // With the original protocol no other key is added; those already in the file were rewritten
    // by the loop above.
    if (s.protocol == ProtocolKind::Original && key != u"PROTOCOL") continue;
    out += key.toLatin1() + '=' + valueOf(key, s) + eol;
  }
  return out;
}

// A repeated BAUD=19200 becomes # BAUD=19200, which the parser passes over. A known key with a bad
// value is left as it is here, since ControllerFileText gives it a new value anyway.
QByteArray CommentOutUntakenLines(const QByteArray& text) {
  const QByteArray eol = lineEndOf(text);
  QByteArray out;
  QStringList seen;
  for (const Line& l : splitLines(text)) {
    const QString key = isComment(l.text) ? QString() : keyOf(l.text);
    const bool taken = isComment(l.text) || (!key.isEmpty() && !seen.contains(key));
    if (!key.isEmpty()) seen << key;
    out += (taken ? QByteArray() : QByteArray("# ")) + l.text.toUtf8() + eol;
  }
  return out;
}

void WriteControllerFile(const QString& path, const ControllerSettings& s) {
  QByteArray old;
  QFile f(path);
  if (f.exists()) {
    if (!f.open(QIODevice::ReadOnly)) throw IoError(f.errorString());
    old = f.read(kMaxFileBytes);
    f.close();
  }
  // Commenting out comes first: ControllerFileText would drop a repeated line, but as a comment it
  // stays in the file.
  SaveWholeFile(path, ControllerFileText(CommentOutUntakenLines(old), s));
}

// Gives the address counted from 0, whatever the form. On failure the reason goes to why, which
// may be null.
std::optional<int> RegisterFromEntry(QStringView text, RegisterForm form, int function, QString* why) {
  auto fail = [&](const QString& w) -> std::optional<int> {
    if (why) *why = w;
    return std::nullopt;
  };
  const QStringView t = trimmed(text);
  // ParseConfigInteger would also take a sign or $, so the digits are checked first. An empty
  // entry passes this loop and is refused by the parse.
  for (QChar c : t)
    if (c < u'0' || c > u'9') return fail(QStringLiteral("a register is written in digits only"));
  const std::optional<qint64> n = ParseConfigInteger(t);
  if (!n) return fail(QStringLiteral("a register is written in digits only"));
  switch (form) {
    case RegisterForm::Address:
      if (*n > 65535) return fail(QStringLiteral("an address runs from 0 to 65535"));
      return int(*n);
    case RegisterForm::OneBased:
      if (*n < 1 || *n > 65536) return fail(QStringLiteral("a 1-based register runs from 1 to 65536"));
      return int(*n - 1);
    case RegisterForm::Prefixed: {
      // The leading digit names the table: 4 holding registers (function 3), 3 input registers (function 4).
      const QChar table = function == 4 ? u'3' : u'4';
      if ((t.size() != 5 && t.size() != 6) || t.front() != table)
        return fail(QStringLiteral("function %1 reads %2xxxx or %2xxxxx registers").arg(function).arg(table));
      // With function 3, 40001 - 4 x 10000 = 1 is address 0, and 465536 - 4 x 100000 = 65536 is
      // address 65535.
      const qint64 number = *n - (t.size() == 5 ? 10000 : 100000) * table.digitValue();
      if (number < 1 || number > 65536) return fail(QStringLiteral("the register number after %1 runs from 1").arg(table));
      return int(number - 1);
    }
  }
  return fail({});
}

QString RegisterEntryText(int address, RegisterForm form, int function) {
  switch (form) {
    case RegisterForm::Address: return QString::number(address);
    case RegisterForm::OneBased: return QString::number(address + 1);
    case RegisterForm::Prefixed: break;
  }
  // Numbers up to 9999 are padded to four digits, larger ones to five: with function 3, address 0
  // gives 40001 and address 9999 gives 410000.
  const int number = address + 1;
  return QStringLiteral("%1%2").arg(function == 4 ? 3 : 4).arg(number, number <= 9999 ? 4 : 5, 10, QLatin1Char('0'));
}

}  // namespace config
