// Writing and reading the run log's entries.
#include "records/runlog.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "records/lineparse.h"

namespace records {

using namespace detail;

namespace {

// Gathers the call operators of several lambdas in one object, so that std::visit picks the lambda
// by the payload's type. A payload type without a matching lambda does not compile, which is how
// kindName and formatLine are kept complete.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets Overload{...} take its template arguments from the lambdas given.
template <class... F>
Overload(F...) -> Overload<F...>;

// The words must stay those that EntryParser::role reads back.
const char* roleName(FileRole r) { return r == FileRole::Data ? "data" : "log"; }

// One line under construction: "<time> <kind>" then fields.
class Line {
 public:
  // Every field adds its own leading space, so nothing follows the kind here.
  Line(const Stamp& t, const char* kind) {
    s_ = t.text();
    s_ += ' ';
    s_ += kind;
  }
  // Adds v without quoting or escaping. The caller must pass text free of spaces and quotes, or
  // tokenize will split or refuse the line.
  void bare(const char* key, QByteArrayView v) {
    key_(key);
    s_ += v;
  }
  void text(const char* key, const QString& v) {
    key_(key);
    appendQuoted(s_, v);
  }
  // An id: bare when it can be, quoted otherwise.
  void token(const char* key, const QString& v) {
    // A key id such as "a1:b2" goes out bare, while "my key" is quoted because of the space.
    // tokenize gives the same raw text for both where no escape is needed.
    const QByteArray u = v.toUtf8();
    if (isBareToken(u)) bare(key, u);
    else text(key, v);
  }
  void num(const char* key, qint64 v) { bare(key, QByteArray::number(v)); }
  void real(const char* key, double v) { bare(key, doubleText(v)); }
  void stamp(const char* key, const Stamp& t) { bare(key, t.text()); }
  // An empty range writes no field at all, and the reader then leaves its range as it was. One
  // line is written "7", several "3-9", the two forms rangeValue takes.
  void range(const char* key, const LineRange& r) {
    if (r.empty()) return;
    QByteArray v = QByteArray::number(r.first);
    if (r.last != r.first) v += '-' + QByteArray::number(r.last);
    bare(key, v);
  }
  void hex(const char* key, const QByteArray& bytes) { bare(key, bytes.toHex()); }
  // Closes the line and moves the text out, so a Line can be finished once. prev must be eight
  // lower-case hex digits for splitLine to find it again, and the order prev, then check, is the
  // one splitLine expects from the end of the line.
  QByteArray finish(std::string_view prev) {
    s_ += " prev=";
    s_.append(prev.data(), static_cast<qsizetype>(prev.size()));
    // Taken before " check=" is added: the check covers the time, the kind, the fields and prev,
    // but neither itself nor the line feed.
    const QByteArray check = hex8Of(view(s_));
    s_ += " check=";
    s_ += check;
    s_ += '\n';
    return std::move(s_);
  }

 private:
  void key_(const char* key) {
    s_ += ' ';
    s_ += key;
    s_ += '=';
  }
  QByteArray s_;
};

// Makes a whole number recognisable as a real one: "63" becomes "63.0". "71.25" has a point and
// "1e+20" a letter, so both stay as they are.
QByteArray shortestText(char* buf, char* end) {
  QByteArray t(buf, end - buf);
  // "63" reads as an integer to a person; the value is the same.
  bool plain = !t.isEmpty();
  for (char c : t)
    if (!(c == '-' || (c >= '0' && c <= '9'))) plain = false;
  if (plain) t += ".0";
  return t;
}

// --- reading --------------------------------------------------------------

// "hh:mm:ss" as seconds; the hours take two digits or more (a run's elapsed
// time may pass 99 hours), up to 596,523 so the seconds fit an int.
std::optional<int> clockSeconds(std::string_view r) {
  const std::size_t n = r.size();
  // The colons are found from the end, because the hours vary in width: 8 to 12 characters leave
  // two to six digits for them.
  if (n < 8 || n > 12 || r[n - 6] != ':' || r[n - 3] != ':') return std::nullopt;
  const auto h = intValue(r.substr(0, n - 6)), m = intValue(r.substr(n - 5, 2)), sec = intValue(r.substr(n - 2, 2));
  // The largest time accepted, 596522:59:59, is 2147482799 seconds, just under the int limit of
  // 2147483647. "01:02:03" gives (1 * 60 + 2) * 60 + 3 = 3723.
  if (!h || !m || !sec || *h < 0 || *h > 596522 || *m < 0 || *m > 59 || *sec < 0 || *sec > 59) return std::nullopt;
  return static_cast<int>((*h * 60 + *m) * 60 + *sec);
}

// "none", or "2:3,6:1": the count of each exception code.
std::optional<std::map<int, qint64>> exceptionsValue(std::string_view r) {
  // "2:3,6:1" gives code 2 three times and code 6 once. An empty value yields an empty map, the
  // same as "none".
  std::map<int, qint64> out;
  if (r == "none") return out;
  while (!r.empty()) {
    const std::size_t comma = r.find(',');
    const std::string_view item = r.substr(0, comma);
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto code = intValue(item.substr(0, colon)), count = intValue(item.substr(colon + 1));
    // A count of zero is refused, as is a code that comes twice, so each code has exactly one
    // count.
    if (!code || !count || *code < 1 || *code > 255 || *count < 1 || out.count(int(*code))) return std::nullopt;
    out[int(*code)] = *count;
    if (comma == std::string_view::npos) break;
    r.remove_prefix(comma + 1);
    // Nothing after the comma, as in "2:3,", is an error rather than an end.
    if (r.empty()) return std::nullopt;
  }
  return out;
}

// The map is sorted by code, so equal counts give equal text. An empty map must be written "none",
// because the reader requires the field whenever the counters are there.
QByteArray exceptionsText(const std::map<int, qint64>& e) {
  if (e.empty()) return "none";
  QByteArrayList parts;
  for (const auto& [code, count] : e) parts << QByteArray::number(code) + ':' + QByteArray::number(count);
  return parts.join(',');
}

// Builds a payload from a line's tokens; records which field failed.
class EntryParser {
 public:
  // Keeps a pointer to the tokens and a reference to the error, so both must outlive the parser.
  // parseEntry makes one for each line.
  explicit EntryParser(const Tokens& tk, ParseError& err) : tk_(&tk), err_(err) {}

