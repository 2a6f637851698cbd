/*
 * Tries Modbus RTU settings on the real port. ConnectionTest repeats the reading request and
 * decodes each reply in four word orders; RegisterScan reads a range of registers block by block.
 * Each start() opens the port inside a Run object, whose timers then drive it from the event loop
 * and pass results to the owner's callbacks. A callback may end the run that called it, so a
 * shared flag is checked before the Run goes on. Ending a run closes its port at once but leaves
 * the object to be deleted later.
 */
#include "controller/readingprobe.h"

#include <QTimer>
#include <cmath>
#include <deque>

#include "base/temperature.h"
#include "controller/modbusframe.h"
#include "controller/modbusrtu.h"

namespace controller {

namespace {

// Rounds up so that a timer never gets less than the computed time: 16.04 ms becomes 17.
int wholeMs(double ms) { return int(std::ceil(ms)); }

QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The port opened as Start opens it: the serial layer's OpenComm with the
// run's queue sizes, then the protocol's own line. Closed when it goes.
class OpenedPort {
 public:
  ~OpenedPort() { close(); }
  // Empty, or why the port cannot be used.
  QString open(const PortAccess& port, modbus::RtuProtocol& protocol) {
    // An unset heldBy counts as a free port, and an unset portName as no port chosen.
    const QString held = port.heldBy ? port.heldBy() : QString();
    if (!held.isEmpty()) return QStringLiteral("The port cannot be used now: %1.").arg(held);
    const QString name = port.portName ? port.portName() : QString();
    const QString shown = port.portText ? port.portText() : QString();
    if (!port.comm || name.isEmpty() || name == u"COM0")
      return QStringLiteral("No port is chosen: choose one on the options' Communiction Port page.");
    // On a failed open the id stays negative, so close() makes no CloseComm call for it.
    comm_ = port.comm;
    id_ = comm_->OpenComm(name, 512, 512);
    if (id_ < 0) {
      QString why = QStringLiteral("Unable to open %1").arg(name);
      if (!shown.isEmpty()) why += QStringLiteral(" (%1)").arg(shown);
      return why + u'.';
    }
    if (!protocol.applyLine(*comm_, id_)) {
      close();
      return QStringLiteral("%1 refused the line %2.").arg(name, SerialLineText(*protocol.settings()));
    }
    // Read only after applyLine, and kept so the owner can show it once the port is open.
    notice_ = protocol.lineNotice();
    return {};
  }
  // Clearing the id makes a second call do nothing. That is needed because a Run's end() closes
  // the port and the destructors do so again.
  void close() {
    if (comm_ && id_ >= 0) comm_->CloseComm(id_);
    id_ = -1;
  }
  // Usable only after open() has succeeded; before that comm_ is null.
  CommDriver& comm() const { return *comm_; }
  std::int16_t id() const { return id_; }
  const QString& notice() const { return notice_; }

 private:
  CommDriver* comm_ = nullptr;
  std::int16_t id_ = -1;
  QString notice_;
};

// The serial layer as the protocol sees it, keeping what went and came.
class TapComm : public CommDriver {
 public:
  explicit TapComm(CommDriver& inner) : inner_(inner) {}
  std::int16_t OpenComm(const QString& portName, int in, int out) override { return inner_.OpenComm(portName, in, out); }
  int SetCommState(const LineSettings& s) override { return inner_.SetCommState(s); }
  int SetSerialLine(std::int16_t id, const SerialLine& line) override { return inner_.SetSerialLine(id, line); }
  int ReadComm(std::int16_t id, std::uint8_t* buffer, int max) override {
    // Counts of 8 and -8 both record eight bytes, 0 and -1 record none. The protocol gets the
    // count unchanged, so it judges errors as it would without the tap.
    const int n = inner_.ReadComm(id, buffer, max);
    // A negative count is minus the bytes still moved (-1: one or none).
    if (n > 0 || n < -1) read += bytesOf(buffer, std::size_t(n > 0 ? n : -n));
    return n;
  }
  int GetCommError(std::int16_t id) override { return inner_.GetCommError(id); }
  int WriteComm(std::int16_t id, const std::uint8_t* bytes, int length) override {
    // Recorded before the write, so this is what the protocol asked to send, whatever the driver
    // then reports.
    written += bytesOf(bytes, std::size_t(std::max(length, 0)));
    return inner_.WriteComm(id, bytes, length);
  }
  int CloseComm(std::int16_t id) override { return inner_.CloseComm(id); }
  QByteArray written, read;

