/*
 * Checks how holding limits and times are parsed, then drives the Record page inside a real
 * StationSettingsDialog and compares the plant settings file with what was entered. The fixture's
 * open() runs a step while the dialog is up and returns once it has closed, so a test edits in the
 * step and reads the file after it. Message boxes go to the ScriptedOperator, whose asked list
 * keeps growing over the openings of one test; tests that count messages over several openings
 * clear it first. The dialog object is reused as well, so a later open() also shows whether the
 * page takes its values from the file again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "app/shell.h"
#include "config/plant.h"
#include "dialogs/stationsettings.h"
#include "dialogs/recordpage.h"
#include "dialogs/scale.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/scriptedoperator.h"

using namespace config;
using namespace dialogs;

namespace {

// Times are minutes:seconds, or whole minutes alone, so "30" gives 1800. Seconds need two digits
// below 60, which refuses "1:5" and "1:60". Surrounding blanks are dropped, and "1440:00" gives
// 86400 s, a full day.
TEST(RecordPageTexts, HoldTimeAndTemperature) {
  const struct {
    const char* text;
    bool ok;
    int seconds;
  } times[] = {
      {"30:00", true, 1800}, {"0:15", true, 15},   {" 1440:00 ", true, 86400}, {"30", true, 1800},
      {"1:5", false, 0},     {"1:60", false, 0},   {"-1:00", false, 0},        {"1:00:00", false, 0},
      {"", false, 0},        {"30 min", false, 0}, {"123456", false, 0},
  };
  for (const auto& c : times) {
    // Starts at -1, which no accepted row expects, so a parser that returns true without storing a
    // result fails the comparison.
    int seconds = -1;
    EXPECT_EQ(ParseHoldTime(QString::fromUtf8(c.text), seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
  // Text made by HoldTimeText must parse back to the same seconds. The values lie on both sides of
  // a full minute (59, 60), include one with minutes and seconds (1815 is 30:15), and end at 24 h.
  for (int s : {1, 15, 59, 60, 1800, 1815, 86400}) {
    int back = -1;
    ASSERT_TRUE(ParseHoldTime(HoldTimeText(s), back)) << s;
    EXPECT_EQ(back, s);
  }
  // The round trip above would pass with any form the parser accepts, so this pins the text
  // itself.
  EXPECT_EQ(HoldTimeText(15), QStringLiteral("0:15"));

  // A decimal comma counts as a point, and at most one decimal is taken: "72,3" passes, "72.35"
  // and "72." do not. A minus sign is allowed, but a plus sign, an exponent or a unit is refused.
  const struct {
    const char* text;
    bool ok;
    double celsius;
  } temperatures[] = {
      {"63.0", true, 63.0}, {"72", true, 72.0},    {"72,3", true, 72.3}, {"-0.5", true, -0.5}, {" 85.0 ", true, 85.0},
      {"72.35", false, 0},  {"72.", false, 0},     {"", false, 0},       {"abc", false, 0},    {"1e2", false, 0},
      {"+63", false, 0},    {"63.0 C", false, 0},
  };
  for (const auto& c : temperatures) {
    double t = -1;
    EXPECT_EQ(ParseHoldTemperature(QString::fromUtf8(c.text), temperature::Unit::Celsius, t), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(t, c.celsius) << c.text;  // exactly the value the file reads back
    }
  }
}

// The Station settings dialog as the program keeps it, with the configuration
// in a temporary folder; open() shows the Record page and runs the step there.
class RecordPageTest : public ::testing::Test {
 public:
  // Makes neither file, so a test that writes nothing opens the page on its defaults. plantPath is
  // derived from ConfigPath; a test that changes one must set the other again.
  void SetUp() override {
    s.ConfigPath = tmp.filePath(QStringLiteral("calvor.cfg"));
    plantPath = PlantSettingsPathFor(s.ConfigPath);
  }
  RecordPage& page() { return *d.recordPage(); }
  QTableWidget& table() { return *page().productsTable(); }
  // The row and its item must exist, because item() returns null for an empty cell. Setting the
  // text emits the table's change signals, so the page reacts as it does to an edit.
  void setCell(int row, int column, const QString& text) { table().item(row, column)->setText(text); }
  QString cell(int row, int column) { return table().item(row, column)->text(); }

  // Runs step with the Record page in front and returns when the dialog has closed. An ASSERT
  // inside step leaves only the step, not the test; the code after open() still runs.
  void open(const std::function<void()>& step) {
    // Must be set up before edit() is called, since edit() does not come back until the dialog is
    // closed.
    whenShown(&d, [&] {
      d.tabs()->setCurrentWidget(&page());
      QCoreApplication::processEvents();  // the page's queued notice
      step();
      if (d.isVisible()) d.reject();  // a failed step must not leave the test waiting
    });
    d.edit(s.ConfigPath);
  }

  // Members are destroyed in reverse order: the dialog goes before the operator it was given, and
  // the folder goes last.
  QTemporaryDir tmp;
  MainState s;
  QString plantPath;
  ScriptedOperator op;
  // Must stay below op, which its initializer uses.
  StationSettingsDialog d{op};
};

// The page's controls are made when first wanted, not with the dialog at
// start-up; made either way, they stand where the design puts them, scaled
// like the other pages, and show with the page.
TEST_F(RecordPageTest, ControlsComeWhenFirstWantedInTheirScaledPlaces) {
  // Has to come before anything opens the dialog, as opening it makes the controls.
  EXPECT_TRUE(d.tabs()->widget(0)->findChildren<QWidget*>().isEmpty());
  // Call it only while the page is showing: isVisible() is false for a control whose page or
  // window is hidden.
  auto check = [](RecordPage& p) {
    EXPECT_TRUE(p.plantEdit()->isVisible());
    EXPECT_TRUE(p.productsTable()->isVisible());
    EXPECT_EQ(p.plantEdit()->geometry(), scaled(QRect(112, 8, 201, 26)));
    EXPECT_EQ(p.productsTable()->geometry(), scaled(QRect(16, 122, 297, 84)));
    EXPECT_EQ(p.removeButton()->geometry(), scaled(QRect(326, 158, 77, 27)));
  };
  {
    SCOPED_TRACE("made as the dialog opens");
    open([&] { check(page()); });
  }
  {
    SCOPED_TRACE("made as the page first shows");
    // A second dialog is needed because d made its controls in the block above. It is shown with
    // show(), which returns at once, so the checks can follow in line.
    StationSettingsDialog fresh{op};
    fresh.show();
    fresh.tabs()->setCurrentIndex(0);
    QCoreApplication::processEvents();
    check(*fresh.recordPage());
  }
}

// Three openings of one dialog: OK with nothing changed, OK with edits, and a last look at what
// was saved. The main configuration file must stay the same throughout the edits.
TEST_F(RecordPageTest, EditSaveAndReadBack) {
  // Without a file the defaults show, and OK without a change writes nothing.
  open([&] {
    EXPECT_TRUE(page().plantEdit()->text().isEmpty());
    ASSERT_EQ(table().rowCount(), 2);
    EXPECT_EQ(cell(0, RecordPage::NameColumn), QStringLiteral("Vat milk"));
    EXPECT_EQ(cell(0, RecordPage::TemperatureColumn), QStringLiteral("63.0"));
    EXPECT_EQ(cell(0, RecordPage::TimeColumn), QStringLiteral("30:00"));
    EXPECT_EQ(cell(1, RecordPage::NameColumn), QStringLiteral("Yogurt milk"));
    // No row is current yet, so there is nothing to remove.
    EXPECT_FALSE(page().removeButton()->isEnabled());
    d.okButton()->click();
  });
  EXPECT_FALSE(QFileInfo::exists(plantPath));
  // Taken after the first OK, to show below that saving record settings leaves this file's bytes
  // alone.
  const QByteArray cfg = readFile(s.ConfigPath);

  open([&] {
    // The blanks around the name are dropped on saving; the file is expected to hold "Hillside
    // Dairy".
    page().plantEdit()->setText(QStringLiteral(" Hillside Dairy "));
    page().recorderEdit()->setText(QStringLiteral("VAT-2"));
    setCell(0, RecordPage::TemperatureColumn, QStringLiteral("63,5"));
    // The row must be made current before Remove is clicked: click() does nothing on a disabled
    // button.
    table().setCurrentCell(1, RecordPage::NameColumn);
    page().removeButton()->click();
    // A new row is edited at once, through the table's own editor.
    page().addButton()->click();
    // indexWidget() gives the open editor of the current cell. Null means that Add did not start
    // editing; the ASSERT then ends the step and open() closes the dialog.
    auto* editor = qobject_cast<QLineEdit*>(table().indexWidget(table().currentIndex()));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("Test product"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the table commits the editor's text queued
    // Row 1 is now the new product, as removing "Yogurt milk" left only row 0 before Add.
    setCell(1, RecordPage::TemperatureColumn, QStringLiteral("70"));
    setCell(1, RecordPage::TimeColumn, QStringLiteral("0:20"));
    d.okButton()->click();
  });
  EXPECT_TRUE(op.asked.empty());
  // "63,5" is kept as 63.5 beside the untouched 30:00 (1800 s), and "0:20" becomes 20 s.
  const PlantSettings want{QStringLiteral("Hillside Dairy"),
                           QStringLiteral("VAT-2"),
                           {{QStringLiteral("Vat milk"), 63.5, 1800}, {QStringLiteral("Test product"), 70.0, 20}}};
  EXPECT_EQ(ReadPlantSettings(plantPath), want);
  EXPECT_EQ(readFile(s.ConfigPath), cfg);

  // The next opening shows what was saved.
  open([&] {
    EXPECT_EQ(page().plantEdit()->text(), QStringLiteral("Hillside Dairy"));
    EXPECT_EQ(page().recorderEdit()->text(), QStringLiteral("VAT-2"));
    ASSERT_EQ(table().rowCount(), 2);
    // Entered as "70", shown again with its one decimal.
    EXPECT_EQ(cell(1, RecordPage::TemperatureColumn), QStringLiteral("70.0"));
    EXPECT_EQ(cell(1, RecordPage::TimeColumn), QStringLiteral("0:20"));
    d.cancelButton()->click();
  });
}

// In °F a limit is shown and entered in °F with one decimal and kept in °C
// rounded up to the hundredth; the page shows the °C kept beside it. A limit
// left as shown keeps its °C exactly, however it rounds in °F.
TEST_F(RecordPageTest, FahrenheitLimitsRoundTrip) {
  using temperature::Unit;
  // Both limits are stored in °C with no °F entry, so the °F texts below have to be computed from
  // them: 63.0 × 1.8 + 32 = 145.4.
  WritePlantSettings(plantPath, {QStringLiteral("Plant"), QStringLiteral("R1"),
                                 {{QStringLiteral("Vat milk"), 63.0, 1800}, {QStringLiteral("HTST"), 71.7, 15}}});
  auto header = [&](int column) { return table().horizontalHeaderItem(column)->text(); };
  auto column = [&](int c) {
    QStringList out;
    for (int row = 0; row < table().rowCount(); ++row) out << cell(row, c);
    return out;
  };
  open([&] {
    EXPECT_EQ(page().unit(), Unit::Celsius);
    EXPECT_EQ(header(RecordPage::TemperatureColumn), QString::fromUtf8("Hold °C"));
    EXPECT_TRUE(table().isColumnHidden(RecordPage::CelsiusColumn));
    // Index 0 of the unit box is °C and index 1 is °F. Switching changes the header and the shown
    // texts, and reveals the column with the °C kept.
    page().unitBox()->setCurrentIndex(1);
    EXPECT_EQ(page().unitBox()->currentText(), QString::fromUtf8("°F"));
    EXPECT_EQ(header(RecordPage::TemperatureColumn), QString::fromUtf8("Hold °F"));
    EXPECT_FALSE(table().isColumnHidden(RecordPage::CelsiusColumn));
    EXPECT_EQ(header(RecordPage::CelsiusColumn), QString::fromUtf8("Kept °C"));
    // 71.7 °C is 161.06 °F: shown rounded, kept as it was.
    EXPECT_EQ(column(RecordPage::TemperatureColumn), (QStringList{"145.4", "161.1"}));
    EXPECT_EQ(column(RecordPage::CelsiusColumn), (QStringList{"63.0", "71.7"}));

    page().addButton()->click();
    auto* editor = qobject_cast<QLineEdit*>(table().indexWidget(table().currentIndex()));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("US vat"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    // (145.0 - 32) / 1.8 is 62.777..., which rounds up to 62.78. The kept column follows as soon
    // as the cell changes, before OK.
    setCell(2, RecordPage::TemperatureColumn, QStringLiteral("145,0"));
    setCell(2, RecordPage::TimeColumn, QStringLiteral("30:00"));
    EXPECT_EQ(cell(2, RecordPage::CelsiusColumn), QStringLiteral("62.78"));
    d.okButton()->click();
  });
  EXPECT_TRUE(op.asked.empty());
  // The limit typed in °F is kept as typed too, on a line of its own.
  EXPECT_EQ(readFile(plantPath), QByteArray("PLANT=Plant\r\nRECORDER=R1\r\nPRODUCT=63.0;1800;Vat milk\r\n"
                                            "PRODUCT=71.7;15;HTST\r\nPRODUCT=62.78;1800;US vat\r\n"
                                            "PRODUCT-LIMIT=145.0;F;US vat\r\nUNIT=F\r\n"));

  open([&] {
    EXPECT_EQ(page().unit(), Unit::Fahrenheit);
    // The limits not typed in °F come back from their °C, and 71.7 was not replaced by the 71.73
    // that 161.1 °F would give.
    EXPECT_EQ(column(RecordPage::TemperatureColumn), (QStringList{"145.4", "161.1", "145.0"}));
    EXPECT_EQ(column(RecordPage::CelsiusColumn), (QStringList{"63.0", "71.7", "62.78"}));
    // Typed anew, the limits are rounded up: never below what was entered.
    setCell(0, RecordPage::TemperatureColumn, QStringLiteral("146.3"));
    setCell(1, RecordPage::TemperatureColumn, QStringLiteral("161.0"));
    // 146.3 °F is exactly 63.5 °C, while 161.0 °F is 71.666... and goes up to 71.67. The third row
    // was not touched and keeps its 62.78.
    EXPECT_EQ(column(RecordPage::CelsiusColumn), (QStringList{"63.5", "71.67", "62.78"}));
    // Back in °C each limit shows the °C kept, and in °F again as entered.
    page().unitBox()->setCurrentIndex(0);
    EXPECT_TRUE(table().isColumnHidden(RecordPage::CelsiusColumn));
    EXPECT_EQ(column(RecordPage::TemperatureColumn), (QStringList{"63.5", "71.67", "62.78"}));
    page().unitBox()->setCurrentIndex(1);
    EXPECT_EQ(column(RecordPage::TemperatureColumn), (QStringList{"146.3", "161.0", "145.0"}));
    page().unitBox()->setCurrentIndex(0);
    d.okButton()->click();
  });
  EXPECT_TRUE(op.asked.empty());
  // Back in °C the file has no unit line: the file of a plant that keeps
  // °C; the limits typed in °F stay as they were typed.
  const auto fahrenheit = [](long long tenths) { return temperature::Entered{{tenths, -1}, Unit::Fahrenheit}; };
  // Each product carries the limit as entered beside its °C: 1463 with exponent -1 stands for
  // 146.3 °F, kept as 63.5 °C.
  const PlantSettings want{QStringLiteral("Plant"),
                           QStringLiteral("R1"),
                           {{QStringLiteral("Vat milk"), 63.5, 1800, fahrenheit(1463)},
                            {QStringLiteral("HTST"), 71.67, 15, fahrenheit(1610)},
                            {QStringLiteral("US vat"), 62.78, 1800, fahrenheit(1450)}}};
  EXPECT_EQ(ReadPlantSettings(plantPath), want);
  EXPECT_FALSE(readFile(plantPath).contains("UNIT"));

  // In °F the refusals speak °F.
  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      {"145.05", "Product 1 refused (holding temperature in °F with at most one decimal, such as 145.4):\r\n145.05"},
      {"392.1", "Product 1 refused (holding temperature from -58 to 392 °F):\r\n392.1"},
  };
  // "145.05" fails on its two decimals, "392.1" on the range. The bounds are those of the °C page
  // converted: -50 °C is -58 °F and 200 °C is 392 °F.
  for (const auto& c : refused) {
    op.asked.clear();
    open([&] {
      // The file was last saved in °C and Cancel drops the switch, so every case has to choose °F
      // again.
      page().unitBox()->setCurrentIndex(1);
      setCell(0, RecordPage::TemperatureColumn, QString::fromUtf8(c.text));
      d.okButton()->click();
      EXPECT_TRUE(d.isVisible());
      d.cancelButton()->click();
    });
    // Exactly one message also shows that Cancel asked nothing. The ASSERT guards the index below.
    ASSERT_EQ(op.asked.size(), 1u);
    EXPECT_EQ(op.asked[0].text, QString::fromUtf8(c.message));
  }
  // Neither the refused limits nor the switch to °F reached the file.
  EXPECT_EQ(ReadPlantSettings(plantPath), want);
}

TEST_F(RecordPageTest, CancelLeavesTheFile) {
  // Writes a file first, so that there are bytes to compare after Cancel.
  WritePlantSettings(plantPath, {QStringLiteral("Plant"), QStringLiteral("R1"), DefaultProducts()});
  const QByteArray before = readFile(plantPath);
  open([&] {
    page().plantEdit()->setText(QStringLiteral("Other"));
    table().setCurrentCell(0, 0);
    page().removeButton()->click();
    d.cancelButton()->click();
  });
  EXPECT_EQ(readFile(plantPath), before);
  // The same dialog opens again, so this also shows that the dropped edits do not linger in its
  // controls.
  open([&] {
    EXPECT_EQ(page().plantEdit()->text(), QStringLiteral("Plant"));
    EXPECT_EQ(table().rowCount(), 2);
    d.cancelButton()->click();
  });
  EXPECT_TRUE(op.asked.empty());
}

TEST_F(RecordPageTest, BadValuesAreRefusedWithTheirMessage) {
  // One character over the limit of 64.
  const QString tooLong(65, u'x');
  const struct {
    const char* label;
    // Takes the fixture as an argument, so the edits in the table can use its helpers without
    // capturing this.
    std::function<void(RecordPageTest&)> edit;
    // The whole text is compared: the reason, then the refused value on a line of its own. A name
    // of blanks leaves that line empty. Names are matched without regard to case, so "VAT MILK"
    // collides with "Vat milk". The empty row also lacks a name, yet the message is about its
    // temperature, which shows that the temperature is checked before the name.
    QString message;
  } cases[] = {
      {"long plant", [&](RecordPageTest& t) { t.page().plantEdit()->setText(tooLong); },
       QStringLiteral("Plant name refused (at most 64 characters):\r\n") + tooLong},
      {"control in recorder", [](RecordPageTest& t) { t.page().recorderEdit()->setText(QStringLiteral("A\tB")); },
       QStringLiteral("Recorder ID refused (no control characters):\r\nA\tB")},
      {"temperature text", [](RecordPageTest& t) { t.setCell(1, RecordPage::TemperatureColumn, QStringLiteral("85.05")); },
       QStringLiteral("Product 2 refused (holding temperature in \u00B0C with at most one decimal, such as 63.0):\r\n85.05")},
      {"temperature range", [](RecordPageTest& t) { t.setCell(0, RecordPage::TemperatureColumn, QStringLiteral("250")); },
       QStringLiteral("Product 1 refused (holding temperature from -50 to 200 \u00B0C):\r\n250")},
      {"time text", [](RecordPageTest& t) { t.setCell(0, RecordPage::TimeColumn, QStringLiteral("30 min")); },
       QStringLiteral("Product 1 refused (holding time in minutes:seconds, such as 30:00 or 0:15):\r\n30 min")},
      {"time range", [](RecordPageTest& t) { t.setCell(1, RecordPage::TimeColumn, QStringLiteral("0:00")); },
       QStringLiteral("Product 2 refused (holding time from 1 s to 24 h):\r\n0:00")},
      {"no name", [](RecordPageTest& t) { t.setCell(1, RecordPage::NameColumn, QStringLiteral("  ")); },
       QStringLiteral("Product 2 refused (a product needs a name):\r\n")},
      {"semicolon", [](RecordPageTest& t) { t.setCell(0, RecordPage::NameColumn, QStringLiteral("Milk; raw")); },
       QStringLiteral("Product 1 refused (product name: no ';'):\r\nMilk; raw")},
      {"same name", [](RecordPageTest& t) { t.setCell(1, RecordPage::NameColumn, QStringLiteral("VAT MILK")); },
       QStringLiteral("Product 2 refused (another product has this name):\r\nVAT MILK")},
      {"empty row", [](RecordPageTest& t) { t.page().addButton()->click(); },
       QStringLiteral("Product 3 refused (holding temperature in \u00B0C with at most one decimal, such as 63.0):\r\n")},
      {"no products",
       [](RecordPageTest& t) {
         // Two rounds for the two default products. Removing row 0 moves the other one up, so row
         // 0 is chosen each time.
         for (int i = 0; i < 2; ++i) {
           t.table().setCurrentCell(0, 0);
           t.page().removeButton()->click();
         }
       },
       QStringLiteral("The products table needs at least one product.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    op.asked.clear();
    // Nothing is ever saved in this test, so each case starts from the defaults and changes just
    // one thing.
    open([&] {
      c.edit(*this);
      d.okButton()->click();
      EXPECT_TRUE(d.isVisible()) << "closed despite the refused value";
      d.cancelButton()->click();
    });
    ASSERT_EQ(op.asked.size(), 1u);
    EXPECT_EQ(op.asked[0].kind, BoxKind::Error);
    EXPECT_EQ(op.asked[0].text, c.message);
  }
  // No case may have left a file behind, neither for the plant nor for the configuration.
  EXPECT_FALSE(QFileInfo::exists(plantPath));
  EXPECT_FALSE(QFileInfo::exists(s.ConfigPath));
}

// A value calvor.plant holds but the record cannot take shows as written,
// and OK refuses it with the reason the file's reader gives, until mended.
TEST_F(RecordPageTest, AValueTheFileHoldsButCannotBeTakenIsShownAndRefused) {
  // Over the limit of 64 by one, so the reader reports the PLANT line as untaken. The second
  // product's hold of 0 s is below the least allowed, 1 s.
  const QString tooLong(65, u'n');
  ASSERT_TRUE(writeFile(plantPath, "PLANT=" + tooLong.toUtf8() + "\r\nRECORDER=VAT-2\r\nPRODUCT=72.0;15;HTST milk\r\n"
                                   "PRODUCT=72.0;0;Short hold\r\n"));
  const QByteArray before = readFile(plantPath);
  // The entries follow the order of the file: the plant name first, then the product. The checks
  // below rely on that.
  const std::vector<UntakenLine> untaken = ReadPlantFile(plantPath).untaken;
  ASSERT_EQ(untaken.size(), 2u);
  op.asked.clear();
  open([&] {
    EXPECT_EQ(page().plantEdit()->text(), tooLong);
    ASSERT_EQ(table().rowCount(), 2);
    EXPECT_EQ(cell(1, RecordPage::NameColumn), "Short hold");
    EXPECT_EQ(cell(1, RecordPage::TimeColumn), "0:00");
    // Each OK stops at the first value it refuses. This one names the plant, the next, with the
    // plant mended, names product 2, and the third saves and closes.
    d.okButton()->click();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.tabs()->currentWidget(), &page()) << "the page that refused is in front";
    page().plantEdit()->setText(QStringLiteral("Hillside Dairy"));
    d.okButton()->click();
    EXPECT_TRUE(d.isVisible());
    setCell(1, RecordPage::TimeColumn, QStringLiteral("0:15"));
    d.okButton()->click();
    EXPECT_FALSE(d.isVisible());
  });
  // Two refusals and no message for the last OK.
  ASSERT_EQ(op.asked.size(), 2u);
  EXPECT_EQ(op.asked[0].text, QStringLiteral("Plant name refused (at most 64 characters):\r\n") + tooLong);
  EXPECT_TRUE(untaken[0].reason.endsWith(QStringLiteral("at most 64 characters")));
  EXPECT_EQ(op.asked[1].text, QStringLiteral("Product 2 refused (holding time from 1 s to 24 h):\r\n0:00"));
  EXPECT_EQ(untaken[1].reason, QStringLiteral("holding time from 1 s to 24 h"));
  EXPECT_NE(readFile(plantPath), before);
  // After saving, the reader takes every line, so the mended values have replaced the old ones
  // rather than been added beside them.
  EXPECT_TRUE(ReadPlantFile(plantPath).untaken.empty());
}

TEST_F(RecordPageTest, UnreadableFileIsNamedAndReplacedOnlyAfterOk) {
  // Both cannot be read; a folder cannot be replaced, a FIFO can.
  const struct {
    const char* label;
    std::function<bool(const QString&)> make;
    // Whether OK can put a regular file in place of what stands at the path; it decides the
    // expected number of messages and the final state.
    bool written;
  } cases[] = {
      {"folder", [](const QString& p) { return QDir().mkpath(p); }, false},
      {"fifo", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0644) == 0; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new folder for each case, so the FIFO is not made where the earlier folder stands. Both
    // paths are set again, while the dialog and the operator carry over.
    QTemporaryDir dir;
    s.ConfigPath = dir.filePath(QStringLiteral("calvor.cfg"));
    plantPath = PlantSettingsPathFor(s.ConfigPath);
    ASSERT_TRUE(c.make(plantPath));
    op.asked.clear();
    const QString notice = QStringLiteral(
                               "The record settings cannot be read:\r\n%1\r\nFile access denied.\r\n"
                               "The page shows the defaults: OK writes them to this file, Cancel leaves it.")
                               .arg(plantPath);

    // Closed with OK on another page, the file is not even mentioned.
    d.tabs()->setCurrentIndex(1);
    // Calls whenShown() directly because open() would bring the Record page to the front, and that
    // is what raises the notice.
    whenShown(&d, [&] { d.okButton()->click(); });
    d.edit(s.ConfigPath);
    EXPECT_TRUE(op.asked.empty());

    // Cancel after the notice leaves it.
    open([&] {
      // The notice is already recorded here, since open() handles the queued events before it runs
      // the step.
      ASSERT_EQ(op.asked.size(), 1u);
      EXPECT_EQ(op.asked[0].kind, BoxKind::Warning);
      EXPECT_EQ(op.asked[0].text, notice);
      EXPECT_EQ(table().rowCount(), 2);
      d.cancelButton()->click();
    });

    // OK after the notice writes the defaults, or says why it cannot.
    op.asked.clear();
    // Noted inside the step, because open() rejects a dialog that is still visible and it would
    // look closed afterwards either way.
    bool open_after_ok = false;
    open([&] {
      page().recorderEdit()->setText(QStringLiteral("VAT-1"));
      d.okButton()->click();
      open_after_ok = d.isVisible();
      if (open_after_ok) d.cancelButton()->click();
    });
    EXPECT_EQ(open_after_ok, !c.written);
    // The notice alone when the file could be written, the notice and then an error when it could
    // not.
    ASSERT_EQ(op.asked.size(), c.written ? 1u : 2u);
    EXPECT_EQ(op.asked[0].text, notice);
    if (c.written) {
      // The plant name stays empty and the products are the defaults; only the recorder ID was
      // typed.
      EXPECT_EQ(ReadPlantSettings(plantPath), (PlantSettings{{}, QStringLiteral("VAT-1"), DefaultProducts()}));
    } else {
      EXPECT_EQ(op.asked[1].kind, BoxKind::Error);
      // Only the start is compared, up to the path; what follows it is left open.
      EXPECT_TRUE(op.asked[1].text.startsWith(QStringLiteral("The record settings could not be written:\r\n") + plantPath))
          << op.asked[1].text.toStdString();
      // The failed save must leave the folder in place.
      EXPECT_TRUE(QFileInfo(plantPath).isDir());
    }
  }
}

}  // namespace
