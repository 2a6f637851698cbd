// The serial layer against a pseudo-terminal. A pty emulates neither parity
// nor line errors, so the parity bits are checked on the termios builder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "controller/codec.h"
#include "controller/openport.h"
#include "controller/posixcomm.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/replies.h"
#include "support/unprivileged.h"

using namespace controller;

namespace {

QByteArray bytesOf(const std::uint8_t* p, int n) { return QByteArray(reinterpret_cast<const char*>(p), n); }

QByteArray hdbLock(qint64 pid) { return QString("%1\n").arg(pid, 10).toLatin1(); }

// The real system calls, counting the bytes read from the port.
class CountingSystem : public SerialSystem {
 public:
  long long bytesRead = 0;
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    const ssize_t r = SerialSystem::read(fd, buffer, size);
    if (r > 0) bytesRead += r;
    return r;
  }
};

// A pty whose slave is COM1 (directly) and COM2 (through a symlink), with a
// lock folder of its own.
class PtyTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  int master = -1;
  QString slave, link, lockDir, ports;

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master, 0) << std::strerror(errno);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave = QString::fromLocal8Bit(ptsname(master));
    link = dir.filePath("controller");
    ASSERT_TRUE(QFile::link(slave, link));
    lockDir = dir.filePath("lock");
    ASSERT_TRUE(QDir().mkpath(lockDir));
    ports = dir.filePath("calvor.ports");
    writeFile(ports, QString("COM1=%1\r\nCOM2=%2\r\nCOM8=%3\r\nCOM9=%4\r\n")
                         .arg(slave, link, ports, dir.filePath("gone"))
                         .toLocal8Bit());
  }
  void TearDown() override {
    if (master >= 0) ::close(master);
  }

  std::unique_ptr<PosixComm> makeComm(const QStringList& lockDirs) {
    return std::make_unique<PosixComm>(PortMap::load(ports), lockDirs);
  }
  std::unique_ptr<PosixComm> makeComm(SerialSystem& sys) {
    return std::make_unique<PosixComm>(PortMap::load(ports), QStringList{lockDir}, sys);
  }
  std::unique_ptr<PosixComm> makeComm() { return makeComm({lockDir}); }
  QString lockFile(const QString& name) const { return lockDir + "/LCK.." + name; }
  QString slaveName() const { return QFileInfo(slave).fileName(); }

  void toController(const QByteArray& bytes) {
    ASSERT_EQ(::write(master, bytes.constData(), std::size_t(bytes.size())), bytes.size());
  }
  // Bytes written to a pty master reach the slave a moment later.
  void waitQueued(PosixComm& comm, std::int16_t id, int n) {
    QDeadlineTimer deadline(5000);
    while (comm.inQueue(id) < n && !deadline.hasExpired()) ::usleep(1000);
    ASSERT_EQ(comm.inQueue(id), n);
  }
  // Writes to the master and waits until the kernel holds it for the slave,
  // without the layer taking it in yet.
  void arriveInKernel(const PosixComm& comm, std::int16_t id, const QByteArray& bytes) {
    const int before = comm.kernelQueued(id);
    toController(bytes);
    QDeadlineTimer deadline(5000);
    while (comm.kernelQueued(id) < before + bytes.size() && !deadline.hasExpired()) ::usleep(50);
    ASSERT_EQ(comm.kernelQueued(id), before + bytes.size());
  }
  // Writes a burst of any length and waits until the layer has taken all of
  // it from the kernel (kept or dropped): whatever the pty cannot hold yet
  // waits until the layer has taken in what came before, as a driver takes
  // in a burst while it lasts.
  void burst(PosixComm& comm, std::int16_t id, const QByteArray& bytes, const CountingSystem& sys) {
    const long long target = sys.bytesRead + bytes.size();
    qsizetype sent = 0;
    QDeadlineTimer deadline(10000);
    while (sys.bytesRead < target && !deadline.hasExpired()) {
      if (sent < bytes.size()) {
        const ssize_t n = ::write(master, bytes.constData() + sent, std::size_t(bytes.size() - sent));
        if (n > 0) sent += n;
      }
      ::usleep(50);
      comm.inQueue(id);
    }
    ASSERT_EQ(sys.bytesRead, target);
  }
  QByteArray fromProgram(int n) {
    QByteArray out;
    QDeadlineTimer deadline(5000);
    while (out.size() < n && !deadline.hasExpired()) {
      char buf[64];
      const ssize_t r = ::read(master, buf, sizeof buf);
      if (r > 0) out.append(buf, r);
      else ::usleep(1000);
    }
    return out;
  }
};