 private:
  CommDriver& inner_;
};

// An empty text means go on. Both start() methods ask this before they touch the port.
QString refusedProtocol(const ControllerSettings& s) {
  if (s.protocol == ProtocolKind::ModbusRtu) return {};
  return QStringLiteral("Test connection and the register scan are for a Modbus RTU controller: choose the protocol "
                        "Modbus RTU first.");
}

QString degrees(double celsius) { return temperature::degreesText(celsius, temperature::Unit::Celsius); }

// A value that is no plausible temperature even within the valid range: one
// that shows as 0.0 °C. Exactly 0.0 is no reading for the averaging, and
// the neighbours of zero are what a float read in the wrong order gives.
bool nearZero(float celsius) { return std::abs(celsius) < 0.05f; }

ValueReading readingOf(const modbus::Raw& raw, const ControllerSettings& s) {
  const modbus::Value v = modbus::Evaluate(raw, s);
  if (v.fault) return {QStringLiteral("%1 (%2)").arg(v.why, modbus::RawText(raw, s.type)), false};
  return {degrees(v.celsius), !nearZero(v.celsius)};
}

// The words of the first whole reply of `e` in `bytes`.
QList<std::uint16_t> wordsIn(const QByteArray& bytes, const modbus::Expect& e) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.constData());
  const modbus::Taken t = modbus::TakeFrame(b, std::size_t(bytes.size()), e);
  QList<std::uint16_t> words;
  // An empty list stands for anything but a whole reply, and judge() then skips the decoding.
  if (t.kind != modbus::Taken::Kind::Reply) return words;
  // The frame starts at t.at and its data three bytes later, after slave, function and byte count.
  // Each word comes high byte first: 01 2C gives 300.
  for (int i = 0; i < e.registers; ++i) words << std::uint16_t(b[t.at + 3 + 2 * i] << 8 | b[t.at + 4 + 2 * i]);
  return words;
}

// Calls back only while the object that made the call is still there: a
// callback may stop or destroy it.
using Alive = std::shared_ptr<bool>;

// A run ends at once (its port closed, its timers stopped) but is deleted
// from the event loop, or with its owner: it may be ending from inside its
// own timer's signal.
template <typename Run>
void retire(std::unique_ptr<Run>& run, std::vector<std::unique_ptr<Run>>& retired, QObject& context) {
  if (!run) return;
  // Ended before it is set aside, so the port is already free if the owner opens it again straight
  // away.
  run->end();
  retired.push_back(std::move(run));
  // With context as receiver the call is dropped when the owner goes first, so the captured
  // reference is not used after that. One call clears all runs retired so far; a later one may
  // find the list empty.
  QTimer::singleShot(0, &context, [&retired] { retired.clear(); });
}

}  // namespace

// An empty text means that neither a run nor a download has the port. The run is named first if
// both are set.
QString PortHeldBy(const MainState& s) {
  if (s.Running) return QStringLiteral("a run holds the port (Stop it first)");
  if (s.SetPointBusy) return QStringLiteral("a set-point download awaits its answer on the port");
  return {};
}

