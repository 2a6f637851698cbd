// calvor.plant: the plant, the recorder and the products with their hold.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "base/ioerror.h"
#include "config/plant.h"
#include "config/settingsreport.h"
#include "support/files.h"

using namespace config;

namespace {

TEST(PlantSettings, MissingFileGivesTheDefaultProducts) {
  QTemporaryDir dir;
  // The path is derived from that of calvor.cfg, and nothing is created there. A missing file is
  // no error: the names stay empty and the two default products are used.
  const PlantSettings s = ReadPlantSettings(PlantSettingsPathFor(dir.filePath(QStringLiteral("calvor.cfg"))));
  EXPECT_TRUE(s.plant.isEmpty());
  EXPECT_TRUE(s.recorder.isEmpty());
  EXPECT_EQ(s.products, (QList<Product>{{"Vat milk", 63.0, 1800}, {"Yogurt milk", 85.0, 1800}}));
}

TEST(PlantSettings, WrittenFileReadsBackAndHoldsOneSettingALine) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("calvor.plant"));
  PlantSettings s;
  // The umlaut checks that the file is written as UTF-8, which is why the expected text is
  // converted with toUtf8 below.
  s.plant = QStringLiteral("Käserei Hochalm");
  s.recorder = QStringLiteral("VAT-2");
  // Products keep the order of the list, they are not sorted. Whole degrees are written with one
  // decimal, so 70 becomes 70.0.
  s.products = {{QStringLiteral("Test milk"), 70.0, 20}, {QStringLiteral("Vat milk"), 63.0, 1800}};
  WritePlantSettings(path, s);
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
  // 62.78 and 71.67 are 145 °F and 161 °F in °C, rounded up to the hundredth (62.777... and
  // 71.666...). -17.5 shows that a second decimal is written only where there is one.
  s.products = {{QStringLiteral("Vat milk"), 62.78, 1800}, {QStringLiteral("HTST"), 71.67, 15},
                {QStringLiteral("Cold"), -17.5, 60}};
  s.unit = temperature::Unit::Fahrenheit;
  WritePlantSettings(path, s);
  EXPECT_EQ(readFile(path), QByteArray("PLANT=\r\nRECORDER=VAT-1\r\nPRODUCT=62.78;1800;Vat milk\r\nPRODUCT=71.67;15;HTST\r\n"
                                       "PRODUCT=-17.5;60;Cold\r\nUNIT=F\r\n"));
  EXPECT_EQ(ReadPlantSettings(path), s);
  s.unit = temperature::Unit::Celsius;
  WritePlantSettings(path, s);
  // The same path is written again, so the UNIT=F line of the first write must disappear and not
  // merely be left unread.
  EXPECT_FALSE(readFile(path).contains("UNIT"));
  EXPECT_EQ(ReadPlantSettings(path), s);

  // Lower case f counts, but a trailing blank or an unknown unit falls back to °C. Of two UNIT
  // lines the later one holds.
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

// A limit entered in °F stays as entered on a PRODUCT-LIMIT line of its
// own (an older reader skips it and keeps the product); it counts only
// beside the PRODUCT= line whose hundredth it rounds up to.
TEST(PlantSettings, LimitsAsEnteredReadBackBesideTheirProduct) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("calvor.plant"));
  // The number is kept as 1550 with the power of ten -1, that is 155.0, so the entered decimal
  // survives without rounding.
  const temperature::Entered f155{{1550, -1}, temperature::Unit::Fahrenheit};
  PlantSettings s;
  // 155 °F is 68.333... °C, which rounds up to the 68.34 stored for the product. The second
  // product has no entered limit and so gets no PRODUCT-LIMIT line.
  s.products = {{QStringLiteral("US vat"), 68.34, 1800, f155}, {QStringLiteral("Vat milk"), 63.0, 1800}};
  s.unit = temperature::Unit::Fahrenheit;
  WritePlantSettings(path, s);
  EXPECT_EQ(readFile(path), QByteArray("PLANT=\r\nRECORDER=\r\nPRODUCT=68.34;1800;US vat\r\nPRODUCT=63.0;1800;Vat milk\r\n"
                                       "PRODUCT-LIMIT=155.0;F;US vat\r\nUNIT=F\r\n"));
  EXPECT_EQ(ReadPlantSettings(path), s);

  // Each case stands after the same PRODUCT=68.34 line. 155.1 °F is 68.388... °C and rounds up to
  // 68.39, so it doesn't belong to that product. 155 without its decimal is refused although the
  // number is the same.
  const struct {
    const char* line;
    std::optional<temperature::Entered> entered;
    const char* why;  // the reason it is not taken, "" when it is
  } cases[] = {
      {"PRODUCT-LIMIT=155.0;F;US vat", f155, ""},
      {"PRODUCT-LIMIT=155.1;F;US vat", std::nullopt, "155.1 rounds up to another holding temperature"},
      {"PRODUCT-LIMIT=155.0;F;Other", std::nullopt, "no PRODUCT= line names Other"},
      {"PRODUCT-LIMIT=68.34;C;US vat", std::nullopt, "the unit of a limit as entered is F"},
      {"PRODUCT-LIMIT=155;F;US vat", std::nullopt, "one decimal"},
      {"PRODUCT-LIMIT=155.0;F", std::nullopt, "limit;F;name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    writeFile(path, QByteArray("PRODUCT=68.34;1800;US vat\r\n") + c.line + "\r\n");
    const PlantFile f = ReadPlantFile(path);
    ASSERT_EQ(f.settings.products.size(), 1);
    // A refused limit line costs only the entered form; the product itself stays, as the size
    // check before this shows.
    EXPECT_EQ(f.settings.products[0].entered, c.entered);
    // *c.why is the first character, which is the terminating zero for "", so an accepted line
    // expects no entry.
    EXPECT_EQ(f.untaken.size(), *c.why ? 1u : 0u);
    // EXPECT_EQ above doesn't end the test, so the list is checked again before its first entry is
    // used.
    if (*c.why && !f.untaken.empty()) {
      EXPECT_TRUE(f.untaken[0].reason.contains(QLatin1String(c.why))) << f.untaken[0].reason.toStdString();
    }
  }
}