  bool payload(std::string_view kind, Payload& out);

 private:
  // Field access for the payload builders; each records why it failed.
  const Field* need(const char* key) {
    // The first missing key is kept and later ones are not recorded. The pointer itself is stored,
    // so keys must be string literals or live as long as err_.
    const Field* f = tk_->find(key);
    if (!f && !err_.missing) err_.missing = key;
    return f;
  }
  // Returns false so that a builder can end with "return fail(key)". Here too the first key
  // reported stays.
  bool fail(const char* key) {
    if (!err_.bad) err_.bad = key;
    return false;
  }
  // Reads field `key` with `parse` (Field -> optional value) into out. A
  // field that is not required may be absent and leaves out unchanged.
  template <class T, class Parse>
  bool get(const char* key, T& out, bool required, Parse parse) {
    const Field* f = required ? need(key) : tk_->find(key);
    if (!f) return !required;
    auto v = parse(*f);
    // An optional field that is present but unreadable fails the whole entry; just its absence is
    // tolerated.
    if (!v) return fail(key);
    out = *v;
    return true;
  }
  // Text is optional unless the caller says otherwise, while integer fields are required by
  // default.
  bool text(const char* key, QString& out, bool required = false) { return get(key, out, required, textValue); }
  // The bounds are tested on the qint64 before the cast, so the value is not cut short as long as
  // lo and hi themselves fit T.
  template <class T>
  bool integer(const char* key, T& out, qint64 lo, qint64 hi, bool required = true) {
    return get(key, out, required, [&](const Field& f) -> std::optional<T> {
      const auto v = intValue(f.raw);
      if (!v || *v < lo || *v > hi) return std::nullopt;
      return static_cast<T>(*v);
    });
  }
  bool real(const char* key, float& out) {
    return get(key, out, true, [](const Field& f) { return floatValue(f.raw); });
  }
  bool real(const char* key, std::optional<double>& out, bool required) {
    return get(key, out, required, [](const Field& f) { return doubleValue(f.raw); });
  }
  bool stamp(const char* key, std::optional<Stamp>& out, bool required) {
    return get(key, out, required, [](const Field& f) { return Stamp::parse(f.raw); });
  }
  bool range(const char* key, LineRange& out) {
    return get(key, out, false, [](const Field& f) { return rangeValue(f.raw); });
  }
  // With the field absent, out keeps the default of the payload's member.
  bool yesNo(const char* key, bool& out) {
    return get(key, out, false, [](const Field& f) -> std::optional<bool> {
      if (f.raw == "yes") return true;
      if (f.raw == "no") return false;
      return std::nullopt;
    });
  }
  bool role(FileRole& out) {
    return get("file", out, true, [](const Field& f) -> std::optional<FileRole> {
      if (f.raw == "data") return FileRole::Data;
      if (f.raw == "log") return FileRole::Log;
      return std::nullopt;
    });
  }
  bool alarm(AlarmKind& out) {
    return get("alarm", out, true, [](const Field& f) { return alarmOfToken(f.raw); });
  }
  // entered-temp and entered-unit, both or neither: the limit as entered,
  // whose hundredth rounded up must be the hold-temp every reader judges by.
  bool enteredLimit(BatchEntry& v) {
    const Field* t = tk_->find("entered-temp");
    if (!t && !tk_->find("entered-unit")) return true;
    // One of the two is there, so need records the other as missing. After this line neither
    // pointer can be null.
    if (!need("entered-temp") || !need("entered-unit")) return false;
    // Without a product there is no holding temperature that the entered limit could be compared
    // with.
    if (v.product.isEmpty()) return fail("entered-temp");
    const std::optional<temperature::Decimal> value = temperature::decimalOf(t->raw);
    const Field* u = tk_->find("entered-unit");
    std::optional<temperature::Unit> unit;
    if (u->raw == "C") unit = temperature::Unit::Celsius;
    if (u->raw == "F") unit = temperature::Unit::Fahrenheit;
    if (!unit) return fail("entered-unit");
    if (!value || value->exponent < -6 || value->exponent > 0) return fail("entered-temp");
    const temperature::Entered e{*value, *unit};
    // Both sides are compared as whole hundredths, and llround removes the binary noise of a
    // product such as 63.15 * 100. v.holdTemperature must be set before this function is called.
    if (temperature::keptHundredths(e) != std::llround(v.holdTemperature * 100)) return fail("entered-temp");
    v.entered = e;
    return true;
  }
  bool hexField(const char* key, QByteArray& out, size_t bytes) {
    return get(key, out, true, [&](const Field& f) { return hexValue(f.raw, bytes); });
  }

  // Fills a fresh T and moves it into out only when every field was accepted, so a failing line
  // leaves the payload untouched.
  template <class T, class Fill>
  static bool build(Payload& out, Fill fill) {
    T v;
    if (!fill(v)) return false;
    out = std::move(v);
    return true;
  }
  // A bare "none" stands for no value; a quoted "none" is a name.
  bool isNone(const char* key) const {
    // An absent field counts as none too, so callers do not have to tell the two apart.
    const Field* f = tk_->find(key);
    return !f || (f->raw == "none" && !f->quoted);
  }

