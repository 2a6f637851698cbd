// calvor.controller: every key's range, the lines that refuse Start (each
// named with its line and key), the timing rule, and writing it back with
// its comments.
#include "config/controllerfile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/files.h"

using namespace config;

namespace {

// Parses text in memory, so the line-by-line tests need no file on disk. The tests about a missing
// file and about writing go through ReadControllerFile with a temporary folder instead.
ControllerFile parse(const QByteArray& text) { return ParseControllerFile(text); }

QByteArray modbusWith(const QByteArray& line) { return "PROTOCOL=MODBUS-RTU\n" + line + "\n"; }

TEST(ControllerFile, NoFileOrOnlyCommentsIsTheControllersOwnProtocol) {
  QTemporaryDir dir;
  const ControllerFile none = ReadControllerFile(dir.filePath(QStringLiteral("calvor.controller")));
  EXPECT_FALSE(none.exists);
  EXPECT_EQ(none.settings.protocol, ProtocolKind::Original);
  // Text with no settings at all is accepted without a PROTOCOL line. Once there is a setting, as
  // in "BAUD=9600" further down, the missing PROTOCOL= becomes a problem.
  EXPECT_TRUE(parse("# nothing set yet\r\n\r\n   # indented\n").problems.isEmpty());
  EXPECT_EQ(parse("PROTOCOL=ORIGINAL\r\n").settings.protocol, ProtocolKind::Original);
  EXPECT_EQ(ControllerSettingsPathFor(QStringLiteral("/etc/x/calvor.cfg")), QStringLiteral("/etc/x/calvor.controller"));
}

TEST(ControllerFile, EveryKeyTakesItsRangeAndRefusesWhatLiesOutside) {
  // Each line is tried on top of the defaults, so some results depend on keys the case doesn't
  // write. 70000 is refused because the type is still INT16, and -60 because it is compared with
  // the default VALID_MIN. A leading $ marks hexadecimal: $2580 is 9600, one of the accepted baud
  // rates. A change to a default can therefore flip a case here.
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {
      {"BAUD=1200", true},           {"BAUD=115200", true},       {"BAUD=9601", false},
      {"BAUD=$2580", true},          {"BAUD=", false},            {"PARITY=N", true},
      {"PARITY=o", true},            {"PARITY=M", false},         {"STOP_BITS=2", true},
      {"STOP_BITS=3", false},        {"SLAVE=1", true},           {"SLAVE=247", true},
      {"SLAVE=0", false},            {"SLAVE=248", false},        {"FUNCTION=4", true},
      {"FUNCTION=6", false},         {"REGISTER=0", true},        {"REGISTER=65535", true},
      {"REGISTER=65536", false},     {"REGISTER=-1", false},      {"REGISTER=4096x", false},
      {"TYPE=FLOAT32", true},        {"TYPE=int32", true},        {"TYPE=DOUBLE", false},
      {"WORD_ORDER=CDAB", true},     {"WORD_ORDER=ACBD", false},  {"SCALE=0.1", true},
      {"SCALE=-2", true},            {"SCALE=0", false},          {"SCALE=1e3", false},
      {"SCALE=0,1", false},          {"OFFSET=-40.5", true},      {"OFFSET=inf", false},
      {"VALUE_UNIT=F", true},        {"VALUE_UNIT=K", false},     {"SENSOR_FAULT=", true},
      {"SENSOR_FAULT=$8002,31000,-30000", true},                  {"SENSOR_FAULT=1,2,3,4,5,6,7,8", true},
      {"SENSOR_FAULT=1,2,3,4,5,6,7,8,9", false},                  {"SENSOR_FAULT=$8002,,1", false},
      {"SENSOR_FAULT=70000", false},  // not an INT16 (the default type)
      {"VALID_MIN=-50", true},       {"VALID_MIN=-300", false},   {"VALID_MAX=1000", true},
      {"VALID_MAX=-60", false},      // not above VALID_MIN
      {"RESPONSE_TIMEOUT_MS=50", true}, {"RESPONSE_TIMEOUT_MS=900", false},  // the timing rule: 900 ms and the frames
      {"RESPONSE_TIMEOUT_MS=49", false}, {"RESPONSE_TIMEOUT_MS=901", false},
      {"RETRIES=2\nRESPONSE_TIMEOUT_MS=200", true},           {"RETRIES=3", false},        {"SETPOINT_REGISTER=", true},
      {"SETPOINT_REGISTER=12", true}, {"SETPOINT_REGISTER=x", false}, {"RS485=YES", true},
      {"RS485=maybe", false},        {"  REGISTER=4096  ", false},  // no key at the start of the line
      {"REGISTER=4096  ", true},     {"register=4096", false},    {"FOO=1", false},
      {"just words", false},         {"# REGISTER=oops", true},   {"PROTOCOL=MODBUS", false},
  };
  for (const Case& c : cases) {
    const ControllerFile f = parse(modbusWith(c.line));
    // The comparison works both ways: a good line must give no problem and a bad one at least one.
    // The joined problem texts show up in the failure message, so an unexpected refusal explains
    // itself.
    EXPECT_EQ(f.problems.isEmpty(), c.ok) << c.line << ": " << f.problems.join(u'\n').toStdString();
    if (c.ok) continue;
    // The problem names the line (2) and, for a known key, the key.
    ASSERT_FALSE(f.problems.isEmpty());
    EXPECT_TRUE(f.problems.front().startsWith(u"line 2, ")) << f.problems.front().toStdString();
    const QString line = QString::fromLatin1(c.line);
    // Takes the text before the first '='. A line without '=', such as "just words", gives the
    // whole line.
    const QString key = line.trimmed().section(u'=', 0, 0);
    // Leaves out the lines that have no known key to name: the indented REGISTER line doesn't
    // start with its trimmed key, "register" is not upper case, "just words" has a blank and FOO
    // is unknown. PROTOCOL is left out too; after modbusWith it stands in the text twice.
    if (line.startsWith(key) && key == key.toUpper() && !key.contains(u' ') && key != u"FOO" &&
        key != u"PROTOCOL") {
      EXPECT_TRUE(f.problems.front().contains(key)) << f.problems.front().toStdString();
    }
  }
}

TEST(ControllerFile, ValuesLandInTheSettings) {
  // Uses CRLF line ends and a blank after the comma in SENSOR_FAULT, and neither may end up in a
  // value. The keys also have to agree with one another: $7FC00000 needs more than 16 bits and
  // passes because TYPE is FLOAT32, and one retry at 200 ms stays inside the timing rule.
  const ControllerFile f = parse(
      "# the vat 2 recorder\r\nPROTOCOL=MODBUS-RTU\r\nBAUD=19200\r\nPARITY=N\r\nSTOP_BITS=2\r\nSLAVE=17\r\n"
      "FUNCTION=4\r\nREGISTER=$1000\r\nTYPE=FLOAT32\r\nWORD_ORDER=CDAB\r\nSCALE=0.5\r\nOFFSET=-10\r\nVALUE_UNIT=F\r\n"
      "SENSOR_FAULT=$7FC00000, -1\r\nVALID_MIN=0\r\nVALID_MAX=150.5\r\nRESPONSE_TIMEOUT_MS=200\r\nRETRIES=1\r\n"
      "SETPOINT_REGISTER=12\r\nRS485=YES\r\n");
  ASSERT_TRUE(f.problems.isEmpty()) << f.problems.join(u'\n').toStdString();
  const ControllerSettings& s = f.settings;
  EXPECT_EQ(s.protocol, ProtocolKind::ModbusRtu);
  EXPECT_EQ(s.baud, 19200u);
  EXPECT_EQ(s.parity, 'N');
  EXPECT_EQ(s.stopBits, 2);
  EXPECT_EQ(s.slave, 17);
  EXPECT_EQ(s.function, 4);
  // Written as $1000, which is hexadecimal for 4096.
  EXPECT_EQ(s.reg, 4096);
  EXPECT_EQ(s.type, ValueType::Float32);
  EXPECT_EQ(s.order, WordOrder::CDAB);
  // Exact comparison of doubles works here because 0.5, -10 and 150.5 have exact binary forms.
  EXPECT_EQ(s.scale, 0.5);
  EXPECT_EQ(s.offset, -10);
  EXPECT_EQ(s.valueUnit, 'F');
  EXPECT_EQ(s.sensorFault, (QList<qint64>{0x7FC00000, -1}));
  EXPECT_EQ(s.validMax, 150.5);
  EXPECT_EQ(s.responseTimeoutMs, 200);
  EXPECT_EQ(s.retries, 1);
  EXPECT_EQ(s.setPointRegister, 12);
  EXPECT_TRUE(s.rs485);
}

TEST(ControllerFile, ALineThatIsNoSettingAKeyTwiceAndAMissingProtocolAreRefused) {
  // SLAVE between the two REGISTER lines makes the first line (3) and the repeated one (5) clearly
  // different numbers. Problems are expected in the order of their lines.
  const ControllerFile f = parse("PROTOCOL=MODBUS-RTU\nBAUD=9600\nREGISTER=1\nSLAVE=2\nREGISTER=2\nBAUD 9600\n");
  // ASSERT rather than EXPECT, because the next checks index into the list and must not run on a
  // shorter one.
  ASSERT_EQ(f.problems.size(), 2);
  EXPECT_EQ(f.problems[0], QStringLiteral("line 5, REGISTER is given a second time (first on line 3)"));
  EXPECT_TRUE(f.problems[1].startsWith(u"line 6, \"BAUD 9600\" is no setting of calvor.controller"));
  // This text has no "line N" in front, since a line that is absent has no number.
  EXPECT_EQ(parse("BAUD=9600\n").problems, QStringList{QStringLiteral("PROTOCOL= is missing (ORIGINAL or MODBUS-RTU)")});
  // 32-bit types need a second register.
  EXPECT_FALSE(parse(modbusWith("TYPE=INT32\nREGISTER=65535")).problems.isEmpty());
  // A 32-bit value at 65534 takes registers 65534 and 65535, the last two addresses, so this is
  // the highest start that fits.
  EXPECT_TRUE(parse(modbusWith("TYPE=INT32\nREGISTER=65534")).problems.isEmpty());
}

TEST(ControllerFile, TheTimingRuleNamesItsFigures) {
  // 50 ms at 1200 baud: the 7-byte reply alone takes 64 ms.
  const ControllerFile slow = parse(modbusWith("BAUD=1200\nRESPONSE_TIMEOUT_MS=50"));
  ASSERT_EQ(slow.problems.size(), 1);
  EXPECT_TRUE(slow.problems[0].startsWith(u"line 3, RESPONSE_TIMEOUT_MS: RESPONSE_TIMEOUT_MS=50 is shorter than the "
                                          "reply takes at 1200 baud (64.2 ms for 7 bytes)"))
      << slow.problems[0].toStdString();
  // 3 × (400 + 17.2) + 2 × 4.0 ms at 9600 8E1 for an INT16 is more than 900 ms.
  const ControllerFile many = parse(modbusWith("RETRIES=2"));
  ASSERT_EQ(many.problems.size(), 1);
  // Only RETRIES is written, so the problem names its line, while the timeout in the text is the
  // default of 400 ms.
  EXPECT_TRUE(many.problems[0].contains(u"line 2, RETRIES: RETRIES=2 with RESPONSE_TIMEOUT_MS=400 at 9600 baud"));
  // At 8E1 a byte takes 11 bits on the line. An 8-byte request and a 7-byte reply are 165 bits,
  // 17.2 ms at 9600 baud; the 4.0 ms between tries is 3.5 characters. Three tries and two gaps
  // give 1251.6 + 8.0 = 1259.6 ms.
  EXPECT_TRUE(many.problems[0].contains(u"(2 + 1) x (400 ms + 17.2 ms for request and reply) + 2 x 4.0 ms"))
      << many.problems[0].toStdString();
  EXPECT_TRUE(many.problems[0].contains(u"= 1259.6 ms, more than the 900 ms")) << many.problems[0].toStdString();
  // The same two retries fit with a shorter timeout: 3 x (250 + 17.2) + 2 x 4.0 is about 809.6 ms,
  // under the 900.
  EXPECT_TRUE(parse(modbusWith("RETRIES=2\nRESPONSE_TIMEOUT_MS=250")).problems.isEmpty());
}

TEST(ControllerFile, WritingKeepsTheCommentsAndReadsBackTheSame) {
  const QByteArray old =
      "# Vat 2: the recorder's process value\r\nPROTOCOL=MODBUS-RTU\r\n\r\n# 1-based 4097 in its manual\r\n"
      "REGISTER=4096\r\n  # indented note\r\nTYPE=INT16\r\n";
  // Starting from the parsed old text leaves the settings not changed below at what the file or
  // the defaults gave.
  ControllerSettings s = parse(old).settings;
  s.reg = 4100;
  s.type = ValueType::Float32;
  s.order = WordOrder::CDAB;
  s.scale = 0.1;
  s.sensorFault = {0x8002, -1};
  s.setPointRegister = 12;
  const QByteArray text = ControllerFileText(old, s);
  // Lines that exist are changed where they stand, so comments, blank lines and order survive.
  // Only the beginning is compared, because keys the old text didn't have, such as WORD_ORDER, are
  // added after it.
  EXPECT_TRUE(text.startsWith("# Vat 2: the recorder's process value\r\nPROTOCOL=MODBUS-RTU\r\n\r\n# 1-based 4097 in "
                              "its manual\r\nREGISTER=4100\r\n  # indented note\r\nTYPE=FLOAT32\r\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("WORD_ORDER=CDAB\r\n"));
  // Codes are written in decimal whatever form they were entered in: 0x8002 becomes 32770.
  EXPECT_TRUE(text.contains("SENSOR_FAULT=32770,-1\r\n"));
  const ControllerFile back = parse(text);
  EXPECT_TRUE(back.problems.isEmpty()) << back.problems.join(u'\n').toStdString();
  // Compares the settings as a whole. The scale of 0.1 has no exact binary form, so it must be
  // written with enough digits to read back as the same double.
  EXPECT_EQ(back.settings, s);
  EXPECT_EQ(ControllerFileText(text, s), text) << "a second write changes nothing";

  // A new file, and one with LF only, keep their line ends.
  EXPECT_EQ(ControllerFileText({}, ControllerSettings{}), QByteArray("PROTOCOL=ORIGINAL\r\n"));
  // With the ORIGINAL protocol and default settings no further keys are added, so the text comes
  // back byte for byte.
  EXPECT_EQ(ControllerFileText("# x\nPROTOCOL=ORIGINAL\n", ControllerSettings{}), QByteArray("# x\nPROTOCOL=ORIGINAL\n"));

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("calvor.controller"));
  // The old file has to be in place first: WriteControllerFile gets only the path and the
  // settings, and takes the comments to keep from what is there.
  writeFile(path, old);
  WriteControllerFile(path, s);
  EXPECT_EQ(readFile(path), text);
  EXPECT_EQ(ReadControllerFile(path).settings, s);
}

TEST(ControllerFile, RegistersAsPeopleEnterThemAreTheWireAddress) {
  // In the Prefixed form the leading digit must match the function, 4 for function 3 and 3 for
  // function 4, and the rest counts from 1. So 44097 is 4097 - 1 = 4096, 34097 with function 3 is
  // refused, and 40000 is refused because it would lie below address 0. 404097 is the same
  // register with six digits.
  struct Case {
    const char* text;
    RegisterForm form;
    int function;
    int address;  // -1: refused
  } cases[] = {
      {"4096", RegisterForm::Address, 3, 4096},   {"4097", RegisterForm::OneBased, 3, 4096},
      {"44097", RegisterForm::Prefixed, 3, 4096}, {"404097", RegisterForm::Prefixed, 3, 4096},
      {"34097", RegisterForm::Prefixed, 4, 4096}, {"34097", RegisterForm::Prefixed, 3, -1},
      {"40001", RegisterForm::Prefixed, 3, 0},    {"40000", RegisterForm::Prefixed, 3, -1},
      {"0", RegisterForm::OneBased, 3, -1},       {"65536", RegisterForm::OneBased, 3, 65535},
      {"65536", RegisterForm::Address, 3, -1},    {"4096x", RegisterForm::Address, 3, -1},
  };
  for (const Case& c : cases) {
    const std::optional<int> r = RegisterFromEntry(QString::fromLatin1(c.text), c.form, c.function);
    EXPECT_EQ(r.value_or(-1), c.address) << c.text;
  }
}

TEST(ControllerFile, AnAddressWrittenInEachFormReadsBackAsItself) {
  // The number after the prefix has at least four digits and grows when needed: address 9998 gives
  // 49999, while 9999 is number 10000 and gives 410000. The reader must accept both lengths.
  struct Case {
    int address;
    RegisterForm form;
    int function;
    const char* text;
  } cases[] = {
      {4096, RegisterForm::Address, 3, "4096"},    {4096, RegisterForm::OneBased, 3, "4097"},
      {4096, RegisterForm::Prefixed, 3, "44097"},  {4096, RegisterForm::Prefixed, 4, "34097"},
      {0, RegisterForm::Prefixed, 3, "40001"},     {9998, RegisterForm::Prefixed, 3, "49999"},
      {9999, RegisterForm::Prefixed, 3, "410000"}, {65535, RegisterForm::Prefixed, 4, "365536"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegisterEntryText(c.address, c.form, c.function), QLatin1String(c.text)) << c.address;
    EXPECT_EQ(RegisterFromEntry(QString::fromLatin1(c.text), c.form, c.function).value_or(-1), c.address) << c.text;
  }
}

TEST(ControllerFile, WritingTurnsTheLinesStartRefusesIntoCommentsAndKeepsTheRest) {
  // A misspelt key and a key given twice, as a hand-edited file has them.
  const QByteArray old = "# vat 2\nPROTOCOL=MODBUS-RTU\nBUAD=19200\nSLAVE=3\nSLAVE=4\nREGISTER= $10 \n";
  const ControllerFile read = parse(old);
  ASSERT_EQ(read.problems.size(), 2) << read.problems.join(u'\n').toStdString();
  // The map keeps the text as entered, while the settings hold the number, here 16.
  EXPECT_EQ(read.written.value(QStringLiteral("REGISTER")), QStringLiteral("$10")) << "as written, blanks removed";
  EXPECT_EQ(read.written.value(QStringLiteral("SLAVE")), QStringLiteral("3")) << "the first line of a key";

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("calvor.controller"));
  writeFile(path, old);
  WriteControllerFile(path, read.settings);
  // The first SLAVE line is the one in force, so the second becomes the comment. BUAD never set a
  // baud rate, so BAUD=9600, the default, is added after the existing lines. $10 is rewritten as
  // 16.
  EXPECT_TRUE(readFile(path).startsWith("# vat 2\nPROTOCOL=MODBUS-RTU\n# BUAD=19200\nSLAVE=3\n# SLAVE=4\nREGISTER=16\n"
                                        "BAUD=9600\n"))
      << readFile(path).toStdString();
  // The refused lines are comments now, so the file that had two problems reads without one and
  // gives the same settings.
  const ControllerFile back = ReadControllerFile(path);
  EXPECT_TRUE(back.problems.isEmpty()) << back.problems.join(u'\n').toStdString();
  EXPECT_EQ(back.settings, read.settings);
}

}  // namespace
