// calvor-sim as a process on its pseudo-terminal, talked to the way the
// program talks to a controller.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>
#include <set>

#include "controller/codec.h"
#include "controller/portmap.h"
#include "support/eventwait.h"
#include "support/simharness.h"
#include "support/unprivileged.h"

using namespace controller;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kPoll(PollRequest.begin(), PollRequest.end());

// The slave side, opened and set up as the program's serial layer does.
class PtyClient {
 public:
  ~PtyClient() { close(); }
  bool open(const QString& path) {
    close();
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    // Has to follow cfmakeraw, which clears PARENB. CLOCAL makes the port ignore modem control
    // lines.
    t.c_cflag |= CS8 | PARENB | CLOCAL | CREAD;
    // With VMIN and VTIME both 0 a read returns at once with whatever is queued, even nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B4800);
    ::cfsetospeed(&t, B4800);
    ::tcsetattr(fd_, TCSANOW, &t);
    ::tcflush(fd_, TCIOFLUSH);
    return true;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void write(const Bytes& b) { ASSERT_EQ(::write(fd_, b.data(), b.size()), ssize_t(b.size())); }
  int available() const {
    // Stays -1 if the ioctl fails, so a failure cannot pass for an empty queue.
    int n = -1;
    ::ioctl(fd_, FIONREAD, &n);
    return n;
  }
  // Waits for exactly `count` bytes (or gives up after timeoutMs).
  Bytes read(std::size_t count, int timeoutMs = 5000) {
    Bytes out;
    const QDeadlineTimer deadline(timeoutMs);
    while (out.size() < count && !deadline.hasExpired()) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime())));
      std::uint8_t buf[64];
      // Never asks for more than is still missing, so surplus bytes stay queued for a later read
      // or for available() to count.
      const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - out.size()));
      if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  // One read of at most max bytes, as ReadComm does it: no waiting.
  ssize_t readOnce(std::uint8_t* buf, std::size_t max, short* revents = nullptr) {
    // A read of 0 bytes can mean an idle port or the end of the file. The poll afterwards tells
    // them apart: POLLHUP in revents means the other side has gone.
    const ssize_t n = ::read(fd_, buf, max);
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, 0);
    if (revents) *revents = p.revents;
    return n;
  }

 private:
  int fd_ = -1;
};

QByteArray sentBytes(const QStringList& log) {
  QByteArray all;
  for (const SimEvent& e : ParseSimLog(log)) all += e.sent;
  return all;
}

QByteArray toQByteArray(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }

// Each test gets its own folder, simulator and client. A test calls start() first, then writes
// polls and compares what it reads with what the simulator logged as sent. If the simulator's
// program is not executable, the tests are skipped rather than failed.
class SimRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    if (!QFileInfo(SimProcess::program()).isExecutable()) GTEST_SKIP() << "calvor-sim is not built";
  }
  void start(QStringList args) {
    ASSERT_TRUE(sim.start(args, dir.path())) << sim.errorString().toStdString();
    ASSERT_TRUE(client.open(sim.devicePath())) << sim.devicePath().toStdString();
  }
  // Polls and waits for the whole answer, however long the log says it is.
  Bytes pollAndRead(int n) {
    client.write(cat(kPoll, {EmptyFrame.begin(), EmptyFrame.end()}));
    waitForEmptyFrames(n);
    // The log holds everything sent since the start, so what was read before is taken off: with 24
    // bytes logged and 16 received, 8 are due. This works only if every byte read so far was added
    // to received. The count n likewise runs from the start of the log, so it must rise by one
    // with each call.
    const qsizetype expected = sentBytes(sim.logLines()).size() - qsizetype(received.size());
    Bytes b = client.read(std::size_t(expected));
    received.insert(received.end(), b.begin(), b.end());
    return b;
  }
  // An empty frame after each poll marks the end of that poll's answers in the log.
  void waitForEmptyFrames(int n) {
    ASSERT_TRUE(waitUntil([&] { return sim.logLines().filter(QStringLiteral(" empty-frame")).size() >= n; }));
  }
  static Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // Members are destroyed in reverse order: the client closes, the simulator stops, and only then
  // is the folder with its log and links removed.
  QTemporaryDir dir;
  SimProcess sim;
  PtyClient client;
  Bytes received;
};

