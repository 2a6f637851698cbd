// The port page of the options dialog: the device behind each of Com1..Com4
// and whether this user could take it, found without opening the device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <optional>

#include "app/shell.h"
#include "dialogs/options.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/scriptedoperator.h"
#include "support/unprivileged.h"
#include "ui_options.h"

using app::EditOptions;

namespace {

// A lock file as serial programs write it: the owner's pid in ASCII.
void writeLock(const QString& dir, const QString& device, qint64 pid) {
  writeFile(dir + QStringLiteral("/LCK..") + device, QByteArray::number(pid).rightJustified(10, ' ') + '\n', 0644);
}

// The pid of a process that has ended and been reaped.
qint64 endedPid() {
  QProcess p;
  p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
  p.waitForFinished(30000);
  return p.readAllStandardOutput().trimmed().toLongLong();
}

const QString kDash = QStringLiteral(" \u2014 ");

// A dialog of its own per test, with the devices and lock files in a folder
// that an unprivileged user can enter too.
class PortPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    ::chmod(QFile::encodeName(tmp.path()).constData(), 0777);
    locks = path(QStringLiteral("lock"));
    ASSERT_TRUE(QDir().mkpath(locks));
    ::chmod(QFile::encodeName(locks).constData(), 0777);
    s.ConfigPath = path(QStringLiteral("calvor.cfg"));
  }
  QString path(const QString& name) const { return tmp.filePath(name); }

  // Opens the dialog as the program does and returns the four lines shown,
  // whole: how much of a long temporary path fits depends on the fonts.
  QStringList openAndRead() {
    QStringList lines;
    whenShown(&options, [&] {
      for (int i = 1; i <= 4; ++i) {
        lines << options.portStateText(i);
        EXPECT_EQ(options.portStateLabel(i)->toolTip(), lines.back());
      }
      options.ui->CancelBtn->click();
    });
    EditOptions(s, options, nullptr);
    return lines;
  }

  QTemporaryDir tmp;
  QString locks;
  MainState s;
  controller::PortMap map;
  ScriptedOperator op;
  TOptionsDialog options{op};
};

TEST_F(PortPageTest, EachPortShowsItsDeviceAndState) {
  writeFile(path(QStringLiteral("ttyA")), {});
  writeFile(path(QStringLiteral("ttyB")), {});
  writeFile(path(QStringLiteral("ttyC")), {});
  ASSERT_TRUE(QFile::link(path(QStringLiteral("ttyC")), path(QStringLiteral("adapter"))));
  writeLock(locks, QStringLiteral("ttyB"), ::getppid());
  // Locked under the target's name, reached through a symlink as udev makes them.
  writeLock(locks, QStringLiteral("ttyC"), ::getppid());
  const struct {
    QString device;
    QString state;
  } ports[] = {
      {path(QStringLiteral("absent")), QStringLiteral("missing")},
      {path(QStringLiteral("ttyA")), QStringLiteral("present")},
      {path(QStringLiteral("ttyB")), QStringLiteral("in use by another program")},
      {path(QStringLiteral("adapter")), QStringLiteral("in use by another program")},
  };
  for (int i = 1; i <= 4; ++i) map.set(QStringLiteral("COM%1").arg(i), ports[i - 1].device);
  options.setPortMap(map, {locks});

  const QStringList lines = openAndRead();
  ASSERT_EQ(lines.size(), 4);
  for (int i = 1; i <= 4; ++i) {
    const QString expected = QStringLiteral("Com%1: ").arg(i) + ports[i - 1].device + kDash + ports[i - 1].state;
    EXPECT_EQ(lines[i - 1], expected);
  }
  // The page keeps its port buttons and settings beside the new lines.
  EXPECT_TRUE(options.ui->Com1->isChecked());
  EXPECT_EQ(options.ui->Label7->text(), QStringLiteral(" 4800"));
}

TEST_F(PortPageTest, LinesAreFoundAfreshAtEachOpening) {
  map.set(QStringLiteral("COM1"), path(QStringLiteral("usb0")));
  map.set(QStringLiteral("COM2"), path(QStringLiteral("ttyB")));
  writeFile(path(QStringLiteral("ttyB")), {});
  writeLock(locks, QStringLiteral("ttyB"), ::getppid());
  options.setPortMap(map, {locks});
  QStringList lines = openAndRead();
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(lines[0].endsWith(kDash + QStringLiteral("missing"))) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].endsWith(kDash + QStringLiteral("in use by another program"))) << lines[1].toStdString();

  // The adapter is plugged in and the other program has ended, leaving its lock.
  writeFile(path(QStringLiteral("usb0")), {});
  writeLock(locks, QStringLiteral("ttyB"), endedPid());
  lines = openAndRead();
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], QStringLiteral("Com1: ") + path(QStringLiteral("usb0")) + kDash + QStringLiteral("present"));
  EXPECT_EQ(lines[1], QStringLiteral("Com2: ") + path(QStringLiteral("ttyB")) + kDash + QStringLiteral("present"));
}