TEST(PlantSettings, LinesThatCannotBeKeptAreIgnored) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("calvor.plant"));
  // The \x01 escape ends before the X because X is no hexadecimal digit. The product lines fail in
  // turn on the number, a time of 0, a temperature of 300 and an empty name; 72.004 is kept,
  // rounded to hundredths as 72.0.
  writeFile(path,
            "PLANT=North\nRECORDER=R\x01X\nPRODUCT=72.0;15;HTST milk\nPRODUCT=abc;15;Bad\nPRODUCT=72.0;0;No time\n"
            "PRODUCT=300;60;Too hot\nPRODUCT=72.0;60;\nPRODUCT=72.004;60;Rounded\nJUNK\nplant=lower case\n");
  const PlantSettings s = ReadPlantSettings(path);
  EXPECT_EQ(s.plant, "North");
  EXPECT_TRUE(s.recorder.isEmpty());
  // Products from the file replace the default ones, they are not added to them.
  EXPECT_EQ(s.products, (QList<Product>{{"HTST milk", 72.0, 15}, {"Rounded", 72.0, 60}}));
}

// The same file as the reader names it: every line not taken with its
// number and reason, and the refused values as written for the Record page.
TEST(PlantSettings, LinesNotTakenAreNamedWithTheirNumberAndReason) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("calvor.plant"));
  // One character over the limit of 64.
  const QByteArray longName(65, 'x');
  writeFile(path, "# vat 2\r\nPLANT=North\r\nRECORDER=R\x01X\r\nPRODUCT=72.0;15;HTST milk\r\nPRODUCT=abc;15;Bad\r\n"
                  "PRODUCT=72.0;0;No time\r\n\r\nPRODUCT=72.0;60;" + longName + "\r\nJUNK\r\nplant=lower case\r\nUNIT=K\r\n"
                  "PLANT=South\r\nPRODUCT=72\r\nPLANT=\xff\r\n");
  const PlantFile f = ReadPlantFile(path);
  EXPECT_EQ(f.settings.plant, "South");
  std::vector<std::pair<int, QString>> untaken;
  for (const UntakenLine& l : f.untaken) untaken.emplace_back(l.line, l.reason);
  const std::vector<std::pair<int, QString>> expected{
      {2, "given again in line 12, which is taken"},
      {3, "recorder ID: no control characters"},
      {5, "the holding temperature is no number"},
      {6, "holding time from 1 s to 24 h"},
      {8, "product name: at most 64 characters"},
      {9, "no KEY=value"},
      {10, "unknown setting (this file knows PLANT, RECORDER, PRODUCT, PRODUCT-LIMIT, UNIT)"},
      {11, "UNIT=C or UNIT=F"},
      {13, "a product is temperature;seconds;name"},
      {14, "not valid UTF-8"},
  };
  EXPECT_EQ(untaken, expected);
  EXPECT_EQ(f.recorderAsWritten, QStringLiteral("R\x01X"));
  EXPECT_FALSE(f.plantAsWritten);
  ASSERT_EQ(f.productsAsWritten.size(), 4u);
  EXPECT_EQ(f.productsAsWritten[0].temperature, "abc");
  EXPECT_EQ(f.productsAsWritten[2].name, QString::fromLatin1(longName));
  EXPECT_EQ(untakenMessage({path, {f.untaken[4]}}),
            "Lines of " + path + " not taken (each keeps its setting's default or earlier line):\r\nline 8 "
            "(PRODUCT=72.0;60;xxxxxxxxxxxxxxxxxxxxxxxx...): product name: at most 64 characters");
}