TEST_F(SimRun, AnswersPollsWithValidRepliesAlsoAfterAReopen) {
  start({"--seed", "1"});
  client.write(kPoll);
  const Bytes first = client.read(8);
  const MeasurementCheck c = CheckMeasurementReply(first.data(), int(first.size()));
  ASSERT_TRUE(c.valid);
  EXPECT_NEAR(c.value, 20.0f, 1.0f);
  // Exact comparison works because the log carries the value's bits, not only its printed form.
  EXPECT_EQ(SimRepliedValues(sim.logLines()), std::vector<float>{c.value});

  // The program closes the port at Stop and opens it at the next Start: the
  // pty must not hang up in between.
  client.close();
  ASSERT_TRUE(client.open(sim.devicePath()));
  client.write(kPoll);
  const Bytes second = client.read(8);
  ASSERT_TRUE(CheckMeasurementReply(second.data(), int(second.size())).valid);
  EXPECT_EQ(SimRepliedValues(sim.logLines()).size(), 2u);
}

// A child that opens `path` as a program does, makes it exclusive, sends a
// poll and waits to be killed, never reading the reply; as nobody when
// `asNobody`.
pid_t holdExclusively(const QByteArray& path, bool asNobody) {
  const pid_t child = fork();
  if (child != 0) return child;
  if (asNobody && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) _exit(1);
  const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY);
  termios t{};
  if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0 || ::tcgetattr(fd, &t) != 0) _exit(1);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  if (::write(fd, PollRequest.data(), PollRequest.size()) != ssize_t(PollRequest.size())) _exit(1);
  ::pause();
  _exit(0);
}

// A holder killed with the line exclusive and a reply unread, as a program
// killed in its run: once its last descriptor is gone the line is as a
// serial device is after its last close, under the same path: no mark, no
// stale bytes. While another still holds it, nothing is lifted.
TEST_F(SimRun, TheLastHoldersCloseFreesTheLineAndKeepsItsPath) {
  start({"--seed", "1"});
  const QByteArray path = QFile::encodeName(sim.devicePath());
  const pid_t child = holdExclusively(path, false);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(sim.waitForLog(QStringLiteral("poll 1 reply"))) << sim.logLines().join(u'\n').toStdString();
  // The test's own holder goes first: the child still holds the line.
  client.close();
  ::kill(child, SIGKILL);  // and is not collected before the checks
  ASSERT_TRUE(sim.waitForLog(QStringLiteral(" freed ") + sim.devicePath())) << sim.logLines().join(u'\n').toStdString();
  EXPECT_EQ(sim.logLines().filter(QStringLiteral(" freed ")).size(), 1) << "freed while the child held it";

  const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  int exclusive = -1, waiting = -1;
  EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "the killed holder's mark stayed";
  EXPECT_EQ(::ioctl(fd, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0) << "the reply the killed holder never read is still there";
  ::close(fd);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  // And the line still answers.
  ASSERT_TRUE(client.open(sim.devicePath()));
  client.write(kPoll);
  const Bytes reply = client.read(8);
  EXPECT_TRUE(CheckMeasurementReply(reply.data(), int(reply.size())).valid);
}

// The same for a simulator that is not root, where the killed holder's
// mark keeps it out of its own pty: it makes a new one, which its link
// follows, free of the mark.
TEST_F(SimRun, AMarkThatKeepsTheSimulatorOutGivesANewPtyThatTheLinkFollows) {
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), kNobody, kNobody), 0);
  }
  const QString link = dir.filePath(QStringLiteral("controller"));
  if (!sim.start({"--seed", "1", "--link", link}, dir.path(), true)) GTEST_SKIP() << sim.errorString().toStdString();
  const QString first = sim.devicePath();
  const pid_t child = holdExclusively(QFile::encodeName(link), root);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(sim.waitForLog(QStringLiteral("poll 1 reply"))) << sim.logLines().join(u'\n').toStdString();
  ::kill(child, SIGKILL);
  ASSERT_TRUE(sim.waitForLog(QStringLiteral(" freed "))) << sim.logLines().join(u'\n').toStdString();
  const QString freed = sim.logLines().filter(QStringLiteral(" freed ")).constFirst().section(u' ', 2);
  EXPECT_NE(freed, first) << "the simulator got back into the marked pty";
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), freed);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);

  ASSERT_TRUE(client.open(link));
  client.write(kPoll);
  const Bytes reply = client.read(8);
  EXPECT_TRUE(CheckMeasurementReply(reply.data(), int(reply.size())).valid);
}

