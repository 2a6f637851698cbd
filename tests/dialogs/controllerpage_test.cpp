// The Station settings' Controller page over calvor.controller: it keeps the
// file's comments, stores the register as the wire address however it was
// entered, refuses at OK what Start would refuse with the reader's reason,
// shows a broken file as written; the options' port page shows the line it
// sets; and its tools stay off the port while a run holds it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "config/controllerfile.h"
#include "dialogs/controllerpage.h"
#include "dialogs/controllertools.h"
#include "dialogs/options.h"
#include "dialogs/scale.h"
#include "dialogs/stationsettings.h"
#include "support/eventwait.h"
#include "support/fakecomm.h"
#include "support/files.h"
#include "support/scriptedoperator.h"
#include "ui_options.h"

using namespace dialogs;

namespace {

// Finds the row by its item data, the word used in the file, and not by the text shown. findData
// gives -1 for an unknown word. The ASSERT then leaves only this helper, so the calling test goes
// on with the box unchanged.
void choose(QComboBox* box, const QString& word) {
  const int i = box->findData(word);
  ASSERT_GE(i, 0) << word.toStdString();
  box->setCurrentIndex(i);
}

// Sends real key events, so the field reacts as it does to an operator's typing, which setText
// would not fully reproduce. Clearing first keeps the new text from being added to the old.
void type(QLineEdit* edit, const QString& text) {
  edit->clear();
  QTest::keyClicks(edit, text);
}

class ControllerPageTest : public ::testing::Test {
 protected:
  void SetUp() override { path = tmp.filePath(QStringLiteral("calvor.controller")); }
  // The page on `text` as calvor.controller (none for a null array), shown.
  void open(const QByteArray& text) {
    // The test is for a null array and not an empty one: an empty array would still write a file,
    // only one without settings.
    if (!text.isNull()) writeFile(path, text);
    page.load(path);
    page.show();
    QApplication::processEvents();
  }
  // Reads the file from disk again, so that what was saved is checked independently of what the
  // page still holds.
  ControllerSettings stored() const { return config::ReadControllerFile(path).settings; }
  QString lastAsked() const { return op.asked.empty() ? QString() : op.asked.back().text; }