// The bytes 01 03 0a become "01 03 0A".
QString HexBytes(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// --- Test connection --------------------------------------------------------

struct ConnectionTest::Run {
  ConnectionTest& owner;
  ControllerSettings s;
  modbus::RtuProtocol protocol;
  OpenedPort port;
  // Created only after the port is open, since it needs a driver to wrap; send() relies on it.
  std::unique_ptr<TapComm> tap;
  QTimer timer;
  int number = 0;
  // Shared rather than a plain bool, so that a copy taken before a callback can still be read
  // after this Run is deleted.
  Alive alive = std::make_shared<bool>(true);

  Run(ConnectionTest& o, const ControllerSettings& settings)
      : owner(o), s(settings), protocol(settings, std::make_unique<modbus::QtResponseTimer>()) {
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] { judge(); });
  }
  ~Run() { end(); }
  // Called by retire() and again by the destructor, so each step must bear repeating.
  void end() {
    *alive = false;
    timer.stop();
    port.close();
  }

  void send() {
    ++number;
    // Emptied for each request, so that an exchange shows its own bytes and not those of the one
    // before.
    tap->written.clear();
    tap->read.clear();
    protocol.request(*tap, port.id());
    // The protocol's own timer judges the reply at the response timeout;
    // the pause after it lets a late reply come, as the next tick would.
    timer.start(wholeMs(RequestMs(s)) + s.responseTimeoutMs + kPauseMs);
  }

  void judge() {
    // Must come before the tap's buffers are copied, so that the bytes it reads are part of
    // e.reply.
    const PollOutcome o = protocol.take(*tap, port.id());
    TestExchange e;
    e.number = number;
    e.request = tap->written;
    e.reply = tap->read;
    describe(o, e);
    const modbus::Expect expect{s.slave, s.function, RegistersOf(s.type)};
    // Taken from the recorded bytes, not from the outcome, so the words and their four decodings
    // are shown even when the value counts as a sensor fault.
    e.words = wordsIn(e.reply, expect);
    if (!e.words.isEmpty()) {
      std::vector<std::uint8_t> data;
      // Puts each word back in wire order for DecodeRaw: 0x41C8 becomes 41 C8.
      for (std::uint16_t w : e.words) data.insert(data.end(), {std::uint8_t(w >> 8), std::uint8_t(w)});
      // Shows which word order fits. For a Float32 without scaling, 41 C8 00 00 is 25 as ABCD;
      // with the words swapped it is about 2.4e-41, which counts as implausible.
      for (int order = 0; order < 4; ++order) {
        ControllerSettings as = s;
        as.order = WordOrder(order);
        e.orders[std::size_t(order)] = readingOf(modbus::DecodeRaw(data.data(), s.type, as.order), as);
      }
    }
    // Copied first because the callback may call stop() or start(). Going on after that would send
    // on a closed port or finish the run that replaced this one.
    const Alive still = alive;
    if (owner.onExchange) owner.onExchange(e);
    if (!*still) return;
    // Checked before the request count, so a device lost on the last request is still reported as
    // the reason.
    if (CommDeviceLost(o.errorWord))
      return owner.finish(QStringLiteral("The device went (%1): the test ended.").arg(CommLostReason(o.errorWord)));
    // An empty reason means all requests were made. Otherwise the next goes out directly, since
    // the timer has already included the pause.
    if (number >= kRequests) return owner.finish({});
    send();
  }

  static void describe(const PollOutcome& o, TestExchange& e) {
    // Stays for every kind except Reading and SensorFault.
    e.state = QStringLiteral("Break");
    switch (o.kind) {
      case PollOutcome::Kind::Reading:
        e.state = QStringLiteral("Running...");
        e.detail = degrees(o.value);
        break;
      case PollOutcome::Kind::SensorFault:
        e.state = QStringLiteral("Sensor fault");
        e.detail = QStringLiteral("%1: %2").arg(o.fault, o.raw);
        break;
      case PollOutcome::Kind::Silent:
        // A silent outcome can still carry a cause. The problem text wins over the exception code,
        // and "no answer" is left for when there is neither.
        e.detail = !o.problem.isEmpty() ? o.problem
                   : o.exceptionCode   ? QStringLiteral("exception %1: %2 (asked again at the next tick)")
                                           .arg(o.exceptionCode)
                                           .arg(modbus::ExceptionName(o.exceptionCode))
                                       : QStringLiteral("no answer");
        break;
      case PollOutcome::Kind::Damaged: e.detail = QStringLiteral("bytes, but no valid frame (%1)").arg(o.problem); break;
      case PollOutcome::Kind::OtherSlave:
      case PollOutcome::Kind::Exception: e.detail = o.problem; break;
    }
    // A lost device replaces the detail chosen above, since it explains the missing reply better;
    // the state is kept.
    if (CommDeviceLost(o.errorWord)) e.detail = QStringLiteral("the device went (%1)").arg(CommLostReason(o.errorWord));
  }
};

ConnectionTest::ConnectionTest() : context_(std::make_unique<QObject>()) {}
ConnectionTest::~ConnectionTest() { stop(); }

QString ConnectionTest::start(const PortAccess& port, const ControllerSettings& settings) {
  // Ends an earlier test first, so that its port is closed before the same one is opened again.
  stop();
  if (QString why = refusedProtocol(settings); !why.isEmpty()) return why;
  ControllerSettings s = settings;
  s.retries = 0;  // each request once: what the controller answers to it
  auto run = std::make_unique<Run>(*this, s);
  // A returned text means nothing was started: the local Run is destroyed here, run_ stays empty
  // and onFinished is not called.
  if (QString why = run->port.open(port, run->protocol); !why.isEmpty()) return why;
  run->tap = std::make_unique<TapComm>(run->port.comm());
  notice_ = run->port.notice();
  run_ = std::move(run);
  // The first request goes out before start() returns. send() makes no callback, so run_ cannot
  // change underneath it.
  run_->send();
  return {};
}