struct AnswerCase {
  const char* name;
  const char* option;
  int answerSize;
  SetPointAnswer expected;
  std::vector<float> readingsAfter;  // start 20, rate 5, no noise
};

// Failure messages name the option instead of dumping the struct's bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.option; }

class SimSetPoint : public SimRun, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SimSetPoint, AnswersAndSteersTheCurve) {
  const AnswerCase& c = GetParam();
  start(QString::fromLatin1(c.option).split(u' ') + QStringList{"--rate", "5", "--noise", "0", "--start", "20"});
  // A copy of the template is filled in, and it is kept because the answer is classified against
  // the message that was sent.
  SetPointBuffer sent = kSetPointTemplate;
  BuildSetPointMessage(30, sent);
  client.write(Bytes(sent.begin(), sent.end()));
  // The silent case has no answer to wait for, so the log shows that the set point has been taken
  // before the polls begin.
  ASSERT_TRUE(sim.waitForLog(QStringLiteral(" setpoint 30 ")));
  // With an answer size of 0 this returns empty at once. Bytes that should not have come are
  // caught by the available() check at the end.
  const Bytes answer = client.read(std::size_t(c.answerSize), c.answerSize ? 5000 : 0);
  EXPECT_EQ(ClassifySetPointAnswer(answer.data(), int(answer.size()), sent), c.expected);

  std::vector<float> readings;
  for (int i = 0; i < 4; ++i) {
    client.write(kPoll);
    const Bytes r = client.read(8);
    readings.push_back(CheckMeasurementReply(r.data(), int(r.size())).value);
  }
  // With no noise the values are exact. An accepted set point of 30 holds the curve there: 20, 25,
  // 30, 30. After a refusal or silence it climbs on to 35.
  EXPECT_EQ(readings, c.readingsAfter);
  EXPECT_EQ(client.available(), 0);  // nothing more than the answers
}

