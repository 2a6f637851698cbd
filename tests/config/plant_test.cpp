// calvor.plant: the plant, the recorder and the products with their hold.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "base/ioerror.h"
#include "config/plant.h"
#include "support/files.h"

using namespace config;

namespace {

// Neither calvor.cfg nor a plant file is in the new folder, and the read must still succeed: a
// plant without the file starts with empty names and two built-in products, in this order.
TEST(PlantSettings, MissingFileGivesTheDefaultProducts) {
  QTemporaryDir dir;
  const PlantSettings s = ReadPlantSettings(PlantSettingsPathFor(dir.filePath(QStringLiteral("calvor.cfg"))));
  EXPECT_TRUE(s.plant.isEmpty());
  EXPECT_TRUE(s.recorder.isEmpty());
  EXPECT_EQ(s.products, (QList<Product>{{"Vat milk", 63.0, 1800}, {"Yogurt milk", 85.0, 1800}}));
}

TEST(PlantSettings, WrittenFileReadsBackAndHoldsOneSettingALine) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("calvor.plant"));
  PlantSettings s;
  s.plant = QStringLiteral("Käserei Hochalm");
  s.recorder = QStringLiteral("VAT-2");
  s.products = {{QStringLiteral("Test milk"), 70.0, 20}, {QStringLiteral("Vat milk"), 63.0, 1800}};
  WritePlantSettings(path, s);
  // A product line puts the limit first, then the seconds and the name. The expected text is
  // compared as UTF-8, where the ä takes two bytes. No UNIT line appears, as s.unit was left at
  // its default.
  EXPECT_EQ(readFile(path), QStringLiteral("PLANT=Käserei Hochalm\r\nRECORDER=VAT-2\r\nPRODUCT=70.0;20;Test milk\r\n"
                                           "PRODUCT=63.0;1800;Vat milk\r\n")
                                .toUtf8());
  EXPECT_EQ(ReadPlantSettings(path), s);
}

// The unit is one line, written only for °F: a plant that keeps °C has the
// file it always had. Limits entered in °F keep their two decimals.
TEST(PlantSettings, UnitAndHundredthsReadBack) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("calvor.plant"));
  PlantSettings s;
  s.recorder = QStringLiteral("VAT-1");
  // The first two limits are whole °F values rounded to hundredths: 145 °F is (145 - 32) / 1.8 =
  // 62.777…, kept as 62.78, and 161 °F gives 71.67. One decimal would lose them. A limit that
  // needs no second decimal is written with one, as -17.5 shows.
  s.products = {{QStringLiteral("Vat milk"), 62.78, 1800}, {QStringLiteral("HTST"), 71.67, 15},
                {QStringLiteral("Cold"), -17.5, 60}};
  s.unit = temperature::Unit::Fahrenheit;
  WritePlantSettings(path, s);
  EXPECT_EQ(readFile(path), QByteArray("PLANT=\r\nRECORDER=VAT-1\r\nPRODUCT=62.78;1800;Vat milk\r\nPRODUCT=71.67;15;HTST\r\n"
                                       "PRODUCT=-17.5;60;Cold\r\nUNIT=F\r\n"));
  EXPECT_EQ(ReadPlantSettings(path), s);
  // Writing again over the same path must replace the old content, or the earlier UNIT=F would
  // survive and turn the plant back to °F.
  s.unit = temperature::Unit::Celsius;
  WritePlantSettings(path, s);
  EXPECT_FALSE(readFile(path).contains("UNIT"));
  EXPECT_EQ(ReadPlantSettings(path), s);

  // An F of either case selects °F, but not with a space behind it. An unknown unit or no line at
  // all means °C, and a later UNIT line overrides an earlier one.
  const struct {
    const char* lines;
    temperature::Unit unit;
  } cases[] = {
      {"UNIT=F\r\n", temperature::Unit::Fahrenheit}, {"UNIT=f\n", temperature::Unit::Fahrenheit},
      {"UNIT=C\r\n", temperature::Unit::Celsius},    {"UNIT=K\r\n", temperature::Unit::Celsius},
      {"UNIT=F \r\n", temperature::Unit::Celsius},   {"UNIT=F\r\nUNIT=C\r\n", temperature::Unit::Celsius},
      {"", temperature::Unit::Celsius},
  };
  for (const auto& c : cases) {
    writeFile(path, QByteArray("PRODUCT=63.0;1800;Vat milk\r\n") + c.lines);
    EXPECT_EQ(ReadPlantSettings(path).unit, c.unit) << c.lines;
  }
}

TEST(PlantSettings, LinesThatCannotBeKeptAreIgnored) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("calvor.plant"));
  // A bad line costs just its own setting, not the whole file. The escape \x01 ends before the X,
  // which is no hex digit, so the recorder name holds a control character. The last line would
  // replace North if keys were matched without regard to case.
  writeFile(path,
            "PLANT=North\nRECORDER=R\x01X\nPRODUCT=72.0;15;HTST milk\nPRODUCT=abc;15;Bad\nPRODUCT=72.0;0;No time\n"
            "PRODUCT=300;60;Too hot\nPRODUCT=72.0;60;\nPRODUCT=72.004;60;Rounded\nJUNK\nplant=lower case\n");
  const PlantSettings s = ReadPlantSettings(path);
  EXPECT_EQ(s.plant, "North");
  EXPECT_TRUE(s.recorder.isEmpty());
  // Products from the file take the place of the built-in ones and are not added to them. 72.004
  // is rounded to hundredths, hence 72.0.
  EXPECT_EQ(s.products, (QList<Product>{{"HTST milk", 72.0, 15}, {"Rounded", 72.0, 60}}));
}

// An empty result means the value can be stored; otherwise the result is the text that says why
// not.
TEST(PlantSettings, ChecksTellWhatCannotBeStored) {
  EXPECT_TRUE(CheckPlantText(QStringLiteral("Hillside Dairy, Vat 2")).isEmpty());
  EXPECT_FALSE(CheckPlantText(QString(65, u'x')).isEmpty());
  EXPECT_FALSE(CheckPlantText(QStringLiteral("line\rbreak")).isEmpty());
  EXPECT_TRUE(CheckProduct({"Vat milk", 63.0, 1800}).isEmpty());
  EXPECT_FALSE(CheckProduct({"", 63.0, 1800}).isEmpty());
  EXPECT_FALSE(CheckProduct({"a;b", 63.0, 1800}).isEmpty());
  EXPECT_FALSE(CheckProduct({"Hot", 250.0, 1800}).isEmpty());
  // The unit changes the wording, not the value checked: 250 is still °C, since 250 °F would lie
  // inside the limits. The limits -50 and 200 °C become -50 * 1.8 + 32 = -58 and 200 * 1.8 + 32 =
  // 392.
  EXPECT_EQ(CheckProduct({"Hot", 250.0, 1800}, temperature::Unit::Fahrenheit),
            QString::fromUtf8("holding temperature from -58 to 392 °F"));
  // One second more than a day of 86400 seconds.
  EXPECT_FALSE(CheckProduct({"Long", 63.0, 86401}).isEmpty());
}

// A missing file gives defaults, but something at the path that cannot be read must throw, so that
// defaults do not silently stand in for settings that exist.
TEST(PlantSettings, AFolderInPlaceOfTheFileIsAnError) {
  QTemporaryDir dir;
  EXPECT_THROW(ReadPlantSettings(dir.path()), IoError);
}

}  // namespace