  // The kind picks one builder. The && and || chains stop at the first field that fails, so the
  // error names the first bad one in the order written here, not in the order of the line. Fields
  // that no builder asks for are ignored.
  bool payloadImpl(std::string_view kind, Payload& out) {
    constexpr qint64 kMaxLine = std::numeric_limits<qint64>::max();
    if (kind == "calvor-log")
      return build<LogStart>(out, [&](LogStart& v) {
        return get("version", v.version, true, [](const Field& f) { return versionValue(f.raw); }) &&
               text("file", v.dataFile);
      });
    if (kind == "run")
      return build<RunHeader>(out, [&](RunHeader& v) {
        if (!text("plant", v.plant) || !text("recorder", v.recorder) || !text("host", v.host) ||
            !text("program", v.program) || !text("port", v.port) || !text("device", v.device) ||
            !integer("sample", v.sampleTime, 0, 86400) || !yesNo("continues", v.continues) ||
            !integer("lines", v.dataLines, 0, kMaxLine) ||
            !get("initial", v.initialSeconds, false, [](const Field& f) { return clockSeconds(f.raw); }))
          return false;
        // Without a set point the member stays empty and the two fields that go with it are not
        // looked at.
        if (!isNone("setpoint")) {
          SetPoint sp;
          if (!text("setpoint", sp.product) || !stamp("setpoint-at", sp.at, false) ||
              !text("setpoint-outcome", sp.outcome))
            return false;
          v.setPoint = sp;
        }
        if (!text("replaces", v.replaces) || !text("replaces-reason", v.replacesReason)) return false;
        if (!get("key-mode", v.keyMode, false, [](const Field& f) -> std::optional<int> {
              bool ok = false;
              // Read in base 8, as formatLine writes it: "0600" is 384. Anything above 07777 is
              // refused.
              const int m = QByteArray(f.raw.data(), static_cast<qsizetype>(f.raw.size())).toInt(&ok, 8);
              if (!ok || m < 0 || m > 07777) return std::nullopt;
              return m;
            }))
          return false;
        if (!text("untaken", v.untaken)) return false;
        // A value other than "none" is not an error here; it leaves noSound false.
        v.noSound = tk_->find("sound") && tk_->find("sound")->raw == "none";
        // The protocol field stands for the whole group. Once it is present every other controller
        // field is required, so a link is read complete or the entry fails.
        if (tk_->find("protocol")) {
          ControllerLink c;
          std::optional<double> scale, offset;
          if (!text("protocol", c.protocol, true) || !text("line", c.line, true) || !integer("slave", c.slave, 0, 255) ||
              !integer("function", c.function, 0, 255) || !integer("register", c.reg, 0, 65535) ||
              !text("type", c.type, true) || !text("order", c.order, true) || !real("scale", scale, true) ||
              !real("offset", offset, true) || !text("value-unit", c.unit, true))
            return false;
          // Both were read as required, so neither optional can be empty here.
          c.scale = *scale;
          c.offset = *offset;
          v.controller = c;
        }
        // A bare "none" or a missing field leaves keyId empty, which formatLine turns back into
        // "none".
        return isNone("key") || text("key", v.keyId);
      });
    if (kind == "record")
      return build<RecordEntry>(out, [&](RecordEntry& v) {
        std::optional<Stamp> first;
        if (!integer("line", v.line, 1, kMaxLine) || !stamp("first", first, true) ||
            !integer("sample", v.sampleTime, 0, 86400) || !integer("valid", v.valid, 0, 1 << 24) ||
            !integer("invalid", v.invalid, 0, 1 << 24))
          return false;
        // The stamp helper fills an optional; first was required, so it holds a value by now.
        v.firstTick = *first;
        // With no valid reading there is no lowest or highest value. formatLine leaves both out on
        // the same condition, and the two must stay alike.
        if (v.valid > 0 && (!real("min", v.min) || !real("max", v.max))) return false;
        // The digest is kept as its eight lower-case characters, not decoded into bytes, so
        // formatLine can write it back unchanged.
        return get("digest", v.digest, false, [](const Field& f) -> std::optional<QByteArray> {
          if (!isHex(f.raw, 8)) return std::nullopt;
          return QByteArray(f.raw.data(), 8);
        });
      });
    if (kind == "stop")
      return build<RunStopped>(out, [&](RunStopped& v) {
        // A stop without "polls" is complete and leaves counters empty. With it, all the other
        // counters must be there as well.
        if (!tk_->find("polls")) return true;
        LinkCounters c;
        if (!integer("polls", c.polls, 0, kMaxLine) || !integer("valid", c.valid, 0, kMaxLine) ||
            !integer("timeouts", c.timeouts, 0, kMaxLine) || !integer("crc-errors", c.crcErrors, 0, kMaxLine) ||
            !integer("other-slave", c.otherSlave, 0, kMaxLine) || !integer("sensor-faults", c.sensorFaults, 0, kMaxLine) ||
            !integer("discarded", c.discarded, 0, kMaxLine) ||
            !get("exceptions", c.exceptions, true, [](const Field& f) { return exceptionsValue(f.raw); }))
          return false;
        v.counters = c;
        return true;
      });
    if (kind == "sensor-fault")
      return build<SensorFault>(out, [&](SensorFault& v) {
        if (!get("state", v.begins, true, [](const Field& f) -> std::optional<bool> {
              if (f.raw == "begins") return true;
              if (f.raw == "ends") return false;
              return std::nullopt;
            }))
          return false;
        // The ticks are optional because formatLine writes them for a fault that ends, not for one
        // that begins.
        return text("raw", v.raw) && text("reason", v.reason) && integer("ticks", v.ticks, 0, 1 << 30, false);
      });
    // The comma operator assigns the payload and then returns true; this kind has no fields to
    // read.
    if (kind == "ended-without-stop") return out = EndedWithoutStop{}, true;
    if (kind == "link-back") return build<LinkBack>(out, [&](LinkBack& v) { return text("device", v.device); });
    if (kind == "link-lost") return build<LinkLost>(out, [&](LinkLost& v) { return text("reason", v.reason); });
    if (kind == "write-failed")
      return build<WriteFailed>(out, [&](WriteFailed& v) { return role(v.file) && text("message", v.message); });
    if (kind == "write-recovered") return build<WriteRecovered>(out, [&](WriteRecovered& v) { return role(v.file); });
    if (kind == "sample-time")
      return build<SampleTimeChanged>(out, [&](SampleTimeChanged& v) {
        return integer("from", v.from, 0, 86400) && integer("to", v.to, 0, 86400);
      });
    if (kind == "batch")
      return build<BatchEntry>(out, [&](BatchEntry& v) {
        // Held as an optional because the field may be absent when the entry names no product.
        std::optional<double> temp;
        if (!text("id", v.id, true) || !text("corrects", v.corrects) || !text("product", v.product) ||
            !text("quantity", v.quantity) || !text("operator", v.operatorName) || !text("notes", v.notes) ||
            !real("thermometer", v.thermometer, false) || !stamp("thermometer-at", v.thermometerAt, false))
          return false;
        // A product is judged by the temperature and time it had then.
        const bool product = !v.product.isEmpty();
        // Both become required as soon as a product is named. The time may be up to seven days,
        // 604800 seconds.
        if (!real("hold-temp", temp, product) || !integer("hold-time", v.holdSeconds, 0, 7 * 86400, product))
          return false;
        // text accepts an empty quoted string, so a required id still has to be tested for
        // content. Corrections refer to batches by it.
        if (v.id.isEmpty()) return fail("id");
        // Must come before enteredLimit, which compares the entered limit with this value. It is 0
        // when no temperature was given.
        v.holdTemperature = temp.value_or(0);
        if (!yesNo("thermometer-cleared", v.thermometerCleared)) return false;
        // One entry cannot both carry a thermometer reading and clear it.
        if (v.thermometerCleared && v.thermometer) return fail("thermometer-cleared");
        return enteredLimit(v);
      });
    if (kind == "sealed-late")
      return build<SealedLate>(out, [&](SealedLate& v) {
        // A range that is absent stays empty and the cut line keeps its default. formatLine omits
        // these fields in the same cases.
        return range("data", v.data) && range("log", v.log) && integer("cut", v.cutLine, 1, kMaxLine, false) &&
               text("reason", v.reason);
      });
    if (kind == "seal")
      return build<Seal>(out, [&](Seal& v) {
        // The data count may be zero but the log count may not. The byte counts fix the text
        // lengths: 64 hex digits for the head, 128 for each signature.
        return integer("data", v.dataLines, 0, kMaxLine) && integer("log", v.logLines, 1, kMaxLine) &&
               text("key", v.keyId, true) && hexField("head", v.head, 32) && hexField("sig", v.signature, 64) &&
               get("line-sig", v.lineSignature, false, [](const Field& f) { return hexValue(f.raw, 64); });
      });
    if (kind == "unsigned") return build<Unsigned>(out, [&](Unsigned& v) { return text("reason", v.reason); });
    if (kind == "chain-damaged")
      return build<ChainDamaged>(out, [&](ChainDamaged& v) {
        return text("outcome", v.outcome) && range("data", v.data) && range("log", v.log);
      });
    if (kind == "log-moved-aside")
      return build<LogMovedAside>(out, [&](LogMovedAside& v) { return text("name", v.name, true); });
    // The rest of the word decides: "alarm-raised" matches here, while "command" is no change
    // token, so "alarm-command" falls through to its own branch further down.
    if (kind.substr(0, 6) == "alarm-")
      if (const auto c = changeOfToken(kind.substr(6)))
        return build<AlarmEntry>(out, [&](AlarmEntry& v) {
          v.change = *c;
          return alarm(v.alarm) && real("value", v.value, false) && real("limit", v.limit, false) &&
                 text("by", v.by) && real("worst", v.worst, false) &&
                 get("cause", v.cause, false, [](const Field& f) { return causeOfToken(f.raw); }) &&
                 get("covers", v.covers, false, [](const Field& f) -> std::optional<std::vector<Stamp>> {
                   // An empty value gives no times. One bad stamp fails the field, and a comma at
                   // the very end is accepted, since the loop stops once nothing is left.
                   std::vector<Stamp> times;
                   std::string_view rest = f.raw;
                   while (!rest.empty()) {
                     const std::size_t comma = rest.find(',');
                     const std::optional<Stamp> t = Stamp::parse(rest.substr(0, comma));
                     if (!t) return std::nullopt;
                     times.push_back(*t);
                     rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
                   }
                   return times;
                 });
        });
    if (kind == "alarm-command")
      return build<AlarmCommandRan>(out, [&](AlarmCommandRan& v) {
        if (!alarm(v.alarm) || !get("state", v.change, true, [](const Field& f) { return changeOfToken(f.raw); }))
          return false;
        // "none" leaves exitCode empty, which is not the same as an exit code of 0.
        if (!isNone("exit")) {
          int code = 0;
          if (!integer("exit", code, -1000000, 1000000)) return false;
          v.exitCode = code;
        }
        return text("outcome", v.outcome) && text("output", v.output);
      });
    if (kind == "torn-line")
      return build<TornLine>(out, [&](TornLine& v) { return integer("offset", v.offset, 1, kMaxLine); });
    if (kind == "continued-in")
      return build<ContinuedIn>(out, [&](ContinuedIn& v) { return text("file", v.dataFile, true) && text("reason", v.reason); });
    if (kind == "upload-stopped")
      return build<UploadStopped>(out, [&](UploadStopped& v) { return text("reason", v.reason); });
    if (kind == "upload-resumed") return out = UploadResumed{}, true;
    if (kind == "upload-conflict")
      return build<UploadConflict>(out, [&](UploadConflict& v) {
        return text("file", v.file, true) && integer("line", v.line, 1, kMaxLine);
      });
    // Set apart from missing and bad fields, so that RunLogReader can report an unknown kind as
    // such instead of as a malformed line.
    err_.unknown = true;
    return false;
  }