// The name becomes the end of the test's name, as in
// Answers/SimSetPoint.AnswersAndSteersTheCurve/Echo.
INSTANTIATE_TEST_SUITE_P(
    Answers, SimSetPoint,
    ::testing::Values(AnswerCase{"Echo", "--setpoint-answer echo", 7, SetPointAnswer::Accepted, {20, 25, 30, 30}},
                      AnswerCase{"Refuse", "--refuse-setpoint", 4, SetPointAnswer::Refused, {20, 25, 30, 35}},
                      AnswerCase{"Silent", "--setpoint-answer silent", 0, SetPointAnswer::Unexpected, {20, 25, 30, 35}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SimRun, BadChecksumRateOneGivesOnlyInvalidReplies) {
  start({"--bad-checksum-rate", "1", "--seed", "3"});
  for (int i = 1; i <= 5; ++i) {
    const Bytes r = pollAndRead(i);
    ASSERT_EQ(r.size(), 8u);
    // The reply keeps its usual length and first two bytes, so it is the check over the whole
    // frame that must turn it down.
    EXPECT_EQ(r[0], 0x06);
    EXPECT_EQ(r[1], 0x0B);
    EXPECT_FALSE(CheckMeasurementReply(r.data(), 8).valid);
  }
  // These answers are logged under another kind than reply, so none of them counts as a replied
  // value.
  EXPECT_TRUE(SimRepliedValues(sim.logLines()).empty());
}

TEST_F(SimRun, HangupAfterTwoMakesTheThirdReadFail) {
  const QString link = dir.filePath(QStringLiteral("ttyCALVOR"));
  start({"--hangup-after", "2", "--link", link});
  std::uint8_t buf[kReadSize];
  for (int i = 0; i < 2; ++i) {
    client.write(kPoll);
    const Bytes r = client.read(8);
    ASSERT_TRUE(CheckMeasurementReply(r.data(), int(r.size())).valid) << i;
  }
  // The third poll gets no answer: it makes the simulator hang up and exit by itself with code 0.
  client.write(kPoll);
  ASSERT_TRUE(sim.waitForExit());
  EXPECT_EQ(sim.exitCode(), 0);
  short revents = 0;
  const ssize_t n = client.readOnce(buf, kReadSize, &revents);
  // The serial layer counts an end of file with a hang-up as a failed read.
  EXPECT_TRUE(n < 0 || (n == 0 && (revents & POLLHUP))) << n << " " << revents;
  EXPECT_FALSE(QFileInfo::exists(sim.devicePath()));
  // isSymLink() looks at the link itself. exists() follows it and would also be false for a link
  // left behind that points nowhere.
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  const QStringList log = sim.logLines();
  ASSERT_GE(log.size(), 2);
  EXPECT_TRUE(log[log.size() - 2].endsWith(QStringLiteral("poll 3 hangup")));
  EXPECT_TRUE(log.last().endsWith(QStringLiteral("stop hangup")));
}

TEST_F(SimRun, SameSeedGivesTheSameBytesAndValues) {
  const QStringList args{"--seed", "42", "--bad-checksum-rate", "0.3", "--surplus-rate", "0.3", "--zero-rate", "0.2"};
  // Each run has its own simulator, terminal and folder, so the two logs cannot mix. EXPECT is
  // used because ASSERT returns without a value, which a lambda returning bytes does not allow.
  auto runOnce = [&](QStringList& valuesLog) {
    SimProcess other;
    PtyClient pty;
    QTemporaryDir d;
    EXPECT_TRUE(other.start(args, d.path()));
    EXPECT_TRUE(pty.open(other.devicePath()));
    // All ten polls go out without waiting for answers; the simulator works through them in order.
    for (int i = 1; i <= 10; ++i) pty.write(cat(kPoll, {EmptyFrame.begin(), EmptyFrame.end()}));
    // The tenth empty frame is logged after everything the polls brought.
    EXPECT_TRUE(waitUntil([&] { return other.logLines().filter(QStringLiteral(" empty-frame")).size() >= 10; }));
    const QStringList log = other.logLines();
    const QByteArray expected = sentBytes(log);
    // Read before stopping: the hang-up at exit drops what is still queued.
    const Bytes all = pty.read(std::size_t(expected.size()));
    other.stop();
    EXPECT_EQ(toQByteArray(all), expected);
    for (const QString& l : log)
      if (l.contains(u" poll ")) valuesLog << l.section(u' ', 1);  // without the time
    return all;
  };
  QStringList logA, logB;
  const Bytes a = runOnce(logA), b = runOnce(logB);
  EXPECT_EQ(a, b);
  EXPECT_EQ(logA, logB);
  // Shows that the seed did bring faults, so the equal runs also cover the random choices.
  EXPECT_FALSE(logA.filter(QStringLiteral(" bad-checksum ")).isEmpty());
}

TEST_F(SimRun, LogMatchesTheBytesAndTheProgramsReads) {
  start({"--seed", "12", "--split-rate", "0.25", "--surplus-rate", "0.25", "--bad-checksum-rate", "0.15",
         "--silent-rate", "0.1", "--nan-rate", "0.1"});
  // Read as the sampling cycle does: at most 10 bytes just before each poll.
  std::vector<float> readings;
  int consumed = 0;
  // One read of the sampling cycle. It takes at most kReadSize bytes, so a surplus shifts into the
  // next read just as it does in SimExpectedReadings, and an invalid read counts as 0 there too.
  auto tickRead = [&] {
    const int logged = int(sentBytes(sim.logLines()).size());
    // The log can be ahead of the terminal. Waiting until all logged and unread bytes are queued
    // makes the read independent of timing: with 30 logged and 20 consumed, 10 must be available.
    ASSERT_TRUE(waitUntil([&] { return client.available() == logged - consumed; }));
    std::uint8_t buf[kReadSize];
    const ssize_t n = client.readOnce(buf, kReadSize);
    const int count = n < 0 ? 0 : int(n);
    received.insert(received.end(), buf, buf + count);
    consumed += count;
    const MeasurementCheck c = CheckMeasurementReply(buf, count);
    readings.push_back(c.valid ? c.value : 0.0f);
  };
  for (int i = 1; i <= 20; ++i) {
    // Nothing is read before the first poll, matching the replay, which takes no reading there.
    if (i > 1) tickRead();
    client.write(cat(kPoll, {EmptyFrame.begin(), EmptyFrame.end()}));
    waitForEmptyFrames(i);
  }
  // The loop made 19 reads for 20 polls; this one takes the answer to the last poll, as finalRead
  // does in the replay.
  tickRead();
  const QStringList log = sim.logLines();
  EXPECT_EQ(readings, SimExpectedReadings(log));
  // Whatever is still queued is the rest of what was sent.
  const Bytes rest = client.read(std::size_t(sentBytes(log).size()) - received.size());
  received.insert(received.end(), rest.begin(), rest.end());
  EXPECT_EQ(toQByteArray(received), sentBytes(log));

  // The comparison above says nothing about a kind of answer that never came up, so each one must
  // have occurred at least once. Changing the seed or the rates can change which ones do.
  std::set<QString> kinds;
  for (const SimEvent& e : ParseSimLog(log)) kinds.insert(e.kind);
  for (const char* k : {"reply", "split", "split-rest", "surplus", "bad-checksum", "silent", "nan"})
    EXPECT_TRUE(kinds.count(QString::fromLatin1(k))) << k << " did not occur: pick another seed";
}

TEST_F(SimRun, LinkAndPortsFilePointTheProgramAtTheSimulator) {
  const QString link = dir.filePath(QStringLiteral("ttyCALVOR"));
  const QString ports = dir.filePath(QStringLiteral("calvor.ports"));
  // An old link is replaced.
  ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent"), link));
  start({"--link", link, "--ports-file", ports, "--port-name", "COM3"});
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), sim.devicePath());
  QFile f(ports);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The file holds a single line that maps the port name to the stable link, not to the device
  // path behind it.
  EXPECT_EQ(f.readAll(), ("COM3=" + link + "\r\n").toUtf8());
  EXPECT_EQ(PortMap::load(ports).deviceFor(QStringLiteral("COM3")), link);

  // The fixture's client has the same terminal open and shares its input queue, so it must not
  // read here or it could take the reply.
  PtyClient viaLink;
  ASSERT_TRUE(viaLink.open(link));
  viaLink.write(kPoll);
  const Bytes r = viaLink.read(8);
  EXPECT_TRUE(CheckMeasurementReply(r.data(), int(r.size())).valid);

  sim.stop();
  // Code 0 means that the simulator ended normally on SIGTERM; exitCode() gives -1 for a process
  // ended by a signal.
  EXPECT_EQ(sim.exitCode(), 0);
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  EXPECT_TRUE(sim.logLines().last().endsWith(QStringLiteral("stop SIGTERM")));
}

