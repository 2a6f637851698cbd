/*
 * Reads, checks and writes the plant's settings, a text file of KEY=value lines kept beside
 * calvor.cfg. ReadSettingsLines splits the file into pairs, ReadPlantSettings keeps the pairs that
 * pass CheckPlantText or CheckProduct, and WritePlantSettings writes them back in the form the
 * reader takes. A bad value is dropped without a message, while a file that exists but can't be
 * read ends in an exception.
 */
#include "config/plant.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <optional>

#include "base/ioerror.h"
#include "base/temperature.h"
#include "config/config.h"

namespace config {

namespace {

constexpr int kMaxPlantText = 64;
constexpr qint64 kMaxFileBytes = 1 << 20;  // a few lines; anything larger is no settings file

bool hasControl(const QString& text) {
  for (QChar c : text)
    if (c.category() == QChar::Other_Control) return true;
  return false;
}

// The value is temperature;seconds;name, as in "63.0;1800;Vat milk". Joining everything from the
// third field on brings a ';' in the name back, so CheckProduct refuses the line instead of the
// name being cut short.
std::optional<Product> parseProduct(const QString& value) {
  const QStringList f = value.split(u';');
  if (f.size() < 3) return std::nullopt;
  bool okT = false, okS = false;
  Product p;
  p.holdTemperature = f[0].toDouble(&okT);
  p.holdSeconds = f[1].toInt(&okS);
  p.name = QStringList(f.mid(2)).join(u';');
  if (!okT || !okS || !CheckProduct(p).isEmpty()) return std::nullopt;
  // HoldTemperatureText writes two decimals, so rounding here keeps the value in memory equal to
  // what a save stores: 72.456 becomes 72.46.
  p.holdTemperature = std::round(p.holdTemperature * 100) / 100;
  return p;
}

}  // namespace

// Drops at most one trailing zero, so at least one decimal stays: 63 gives "63.0" and 72.25 gives
// "72.25".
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

// An empty result means the text is acceptable; otherwise it is the reason, worded so that a label
// can go in front. Empty text passes.
QString CheckPlantText(const QString& text) {
  if (text.size() > kMaxPlantText) return QStringLiteral("at most %1 characters").arg(kMaxPlantText);
  if (hasControl(text)) return QStringLiteral("no control characters");
  return {};
}

QString CheckProduct(const Product& p, temperature::Unit unit) {
  if (p.name.trimmed().isEmpty()) return QStringLiteral("a product needs a name");
  if (const QString why = CheckPlantText(p.name); !why.isEmpty()) return QStringLiteral("product name: ") + why;
  if (p.name.contains(u';')) return QStringLiteral("product name: no ';'");
  // NaN compares false with both limits, so without isfinite it would pass.
  if (!std::isfinite(p.holdTemperature) || p.holdTemperature < temperature::kLowest ||
      p.holdTemperature > temperature::kHighest)
    return QStringLiteral("holding temperature ") + temperature::rangeText(temperature::kLowest, temperature::kHighest, unit);
  if (p.holdSeconds < 1 || p.holdSeconds > 86400) return QStringLiteral("holding time from 1 s to 24 h");
  return {};
}

// nullopt means there is no file, which callers can tell from the empty list of a file without
// usable lines.
std::optional<QList<std::pair<QString, QString>>> ReadSettingsLines(const QString& path) {
  QFile f(path);
  if (!f.exists()) return std::nullopt;
  // A FIFO or device is no settings file.
  if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) throwErrno(QFileInfo(path).isDir() ? EISDIR : EACCES);
  const QByteArray bytes = f.read(kMaxFileBytes);
  // A failed read also returns bytes, perhaps none, so only error() tells it from a short file.
  if (f.error() != QFileDevice::NoError) throw IoError(f.errorString());
  QList<std::pair<QString, QString>> lines;
  for (QByteArray line : bytes.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    const QString text = QString::fromUtf8(line);
    const qsizetype eq = text.indexOf(u'=');
    // The first '=' splits the line, so a value may contain more of them; a line without '=' or
    // without a key is skipped.
    if (eq > 0) lines.emplace_back(text.left(eq), text.mid(eq + 1));
  }
  return lines;
}

PlantSettings ReadPlantSettings(const QString& path) {
  PlantSettings s;
  const auto lines = ReadSettingsLines(path);
  if (!lines) {
    s.products = DefaultProducts();
    return s;
  }
  // A later PLANT, RECORDER or UNIT line replaces an earlier one, while PRODUCT lines add up in
  // file order. The default products come only with a missing file.
  for (const auto& [key, value] : *lines) {
    if (key == u"PLANT" && CheckPlantText(value).isEmpty()) {
      s.plant = value;
    } else if (key == u"RECORDER" && CheckPlantText(value).isEmpty()) {
      s.recorder = value;
    } else if (key == u"PRODUCT") {
      if (const auto p = parseProduct(value)) s.products << *p;
    } else if (key == u"UNIT") {
      if (const auto unit = temperature::unitFromLetter(value)) s.unit = *unit;
    }
  }
  return s;
}

void WritePlantSettings(const QString& path, const PlantSettings& s) {
  QByteArray text = "PLANT=" + s.plant.toUtf8() + "\r\nRECORDER=" + s.recorder.toUtf8() + "\r\n";
  for (const Product& p : s.products)
    text += "PRODUCT=" + HoldTemperatureText(p.holdTemperature).toUtf8() + ';' + QByteArray::number(p.holdSeconds) + ';' +
            p.name.toUtf8() + "\r\n";
  // Absent means °C, so a file of a plant that keeps °C stays as it was.
  if (s.unit != temperature::Unit::Celsius) text += "UNIT=" + QByteArray(1, temperature::unitLetter(s.unit)) + "\r\n";
  SaveWholeFile(path, text);
}

}  // namespace config