  const Tokens* tk_;
  ParseError& err_;
};

bool EntryParser::payload(std::string_view kind, Payload& out) { return payloadImpl(kind, out); }

}  // namespace

// Keeps at most kMaxDiagnostics messages, so a badly damaged log cannot fill memory with them. The
// rest are counted, and RunLog::summary adds that count to its total.
void RunLogReader::note(RunLog& log, qint64 line, Problem p, const QString& text) {
  if (log.diagnostics.size() >= kMaxDiagnostics) {
    ++log.diagnosticsLeftOut;
    return;
  }
  log.diagnostics.push_back({line, p, text});
}

void RunLogReader::noVersion(RunLog& log) {
  note(log, 1, Problem::NoVersion,
       QStringLiteral("Line 1 is not the log's version entry; the log was read as version %1.%2.")
           .arg(kFormatVersion.major)
           .arg(kFormatVersion.minor));
}

// Built once when the later version is met and again in finish, because the last line is not known
// until then.
QString RunLogReader::laterText(qint64 lastLine) const {
  return QStringLiteral("Lines %1 to %2 are of a later log version (%3.%4) and were not read.")
      .arg(laterFrom_)
      .arg(lastLine)
      .arg(laterVersion_.major)
      .arg(laterVersion_.minor);
}

// Reads one line (without its LF). Returns false when the rest of the log
// must not be read (a later major version).
bool RunLogReader::line(RunLog& log, qint64 n, std::string_view raw, bool cut, std::optional<Entry>& out) {
  // A line ending in CR LF would otherwise hide its check from splitLine, which expects it at the
  // very end.
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  // A line without its line feed is not parsed even if it looks whole: "valid=12" could be the
  // start of "valid=120".
  if (cut) {
    note(log, n, Problem::Cut, QStringLiteral("Line %1 is cut: its write was interrupted.").arg(n));
    return true;
  }
  // Tested first among the content checks, so an overlong line costs neither the UTF-8 pass nor
  // the parse.
  if (static_cast<qsizetype>(raw.size()) > kMaxLineBytes) {
    note(log, n, Problem::TooLong,
         QStringLiteral("Line %1 is longer than %2 bytes and was skipped.").arg(n).arg(kMaxLineBytes));
    return true;
  }
  if (!validUtf8(raw)) {
    note(log, n, Problem::NotUtf8, QStringLiteral("Line %1 is not UTF-8 text and was skipped.").arg(n));
    return true;
  }
  Entry e;
  ParseError err;
  // Takes just the content; comparing the check with the line's bytes is not done here.
  if (!parseEntry(splitLine(raw).content, n, e, err)) {
    // An unreadable first line gets two notes, this one for the missing version and the one below
    // for its own fault.
    if (n == 1) noVersion(log);
    if (err.unknown)
      note(log, n, Problem::UnknownKind,
           QStringLiteral("Line %1 holds an entry of a kind this program does not know (%2); it was skipped.")
               .arg(n)
               .arg(QString::fromUtf8(err.kind.data(), static_cast<qsizetype>(err.kind.size()))));
    else
      note(log, n, Problem::Malformed, QStringLiteral("Line %1 was skipped: %2.").arg(n).arg(err.text()));
    return true;
  }
  // A first line that is a good entry of another kind is noted, but the entry is still handed on.
  if (n == 1 && !std::holds_alternative<LogStart>(e.payload)) noVersion(log);
  if (const auto* v = std::get_if<LogStart>(&e.payload)) {
    if (n > 1) {
      note(log, n, Problem::Malformed,
           QStringLiteral("Line %1 is a second version entry (a log has one, on its first line); it was skipped.").arg(n));
      return true;
    }
    // Only a higher major number ends the reading. A higher minor one is read on, and kinds that
    // are new to this program are then skipped with a note each.
    if (v->version.major > kFormatVersion.major) {
      log.version = v->version;  // what the log says it is, for the messages
      // A value other than 0 marks the rest of the log as unreadable; take tests it before each
      // line.
      laterFrom_ = n;
      laterVersion_ = v->version;
      return false;
    }
    log.version = v->version;
  }
  if (const auto* b = std::get_if<BatchEntry>(&e.payload)) {
    // Tested before the entry's own id goes in, so a batch that corrects itself is noted as well.
    // The entry is kept in each case.
    if (!b->corrects.isEmpty() && !batchIds_.contains(b->corrects))
      note(log, n, Problem::BadReference,
           QStringLiteral("Line %1 corrects the batch entry %2, which the log does not hold before it.")
               .arg(n)
               .arg(b->corrects));
    batchIds_.insert(b->id);
  }
  // Reached only by lines that are accepted; every return above leaves out empty.
  out = std::move(e);
  return true;
}

// Takes one line, with its line feed if it has one, and gives the entry or nothing if the line was
// skipped. Lines must come in file order with one RunLogReader, since line numbers, batch ids and
// the version state carry over from call to call.
std::optional<Entry> RunLogReader::take(RunLog& log, QByteArrayView bytes) {
  std::optional<Entry> e;
  const bool lf = bytes.endsWith('\n');
  // Counted before anything is tested, so skipped and unread lines keep the numbering equal to
  // that of the file.
  const qint64 n = ++log.lines;
  // Once laterFrom_ is set the test stops at its first half: later lines are counted but not
  // parsed.
  if (laterFrom_ == 0 &&
      !line(log, n, std::string_view(bytes.data(), static_cast<size_t>(bytes.size() - (lf ? 1 : 0))), !lf, e)) {
    // A later major version: the remaining lines are counted, none read;
    // the note names the last line counted so far.
    laterNote_ = log.diagnostics.size() < kMaxDiagnostics ? log.diagnostics.size() : kNoNote;
    // laterNote_ was taken from the list's size before this call, so it is the index of the note
    // added here. With a full list note only counts, and kNoNote keeps finish from rewriting
    // another message.
    note(log, laterFrom_, Problem::LaterVersion, laterText(n));
  }
  return e;
}

// Brings the note's last line up to the current count. It replaces the text as a whole, so it may
// be called again after more lines.
void RunLogReader::finish(RunLog& log) const {
  if (laterFrom_ != 0 && laterNote_ != kNoNote) log.diagnostics[laterNote_].text = laterText(log.lines);
}

// Cuts the bytes at each line feed and hands the pieces to take. A last piece without one is noted
// as cut, so if more is to be appended the split has to fall between lines.
void RunLogReader::append(RunLog& log, QByteArrayView bytes) {
  const char* p = bytes.constData();
  const char* end = p + bytes.size();
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    // The line feed stays with its line, because take tells a cut line by its absence.
    const char* next = lf ? lf + 1 : end;
    if (std::optional<Entry> e = take(log, QByteArrayView(p, next - p))) log.entries.push_back(std::move(*e));
    p = next;
  }
  finish(log);
}