  QTemporaryDir tmp;
  QString path;
  ScriptedOperator op;
  ControllerPage page{op};
};

TEST_F(ControllerPageTest, ThePageRoundTripsTheFileAndKeepsItsComments) {
  // The sample mixes what a rewrite could easily lose: CRLF line ends, an indented comment, a word
  // order in small letters and a sentinel in hex. It has no SLAVE line, so setting the slave later
  // has to add one.
  const QByteArray hand =
      "# Vat 2 recorder, channel 1 (manual: 31001, float, low word first)\r\nPROTOCOL=MODBUS-RTU\r\n"
      "FUNCTION=4\r\n  # the address on the wire\r\nREGISTER=1000\r\nTYPE=FLOAT32\r\nWORD_ORDER=cdab\r\n"
      "SENSOR_FAULT=$7FC00000\r\nBAUD=19200\r\nPARITY=N\r\n";
  open(hand);
  EXPECT_EQ(page.protocolBox()->currentData().toString(), QStringLiteral("MODBUS-RTU"));
  EXPECT_EQ(page.registerEdit()->text(), QStringLiteral("1000"));
  EXPECT_EQ(page.orderBox()->currentText(), QStringLiteral("CDAB"));
  EXPECT_EQ(page.sensorFaultEdit()->text(), QStringLiteral("$7FC00000")) << "as the operator wrote it";
  EXPECT_EQ(page.settings(), stored());

  ASSERT_TRUE(page.save());
  EXPECT_EQ(readFile(path), hand) << "nothing changed, nothing written";

  type(page.slaveEdit(), QStringLiteral("7"));
  choose(page.typeBox(), QStringLiteral("INT32"));
  ASSERT_TRUE(page.save()) << lastAsked().toStdString();
  const QByteArray written = readFile(path);
  // TYPE is changed on its own line, with the comments and the order of the lines before it
  // untouched. The new SLAVE line takes the CRLF ends of the file.
  EXPECT_TRUE(written.startsWith("# Vat 2 recorder, channel 1 (manual: 31001, float, low word first)\r\nPROTOCOL=MODBUS-RTU"
                                 "\r\nFUNCTION=4\r\n  # the address on the wire\r\nREGISTER=1000\r\nTYPE=INT32\r\n"))
      << written.toStdString();
  EXPECT_TRUE(written.contains("\r\nSLAVE=7\r\n"));
  // Starting from the parsed original and changing two members makes the comparison cover the
  // other settings too: a save that altered, say, the baud rate would fail here.
  ControllerSettings expected = config::ParseControllerFile(hand).settings;
  expected.slave = 7;
  expected.type = ValueType::Int32;
  EXPECT_EQ(stored(), expected);

  page.load(path);
  EXPECT_EQ(page.slaveEdit()->text(), QStringLiteral("7"));
  EXPECT_EQ(page.settings(), expected);
}

// Each entry means wire address 4096. The one-based 4097 is one more than the address. In 44097
// and 404097 the leading 4 names the holding table, read with function 3, and the rest is again
// one-based. In 34097 the leading 3 names the input table, read with function 4.
TEST_F(ControllerPageTest, ARegisterEnteredInAnyFormIsStoredAsTheWireAddress) {
  struct Case {
    config::RegisterForm form;
    const char* typed;
    int function;  // the function before typing, and as stored
    int storedFunction;
  } cases[] = {
      {config::RegisterForm::OneBased, "4097", 3, 3},
      {config::RegisterForm::Prefixed, "44097", 4, 3},  // the reference names the holding table
      {config::RegisterForm::Prefixed, "404097", 4, 3},
      {config::RegisterForm::Prefixed, "34097", 3, 4},
      {config::RegisterForm::Address, "4096", 3, 3},
  };
  open("PROTOCOL=MODBUS-RTU\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    page.setRegisterForm(c.form);
    // The function is set before typing, because a prefixed reference changes it: 44097 typed
    // under function 4 is stored with function 3. In the opposite order this choice would override
    // what the reference says.
    choose(page.functionBox(), QString::number(c.function));
    type(page.registerEdit(), QLatin1String(c.typed));
    EXPECT_EQ(page.wireLabel()->text(), QStringLiteral("on the wire: 4096 = $1000"));
    ASSERT_TRUE(page.save()) << lastAsked().toStdString();
    EXPECT_EQ(stored().reg, 4096);
    EXPECT_EQ(stored().function, c.storedFunction);
    EXPECT_TRUE(readFile(path).contains("\nREGISTER=4096\n")) << "in the file's own line ends";
  }
  // Another form shows the same register in its own notation.
  page.setRegisterForm(config::RegisterForm::OneBased);
  // The loop ended on address 4096 with function 3, so the same register now reads 4097 and then
  // 44097. Choosing function 4 changes only the prefix, to 34097.
  EXPECT_EQ(page.registerEdit()->text(), QStringLiteral("4097"));
  page.setRegisterForm(config::RegisterForm::Prefixed);
  EXPECT_EQ(page.registerEdit()->text(), QStringLiteral("44097"));
  choose(page.functionBox(), QStringLiteral("4"));
  EXPECT_EQ(page.registerEdit()->text(), QStringLiteral("34097")) << "the input table's notation";
  // The leading 2 names neither table, so the label tells which references suit the chosen
  // function instead of giving an address.
  type(page.registerEdit(), QStringLiteral("24097"));
  EXPECT_EQ(page.wireLabel()->text(), QStringLiteral("function 4 reads 3xxxx or 3xxxxx registers"));
}

// Each case makes one bad entry on an otherwise good page. OK must then show a single error box
// that begins with the given text, put the focus on the field to mend and leave the file byte for
// byte as it was.
TEST_F(ControllerPageTest, AValueStartWouldRefuseIsRefusedAtOkWithTheReadersReason) {
  struct Case {
    const char* name;
    std::function<void(ControllerPage&)> enter;
    const char* told;
    std::function<QWidget*(ControllerPage&)> at;
  } cases[] = {
      {"slave", [](ControllerPage& p) { type(p.slaveEdit(), QStringLiteral("300")); },
       "Slave refused: \"300\" is not a whole number from 1 to 247", [](ControllerPage& p) { return p.slaveEdit(); }},
      {"timeout", [](ControllerPage& p) { type(p.timeoutEdit(), QStringLiteral("1000")); },
       "Response timeout refused: \"1000\" is not a whole number from 50 to 900",
       [](ControllerPage& p) { return p.timeoutEdit(); }},
      {"scale", [](ControllerPage& p) { type(p.scaleEdit(), QStringLiteral("0")); },
       "Scale refused: 0 would make every reading the offset", [](ControllerPage& p) { return p.scaleEdit(); }},
      {"sentinel", [](ControllerPage& p) { type(p.sensorFaultEdit(), QStringLiteral("$8002,x")); },
       "Sensor fault refused: \"x\" is not a raw value", [](ControllerPage& p) { return p.sensorFaultEdit(); }},
      {"range", [](ControllerPage& p) { type(p.validMaxEdit(), QStringLiteral("-60")); },
       "Valid range refused: -60 is not above VALID_MIN=-50", [](ControllerPage& p) { return p.validMaxEdit(); }},
      {"timing", [](ControllerPage& p) { choose(p.retriesBox(), QStringLiteral("2")); },
       "Retries refused: RETRIES=2 with RESPONSE_TIMEOUT_MS=400 at 9600 baud", [](ControllerPage& p) { return p.retriesBox(); }},
      {"address", [](ControllerPage& p) { type(p.registerEdit(), QStringLiteral("70000")); },
       "Register refused (an address runs from 0 to 65535): 70000", [](ControllerPage& p) { return p.registerEdit(); }},
      {"wide", [](ControllerPage& p) {
         // 65535 is a good address for a one-register value. FLOAT32 takes two registers, and the
         // second would be 65536, beyond the last address.
         type(p.registerEdit(), QStringLiteral("65535"));
         choose(p.typeBox(), QStringLiteral("FLOAT32"));
       },
       "Register refused: 65535 leaves no room for the second register", [](ControllerPage& p) { return p.registerEdit(); }},
  };
  // Only the protocol and the register are set, so the other numbers in the messages, such as
  // VALID_MIN=-50, 400 ms and 9600 baud, are the defaults.
  const QByteArray file = "# kept as it is\nPROTOCOL=MODBUS-RTU\nREGISTER=4096\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing and loading the file again removes the previous case's bad entry, which would
    // otherwise be refused as well. The boxes are cleared after this, so that the count below
    // covers save() alone.
    open(file);
    op.asked.clear();
    c.enter(page);
    EXPECT_FALSE(page.save());
    ASSERT_EQ(op.asked.size(), 1u);
    EXPECT_EQ(op.asked[0].kind, BoxKind::Error);
    EXPECT_TRUE(op.asked[0].text.startsWith(QLatin1String(c.told))) << op.asked[0].text.toStdString();
    EXPECT_EQ(page.focusWidget(), c.at(page));
    EXPECT_EQ(readFile(path), file) << "the file stays as it was";
  }
}