TEST_F(PtyTest, OpenPortAppliesLineSettings) {
  auto comm = makeComm();
  MainState s;
  s.PortName = "COM1";
  ASSERT_TRUE(OpenPort(s, *comm));
  EXPECT_GE(s.CommId, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(master, &t), 0);  // the master reports the slave's settings
  EXPECT_EQ(cfgetospeed(&t), speed_t(B4800));
  EXPECT_EQ(cfgetispeed(&t), speed_t(B4800));
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_FALSE(t.c_cflag & (PARODD | CSTOPB | CRTSCTS));
  EXPECT_TRUE((t.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD));
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | INPCK | PARMRK | ISTRIP | ICRNL | INLCR | IGNCR));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(LineSettingsTermios, BuiltFromTheRecord) {
  termios junk;
  std::memset(&junk, 0xFF, sizeof junk);  // every flag a port could carry
  termios t = junk;
  ASSERT_EQ(ApplyLineSettings(t, MakeLineSettings(0)), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B4800));
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_TRUE(t.c_cflag & PARENB);  // even parity generated on output
  EXPECT_FALSE(t.c_cflag & (PARODD | CMSPAR | CSTOPB | CRTSCTS));
  EXPECT_FALSE(t.c_iflag & (INPCK | PARMRK | IGNPAR | IXON | IXOFF | IXANY));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);

  const struct {
    const char* name;
    LineSettings s;
    int result;
    tcflag_t cflagSet, iflagSet;
  } cases[] = {
      {"odd", {0, 4800, 8, 1, 0, 1}, 0, PARENB | PARODD, 0},
      {"none", {0, 9600, 7, 0, 0, 1}, 0, CS7, 0},
      {"twoStop", {0, 4800, 8, 2, 2, 1}, 0, PARENB | CSTOPB, 0},
      {"checked", {0, 4800, 8, 2, 0, 1 | kFlagParityCheck | kFlagXonInput}, 0, PARENB, INPCK | IXOFF},
      {"badBaud", {0, 4801, 8, 2, 0, 1}, kCommBaudRate, 0, 0},
      {"badSize", {0, 4800, 9, 2, 0, 1}, kCommByteSize, 0, 0},
  };
  for (const auto& c : cases) {
    termios u = junk;
    EXPECT_EQ(ApplyLineSettings(u, c.s), c.result) << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(u.c_cflag & c.cflagSet, c.cflagSet) << c.name;
    EXPECT_EQ(u.c_iflag & c.iflagSet, c.iflagSet) << c.name;
  }
}

TEST_F(PtyTest, BytesPassUnchangedBothWays) {
  auto comm = makeComm();
  const std::int16_t id = comm->OpenComm("COM1", 512, 512);
  ASSERT_GE(id, 0);
  ASSERT_EQ(comm->SetCommState(MakeLineSettings(id)), 0);
  // NUL, CR, LF, XON, XOFF, ^C, ^D, ^Z and high bytes must all survive.
  const QByteArray in = QByteArray::fromHex("000D0A1113030 41AFF7F");
  toController(in);
  waitQueued(*comm, id, int(in.size()));
  std::uint8_t buf[10];
  ASSERT_EQ(comm->ReadComm(id, buf, 10), in.size());
  EXPECT_EQ(bytesOf(buf, int(in.size())), in);

  const QByteArray out = QByteArray::fromHex("0A0D00FF1113");
  EXPECT_EQ(comm->WriteComm(id, reinterpret_cast<const std::uint8_t*>(out.constData()), int(out.size())),
            out.size());
  EXPECT_EQ(fromProgram(int(out.size())), out);
}

TEST_F(PtyTest, ReadTakesAtMostTenAndLeavesTheRest) {
  auto comm = makeComm();
  const std::int16_t id = comm->OpenComm("COM1", 512, 512);
  ASSERT_GE(id, 0);
  std::uint8_t buf[32];
  EXPECT_EQ(comm->ReadComm(id, buf, 10), 0);  // nothing there yet
  const QByteArray in = QByteArray::fromHex("0102030405060708090A0B0C0D0E0F");
  toController(in);
  waitQueued(*comm, id, 15);
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(comm->ReadComm(id, buf, 32), 10);  // a larger max does not widen a read
  EXPECT_EQ(bytesOf(buf, 10), in.left(10));
  EXPECT_EQ(buf[10], 0xEE);
  EXPECT_EQ(comm->inQueue(id), 5);
  ASSERT_EQ(comm->ReadComm(id, buf, 3), 3);
  EXPECT_EQ(bytesOf(buf, 3), in.mid(10, 3));
  ASSERT_EQ(comm->ReadComm(id, buf, 10), 2);
  EXPECT_EQ(bytesOf(buf, 2), in.mid(13));
  EXPECT_EQ(comm->ReadComm(id, buf, 10), 0);
}