void ConnectionTest::stop() { retire(run_, retired_, *context_); }

bool ConnectionTest::running() const { return run_ != nullptr; }

void ConnectionTest::finish(const QString& why) {
  // Done before the callback, so that onFinished sees running() as false and may start another
  // test.
  stop();  // closes the port
  if (onFinished) onFinished(why);
}

// --- the register scan ------------------------------------------------------

std::optional<ValueType> ScanRow::typeOf(int column) {
  // Hex shows the same word as UInt16 and so shares its type. Columns that hold no value, such as
  // Address, have none.
  switch (column) {
    case Hex:
    case UInt16: return ValueType::UInt16;
    case Int16: return ValueType::Int16;
    case FloatAbcd:
    case FloatCdab: return ValueType::Float32;
    default: return std::nullopt;
  }
}

// Builds one table row for registers[index], which must exist. A register without a word shows its
// problem in the Hex column and leaves the value columns empty.
ScanRow DescribeRegister(const std::vector<ScannedRegister>& registers, std::size_t index, const ControllerSettings& s) {
  ScanRow row;
  const ScannedRegister& r = registers[index];
  row.texts[ScanRow::Address] = QString::number(r.address);
  // Numbers count from 1 and addresses from 0: address 99 is number 100.
  row.texts[ScanRow::Number] = QString::number(r.address + 1);
  if (!r.word) {
    row.texts[ScanRow::Hex] = r.problem;
    return row;
  }
  const std::uint16_t w = *r.word;
  // Padded to four digits: 300 shows as $012C.
  row.texts[ScanRow::Hex] = QStringLiteral("$%1").arg(w, 4, 16, QLatin1Char('0')).toUpper();
  // Fills one column. The text is the raw decoded number, while the plausible flag judges the
  // temperature that Evaluate makes of it under these settings, so a large raw number can still be
  // plausible.
  auto judge = [&](int column, const std::uint8_t* data, ValueType type, WordOrder order) {
    ControllerSettings as = s;
    as.type = type;
    as.order = order;
    const modbus::Raw raw = modbus::DecodeRaw(data, type, order);
    const modbus::Value v = modbus::Evaluate(raw, as);
    row.plausible[std::size_t(column)] = !v.fault && !nearZero(v.celsius);
    if (!raw.isFloat) {
      row.texts[std::size_t(column)] = QString::number(raw.integer);
    } else if (std::isfinite(raw.real)) {
      row.texts[std::size_t(column)] = QString::number(double(raw.real), 'g', 7);
    } else {
      row.texts[std::size_t(column)] = std::isnan(raw.real) ? QStringLiteral("nan")
                                       : raw.real > 0       ? QStringLiteral("inf")
                                                            : QStringLiteral("-inf");
    }
  };
  const std::uint8_t one[2] = {std::uint8_t(w >> 8), std::uint8_t(w)};
  // The same word can differ by sign: FFF6 is -10 here and 65526 as UInt16.
  judge(ScanRow::Int16, one, ValueType::Int16, WordOrder::ABCD);
  judge(ScanRow::UInt16, one, ValueType::UInt16, WordOrder::ABCD);
  // A float needs a second word, already read and at the very next address. Otherwise, as in the
  // last row, both float columns stay empty.
  if (index + 1 < registers.size() && registers[index + 1].word && registers[index + 1].address == r.address + 1) {
    const std::uint16_t next = *registers[index + 1].word;
    const std::uint8_t two[4] = {one[0], one[1], std::uint8_t(next >> 8), std::uint8_t(next)};
    judge(ScanRow::FloatAbcd, two, ValueType::Float32, WordOrder::ABCD);
    // The words 0000 and 41C8 give 25 in this order, but a value next to zero as ABCD.
    judge(ScanRow::FloatCdab, two, ValueType::Float32, WordOrder::CDAB);
  }
  return row;
}

// One scan under way. next() sends the front block, look() watches for the reply, take() stores it
// or queues the block again in single registers, and the gap timer leads back to next(). The poll
// and deadline timers run only while a reply is awaited and gap only between requests, so one
// request at most is open.
struct RegisterScan::Run {
  // How often the port is looked at while a reply is awaited: a reply is
  // taken within this of its last byte.
  static constexpr int kPollMs = 5;
  struct Block {
    std::size_t index = 0;  // into registers
    int count = 0;
  };