// The tests follow the order in which parsing can fail: tokens, time, then fields. A missing field
// is named before a bad one.
QString detail::ParseError::text() const {
  if (syntax) return QStringLiteral("it is not a log entry (%1)").arg(QLatin1String(syntax));
  if (noTime) return QStringLiteral("it does not begin with a date and time");
  if (missing) return QStringLiteral("the field %1 is missing").arg(QLatin1String(missing));
  if (bad) return QStringLiteral("the field %1 is not valid").arg(QLatin1String(bad));
  return QStringLiteral("it is not a log entry");
}

// Splits the content, reads the time and lets EntryParser build the payload. On failure out may
// already hold the line number and the time, so callers must go by the return value.
bool detail::parseEntry(std::string_view content, qint64 line, Entry& out, ParseError& err) {
  Tokens tk;
  if (!tokenize(content, tk)) {
    // Points to one of tokenize's string literals, so it stays good after tk is gone.
    err.syntax = tk.error;
    return false;
  }
  const auto time = Stamp::parse(tk.time);
  if (!time) {
    err.noTime = true;
    return false;
  }
  // Set before the payload is tried, so that an unknown kind can be named in the message. It is a
  // view into content and must not be used once those bytes are gone.
  err.kind = tk.kind;
  out.line = line;
  out.time = *time;
  return EntryParser(tk, err).payload(tk.kind, out.payload);
}