TEST_F(PtyTest, SurplusBytesDrainByThemselves) {
  auto comm = makeComm();
  const std::int16_t id = comm->OpenComm("COM1", 512, 512);
  ASSERT_GE(id, 0);
  const QByteArray reply = replyBytes(72.5f);
  std::uint8_t buf[kReadSize];

  toController(QByteArray::fromHex("AABBCC") + reply);
  waitQueued(*comm, id, 11);
  int n = comm->ReadComm(id, buf, kReadSize);
  EXPECT_EQ(n, 10);
  EXPECT_FALSE(CheckMeasurementReply(buf, n).valid);

  toController(reply);
  waitQueued(*comm, id, 9);
  n = comm->ReadComm(id, buf, kReadSize);
  EXPECT_EQ(n, 9);
  EXPECT_FALSE(CheckMeasurementReply(buf, n).valid);

  toController(reply);
  waitQueued(*comm, id, 8);
  n = comm->ReadComm(id, buf, kReadSize);
  const MeasurementCheck c = CheckMeasurementReply(buf, n);
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(c.value, 72.5f);
}

// The input queue holds the 512 bytes OpenComm asks for, as the Part's
// driver: the oldest are kept, what arrives while it is full is dropped, and
// reads are negative from the overflow until GetCommError clears it.
TEST_F(PtyTest, InputQueueKeepsTheOldest512BytesAndReportsTheOverflow) {
  CountingSystem sys;
  auto comm = makeComm(sys);
  const std::int16_t id = comm->OpenComm("COM1", 512, 512);
  ASSERT_GE(id, 0);
  QByteArray in;
  for (int i = 0; i < 600; ++i) in += char(i * 7 % 251);
  burst(*comm, id, in, sys);
  EXPECT_EQ(comm->inQueue(id), 512);
  std::uint8_t buf[kReadSize];
  // An error read still moves its bytes (minus their count), or a full
  // queue would stay full.
  ASSERT_EQ(comm->ReadComm(id, buf, kReadSize), -10);
  EXPECT_EQ(bytesOf(buf, 10), in.left(10));
  ASSERT_EQ(comm->ReadComm(id, buf, kReadSize), -10);
  EXPECT_EQ(comm->GetCommError(id), kCommRxOver);
  EXPECT_EQ(comm->GetCommError(id), 0);
  QByteArray rest;
  for (int n; (n = comm->ReadComm(id, buf, kReadSize)) > 0;) rest += bytesOf(buf, n);
  EXPECT_EQ(rest, in.mid(20, 492));
  EXPECT_EQ(comm->ReadComm(id, buf, kReadSize), 0);

  // A queue with room takes everything and reports nothing.
  burst(*comm, id, in.left(512), sys);
  EXPECT_EQ(comm->inQueue(id), 512);
  EXPECT_EQ(comm->ReadComm(id, buf, kReadSize), 10);
  EXPECT_EQ(comm->GetCommError(id), 0);
}

TEST_F(PtyTest, InputQueueIsEmptiedAtOpen) {
  auto comm = makeComm();
  std::int16_t id = comm->OpenComm("COM1", 512, 512);
  ASSERT_GE(id, 0);
  toController(QByteArray(20, 'x'));
  waitQueued(*comm, id, 20);
  comm->CloseComm(id);
  id = comm->OpenComm("COM1", 512, 512);
  ASSERT_GE(id, 0);
  EXPECT_EQ(comm->inQueue(id), 0);
  std::uint8_t buf[kReadSize];
  EXPECT_EQ(comm->ReadComm(id, buf, kReadSize), 0);
}

// The worst stall after noise. A burst fills the queue; each tick then reads
// 10 bytes while a new 8-byte reply arrives, 2 bytes gained a tick, until the
// replies line up with the reads again. The ticks run as fast as the pty
// delivers each reply, not one a second.
TEST_F(PtyTest, NoiseBurstDelaysTheFirstValidReadByAtMostHalfTheQueue) {
  const QByteArray reply = replyBytes(72.5f);
  std::mt19937 rng(11);
  int worst = 0, worstSize = 0;
  QStringList figures;
  for (int size : {5000, 4096, 1000, 513, 512, 511, 504, 300, 11, 3}) {
    SCOPED_TRACE(size);
    CountingSystem sys;
    auto comm = makeComm(sys);
    const std::int16_t id = comm->OpenComm("COM1", 512, 512);
    ASSERT_GE(id, 0);
    QByteArray junk(size, 0);
    for (char& c : junk) c = char(rng() & 0xFF);
    // The noise, then the answer to the request before the first tick.
    burst(*comm, id, junk + reply, sys);
    int first = 0;
    for (int tick = 1; tick <= 3000 && first == 0; ++tick) {
      std::uint8_t buf[kReadSize];
      const int n = comm->ReadComm(id, buf, kReadSize);
      comm->GetCommError(id);
      if (CheckMeasurementReply(buf, n).valid) first = tick;
      else arriveInKernel(*comm, id, reply);
    }
    ASSERT_GT(first, 0) << "no valid read within 3000 ticks";
    figures << QStringLiteral("%1 bytes: tick %2").arg(size).arg(first);
    if (first > worst) worst = first, worstSize = size;
    comm->CloseComm(id);
  }
  std::printf("[ noise burst ] first valid read after a burst of %s; worst %d ticks (%d bytes)\n",
              qPrintable(figures.join(QStringLiteral(", "))), worst, worstSize);
  // 512 / 2 ticks, and one more for the last partial read.
  EXPECT_LE(worst, 257);
}