  RegisterScan& owner;
  ControllerSettings s;
  int function = 3;
  modbus::RtuProtocol protocol;  // the line and its notice, as Start applies them
  OpenedPort port;
  std::vector<ScannedRegister> registers;
  // Still to be asked, front first; the block now awaited has been taken out into current.
  std::deque<Block> blocks;
  Block current;
  std::vector<std::uint8_t> bytes;
  QTimer poll, deadline, gap;
  int sent = 0;
  int silentInRow = 0;
  Alive alive = std::make_shared<bool>(true);

  Run(RegisterScan& o, const ControllerSettings& settings, int fn)
      : owner(o), s(settings), function(fn), protocol(settings, std::make_unique<modbus::QtResponseTimer>()) {
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    gap.setSingleShot(true);
    gap.setTimerType(Qt::PreciseTimer);
    // poll repeats and may find nothing finished yet; deadline fires once and forces a verdict on
    // whatever has come.
    QObject::connect(&poll, &QTimer::timeout, [this] { look(false); });
    QObject::connect(&deadline, &QTimer::timeout, [this] { look(true); });
    QObject::connect(&gap, &QTimer::timeout, [this] { next(); });
  }
  ~Run() { end(); }
  void end() {
    *alive = false;
    poll.stop();
    deadline.stop();
    gap.stop();
    port.close();
  }

  void next() {
    if (blocks.empty()) return owner.finish({});
    // What came after the last reply answers nothing asked now.
    std::vector<std::uint8_t> stale;
    const modbus::Drained d = modbus::DrainPort(port.comm(), port.id(), stale);
    // Checked before a block is taken out, so the registers not yet asked keep neither a word nor
    // a problem.
    if (CommDeviceLost(d.errorWord)) return lost(d.errorWord);
    current = blocks.front();
    blocks.pop_front();
    // A block holds an index, not an address: in a scan from address 100, index 20 asks for
    // address 120.
    const auto request = modbus::ReadRequest(s.slave, function, registers[current.index].address, current.count);
    port.comm().WriteComm(port.id(), request.data(), int(request.size()));
    ++sent;
    bytes.clear();
    // The timeout holds a one-value reply; a block's longer reply adds its time.
    const int extra = std::max(0, 2 * (current.count - RegistersOf(s.type)));
    deadline.start(wholeMs(RequestMs(s) + extra * CharacterMs(s)) + s.responseTimeoutMs);
    poll.start(kPollMs);
    const Alive still = alive;
    if (owner.onRequest) owner.onRequest(sent);
    if (!*still) return;
  }

  void look(bool last) {
    const modbus::Drained d = modbus::DrainPort(port.comm(), port.id(), bytes);
    if (CommDeviceLost(d.errorWord)) return lost(d.errorWord);
    const modbus::Taken t = modbus::TakeFrame(bytes.data(), bytes.size(), {s.slave, function, current.count});
    const bool whole = t.kind == modbus::Taken::Kind::Reply || t.kind == modbus::Taken::Kind::Exception;
    // Until the deadline, an incomplete or unmatched frame may still be completed by later bytes,
    // so only a whole reply, an exception or spoiled input ends the wait early.
    if (!last && !whole && !d.spoiled) return;
    // Both timers stop before the verdict, or the other one could judge the same request again.
    poll.stop();
    deadline.stop();
    // Spoiled input counts as damaged even if a whole frame was found in it.
    take(d.spoiled ? modbus::Taken{modbus::Taken::Kind::Damaged} : t);
  }

  void mark(const QString& problem) {
    for (int i = 0; i < current.count; ++i) registers[current.index + std::size_t(i)].problem = problem;
  }