// These words are the format: payloadImpl compares against the same ones, so a change on one side
// makes written lines unreadable to the other.
const char* kindName(const Payload& p) {
  return std::visit(Overload{
                        [](const LogStart&) { return "calvor-log"; },
                        [](const RunHeader&) { return "run"; },
                        [](const RecordEntry&) { return "record"; },
                        [](const RunStopped&) { return "stop"; },
                        [](const EndedWithoutStop&) { return "ended-without-stop"; },
                        [](const LinkLost&) { return "link-lost"; },
                        [](const LinkBack&) { return "link-back"; },
                        [](const WriteFailed&) { return "write-failed"; },
                        [](const WriteRecovered&) { return "write-recovered"; },
                        [](const SampleTimeChanged&) { return "sample-time"; },
                        [](const BatchEntry&) { return "batch"; },
                        [](const SealedLate&) { return "sealed-late"; },
                        [](const Seal&) { return "seal"; },
                        [](const Unsigned&) { return "unsigned"; },
                        [](const ChainDamaged&) { return "chain-damaged"; },
                        [](const LogMovedAside&) { return "log-moved-aside"; },
                        [](const AlarmEntry& a) {
                          // Indexed by the enum's value, so the order here must be that of
                          // AlarmChange, and a new change needs a new word.
                          static const char* const kinds[] = {"alarm-raised", "alarm-acknowledged", "alarm-cleared",
                                                              "alarm-notice"};
                          return kinds[int(a.change)];
                        },
                        [](const AlarmCommandRan&) { return "alarm-command"; },
                        [](const TornLine&) { return "torn-line"; },
                        [](const ContinuedIn&) { return "continued-in"; },
                        [](const UploadStopped&) { return "upload-stopped"; },
                        [](const UploadResumed&) { return "upload-resumed"; },
                        [](const UploadConflict&) { return "upload-conflict"; },
                        [](const SensorFault&) { return "sensor-fault"; },
                    },
                    p);
}

// The switch has no default, so a compiler can warn about an alarm without a word. The empty text
// is for a value outside the enum.
const char* alarmToken(AlarmKind k) {
  switch (k) {
    case AlarmKind::HoldLost: return "hold-lost";
    case AlarmKind::LinkLost: return "link-lost";
    case AlarmKind::NotRecording: return "not-recording";
    case AlarmKind::HoldMet: return "hold-met";
  }
  return "";
}

// Searches by comparing with alarmToken, so each word is spelled in one place. A new alarm must
// also join this list, or it can be written but not read.
std::optional<AlarmKind> alarmOfToken(std::string_view token) {
  for (AlarmKind k : {AlarmKind::HoldLost, AlarmKind::LinkLost, AlarmKind::NotRecording, AlarmKind::HoldMet})
    if (token == alarmToken(k)) return k;
  return std::nullopt;
}

// Also decides which "alarm-" kinds payloadImpl takes for alarm entries, so no change may be
// called "command".
std::optional<AlarmChange> changeOfToken(std::string_view token) {
  for (AlarmChange c : {AlarmChange::Raised, AlarmChange::Acknowledged, AlarmChange::Cleared, AlarmChange::Notice})
    if (token == changeToken(c)) return c;
  return std::nullopt;
}

// Written as the "cause" field of an alarm and read back through causeOfToken.
const char* causeToken(AlarmCause c) {
  switch (c) {
    case AlarmCause::NoReading: return "no-reading";
    case AlarmCause::Below: return "below";
    case AlarmCause::LinkLost: return "link-lost";
  }
  return "";
}

// The list has to name every cause that causeToken can write, or a line holding the missing one is
// refused as malformed.
std::optional<AlarmCause> causeOfToken(std::string_view token) {
  for (AlarmCause c : {AlarmCause::NoReading, AlarmCause::Below, AlarmCause::LinkLost})
    if (token == causeToken(c)) return c;
  return std::nullopt;
}

// The same words, after "alarm-", make up the kinds in kindName, and they stand alone in the
// "state" field of an alarm command.
const char* changeToken(AlarmChange c) {
  switch (c) {
    case AlarmChange::Raised: return "raised";
    case AlarmChange::Acknowledged: return "acknowledged";
    case AlarmChange::Cleared: return "cleared";
    case AlarmChange::Notice: return "notice";
  }
  return "";
}

// Appended, not put in place of the extension: "run.csv" gives "run.csv.log".
QString logNameFor(const QString& dataFile) { return dataFile + QStringLiteral(".log"); }

