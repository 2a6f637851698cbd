#pragma once
// The pasteurization record's settings, in calvor.plant beside calvor.cfg:
// the plant's name, the recorder's ID and the products with the temperature
// and time each must be held at. One setting a line, UTF-8, CR LF:
//   PLANT=Hillside Dairy
//   RECORDER=VAT-2
//   PRODUCT=63.0;1800;Vat milk        holding temperature °C; seconds; name
//   PRODUCT-LIMIT=145.0;F;Vat milk    the limit as entered, where it was not in °C
//   UNIT=F                            temperatures shown in °F; absent: °C
// A holding temperature has one or two decimals (a limit entered in °F is
// kept rounded up to the hundredth, and as entered on a PRODUCT-LIMIT line
// of its own, which an older reader skips as a key it does not know: a
// PRODUCT= line with a field more would lose the product there). A
// PRODUCT-LIMIT line counts only where its limit, rounded up, is what the
// product's PRODUCT= line keeps: one left from another limit is refused. Lines beginning with '#' and blank
// lines are comments; any other line the reader cannot take (an unknown
// key, a value refused) is named with its reason (ReadPlantFile), never
// dropped in silence. A run's log copies what it uses, so changing a
// product here never changes how an earlier file is judged.
#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "base/holdlimit.h"
#include "base/temperature.h"
#include "config/settingsreport.h"

namespace config {

struct Product {
  QString name;
  double holdTemperature = 0;  // °C, to the hundredth
  int holdSeconds = 0;
  // The limit as entered where it was entered in °F; none for °C.
  std::optional<temperature::Entered> entered = {};
  friend bool operator==(const Product&, const Product&) = default;
};

struct PlantSettings {
  QString plant;
  QString recorder;
  QList<Product> products;
  // The unit temperatures are shown and printed in; the files stay in °C.
  temperature::Unit unit = temperature::Unit::Celsius;
  friend bool operator==(const PlantSettings&, const PlantSettings&) = default;
};

// A holding temperature as the file keeps it: "63.0", "62.78" (one decimal,
// two where the hundredth is not 0).
QString HoldTemperatureText(double celsius);

// Vat milk 63.0 °C for 30 min, yogurt milk 85.0 °C for 30 min.
QList<Product> DefaultProducts();

// "calvor.plant" in the folder of the configuration file.
QString PlantSettingsPathFor(const QString& configPath);

// A missing file gives no plant or recorder and the default products.
// Throws IoError when the file exists but cannot be read.
PlantSettings ReadPlantSettings(const QString& path);

// A PRODUCT= line refused, as written, for the Record page to show (and
// refuse again at OK with the same reason).
struct ProductAsWritten {
  QString temperature, seconds, name;
};
// The file as read: what was taken, the lines that were not, and the
// values of refused PLANT=, RECORDER= and PRODUCT= lines as written.
struct PlantFile {
  PlantSettings settings;
  std::vector<UntakenLine> untaken;
  std::optional<QString> plantAsWritten, recorderAsWritten;  // the last refused line of each
  std::vector<ProductAsWritten> productsAsWritten;
};
// Throws IoError when the file exists but cannot be read.
PlantFile ReadPlantFile(const QString& path);

// One line of a settings file beside calvor.cfg with its number; `key` is
// empty for a line without '=' (and for comments and blank lines, which
// ReadNumberedSettingsLines leaves out).
struct SettingsLine {
  int number = 0;
  QString key, value, text;
  bool utf8 = true;  // false: the bytes are not valid UTF-8
};
std::optional<std::vector<SettingsLine>> ReadNumberedSettingsLines(const QString& path);
// The untaken line for a line that is no KEY=value, not UTF-8, or of a key
// not in `known`; none when the line is one of `known`'s.
std::optional<UntakenLine> UnknownSettingsLine(const SettingsLine& line, const QStringList& known);
// The KEY=value lines of a settings file beside calvor.cfg (UTF-8, CR LF or
// LF; lines without '=' skipped), none when it does not exist. Throws
// IoError when it exists but cannot be read.
std::optional<QList<std::pair<QString, QString>>> ReadSettingsLines(const QString& path);

// Throws IoError; the earlier file stays whole when the writing fails.
void WritePlantSettings(const QString& path, const PlantSettings& settings);

// Why a value cannot be kept, or empty when it can: at most 64 characters,
// no control characters and no ';' in a product's name; a holding
// temperature from -50 to 200 °C (said in `unit`); a holding time from 1 s
// to 24 h.
QString CheckPlantText(const QString& text);
QString CheckProduct(const Product& p, temperature::Unit unit = temperature::Unit::Celsius);

}  // namespace config