TEST_F(ControllerPageTest, ABrokenFileShowsAsWrittenIsToldAndIsMendedHere) {
  open("PROTOCOL=MODBUS-RTU\nBAUD=9601\nFOO=1\n");
  // The warning comes through the event loop after the page is shown, so it is waited for, up to
  // two seconds, rather than expected at once.
  EXPECT_TRUE(waitUntil([&] { return !op.asked.empty(); }, 2000)) << "the problems are told when the page shows";
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].kind, BoxKind::Warning);
  EXPECT_TRUE(op.asked[0].text.contains(u"line 2, BAUD: \"9601\" is not one of 1200")) << op.asked[0].text.toStdString();
  EXPECT_TRUE(op.asked[0].text.contains(u"line 3, \"FOO=1\" is no setting"));
  EXPECT_EQ(page.baudBox()->currentText(), QStringLiteral("9601"));

  // Showing the bad rate does not make it acceptable: OK refuses until a listed one is chosen. The
  // unknown FOO line does not hold up the save. It is turned into a comment, which is why reading
  // the file again finds no problems.
  EXPECT_FALSE(page.save());
  EXPECT_TRUE(lastAsked().startsWith(u"Baud rate refused: \"9601\" is not one of 1200")) << lastAsked().toStdString();
  choose(page.baudBox(), QStringLiteral("19200"));
  ASSERT_TRUE(page.save()) << lastAsked().toStdString();
  EXPECT_TRUE(readFile(path).startsWith("PROTOCOL=MODBUS-RTU\r\nBAUD=19200\r\n# FOO=1\r\n") ||
              readFile(path).startsWith("PROTOCOL=MODBUS-RTU\nBAUD=19200\n# FOO=1\n"))
      << readFile(path).toStdString();
  const config::ControllerFile back = config::ReadControllerFile(path);
  EXPECT_TRUE(back.problems.isEmpty()) << back.problems.join(u'\n').toStdString();
  EXPECT_EQ(back.settings.baud, 19200u);
}