// Gives a name that taken does not claim. The base is tried first, then "-2", "-3" and so on;
// without a taken function the base is returned at once.
QString asideNameFor(const QString& logName, const Stamp& now, const std::function<bool(const QString&)>& taken) {
  QByteArray t = now.text().left(19);  // 2026-12-22T10:00:05
  // Leaves 20261222T100005, free of the colons that some file systems refuse in a name.
  t.replace("-", "").replace(":", "");
  const QString base = logName + QStringLiteral(".aside-") + QString::fromLatin1(t);
  QString name = base;
  for (int n = 2; taken && taken(name); ++n) name = base + QStringLiteral("-%1").arg(n);
  return name;
}

// The width of two is a minimum: 3723 gives "01:02:03" and 360000 gives "100:00:00". clockSeconds
// reads both forms, for times that are not negative.
QString elapsedText(int s) {
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600, 2, 10, QLatin1Char('0'))
      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Uses the float form of to_chars, the shortest text that reads back as the same float. Going
// through double would turn 0.1f into 0.10000000149011612.
QByteArray floatText(float v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return shortestText(buf, r.ptr);
}

QByteArray doubleText(double v) {
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return shortestText(buf, r.ptr);
}

// Turns one payload into a finished line with prev, check and line feed. Keys and conditions
// mirror payloadImpl: a field left out here must be optional there, and one required there must be
// written here. prev takes a token of the form linkTokenOf returns.
QByteArray formatLine(const Stamp& time, const Payload& payload, std::string_view prev) {
  Line l(time, kindName(payload));
  std::visit(Overload{
                 [&](const LogStart& v) {
                   l.bare("version", QByteArray::number(v.version.major) + '.' + QByteArray::number(v.version.minor));
                   if (!v.dataFile.isEmpty()) l.text("file", v.dataFile);
                 },
                 [&](const RunHeader& v) {
                   l.text("plant", v.plant);
                   l.text("recorder", v.recorder);
                   l.text("host", v.host);
                   l.text("program", v.program);
                   l.text("port", v.port);
                   l.text("device", v.device);
                   l.num("sample", v.sampleTime);
                   l.bare("continues", v.continues ? "yes" : "no");
                   l.bare("initial", elapsedText(v.initialSeconds).toLatin1());
                   l.num("lines", v.dataLines);
                   if (v.setPoint) {
                     l.text("setpoint", v.setPoint->product);
                     if (v.setPoint->at) l.stamp("setpoint-at", *v.setPoint->at);
                     l.text("setpoint-outcome", v.setPoint->outcome);
                   } else {
                     // Bare, so that it cannot be mistaken for a product of that name, which text
                     // would write in quotes.
                     l.bare("setpoint", "none");
                   }
                   if (!v.replaces.isEmpty()) {
                     l.text("replaces", v.replaces);
                     l.text("replaces-reason", v.replacesReason);
                   }
                   if (v.keyId.isEmpty()) l.bare("key", "none");
                   else l.token("key", v.keyId);
                   // Padded to four octal digits: 0600 becomes "600" and then "0600". A mode of
                   // zero writes no field.
                   if (v.keyMode) l.bare("key-mode", QByteArray::number(v.keyMode, 8).rightJustified(4, '0'));
                   if (!v.untaken.isEmpty()) l.text("untaken", v.untaken);
                   if (v.noSound) l.bare("sound", "none");
                   // Written as a whole group, because the reader requires all of it once it sees
                   // the protocol.
                   if (const auto& c = v.controller) {
                     l.token("protocol", c->protocol);
                     l.text("line", c->line);
                     l.num("slave", c->slave);
                     l.num("function", c->function);
                     l.num("register", c->reg);
                     l.token("type", c->type);
                     l.token("order", c->order);
                     l.real("scale", c->scale);
                     l.real("offset", c->offset);
                     l.token("value-unit", c->unit);
                   }
                 },
                 [&](const RecordEntry& v) {
                   l.num("line", v.line);
                   l.stamp("first", v.firstTick);
                   l.num("sample", v.sampleTime);
                   l.num("valid", v.valid);
                   l.num("invalid", v.invalid);
                   if (v.valid > 0) {
                     l.bare("min", floatText(v.min));
                     l.bare("max", floatText(v.max));
                   }
                   if (!v.digest.isEmpty()) l.bare("digest", v.digest);
                 },
                 [&](const RunStopped& v) {
                   // Without counters the line is just the time and the kind, which payloadImpl
                   // reads back as a stop with none.
                   if (!v.counters) return;
                   const LinkCounters& c = *v.counters;
                   l.num("polls", c.polls);
                   l.num("valid", c.valid);
                   l.num("timeouts", c.timeouts);
                   l.num("crc-errors", c.crcErrors);
                   l.num("other-slave", c.otherSlave);
                   l.bare("exceptions", exceptionsText(c.exceptions));
                   l.num("sensor-faults", c.sensorFaults);
                   l.num("discarded", c.discarded);
                 },
                 [&](const EndedWithoutStop&) {},
                 [&](const LinkLost& v) { l.text("reason", v.reason); },
                 [&](const LinkBack& v) {
                   if (!v.device.isEmpty()) l.text("device", v.device);
                 },
                 [&](const WriteFailed& v) {
                   l.bare("file", roleName(v.file));
                   l.text("message", v.message);
                 },
                 [&](const WriteRecovered& v) { l.bare("file", roleName(v.file)); },
                 [&](const SampleTimeChanged& v) {
                   l.num("from", v.from);
                   l.num("to", v.to);
                 },
                 [&](const BatchEntry& v) {
                   l.token("id", v.id);
                   if (!v.corrects.isEmpty()) l.token("corrects", v.corrects);
                   l.text("product", v.product);
                   // The limit and the time belong to a product. An entry without one must not
                   // carry an entered limit, which the reader would refuse.
                   if (!v.product.isEmpty()) {
                     // Always written beside the entered limit, since enteredLimit checks the one
                     // against the other.
                     l.real("hold-temp", v.holdTemperature);
                     if (v.entered) {
                       l.bare("entered-temp", QByteArray::fromStdString(temperature::decimalText(v.entered->value, 0)));
                       l.bare("entered-unit", QByteArray(1, temperature::unitLetter(v.entered->unit)));
                     }
                     l.num("hold-time", v.holdSeconds);
                   }
                   l.text("quantity", v.quantity);
                   l.text("operator", v.operatorName);
                   if (v.thermometer) l.real("thermometer", *v.thermometer);
                   if (v.thermometerAt) l.stamp("thermometer-at", *v.thermometerAt);
                   if (v.thermometerCleared) l.bare("thermometer-cleared", "yes");
                   l.text("notes", v.notes);
                 },
                 [&](const SealedLate& v) {
                   l.range("data", v.data);
                   l.range("log", v.log);
                   // Zero stands for no cut line. Writing it would make the entry unreadable, as
                   // the reader accepts 1 and up.
                   if (v.cutLine > 0) l.num("cut", v.cutLine);
                   l.text("reason", v.reason);
                 },
                 [&](const Seal& v) {
                   l.num("data", v.dataLines);
                   l.num("log", v.logLines);
                   l.token("key", v.keyId);
                   l.hex("head", v.head);
                   l.hex("sig", v.signature);
                   if (!v.lineSignature.isEmpty()) l.hex("line-sig", v.lineSignature);
                 },
                 [&](const Unsigned& v) { l.text("reason", v.reason); },
                 [&](const ChainDamaged& v) {
                   l.text("outcome", v.outcome);
                   l.range("data", v.data);
                   l.range("log", v.log);
                 },
                 [&](const LogMovedAside& v) { l.text("name", v.name); },
                 [&](const AlarmEntry& v) {
                   l.bare("alarm", alarmToken(v.alarm));
                   if (v.value) l.real("value", *v.value);
                   if (v.limit) l.real("limit", *v.limit);
                   if (v.change == AlarmChange::Acknowledged) l.text("by", v.by);
                   if (v.worst) l.real("worst", *v.worst);
                   if (v.cause) l.bare("cause", causeToken(*v.cause));
                   if (!v.covers.empty()) {
                     QByteArray times;
                     // The first time goes in without a comma, which gives the list that the
                     // "covers" reader splits.
                     for (const Stamp& t : v.covers) times += (times.isEmpty() ? "" : ",") + t.text();
                     l.bare("covers", times);
                   }
                 },
                 [&](const AlarmCommandRan& v) {
                   l.bare("alarm", alarmToken(v.alarm));
                   l.bare("state", changeToken(v.change));
                   // Keeps a command that gave no exit code apart from one that ended with 0.
                   if (v.exitCode) l.num("exit", *v.exitCode);
                   else l.bare("exit", "none");
                   l.text("outcome", v.outcome);
                   l.text("output", v.output);
                 },
                 [&](const TornLine& v) { l.num("offset", v.offset); },
                 [&](const ContinuedIn& v) {
                   l.text("file", v.dataFile);
                   l.text("reason", v.reason);
                 },
                 [&](const UploadStopped& v) { l.text("reason", v.reason); },
                 [&](const UploadResumed&) {},
                 [&](const UploadConflict& v) {
                   l.text("file", v.file);
                   l.num("line", v.line);
                 },
                 [&](const SensorFault& v) {
                   l.bare("state", v.begins ? "begins" : "ends");
                   if (!v.raw.isEmpty()) l.text("raw", v.raw);
                   // A beginning fault has its reason, an ended one its length in ticks.
                   if (v.begins) l.text("reason", v.reason);
                   else l.num("ticks", v.ticks);
                 },
             },
             payload);
  return l.finish(prev);
}

