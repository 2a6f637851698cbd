/*
 * Checks how a COM name becomes a device path, and what the line settings record holds. A map
 * starts from built-in defaults, puts the good lines of a ports file over them, and can later take
 * a newer reading of that same file. The file tests write into a temporary folder and read back
 * through the program's own loader, so parsing and fallbacks are tried together. A missing file
 * gives plain defaults, while one that cannot be read also sets the error.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/comm.h"
#include "config/ports.h"
#include "controller/openport.h"
#include "controller/portmap.h"
#include "support/files.h"

using namespace controller;

namespace {

TEST(PortMap, Defaults) {
  const PortMap map;
  // COMn is /dev/ttyS(n-1), so COM4 is ttyS3 and COM0 has no device. Case does not matter, but the
  // name must match whole: a space in front or a letter behind gives the empty string.
  const struct {
    const char* name;
    const char* device;
  } cases[] = {{"COM1", "/dev/ttyS0"}, {"COM4", "/dev/ttyS3"}, {"com2", "/dev/ttyS1"},
               {"COM0", ""},           {"", ""},             {"COM", ""},
               {"LPT1", ""},           {"COM1x", ""},        {" COM1", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(map.deviceFor(QString::fromLatin1(c.name)), QString::fromLatin1(c.device)) << c.name;
}

TEST(PortMap, MissingFileGivesDefaults) {
  QTemporaryDir dir;
  const PortMap map = PortMap::load(dir.filePath("calvor.ports"));
  EXPECT_TRUE(map.error().isEmpty());
  EXPECT_EQ(map.deviceFor("COM3"), "/dev/ttyS2");
}

TEST(PortMap, FileOverridesAndIgnoresBadLines) {
  QTemporaryDir dir;
  const QString path = dir.filePath("calvor.ports");
  writeFile(path,
            "# adapters\r\n"
            "COM1=/dev/ttyUSB0\r\n"
            "\r\n"
            "  com2 = /dev/serial/by-id/usb-ctl  \n"
            "COM3\n"                 // no '='
            "COM4=dev/ttyUSB1\n"     // not an absolute path
            "FOO=/dev/ttyUSB2\n"     // not a port name
            "COM5=\n"                // empty device
            "=/dev/ttyUSB3\n"
            "COM6=/dev/ttyUSB6\n"
            "COM6=/dev/ttyACM0\n"    // the later line wins
            "  # indented comment\n"
            "COM7=/dev/ttyUSB7");    // no final line break
  const PortMap map = PortMap::load(path);
  EXPECT_TRUE(map.error().isEmpty());
  EXPECT_EQ(map.deviceFor("COM1"), "/dev/ttyUSB0");
  EXPECT_EQ(map.deviceFor("COM2"), "/dev/serial/by-id/usb-ctl");
  EXPECT_EQ(map.deviceFor("COM3"), "/dev/ttyS2");
  EXPECT_EQ(map.deviceFor("COM4"), "/dev/ttyS3");
  EXPECT_EQ(map.deviceFor("COM5"), "/dev/ttyS4");
  EXPECT_EQ(map.deviceFor("COM6"), "/dev/ttyACM0");
  EXPECT_EQ(map.deviceFor("com7"), "/dev/ttyUSB7");
  EXPECT_EQ(map.deviceFor("FOO"), "");
  // Each line not taken is named with its reason; its port keeps its device.
  std::vector<std::pair<int, QString>> untaken;
  for (const config::UntakenLine& l : config::ReadPortsFile(path).untaken) untaken.emplace_back(l.line, l.reason);
  const QString noPath = QStringLiteral("a device is a path from / (/dev/ttyUSB0)");
  EXPECT_EQ(untaken, (std::vector<std::pair<int, QString>>{{5, "no KEY=value"},
                                                           {6, noPath},
                                                           {7, "no port name (COM1, COM2, ...)"},
                                                           {8, noPath},
                                                           {9, "no KEY=value"}}));
}

// A reading of calvor.ports made elsewhere (the settings hub's) replaces a
// map of that file; a map built by hand, or one of another file, stays, and
// so does any map when the file cannot be read just now.
TEST(PortMap, TakesAReadingOfItsOwnFileOnly) {
  QTemporaryDir dir;
  const QString path = dir.filePath("calvor.ports");
  writeFile(path, "COM1=/dev/ttyUSB0\n");
  // Loaded before the file is rewritten, so it holds ttyUSB0 and the new device can only come from
  // the reading.
  const PortMap fromFile = PortMap::load(path);
  PortMap byHand;
  byHand.set("COM1", "/dev/pts/7");
  writeFile(path, "COM1=/dev/ttyUSB1\n");
  const config::PortsFile now = config::ReadPortsFile(path);
  EXPECT_EQ(fromFile.updatedFrom(now).deviceFor("COM1"), "/dev/ttyUSB1");
  EXPECT_EQ(byHand.updatedFrom(now).deviceFor("COM1"), "/dev/pts/7");
  EXPECT_EQ(PortMap::load(dir.filePath("other.ports")).updatedFrom(now).deviceFor("COM1"), "/dev/ttyS0");
  QFile::remove(path);
  // A folder under the file's name exists but cannot be read as a file. The earlier updatedFrom
  // left fromFile as it was, so the answer below is the ttyUSB0 of its own loading, not ttyUSB1.
  ASSERT_TRUE(QDir().mkdir(path));
  EXPECT_EQ(fromFile.updatedFrom(config::ReadPortsFile(path)).deviceFor("COM1"), "/dev/ttyUSB0");
}

TEST(PortMap, NulInLineIsIgnored) {
  QTemporaryDir dir;
  const QString path = dir.filePath("calvor.ports");
  // The length is given because a QByteArray made from the text alone would end at the NUL: 17 + 1
  // + 4 + 1 bytes for the first line and 17 + 1 for the second make 41.
  writeFile(path, QByteArray("COM1=/dev/ttyUSB0\0junk\nCOM2=/dev/ttyUSB1\n", 41));
  const PortMap map = PortMap::load(path);
  // The whole line is dropped, not cut at the NUL, which would have given ttyUSB0.
  EXPECT_EQ(map.deviceFor("COM1"), "/dev/ttyS0");
  EXPECT_EQ(map.deviceFor("COM2"), "/dev/ttyUSB1");
}

TEST(PortMap, UnreadableFileReportsAndKeepsDefaults) {
  QTemporaryDir dir;
  const QString path = dir.filePath("calvor.ports");
  ASSERT_TRUE(QDir().mkdir(path));  // a folder where the file should be
  const PortMap map = PortMap::load(path);
  EXPECT_FALSE(map.error().isEmpty());
  EXPECT_EQ(map.deviceFor("COM1"), "/dev/ttyS0");
}

TEST(LineSettingsRecord, FixedFieldsAndIdLowByte) {
  // Only the low byte of the id is kept, so 0x1234 gives 0x34; the other fields do not depend on
  // it.
  for (std::int16_t id : {std::int16_t(0), std::int16_t(3), std::int16_t(0x1234)}) {
    const LineSettings s = MakeLineSettings(id);
    EXPECT_EQ(s.Id, std::uint8_t(id & 0xFF));
    EXPECT_EQ(s.BaudRate, 4800);
    EXPECT_EQ(s.ByteSize, 8);
    EXPECT_EQ(s.Parity, 2);
    EXPECT_EQ(s.StopBits, 0);
    EXPECT_EQ(s.Flags, 1);
  }
}

}  // namespace