// A file is named once per change: read again unchanged it is not, changed
// it is again (also to the same lines), and a mended file names nothing.
TEST(SettingsReport, NamesAFileOncePerChange) {
  QTemporaryDir dir;
  const QString plant = dir.filePath(QStringLiteral("calvor.plant"));
  const QString other = dir.filePath(QStringLiteral("calvor.other"));
  SettingsReport report;
  report.watch(plant, [](const QString& p) { return ReadPlantFile(p).untaken; });
  // This reader returns the same line without looking at the file. Nothing may be reported for it
  // while the file is absent, which the first look checks.
  report.watch(other, [](const QString&) { return std::vector<UntakenLine>{{1, "X=1", "unknown setting"}}; });
  EXPECT_TRUE(report.look().empty()) << "neither file is there";
  ASSERT_TRUE(writeFile(plant, "PLANT=" + QByteArray(70, 'p') + "\r\n"));
  std::vector<UntakenLines> told = report.look();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].path, plant);
  EXPECT_EQ(report.summary(), "calvor.plant line 1: plant name: at most 64 characters");
  // The count of readings is noted here to show that the next look doesn't open the file again,
  // which an empty result alone would not prove.
  const int readings = report.readings();
  EXPECT_TRUE(report.look().empty());
  EXPECT_EQ(report.readings(), readings) << "an unchanged file is not read again";
  EXPECT_EQ(report.summary(), "calvor.plant line 1: plant name: at most 64 characters") << "still not taken";

  // One character more gives different contents but the same line number and reason, so the file
  // is told again because it changed, not because the message did.
  ASSERT_TRUE(writeFile(plant, "PLANT=" + QByteArray(71, 'p') + "\r\n"));
  EXPECT_EQ(report.look().size(), 1u);
  ASSERT_TRUE(writeFile(other, "X=1\r\n"));
  ASSERT_TRUE(writeFile(plant, "PLANT=North\r\n"));
  // Both files changed since the last look, but only the other one has lines not taken. The mended
  // plant file is not told and also drops out of the summary.
  told = report.look();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].path, other);
  EXPECT_EQ(report.summary(), "calvor.other line 1: unknown setting");
}

TEST(PlantSettings, ChecksTellWhatCannotBeStored) {
  // The checks return the reason as text, and an empty text means the value can be stored.
  EXPECT_TRUE(CheckPlantText(QStringLiteral("Hillside Dairy, Vat 2")).isEmpty());
  EXPECT_FALSE(CheckPlantText(QString(65, u'x')).isEmpty());
  EXPECT_FALSE(CheckPlantText(QStringLiteral("line\rbreak")).isEmpty());
  EXPECT_TRUE(CheckProduct({"Vat milk", 63.0, 1800}).isEmpty());
  EXPECT_FALSE(CheckProduct({"", 63.0, 1800}).isEmpty());
  // A semicolon separates the fields of a PRODUCT= line, so it can't be part of a name.
  EXPECT_FALSE(CheckProduct({"a;b", 63.0, 1800}).isEmpty());
  EXPECT_FALSE(CheckProduct({"Hot", 250.0, 1800}).isEmpty());
  // The unit changes the wording, not how the number is read: 250 is still °C and refused, though
  // 250 °F would lie within the range. -58 to 392 °F is -50 to 200 °C.
  EXPECT_EQ(CheckProduct({"Hot", 250.0, 1800}, temperature::Unit::Fahrenheit),
            QString::fromUtf8("holding temperature from -58 to 392 °F"));
  // One second more than 24 hours, which is 86400 s.
  EXPECT_FALSE(CheckProduct({"Long", 63.0, 86401}).isEmpty());
}

TEST(PlantSettings, AFolderInPlaceOfTheFileIsAnError) {
  QTemporaryDir dir;
  // The path exists but can't be read as a file. That must not pass for a missing file, which
  // would quietly give the default products.
  EXPECT_THROW(ReadPlantSettings(dir.path()), IoError);
}

}  // namespace