// The adapter unplugged: the program's side hangs up, the stable link goes
// with the device, and comes back pointing at a new pseudo-terminal.
TEST_F(SimRun, UnplugHangsUpAndTheLinkComesBackAtANewDevice) {
  const QString link = dir.filePath(QStringLiteral("ttyStable"));
  start({"--unplug-after", "1", "--replug-after", "0.5", "--link", link});
  const QString old = sim.devicePath();
  // One answered poll uses up --unplug-after 1, so the second poll brings the unplug.
  client.write(kPoll);
  const Bytes r = client.read(8);
  ASSERT_TRUE(CheckMeasurementReply(r.data(), int(r.size())).valid);
  client.write(kPoll);
  // The link is back only once the replug is logged; looking at it earlier would race with the
  // half-second wait.
  ASSERT_TRUE(waitUntil([&] { return !sim.logLines().filter(QStringLiteral(" replug ")).isEmpty(); }));
  std::uint8_t buf[kReadSize];
  short revents = 0;
  // The client still holds the old device, whose read must now fail or report the hang-up.
  const ssize_t n = client.readOnce(buf, kReadSize, &revents);
  EXPECT_TRUE(n < 0 || (n == 0 && (revents & POLLHUP))) << n << " " << revents;

  QString fresh, replugAt;
  for (const SimEvent& e : ParseSimLog(sim.logLines())) {
    // The unplug line names the new device, the replug line the link that points at it.
    if (e.kind == u"unplug") fresh = e.detail;
    if (e.kind == u"replug") replugAt = e.detail;
  }
  ASSERT_FALSE(fresh.isEmpty());
  EXPECT_NE(fresh, old);
  EXPECT_EQ(replugAt, link);
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), fresh);
  // QDir::System is needed because a link to a terminal device, or to nothing, is not listed as an
  // ordinary file.
  EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("ttyStable.*")}, QDir::System | QDir::Files).isEmpty())
      << "the temporary link was left";
  PtyClient viaLink;
  ASSERT_TRUE(viaLink.open(link));
  viaLink.write(kPoll);
  const Bytes again = viaLink.read(8);
  EXPECT_TRUE(CheckMeasurementReply(again.data(), int(again.size())).valid);
  sim.stop();
  EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST_F(SimRun, RefusesToReplaceAFileThatIsNotALink) {
  const QString path = dir.filePath(QStringLiteral("precious"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("data");
  f.close();
  // No device path is printed in this case, so start() fails and passes on what the simulator
  // wrote to standard error.
  EXPECT_FALSE(sim.start({"--link", path}, dir.path()));
  EXPECT_TRUE(sim.errorString().contains(QStringLiteral("not a symbolic link"))) << sim.errorString().toStdString();
  // The file must also keep its content, not just its name.
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "data");
}

TEST_F(SimRun, BadOptionAndExitAfterSeconds) {
  // A rate of 2 is turned down with the option's name in the message and exit code 2.
  EXPECT_FALSE(sim.start({"--silent-rate", "2"}, dir.path()));
  EXPECT_TRUE(sim.errorString().contains(QStringLiteral("--silent-rate"))) << sim.errorString().toStdString();
  EXPECT_EQ(sim.exitCode(), 2);

  // A second process, since the first has already ended; it must stop by itself without a signal
  // or a hang-up.
  SimProcess timed;
  ASSERT_TRUE(timed.start({"--exit-after-seconds", "0.2"}, dir.path()));
  ASSERT_TRUE(timed.waitForExit(10000));
  EXPECT_EQ(timed.exitCode(), 0);
  EXPECT_TRUE(timed.logLines().last().endsWith(QStringLiteral("stop exit-after-seconds")));
}

}  // namespace
