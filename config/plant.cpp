/*
 * Reads, checks and writes the plant's settings: its names, its temperature unit and its products
 * with their holding temperature and time. Reading goes from the file's bytes to numbered
 * KEY=value lines and from there to a PlantFile, which carries the values taken beside the lines
 * refused and their reasons. A bad line does not stop the reading, but a file that exists and
 * cannot be read throws. Fahrenheit limits are matched to their products by name in a second pass,
 * so the file may give them in any order. Writing does no checks of its own.
 */
#include "config/plant.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "base/ioerror.h"
#include "base/temperature.h"
#include "config/config.h"

namespace config {

namespace {

constexpr int kMaxPlantText = 64;
constexpr qint64 kMaxFileBytes = 1 << 20;  // a few lines; anything larger is no settings file

// Tab, carriage return and line feed are all in this category, so a text without control
// characters stays on one line of the file.
bool hasControl(const QString& text) {
  for (QChar c : text)
    if (c.category() == QChar::Other_Control) return true;
  return false;
}

// The product of a PRODUCT= value, or why it cannot be taken.
std::optional<Product> parseProduct(const QString& value, QString& why) {
  const QStringList f = value.split(u';');
  if (f.size() < 3) {
    why = QStringLiteral("a product is temperature;seconds;name");
    return std::nullopt;
  }
  bool okT = false, okS = false;
  Product p;
  p.holdTemperature = f[0].toDouble(&okT);
  p.holdSeconds = f[1].toInt(&okS);
  // A ';' in the name is joined back, not cut off: "63;1800;A;B" reaches CheckProduct with the
  // name "A;B" and is refused, where taking f[2] alone would keep a product "A".
  p.name = QStringList(f.mid(2)).join(u';');
  if (!okT) why = QStringLiteral("the holding temperature is no number");
  else if (!okS) why = QStringLiteral("the holding time is no whole number of seconds");
  else why = CheckProduct(p);
  if (!why.isEmpty()) return std::nullopt;
  // Rounded to hundredths, the precision HoldTemperatureText writes and takeLimit compares: 62.777
  // becomes 62.78. The range check above has seen the value as it was written.
  p.holdTemperature = std::round(p.holdTemperature * 100) / 100;
  return p;
}

// A PRODUCT-LIMIT= value (limit;unit;name) given to its product; why not, or empty.
QString takeLimit(const QString& value, QList<Product>& products) {
  const QStringList f = value.split(u';');
  if (f.size() < 3) return QStringLiteral("a product's limit as entered is limit;F;name");
  const QString name = QStringList(f.mid(2)).join(u';');
  // The name must match to the letter, case and blanks included; the pointer-like result refers
  // into the caller's list, so the limit is stored in the product itself.
  const auto p = std::find_if(products.begin(), products.end(), [&](const Product& x) { return x.name == name; });
  if (p == products.end()) return QStringLiteral("no PRODUCT= line names %1").arg(name);
  if (p->entered) return QStringLiteral("the limit of %1 is given already").arg(name);
  const std::optional<temperature::Unit> unit = temperature::unitFromLetter(f[1]);
  const std::optional<temperature::Decimal> limit = temperature::decimalOf(f[0].toStdString());
  if (unit != temperature::Unit::Fahrenheit) return QStringLiteral("the unit of a limit as entered is F");
  if (!limit || limit->exponent != -1) return QStringLiteral("a limit as entered has one decimal, such as 145.0");
  // 145.0 °F is 62.777... °C, rounded up 62.78, so it fits a product kept at 62.78 (6278
  // hundredths) and is refused for one changed to 63.0 (6300). llround is needed because 62.78 *
  // 100 need not be exactly 6278 in binary.
  const temperature::Entered e{*limit, *unit};
  // A line left from another limit (the PRODUCT= line changed without it) is no limit of this product.
  if (temperature::keptHundredths(e) != std::llround(p->holdTemperature * 100))
    return QStringLiteral("%1 rounds up to another holding temperature than the PRODUCT= line keeps")
        .arg(QString::fromStdString(temperature::decimalText(e.value)));
  p->entered = e;
  return {};
}

}  // namespace

// Keeps at least one decimal and a second only when it is not zero: 63 gives "63.0", 62.78 stays
// "62.78". WritePlantSettings stores this text, so a shorter form would lose the hundredths that a
// limit is compared with.
QString HoldTemperatureText(double celsius) {
  QString s = QString::number(celsius, 'f', 2);
  if (s.endsWith(u'0')) s.chop(1);
  return s;
}

QList<Product> DefaultProducts() {
  return {{QStringLiteral("Vat milk"), 63.0, 30 * 60}, {QStringLiteral("Yogurt milk"), 85.0, 30 * 60}};
}

QString PlantSettingsPathFor(const QString& configPath) {
  return QFileInfo(configPath).path() + QStringLiteral("/calvor.plant");
}

// Gives the reason for refusing a text, or an empty string when it can be taken; an empty text
// passes. The length counts UTF-16 units, so a character outside the basic plane counts as two.
QString CheckPlantText(const QString& text) {
  if (text.size() > kMaxPlantText) return QStringLiteral("at most %1 characters").arg(kMaxPlantText);
  if (hasControl(text)) return QStringLiteral("no control characters");
  return {};
}

// The temperature is compared with the same bounds whatever the unit; `unit` only changes how the
// range is worded in the reason. The first rule broken is the one reported.
QString CheckProduct(const Product& p, temperature::Unit unit) {
  if (p.name.trimmed().isEmpty()) return QStringLiteral("a product needs a name");
  if (const QString why = CheckPlantText(p.name); !why.isEmpty()) return QStringLiteral("product name: ") + why;
  if (p.name.contains(u';')) return QStringLiteral("product name: no ';'");
  if (!std::isfinite(p.holdTemperature) || p.holdTemperature < temperature::kLowest ||
      p.holdTemperature > temperature::kHighest)
    return QStringLiteral("holding temperature ") + temperature::rangeText(temperature::kLowest, temperature::kHighest, unit);
  if (p.holdSeconds < 1 || p.holdSeconds > 86400) return QStringLiteral("holding time from 1 s to 24 h");
  return {};
}

namespace {

// The bytes of a settings file, none when it does not exist.
std::optional<QByteArray> settingsBytes(const QString& path) {
  // No value means there is no such file, which callers treat as defaults; an existing file that
  // cannot be read must throw instead, or it would look the same as a missing one. The isFile test
  // comes before the open because opening a FIFO can block until something writes to it.
  QFile f(path);
  if (!f.exists()) return std::nullopt;
  // A FIFO or device is no settings file.
  if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) throwErrno(QFileInfo(path).isDir() ? EISDIR : EACCES);
  const QByteArray bytes = f.read(kMaxFileBytes);
  if (f.error() != QFileDevice::NoError) throw IoError(f.errorString());
  return bytes;
}

}  // namespace