// Gives the eight digits by which a following line can name this one as its prev. A line that
// carries a check lends it as it stands; one without, such as a cut line, gets a hash of all its
// bytes except the line feed.
QByteArray linkTokenOf(QByteArrayView line) {
  std::string_view s = view(line);
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  const LineParts p = splitLine(s);
  // Copied out, because the view ends with the caller's line.
  if (!p.check.empty()) return QByteArray(p.check.data(), 8);
  return hex8Of(s);
}

// Uses a fresh reader, so no batch ids or version state from another log can leak in.
RunLog readRunLog(const QByteArray& bytes) {
  RunLog log;
  RunLogReader().append(log, bytes);
  return log;
}

// Empty for a complete log. Otherwise it quotes the first three messages and gives the full
// number, those left out included: with five problems it shows three texts and then " ...".
QString RunLog::summary() const {
  if (complete()) return {};
  QStringList parts;
  for (std::size_t i = 0; i < diagnostics.size() && i < 3; ++i) parts << diagnostics[i].text;
  const qint64 total = static_cast<qint64>(diagnostics.size()) + diagnosticsLeftOut;
  QString s = QStringLiteral("The log could be read only in part (%1 %2): %3")
                  .arg(total)
                  .arg(total == 1 ? QStringLiteral("problem") : QStringLiteral("problems"))
                  .arg(parts.join(QLatin1Char(' ')));
  if (total > 3) s += QStringLiteral(" ...");
  return s;
}

// One more than the highest number in use, so gaps are not filled: B1 and B7 give B8, and an empty
// list gives B1.
QString nextBatchId(const std::vector<BatchEntry>& batches) {
  qint64 highest = 0;
  // Ids of another shape are passed over. Fifteen digits at most keep the number, and the one
  // added to it, well within qint64.
  static const QRegularExpression re(QStringLiteral("^B(\\d{1,15})$"));
  for (const BatchEntry& b : batches) {
    const auto m = re.match(b.id);
    if (m.hasMatch()) highest = std::max(highest, m.captured(1).toLongLong());
  }
  return QStringLiteral("B%1").arg(highest + 1);
}

// Gathers the batch entries in log order, corrections among them, so that an id used by a
// correction is not given out again.
QString nextBatchId(const RunLog& log) {
  std::vector<BatchEntry> batches;
  for (const Entry& e : log.entries)
    if (const auto* b = std::get_if<BatchEntry>(&e.payload)) batches.push_back(*b);
  return nextBatchId(batches);
}

}  // namespace records