TEST_F(ControllerPageTest, WithoutAFileTheControllersOwnProtocolWritesNothing) {
  open(QByteArray());
  EXPECT_EQ(page.protocolBox()->currentData().toString(), QStringLiteral("ORIGINAL"));
  EXPECT_FALSE(page.slaveEdit()->isEnabled()) << "the Modbus fields are off";
  EXPECT_FALSE(page.testButton()->isEnabled());
  // Saving succeeds, yet no file appears, because a missing file already means the controller's
  // own protocol. Only the change to Modbus below creates one.
  ASSERT_TRUE(page.save());
  EXPECT_FALSE(QFile::exists(path));

  choose(page.protocolBox(), QStringLiteral("MODBUS-RTU"));
  EXPECT_TRUE(page.slaveEdit()->isEnabled());
  ASSERT_TRUE(page.save());
  EXPECT_EQ(stored().protocol, ProtocolKind::ModbusRtu);
}

TEST_F(ControllerPageTest, TheToolsStayOffThePortWhileARunHoldsIt) {
  open("PROTOCOL=MODBUS-RTU\nREGISTER=4096\n");
  FakeComm comm;
  // The third member gives the reason the port cannot be used now. Both tools put that text into
  // their refusal, and it has to be asked for before the port is opened, as the open count of 0
  // confirms.
  controller::PortAccess port{&comm, [] { return QStringLiteral("COM1"); },
                              [] { return QStringLiteral("a run holds the port (Stop it first)"); }, {}};
  page.setPortAccess(port);
  page.testConnection();
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].text, QStringLiteral("Test connection cannot begin:\r\nThe port cannot be used now: a run holds "
                                             "the port (Stop it first)."));
  RegisterScanDialog scan(op, port, *page.settings(), config::RegisterForm::Address);
  EXPECT_FALSE(scan.startScan());
  EXPECT_TRUE(lastAsked().endsWith(u"a run holds the port (Stop it first).")) << lastAsked().toStdString();
  EXPECT_EQ(comm.openCount, 0) << "the port was never opened";
  EXPECT_TRUE(comm.writes.empty());

  // Nor for the controller's own protocol, which they do not speak.
  controller::ConnectionTest test;
  // No hold is given here and the settings are the defaults, so the refusal can come only from the
  // protocol. start() returns its reason as text instead of asking the operator.
  EXPECT_TRUE(test.start({&comm, [] { return QStringLiteral("COM1"); }, {}, {}}, ControllerSettings{})
                  .startsWith(u"Test connection and the register scan are for a Modbus RTU controller"));
  EXPECT_EQ(comm.openCount, 0);
}