// Root opens a terminal that another program made exclusive (TIOCEXCL binds
// everyone but root); the layer refuses it itself, and never lifts that
// program's exclusivity. Anyone else is refused by the kernel (EBUSY).
TEST_F(PtyTest, PortMadeExclusiveByAnotherProgramIsRefusedAndStaysExclusive) {
  const int other = ::open(QFile::encodeName(slave).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0) << std::strerror(errno);
  ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
  SCOPED_TRACE(::testing::Message() << "uid " << geteuid());
  auto comm = makeComm();
  for (const char* port : {"COM1", "COM2"}) EXPECT_LT(comm->OpenComm(port, 512, 512), 0) << port;
  int exclusive = 0;
  ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "the other program's exclusive use was lifted";
  EXPECT_TRUE(QDir(lockDir).isEmpty());

  // Once it lets go, the port opens, exclusive as ours, and our close lifts ours.
  ASSERT_EQ(::ioctl(other, TIOCNXCL), 0);
  const std::int16_t id = comm->OpenComm("COM1", 512, 512);
  ASSERT_GE(id, 0);
  ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  EXPECT_EQ(comm->CloseComm(id), 0);
  ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  ::close(other);
}

// The real calls, with TIOCEXCL refused and the ioctls counted.
class NoExclusiveSystem : public SerialSystem {
 public:
  int releases = 0;
  int ioctl(int fd, unsigned long request, void* arg) override {
    if (request == TIOCEXCL) {
      errno = ENOTTY;
      return -1;
    }
    if (request == TIOCNXCL) ++releases;
    return SerialSystem::ioctl(fd, request, arg);
  }
};

TEST_F(PtyTest, CloseLiftsExclusiveUseOnlyWhereThisProgramSetIt) {
  NoExclusiveSystem sys;
  auto comm = makeComm(sys);
  const std::int16_t id = comm->OpenComm("COM1", 512, 512);
  ASSERT_GE(id, 0);
  EXPECT_EQ(comm->CloseComm(id), 0);
  EXPECT_EQ(sys.releases, 0);
}

// Line-error counters as a UART driver keeps them, scripted: a pty has none.
class ScriptedCounters : public SerialSystem {
 public:
  serial_icounter_struct counts{};
  int ioctl(int fd, unsigned long request, void* arg) override {
    if (request != TIOCGICOUNT) return SerialSystem::ioctl(fd, request, arg);
    *static_cast<serial_icounter_struct*>(arg) = counts;
    return 0;
  }
};