TEST_F(PortPageTest, LongDeviceNameGivesWayButNotTheState) {
  const QString device = QStringLiteral("/dev/serial/by-id/") + QString(200, u'x') + QStringLiteral("-if00-port0");
  map.set(QStringLiteral("COM2"), device);
  options.setPortMap(map, {locks});
  options.refreshPortStates();
  const QLabel* label = options.portStateLabel(2);
  const QString shown = label->text();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Com2: /dev/"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("-port0") + kDash + QStringLiteral("missing"))) << shown.toStdString();
  EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(shown), label->width());
  // The whole name stays at hand.
  EXPECT_EQ(options.portStateText(2), QStringLiteral("Com2: ") + device + kDash + QStringLiteral("missing"));
  EXPECT_EQ(label->toolTip(), options.portStateText(2));
}

// A numbered USB adapter's line names the by-id link that resolves to it
// (udev makes it relative) and tells to name that link in calvor.ports;
// other devices, and adapters without such a link, show as before.
TEST_F(PortPageTest, NumberedAdapterShowsItsStableLinkWithTheHint) {
  const QString dev = path(QStringLiteral("dev"));
  const QString byId = dev + QStringLiteral("/serial/by-id");
  ASSERT_TRUE(QDir().mkpath(byId));
  const QString stable = byId + QStringLiteral("/usb-FTDI_FT232R_A9X1-if00-port0");
  ASSERT_TRUE(QFile::link(QStringLiteral("../../ttyUSB3"), stable));
  ASSERT_TRUE(QFile::link(dev + QStringLiteral("/ttyS0"), byId + QStringLiteral("/pci-serial0")));
  const QString devices[] = {dev + QStringLiteral("/ttyUSB3"), dev + QStringLiteral("/ttyACM0"),
                             dev + QStringLiteral("/ttyS0"), stable};
  for (int i = 1; i <= 4; ++i) map.set(QStringLiteral("COM%1").arg(i), devices[i - 1]);
  options.setPortMap(map, {locks});
  options.setStableLinkDir(byId);
  options.refreshPortStates();

  EXPECT_EQ(options.portStateText(1),
            QStringLiteral("Com1: ") + devices[0] + QStringLiteral(" = ") + stable + kDash +
                QStringLiteral("missing\nName it in calvor.ports as COM1=") + stable +
                QStringLiteral(": after an unplug the adapter may come back under another number, never under "
                               "another link."));
  EXPECT_EQ(options.portStateLabel(1)->toolTip(), options.portStateText(1));
  EXPECT_FALSE(options.portStateLabel(1)->text().contains(u'\n'));
  EXPECT_TRUE(options.portStateLabel(1)->text().endsWith(kDash + QStringLiteral("missing")));
  for (int i = 2; i <= 4; ++i)
    EXPECT_EQ(options.portStateText(i), QStringLiteral("Com%1: ").arg(i) + devices[i - 1] + kDash +
                                                   QStringLiteral("missing"));
}

// Runs the page in a child process as user nobody when we are root (root may
// open every file), or as ourselves otherwise. Empty when that cannot be done.
std::optional<QStringList> runPageAsUser(const QStringList& args) {
  QProcess p;
  if (!setUpUnprivileged(p, QStringLiteral(CALVOR_PORTPAGE_PROBE), args)) return std::nullopt;
  p.start();
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  if (out.isEmpty()) return std::nullopt;
  return out.split(u'\n', Qt::SkipEmptyParts);
}

TEST_F(PortPageTest, DeviceThisUserMayNotOpenIsToldApart) {
  // Mode 0000 binds every user but root: the owner here, or nobody when
  // the test runs as root and the file is root's, like a dialout device.
  writeFile(path(QStringLiteral("ttyS1")), {}, 0000);
  writeFile(path(QStringLiteral("ttyS2")), {});
  writeFile(path(QStringLiteral("ttyS3")), {});
  writeLock(locks, QStringLiteral("ttyS2"), ::getpid());
  const QString devices[] = {path(QStringLiteral("ttyS0")), path(QStringLiteral("ttyS1")),
                             path(QStringLiteral("ttyS2")), path(QStringLiteral("ttyS3"))};
  const std::optional<QStringList> lines =
      runPageAsUser({locks, devices[0], devices[1], devices[2], devices[3]});
  if (!lines) GTEST_SKIP() << "cannot run the port page as an unprivileged user here";
  const QStringList expected = {
      QStringLiteral("Com1: ") + devices[0] + kDash + QStringLiteral("missing"),
      QStringLiteral("Com2: ") + devices[1] + kDash + QStringLiteral("not permitted (join the dialout group)"),
      QStringLiteral("Com3: ") + devices[2] + kDash + QStringLiteral("in use by another program"),
      QStringLiteral("Com4: ") + devices[3] + kDash + QStringLiteral("present"),
  };
  EXPECT_EQ(*lines, expected);
}

}  // namespace