// --- the options' port page -------------------------------------------------

TEST(OptionsLineSettings, ThePortPageShowsTheLineOfTheStationsController) {
  QTemporaryDir tmp;
  const QString config = tmp.filePath(QStringLiteral("calvor.cfg"));
  const QString controller = tmp.filePath(QStringLiteral("calvor.controller"));
  ScriptedOperator op;
  TOptionsDialog options{op};
  // The hub is given only the path of calvor.cfg. The controller file is never named to it or to
  // the dialog, so it has to be found in the same folder.
  config::SettingsHub hub{config};
  options.setSettingsHub(hub);
  hub.addListener(options);
  struct Case {
    const char* file;  // null: none
    const char* baud;
    const char* parity;
    const char* stop;
    const char* tip;  // in the labels' tooltip
  } cases[] = {
      {nullptr, " 4800", " E", " 1", ""},
      {"PROTOCOL=ORIGINAL\n", " 4800", " E", " 1", ""},
      {"PROTOCOL=MODBUS-RTU\nBAUD=115200\nPARITY=N\nSTOP_BITS=2\n", " 115200", " N", " 2", "Modbus RTU, as "},
      {"PROTOCOL=MODBUS-RTU\nBAUD=9601\n", " ?", " ?", " ?", "BAUD: \"9601\" is not one of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    // The previous case's file has to go first, or the case without a file would show that file's
    // line.
    QFile::remove(controller);
    if (c.file) writeFile(controller, c.file);
    QStringList shown;
    QString tip;
    int width = 0, needed = 0;
    // The labels are read while the dialog is open, when the layout has given them their real
    // widths. reject() then lets chooseSettings() return.
    whenShown(&options, [&] {
      for (QLabel* l : {options.ui->Label7, options.ui->Label8, options.ui->Label9}) shown << l->text();
      tip = options.ui->Label7->toolTip();
      width = options.ui->Label7->width();
      needed = options.ui->Label7->sizeHint().width();
      options.reject();
    });
    options.chooseSettings({QStringLiteral("COM1"), 1, tmp.path(), true}, config, nullptr);
    EXPECT_EQ(shown, (QStringList{c.baud, c.parity, c.stop}));
    EXPECT_TRUE(tip.contains(QLatin1String(c.tip))) << tip.toStdString();
    // The longest rate, 115200, needs more room than the short ones, so the label may grow for it.
    // At 4800 it has to keep its designed width.
    EXPECT_LE(needed, width) << "the rate is not cut";
    if (QLatin1String(c.baud) == u" 4800") {
      EXPECT_EQ(width, scaled(41)) << "the designed width";
    }
  }

  // The Station settings' OK tells the hub: the line the Controller page
  // set shows at once, under the open options dialog.
  writeFile(controller, "PROTOCOL=MODBUS-RTU\nBAUD=19200\n");
  QStringList shown;
  whenShown(&options, [&] {
    shown << options.ui->Label7->text();
    StationSettingsDialog& station = options.stationSettings();
    // The steps for the inner dialog must be in place before the button is clicked, because that
    // click returns only after the Station settings have closed. The label read next therefore
    // shows the effect of their OK, 19200 giving way to 4800, without the options dialog being
    // opened again.
    whenShown(&station, [&] {
      choose(station.controllerPage()->protocolBox(), QStringLiteral("ORIGINAL"));
      station.okButton()->click();
    });
    options.stationButton()->click();
    shown << options.ui->Label7->text();
    options.reject();
  });
  options.chooseSettings({QStringLiteral("COM1"), 1, tmp.path(), true}, config, nullptr);
  EXPECT_EQ(shown, (QStringList{" 19200", " 4800"}));
}

}  // namespace