TEST_F(PtyTest, LineErrorsCountedByTheDriverMakeTheNextReadNegative) {
  const QByteArray reply = replyBytes(72.5f);
  const struct {
    const char* what;
    int serial_icounter_struct::*counter;
    int error;  // 0: not a line error for this program
  } cases[] = {
      {"framing", &serial_icounter_struct::frame, kCommFrame},
      {"break", &serial_icounter_struct::brk, kCommBreak},
      {"hardware overrun", &serial_icounter_struct::overrun, kCommOverrun},
      {"buffer overrun", &serial_icounter_struct::buf_overrun, kCommRxOver},
      // Parity stays unchecked, as the Part says, though the driver counts it.
      {"parity", &serial_icounter_struct::parity, 0},
      {"received bytes", &serial_icounter_struct::rx, 0},
      {"modem line", &serial_icounter_struct::dcd, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedCounters sys;
    // Errors counted before the open are not this port's.
    sys.counts.*c.counter = 7;
    auto comm = makeComm(sys);
    const std::int16_t id = comm->OpenComm("COM1", 512, 512);
    ASSERT_GE(id, 0);
    std::uint8_t buf[kReadSize];
    arriveInKernel(*comm, id, reply);
    EXPECT_EQ(comm->ReadComm(id, buf, kReadSize), 8);
    EXPECT_EQ(comm->GetCommError(id), 0);

    sys.counts.*c.counter += 2;
    arriveInKernel(*comm, id, reply);
    const int n = comm->ReadComm(id, buf, kReadSize);
    EXPECT_EQ(comm->GetCommError(id), c.error);
    if (c.error) {
      EXPECT_EQ(n, -8);
      EXPECT_FALSE(CheckMeasurementReply(buf, n).valid);
    } else {
      EXPECT_EQ(n, 8);
    }
    // Cleared: the next reply reads as good.
    arriveInKernel(*comm, id, reply);
    EXPECT_TRUE(CheckMeasurementReply(buf, comm->ReadComm(id, buf, kReadSize)).valid);
    EXPECT_EQ(comm->GetCommError(id), 0);
    // An error with nothing queued still makes the read negative.
    sys.counts.*c.counter += 1;
    EXPECT_EQ(comm->ReadComm(id, buf, kReadSize), c.error ? -1 : 0);
    comm->CloseComm(id);
  }
}

// A pseudo-terminal refuses TIOCGICOUNT (so do some USB drivers): reads are
// judged as before, never negative for want of counters.
TEST_F(PtyTest, WithoutLineErrorCountersReadsStayAsTheyWere) {
  const int probe = ::open(QFile::encodeName(slave).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  serial_icounter_struct c{};
  EXPECT_NE(::ioctl(probe, TIOCGICOUNT, &c), 0) << "this pty gives line-error counters";
  ::close(probe);
  auto comm = makeComm();
  const std::int16_t id = comm->OpenComm("COM1", 512, 512);
  ASSERT_GE(id, 0);
  std::uint8_t buf[kReadSize];
  const QByteArray in = QByteArray::fromHex("0000FF") + replyBytes(72.5f);
  toController(in);
  waitQueued(*comm, id, int(in.size()));
  EXPECT_EQ(comm->ReadComm(id, buf, kReadSize), 10);
  EXPECT_EQ(comm->GetCommError(id), 0);
  EXPECT_EQ(comm->ReadComm(id, buf, kReadSize), 1);
  EXPECT_EQ(comm->GetCommError(id), 0);
}

// CI runs as root, where TIOCEXCL alone would let every second open through.
TEST_F(PtyTest, HeldPortRefusesSecondOpen) {
  const struct {
    const char* first;
    const char* second;
    bool lockFolder;
  } cases[] = {{"COM1", "COM1", true},  {"COM1", "COM2", true},  {"COM2", "COM1", true},
               {"COM1", "COM1", false}, {"COM1", "COM2", false}, {"COM2", "COM1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << " then " << c.second << (c.lockFolder ? " with" : " without")
                                      << " lock folder, uid " << geteuid());
    const QStringList dirs = c.lockFolder ? QStringList{lockDir} : QStringList{dir.filePath("no-such-folder")};
    auto holder = makeComm(dirs);
    auto other = makeComm(dirs);  // stands for another program
    const std::int16_t id = holder->OpenComm(c.first, 512, 512);
    ASSERT_GE(id, 0);
    EXPECT_LT(holder->OpenComm(c.second, 512, 512), 0);
    EXPECT_LT(other->OpenComm(c.second, 512, 512), 0);
    EXPECT_EQ(holder->CloseComm(id), 0);
    const std::int16_t again = other->OpenComm(c.second, 512, 512);
    EXPECT_GE(again, 0);
    other->CloseComm(again);
  }
}

TEST_F(PtyTest, PortFlockedByAnotherProgramIsRefused) {
  QProcess holder;
  // -o: the lock stays with flock itself, not with the command it runs.
  holder.start("flock", {"-x", "-o", slave, "-c", "echo locked; exec sleep 30"});
  if (!holder.waitForStarted(5000)) GTEST_SKIP() << "flock(1) is not available";
  ASSERT_TRUE(holder.waitForReadyRead(5000));
  ASSERT_EQ(holder.readAll().trimmed(), "locked");
  auto comm = makeComm();
  EXPECT_LT(comm->OpenComm("COM1", 512, 512), 0);
  holder.kill();
  holder.waitForFinished(5000);
  const std::int16_t id = comm->OpenComm("COM1", 512, 512);
  EXPECT_GE(id, 0);
}

TEST_F(PtyTest, OwnLockFileLivesWhileOpen) {
  auto comm = makeComm();
  const std::int16_t id = comm->OpenComm("COM2", 512, 512);  // through the symlink
  ASSERT_GE(id, 0);
  // Keyed by the real device, so that other programs see it under its name.
  EXPECT_EQ(readFile(lockFile(slaveName())), hdbLock(getpid()));
  EXPECT_FALSE(QFile::exists(lockFile("controller")));
  EXPECT_EQ(ProbePort(slave, {lockDir}), PortStatus::InUseHere);
  comm->CloseComm(id);
  EXPECT_FALSE(QFile::exists(lockFile(slaveName())));
  EXPECT_EQ(ProbePort(slave, {lockDir}), PortStatus::Present);
}

TEST_F(PtyTest, LockFilesOfOthersAreRespected) {
  QProcess sleeper;
  sleeper.start("sleep", {"30"});
  ASSERT_TRUE(sleeper.waitForStarted(5000));
  const qint64 live = sleeper.processId();
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const qint64 dead = child;  // reaped: no process has this pid now
  // Ended but not collected: it still answers to kill() and holds nothing.
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  ASSERT_GT(zombie, 0);
  ASSERT_TRUE(waitUntil([&] {
    siginfo_t info{};
    return waitid(P_PID, id_t(zombie), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == zombie;
  }));
  // A process that holds the device open (and so may well hold its lock).
  const QByteArray slavePath = slave.toLocal8Bit();
  const pid_t holder = fork();
  if (holder == 0) {
    if (::open(slavePath.constData(), O_RDWR | O_NOCTTY) < 0) _exit(1);
    ::pause();
    _exit(0);
  }
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(waitUntil([&] {
    for (const QString& fd : QDir(QString("/proc/%1/fd").arg(holder)).entryList(QDir::System))
      if (QFileInfo(QString("/proc/%1/fd/%2").arg(holder).arg(fd)).symLinkTarget() == slave) return true;
    return false;
  }));
  int binaryPid = int(live);
  const QByteArray binary(reinterpret_cast<const char*>(&binaryPid), 4);

  // A lock under the symlink's name is seen by whoever opens that name; the
  // device's own name is seen through every path to it.
  // `age`: seconds the lock file was written before now; its owner (a
  // process running for a second or so) started after an older one.
  const struct {
    const char* what;
    QString name;
    QByteArray content;
    bool heldDirect, heldViaLink;
    int age = 0;
  } cases[] = {
      {"live, device name", slaveName(), hdbLock(live), true, true},
      {"live, symlink name", "controller", hdbLock(live), false, true},
      {"live, binary pid", slaveName(), binary, true, true},
      {"unreadable pid", slaveName(), "garbage\n", true, true},
      {"empty, being written", slaveName(), "", true, true},
      {"dead owner", slaveName(), hdbLock(dead), false, false},
      {"ended owner, not collected", slaveName(), hdbLock(zombie), false, false},
      // Its pid given since to a process that does not hold the device.
      {"pid reused", slaveName(), hdbLock(live), false, false, 3600},
      // Older than its process, but the process holds the device: the
      // clock may have been set forward meanwhile.
      {"older than a holder", slaveName(), hdbLock(holder), true, true, 3600},
      // This process's pid but no open here: a leftover whose pid was reused.
      {"own pid, not open here", slaveName(), hdbLock(getpid()), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(lockDir).removeRecursively();
    QDir().mkpath(lockDir);
    writeFile(lockFile(c.name), c.content);
    if (c.age) {
      const timespec times[2] = {{time(nullptr) - c.age, 0}, {time(nullptr) - c.age, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, lockFile(c.name).toLocal8Bit().constData(), times, 0), 0);
    }
    auto comm = makeComm();
    EXPECT_EQ(ProbePort(slave, {lockDir}) == PortStatus::InUse, c.heldDirect);
    EXPECT_EQ(ProbePort(link, {lockDir}) == PortStatus::InUse, c.heldViaLink);
    for (const auto& [port, held] : {std::pair{"COM1", c.heldDirect}, std::pair{"COM2", c.heldViaLink}}) {
      const std::int16_t id = comm->OpenComm(port, 512, 512);
      EXPECT_EQ(id < 0, held) << port;
      if (id >= 0) {
        // A stale file under the device's name is replaced by ours, and ours
        // removed on close.
        EXPECT_EQ(readFile(lockFile(slaveName())), hdbLock(getpid()));
        comm->CloseComm(id);
        EXPECT_FALSE(QFile::exists(lockFile(slaveName())));
      }
      if (c.name != slaveName() || held) {
        EXPECT_EQ(readFile(lockFile(c.name)), c.content);  // never removed
      }
    }
  }
  sleeper.kill();
  sleeper.waitForFinished(5000);
  ::kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  waitpid(zombie, nullptr, 0);
}

TEST_F(PtyTest, HungUpPeerGivesErrorsWithoutSpinning) {
  auto comm = makeComm();
  const std::int16_t id = comm->OpenComm("COM1", 512, 512);
  ASSERT_GE(id, 0);
  ::close(master);
  master = -1;
  std::uint8_t buf[kReadSize];
  for (int i = 0; i < 100; ++i) {
    ASSERT_LT(comm->ReadComm(id, buf, kReadSize), 0) << i;
    // Told apart from a bad reply, and it stays so.
    ASSERT_EQ(comm->GetCommError(id), kCommLostHangUp) << i;
  }
  EXPECT_EQ(CommLostReason(kCommLostHangUp), "hang-up");
  comm->WriteComm(id, PollRequest.data(), 4);
  // Nothing of ours may keep waking the event loop: no notifier on the dead
  // descriptor. Counted, not timed.
  const WakeCounter wakes;
  runFor(300);
  EXPECT_LT(wakes.sleeps(), 50);
  EXPECT_EQ(comm->CloseComm(id), 0);
  EXPECT_FALSE(QFile::exists(lockFile(slaveName())));
}

// Read errors and node checks a pty cannot show, scripted over a live pty.
class VanishingSystem : public SerialSystem {
 public:
  int readErrno = 0;   // every read fails with it when set
  int statErrno = 0;   // every stat fails with it when set
  bool otherNode = false;  // stat finds another device at the name
  int reads = 0;
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    ++reads;
    if (readErrno) {
      errno = readErrno;
      return -1;
    }
    return SerialSystem::read(fd, buffer, size);
  }
  int stat(const char* path, struct stat* st) override {
    if (statErrno) {
      errno = statErrno;
      return -1;
    }
    const int r = SerialSystem::stat(path, st);
    if (r == 0 && otherNode) st->st_rdev += 1;
    return r;
  }
};

TEST_F(PtyTest, VanishedDeviceIsToldApartFromBadReplies) {
  const struct {
    const char* what;
    std::function<void(VanishingSystem&)> fault;
    int lost;
    const char* reason;
  } cases[] = {
      {"EIO", [](VanishingSystem& v) { v.readErrno = EIO; }, kCommLostIoError, "I/O error"},
      {"ENXIO", [](VanishingSystem& v) { v.readErrno = ENXIO; }, kCommLostNoDevice, "no such device"},
      {"ENODEV", [](VanishingSystem& v) { v.readErrno = ENODEV; }, kCommLostNoDevice, "no such device"},
      {"node removed", [](VanishingSystem& v) { v.statErrno = ENOENT; }, kCommLostNodeRemoved,
       "device node removed"},
      {"node of another device", [](VanishingSystem& v) { v.otherNode = true; }, kCommLostNodeRemoved,
       "device node removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VanishingSystem sys;
    auto comm = makeComm(sys);
    const std::int16_t id = comm->OpenComm("COM1", 512, 512);
    ASSERT_GE(id, 0);
    std::uint8_t buf[kReadSize];
    // A quiet line, noise and a damaged reply are no lost device.
    EXPECT_EQ(comm->ReadComm(id, buf, kReadSize), 0);
    EXPECT_EQ(comm->GetCommError(id), 0);
    QByteArray damaged = replyBytes(72.5f);
    damaged[7] = char(damaged[7] + 1);
    toController(QByteArray::fromHex("FF00") + damaged);
    waitQueued(*comm, id, 10);
    EXPECT_EQ(comm->ReadComm(id, buf, kReadSize), 10);
    EXPECT_EQ(comm->GetCommError(id), 0);

    c.fault(sys);
    EXPECT_EQ(comm->ReadComm(id, buf, kReadSize), -1);
    const int word = comm->GetCommError(id);
    EXPECT_EQ(word, c.lost);
    EXPECT_TRUE(CommDeviceLost(word));
    EXPECT_EQ(CommLostReason(word), c.reason);
    // Lost for good: no more reads of the device, the same word each time.
    const int reads = sys.reads;
    EXPECT_EQ(comm->ReadComm(id, buf, kReadSize), -1);
    EXPECT_EQ(comm->GetCommError(id), c.lost);
    EXPECT_EQ(sys.reads, reads);
    EXPECT_EQ(comm->CloseComm(id), 0);
    EXPECT_TRUE(QDir(lockDir).isEmpty());
  }
}

TEST_F(PtyTest, EachOpenReadsThePortFileAndFollowsTheLinkAgain) {
  auto comm = makeComm();
  std::int16_t id = comm->OpenComm("COM2", 512, 512);
  ASSERT_GE(id, 0);
  EXPECT_EQ(comm->DeviceName(id), link + " (" + slave + ")");
  comm->CloseComm(id);

  // A second pty, reached first through an edited file, then through the
  // same link re-pointed at it.
  const int master2 = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(master2, 0);
  ASSERT_EQ(grantpt(master2), 0);
  ASSERT_EQ(unlockpt(master2), 0);
  const QString slave2 = QString::fromLocal8Bit(ptsname(master2));
  writeFile(ports, QString("COM1=%1\nCOM2=%2\n").arg(slave2, link).toLocal8Bit());
  id = comm->OpenComm("COM1", 512, 512);
  ASSERT_GE(id, 0);
  EXPECT_EQ(comm->DeviceName(id), slave2);
  comm->CloseComm(id);

  const QString tmp = link + ".new";
  ASSERT_TRUE(QFile::link(slave2, tmp));
  ASSERT_EQ(::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(link).constData()), 0);
  id = comm->OpenComm("COM2", 512, 512);
  ASSERT_GE(id, 0);
  EXPECT_EQ(comm->DeviceName(id), link + " (" + slave2 + ")");
  EXPECT_TRUE(QFile::exists(lockFile(QFileInfo(slave2).fileName())));
  comm->CloseComm(id);

  // A file that cannot be read now (a folder at its name, for root too)
  // leaves the map as it was.
  ASSERT_TRUE(QFile::remove(ports));
  ASSERT_TRUE(QDir().mkdir(ports));
  ASSERT_FALSE(PortMap::load(ports).error().isEmpty());
  id = comm->OpenComm("COM1", 512, 512);
  ASSERT_GE(id, 0);
  EXPECT_EQ(comm->DeviceName(id), slave2);
  comm->CloseComm(id);
  ::close(master2);
}

TEST_F(PtyTest, UnknownIdsAreRefused) {
  auto comm = makeComm();
  std::uint8_t buf[kReadSize];
  const std::int16_t id = comm->OpenComm("COM1", 512, 512);
  ASSERT_EQ(id, 0);
  for (std::int16_t bad : {std::int16_t(-1), std::int16_t(1), std::int16_t(255), std::int16_t(-2)}) {
    EXPECT_LT(comm->ReadComm(bad, buf, kReadSize), 0) << bad;
    EXPECT_LT(comm->WriteComm(bad, buf, 2), 0) << bad;
    EXPECT_LT(comm->GetCommError(bad), 0) << bad;
    EXPECT_LT(comm->CloseComm(bad), 0) << bad;
    EXPECT_LT(comm->inQueue(bad), 0) << bad;
  }
  EXPECT_LT(comm->SetCommState(MakeLineSettings(7)), 0);
  EXPECT_EQ(comm->CloseComm(id), 0);
  EXPECT_LT(comm->CloseComm(id), 0);  // closed already
  EXPECT_LT(comm->ReadComm(id, buf, kReadSize), 0);
  EXPECT_EQ(comm->OpenComm("COM1", 512, 512), 0);  // the slot is free again
}

TEST_F(PtyTest, PortsWithoutASerialDeviceDoNotOpen) {
  auto comm = makeComm();
  // No device, a missing device, a plain file.
  for (const char* port : {"", "COM0", "LPT1", "COM9", "COM8"}) EXPECT_LT(comm->OpenComm(port, 512, 512), 0) << port;
  EXPECT_TRUE(QDir(lockDir).isEmpty());
}

TEST_F(PtyTest, ProbeDoesNotNeedToOpen) {
  const struct {
    QString device;
    PortStatus expected;
  } cases[] = {{slave, PortStatus::Present},
               {link, PortStatus::Present},
               {dir.filePath("gone"), PortStatus::Missing},
               {QString(), PortStatus::Missing},
               {dir.filePath("calvor.ports/x"), PortStatus::Missing}};
  for (const auto& c : cases) EXPECT_EQ(ProbePort(c.device, {lockDir}), c.expected) << c.device.toStdString();
}

// Root may open anything, so the refusal is checked as an ordinary user.
TEST(Probe, DeviceWithoutPermission) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const QString closed = dir.filePath("closed");
  const QString open = dir.filePath("open");
  writeFile(closed, "");
  writeFile(open, "");
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0666), 0);
  const bool root = geteuid() == 0;
  ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), root ? 0600 : 0000), 0);

  auto probe = [&](const QString& device) {
    QProcess p;
    if (!setUpUnprivileged(p, CALVOR_PORT_PROBE, {device, dir.path()})) return QString("helper failed: no setpriv");
    p.start();
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return QString("helper failed: ") + p.readAllStandardError();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  };
  const QString control = probe(open);
  if (root && control.startsWith("helper failed")) GTEST_SKIP() << "cannot run as an unprivileged user: " << control.toStdString();
  EXPECT_EQ(control, "present");
  EXPECT_EQ(probe(closed), "not permitted (join the dialout group)");
}

TEST(Probe, StatusTexts) {
  const std::pair<PortStatus, const char*> cases[] = {
      {PortStatus::Present, "present"},
      {PortStatus::Missing, "missing"},
      {PortStatus::InUse, "in use by another program"},
      {PortStatus::NotPermitted, "not permitted (join the dialout group)"},
      {PortStatus::InUseHere, "in use by this program"}};
  for (const auto& [st, text] : cases) EXPECT_EQ(PortStatusText(st), QString(text));
}

}  // namespace