  void take(const modbus::Taken& t) {
    bool known = true;
    // Counts requests, not registers. Any bytes at all, even a damaged frame or an exception, show
    // that something is on the line and reset the count.
    silentInRow = t.kind == modbus::Taken::Kind::Nothing ? silentInRow + 1 : 0;
    switch (t.kind) {
      case modbus::Taken::Kind::Reply:
        for (int i = 0; i < current.count; ++i)
          registers[current.index + std::size_t(i)].word =
              std::uint16_t(bytes[t.at + 3 + 2 * std::size_t(i)] << 8 | bytes[t.at + 4 + 2 * std::size_t(i)]);
        break;
      case modbus::Taken::Kind::Exception:
        // A block that reaches a register the controller lacks (2), or more
        // registers than it reads at once (3), is read one by one.
        if ((t.exception == 2 || t.exception == 3) && current.count > 1) {
          // Pushed last to first so they are asked in rising order: three registers at index 20 go
          // in as 22, 21, 20 and come out as 20, 21, 22. Nothing is settled yet, so onRead is held
          // back for this block.
          for (int i = current.count - 1; i >= 0; --i) blocks.push_front({current.index + std::size_t(i), 1});
          known = false;
        } else {
          // A single register refused with 2 or 3 ends up here, so a block is split only once.
          mark(QStringLiteral("exception %1: %2").arg(t.exception).arg(modbus::ExceptionName(t.exception)));
        }
        break;
      case modbus::Taken::Kind::Nothing: mark(QStringLiteral("no answer")); break;
      case modbus::Taken::Kind::Damaged: mark(QStringLiteral("no valid frame (CRC error)")); break;
      case modbus::Taken::Kind::OtherSlave: mark(QStringLiteral("a reply from slave %1").arg(t.otherSlave)); break;
    }
    const Alive still = alive;
    if (known && owner.onRead) owner.onRead(current.index, std::size_t(current.count));
    if (!*still) return;
    // Tested after onRead, so the owner has already been told of the last silent block when the
    // scan ends.
    if (silentInRow >= kSilentRequests)
      return owner.finish(QStringLiteral("No answer from slave %1 to %2 requests in a row: the scan stopped. Check "
                                         "the slave, the line settings and the wiring.")
                              .arg(s.slave)
                              .arg(kSilentRequests));
    // The frame gap before the next request.
    gap.start(wholeMs(FrameGapMs(s)) + 1);
  }

  // finish() retires this Run, so callers return straight after it.
  void lost(int errorWord) {
    poll.stop();
    deadline.stop();
    owner.finish(QStringLiteral("The device went (%1): the scan stopped.").arg(CommLostReason(errorWord)));
  }
};

RegisterScan::RegisterScan() : context_(std::make_unique<QObject>()) {}
RegisterScan::~RegisterScan() { stop(); }

QString RegisterScan::start(const PortAccess& port, const ControllerSettings& settings, int function, int first,
                            int count) {
  stop();
  // Earlier results go even if the checks below refuse the new scan.
  registers_.clear();
  sent_ = 0;
  if (QString why = refusedProtocol(settings); !why.isEmpty()) return why;
  // A scan only reads.
  if (function != 3 && function != 4) return QStringLiteral("The scan reads with function 03 or 04 only.");
  if (count < 1 || count > kMaxRegisters)
    return QStringLiteral("The scan reads 1 to %1 registers at a time.").arg(kMaxRegisters);
  // A scan from 65530 may read 6 registers, up to 65535; with 7 it is refused.
  if (first < 0 || first + count > 65536)
    return QStringLiteral("The registers from %1 on run past the last address, 65535.").arg(first);
  auto run = std::make_unique<Run>(*this, settings, function);
  if (QString why = run->port.open(port, run->protocol); !why.isEmpty()) return why;
  notice_ = run->port.notice();
  // Neither a word nor a problem means not asked yet.
  for (int i = 0; i < count; ++i) run->registers.push_back({first + i, std::nullopt, {}});
  // The last block takes the remainder: if kBlock were 16, 40 registers would make blocks of 16,
  // 16 and 8.
  for (int i = 0; i < count; i += kBlock) run->blocks.push_back({std::size_t(i), std::min(kBlock, count - i)});
  // In place before the timer can fire, since registers() must show the new run when its callbacks
  // come.
  run_ = std::move(run);
  // The first request from the event loop, as every later one.
  run_->gap.start(0);
  return {};
}

void RegisterScan::stop() {
  if (run_) {
    // Copied while the Run is still held, because retire() empties run_. A scan stopped halfway
    // keeps what it had read.
    registers_ = run_->registers;
    sent_ = run_->sent;
  }
  retire(run_, retired_, *context_);
}

bool RegisterScan::running() const { return run_ != nullptr; }

// During a scan this refers to the Run's own list, so the reference must not be kept past the end
// of the scan.
const std::vector<ScannedRegister>& RegisterScan::registers() const { return run_ ? run_->registers : registers_; }

int RegisterScan::requestsSent() const { return run_ ? run_->sent : sent_; }

void RegisterScan::finish(const QString& why) {
  // Results are kept before the callback, so onFinished can read registers() and requestsSent(),
  // or start a new scan.
  stop();  // closes the port, keeps what was read
  if (onFinished) onFinished(why);
}

}  // namespace controller