// Gives the KEY=value pairs in file order, repeated keys included, and drops lines without a key
// silently. It does not treat '#' specially: "#A=1" comes out with the key "#A".
std::optional<QList<std::pair<QString, QString>>> ReadSettingsLines(const QString& path) {
  const std::optional<QByteArray> bytes = settingsBytes(path);
  if (!bytes) return std::nullopt;
  QList<std::pair<QString, QString>> lines;
  for (QByteArray line : bytes->split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    const QString text = QString::fromUtf8(line);
    const qsizetype eq = text.indexOf(u'=');
    if (eq > 0) lines.emplace_back(text.left(eq), text.mid(eq + 1));
  }
  return lines;
}

// Keeps what ReadSettingsLines drops: a line without a key is returned with an empty key, so that
// the caller can report it. Only blank lines and those starting with '#' are left out.
std::optional<std::vector<SettingsLine>> ReadNumberedSettingsLines(const QString& path) {
  const std::optional<QByteArray> bytes = settingsBytes(path);
  if (!bytes) return std::nullopt;
  std::vector<SettingsLine> lines;
  int number = 0;
  for (QByteArray line : bytes->split('\n')) {
    // Counted before any line is skipped, so that the numbers agree with those an editor shows.
    ++number;
    if (line.endsWith('\r')) line.chop(1);
    if (line.trimmed().isEmpty() || line.startsWith('#')) continue;
    SettingsLine l;
    l.number = number;
    l.text = QString::fromUtf8(line);
    // Decoding puts a replacement character for invalid bytes, so encoding the text again gives
    // other bytes than the line had.
    l.utf8 = l.text.toUtf8() == line;
    const qsizetype eq = l.text.indexOf(u'=');
    // Only the first '=' separates, so a value may contain more of them. Neither side is trimmed:
    // "PLANT =x" has the key "PLANT " with its blank, which is not a known key.
    if (eq > 0) {
      l.key = l.text.left(eq);
      l.value = l.text.mid(eq + 1);
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

// Encoding is tested first, since the key of a badly encoded line may itself be damaged. No value
// means the line has a known key; its value is still unchecked.
std::optional<UntakenLine> UnknownSettingsLine(const SettingsLine& l, const QStringList& known) {
  if (!l.utf8) return UntakenLine{l.number, l.text, QStringLiteral("not valid UTF-8")};
  if (l.key.isEmpty()) return UntakenLine{l.number, l.text, QStringLiteral("no KEY=value")};
  if (!known.contains(l.key))
    return UntakenLine{l.number, l.text, QStringLiteral("unknown setting (this file knows %1)").arg(known.join(QStringLiteral(", ")))};
  return std::nullopt;
}

PlantSettings ReadPlantSettings(const QString& path) { return ReadPlantFile(path).settings; }

// Lines are handled in file order, each either stored in the settings or added to `untaken`. Three
// things wait until after the loop: the limits, the wording for lines given again, and sorting by
// line number.
PlantFile ReadPlantFile(const QString& path) {
  PlantFile r;
  PlantSettings& s = r.settings;
  const auto lines = ReadNumberedSettingsLines(path);
  // Only a missing file gets the default products; an existing file without a PRODUCT= line that
  // can be taken is given none here.
  if (!lines) {
    s.products = DefaultProducts();
    return r;
  }
  static const QStringList known{QStringLiteral("PLANT"), QStringLiteral("RECORDER"), QStringLiteral("PRODUCT"),
                                 QStringLiteral("PRODUCT-LIMIT"), QStringLiteral("UNIT")};
  // These point into `lines`, which must stay alive and unchanged until the limits are taken.
  std::vector<const SettingsLine*> limits;  // taken once the products are known
  // The last PLANT=, RECORDER= and UNIT= line is the one taken.
  std::map<QString, int> taken;
  for (const SettingsLine& l : *lines) {
    if (const std::optional<UntakenLine> odd = UnknownSettingsLine(l, known)) {
      r.untaken.push_back(*odd);
      continue;
    }
    auto refuse = [&](const QString& why) { r.untaken.push_back({l.number, l.text, why}); };
    auto take = [&] {
      if (const auto earlier = taken.find(l.key); earlier != taken.end())
        r.untaken.push_back({earlier->second, {}, {}});  // its text and reason follow below
      taken[l.key] = l.number;
    };
    if (l.key == u"PLANT" || l.key == u"RECORDER") {
      const bool plant = l.key == u"PLANT";
      // A refused value is kept as written beside the settings; a later line of the same key that
      // passes clears it again.
      if (const QString why = CheckPlantText(l.value); !why.isEmpty()) {
        refuse((plant ? QStringLiteral("plant name: ") : QStringLiteral("recorder ID: ")) + why);
        (plant ? r.plantAsWritten : r.recorderAsWritten) = l.value;
        continue;
      }
      take();
      (plant ? s.plant : s.recorder) = l.value;
      (plant ? r.plantAsWritten : r.recorderAsWritten).reset();
    } else if (l.key == u"PRODUCT") {
      QString why;
      if (const auto p = parseProduct(l.value, why)) {
        s.products << *p;
        continue;
      }
      refuse(why);
      // Fields that are missing become empty texts, so a product line with a single field can
      // still be kept as written.
      const QStringList f = l.value.split(u';');
      r.productsAsWritten.push_back(
          {f.value(0), f.value(1), f.size() > 2 ? QStringList(f.mid(2)).join(u';') : QString()});
    } else if (l.key == u"PRODUCT-LIMIT") {
      limits.push_back(&l);
    } else if (const auto unit = temperature::unitFromLetter(l.value)) {
      take();
      s.unit = *unit;
    } else {
      refuse(QStringLiteral("UNIT=C or UNIT=F"));
    }
  }
  for (const SettingsLine* l : limits)
    if (const QString why = takeLimit(l->value, s.products); !why.isEmpty()) r.untaken.push_back({l->number, l->text, why});
  // A line given again: the earlier one names the line that is taken.
  for (UntakenLine& u : r.untaken)
    if (u.reason.isEmpty()) {
      // The number came from one of these lines, so the search finds it.
      const SettingsLine& l = *std::find_if(lines->begin(), lines->end(), [&](const SettingsLine& x) { return x.number == u.line; });
      u.text = l.text;
      u.reason = QStringLiteral("given again in line %1, which is taken").arg(taken[l.key]);
    }
  // Limits and repeated lines were added out of file order. A line is added at most once, so no
  // two entries compare equal.
  std::sort(r.untaken.begin(), r.untaken.end(), [](const UntakenLine& a, const UntakenLine& b) { return a.line < b.line; });
  return r;
}

// Builds the whole text from `s`, so comments and refused lines of an earlier file are not carried
// over. The texts must have passed CheckPlantText and CheckProduct: a line break in a name would
// start a new line of the file.
void WritePlantSettings(const QString& path, const PlantSettings& s) {
  QByteArray text = "PLANT=" + s.plant.toUtf8() + "\r\nRECORDER=" + s.recorder.toUtf8() + "\r\n";
  for (const Product& p : s.products)
    text += "PRODUCT=" + HoldTemperatureText(p.holdTemperature).toUtf8() + ';' + QByteArray::number(p.holdSeconds) + ';' +
            p.name.toUtf8() + "\r\n";
  for (const Product& p : s.products)
    if (p.entered)
      text += "PRODUCT-LIMIT=" + QByteArray::fromStdString(temperature::decimalText(p.entered->value)) + ';' +
              temperature::unitLetter(p.entered->unit) + ';' + p.name.toUtf8() + "\r\n";
  // Absent means °C, so a file of a plant that keeps °C stays as it was.
  if (s.unit != temperature::Unit::Celsius) text += "UNIT=" + QByteArray(1, temperature::unitLetter(s.unit)) + "\r\n";
  SaveWholeFile(path, text);
}

}  // namespace config
