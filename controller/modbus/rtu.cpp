#include "controller/modbusrtu.h"

#include <algorithm>
#include <cmath>

namespace modbus {

namespace {

constexpr int kReadSize = 10;  // the serial layer moves at most this much a read
// One take drains at most this much: far beyond any reply, and bounded so
// that a line that never stops sending cannot hold the tick.
constexpr std::size_t kMaxDrain = 4096;

int wholeMs(double ms) { return int(std::ceil(ms)); }

}  // namespace

QtResponseTimer::QtResponseTimer() {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (due_) due_();
  });
}

void QtResponseTimer::start(int ms, std::function<void()> due) {
  due_ = std::move(due);
  timer_.start(ms);
}

void QtResponseTimer::stop() { timer_.stop(); }

RtuProtocol::RtuProtocol(ControllerSettings settings, std::unique_ptr<ResponseTimer> timer)
    : s_(std::move(settings)), timer_(std::move(timer)) {}

RtuProtocol::~RtuProtocol() {
  if (timer_) timer_->stop();
}

SerialLine RtuProtocol::line() const {
  SerialLine l;
  l.baud = s_.baud;
  l.parity = s_.parity;
  l.stopBits = s_.stopBits;
  // With parity on the line a byte that fails it spoils its frame.
  l.parityCheck = s_.parity != 'N';
  l.rs485 = s_.rs485;
  return l;
}

bool RtuProtocol::applyLine(CommDriver& comm, std::int16_t id) {
  const int r = comm.SetSerialLine(id, line());
  lineNotice_.clear();
  if (r == kCommRs485Refused)
    lineNotice_ = QStringLiteral("The serial driver refused the RS-485 mode that calvor.controller asks for (RS485=YES); "
                                 "the run goes on with the adapter's own direction control.");
  return r >= 0;
}

void RtuProtocol::send() {
  const auto r = ReadRequest(s_.slave, s_.function, s_.reg, RegistersOf(s_.type));
  comm_->WriteComm(id_, r.data(), int(r.size()));
  ++counters_.polls;
  bytes_.clear();
  phase_ = Phase::Waiting;
  // The timeout runs from the request's last byte: the request's own time on the line comes first.
  timer_->start(wholeMs(RequestMs(s_)) + s_.responseTimeoutMs, [this] { deadline(); });
}

void RtuProtocol::request(CommDriver& comm, std::int16_t id) {
  timer_->stop();
  comm_ = &comm;
  id_ = id;
  attempt_ = 0;
  errorWord_ = 0;
  outcome_ = {};
  send();
}

Drained DrainPort(CommDriver& comm, std::int16_t id, std::vector<std::uint8_t>& into) {
  Drained d;
  std::uint8_t buf[kReadSize] = {};
  std::size_t taken = 0;
  while (taken < kMaxDrain) {
    int n = comm.ReadComm(id, buf, kReadSize);
    if (n < 0) {
      const int word = comm.GetCommError(id);
      if (word > 0) d.errorWord |= word;
      // A device that went reads as -1 with nothing moved; any other
      // negative read is a line error, and its frame is lost. Clearing the
      // error lets the next read move on.
      const bool goneOnly = CommDeviceLost(word) && (word & ~kCommDeviceLost) == 0;
      if (!goneOnly) d.spoiled = true;
      if (CommDeviceLost(word)) break;
      n = -n;
      if (n == 1) continue;  // one byte moved or none: the frame is lost either way
    }
    if (n == 0) break;
    into.insert(into.end(), buf, buf + n);
    taken += std::size_t(n);
  }
  const int word = comm.GetCommError(id);
  if (word > 0) d.errorWord |= word;
  return d;
}

PollOutcome RtuProtocol::judge(const Drained& d) {
  PollOutcome o;
  o.errorWord = d.errorWord;
  if (d.spoiled) {
    ++counters_.crcErrors;
    counters_.discarded += qint64(bytes_.size());
    o.kind = PollOutcome::Kind::Damaged;
    o.problem = QStringLiteral("CRC errors");
    return o;
  }
  const Taken t = TakeFrame(bytes_.data(), bytes_.size(), {s_.slave, s_.function, RegistersOf(s_.type)});
  counters_.discarded += qint64(t.discarded);
  switch (t.kind) {
    case Taken::Kind::Nothing:
      ++counters_.timeouts;
      return o;
    case Taken::Kind::Damaged:
      ++counters_.crcErrors;
      o.kind = PollOutcome::Kind::Damaged;
      o.problem = QStringLiteral("CRC errors");
      return o;
    case Taken::Kind::OtherSlave:
      ++counters_.otherSlave;
      o.kind = PollOutcome::Kind::OtherSlave;
      o.problem = QStringLiteral("replies from slave %1").arg(t.otherSlave);
      return o;
    case Taken::Kind::Exception:
      ++counters_.exceptions[t.exception];
      o.exceptionCode = t.exception;
      // A busy controller is asked again: as far as the link goes, no answer.
      if (IsBusy(t.exception)) return o;
      o.kind = PollOutcome::Kind::Exception;
      o.problem = QStringLiteral("exception %1: %2").arg(t.exception).arg(ExceptionName(t.exception));
      return o;
    case Taken::Kind::Reply:
      break;
  }
  const Raw raw = DecodeRaw(bytes_.data() + t.at + 3, s_.type, s_.order);
  const Value v = Evaluate(raw, s_);
  o.raw = RawText(raw, s_.type);
  if (v.fault) {
    ++counters_.sensorFaults;
    o.kind = PollOutcome::Kind::SensorFault;
    o.fault = v.why;
    return o;
  }
  ++counters_.valid;
  o.kind = PollOutcome::Kind::Reading;
  o.value = v.celsius;
  return o;
}

bool RtuProtocol::worthRetry(const PollOutcome& o) const {
  if (attempt_ >= s_.retries || CommDeviceLost(o.errorWord)) return false;
  return o.kind == PollOutcome::Kind::Silent || o.kind == PollOutcome::Kind::Damaged ||
         o.kind == PollOutcome::Kind::OtherSlave;
}

void RtuProtocol::deadline() {
  if (!comm_) return;
  if (phase_ == Phase::Gap) {
    ++attempt_;
    send();
    return;
  }
  if (phase_ != Phase::Waiting) return;
  const Drained d = drain(bytes_);
  outcome_ = judge(d);
  errorWord_ |= d.errorWord;
  if (worthRetry(outcome_)) {
    // The frame gap first, so the retry cannot run into the end of a late reply.
    phase_ = Phase::Gap;
    timer_->start(wholeMs(FrameGapMs(s_)), [this] { deadline(); });
    return;
  }
  phase_ = Phase::Done;
}

PollOutcome RtuProtocol::take(CommDriver& comm, std::int16_t id) {
  timer_->stop();
  comm_ = &comm;
  id_ = id;
  if (phase_ == Phase::Waiting) {
    // The tick came before the timer: what came until now is the attempt's answer.
    const Drained d = drain(bytes_);
    outcome_ = judge(d);
    errorWord_ |= d.errorWord;
  } else {
    // Late bytes of a judged exchange, or of none, are no reply to anything asked now.
    std::vector<std::uint8_t> late;
    const Drained d = drain(late);
    counters_.discarded += qint64(late.size());
    errorWord_ |= d.errorWord;
    if (phase_ == Phase::Idle) outcome_ = {};
    // A whole answer after a timeout: the controller answers, later than
    // RESPONSE_TIMEOUT_MS lets it; the link-lost reason says so.
    if (outcome_.kind == PollOutcome::Kind::Silent && outcome_.exceptionCode == 0 && phase_ != Phase::Idle &&
        TakeFrame(late.data(), late.size(), {s_.slave, s_.function, RegistersOf(s_.type)}).kind == Taken::Kind::Reply)
      outcome_.problem = QStringLiteral("replies later than RESPONSE_TIMEOUT_MS");
  }
  phase_ = Phase::Idle;
  PollOutcome o = outcome_;
  o.errorWord = errorWord_;
  errorWord_ = 0;
  outcome_ = {};
  return o;
}

QByteArray RtuProtocol::setPointMessage(std::uint16_t degrees) const {
  std::uint32_t bits = 0;
  if (!s_.setPointRegister || !RawFor(degrees, s_, bits)) return {};
  const std::vector<std::uint8_t> bytes = EncodeRaw(bits, s_.type, s_.order);
  std::vector<std::uint16_t> words;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) words.push_back(std::uint16_t(bytes[i] << 8 | bytes[i + 1]));
  const std::vector<std::uint8_t> r = WriteRequest(s_.slave, *s_.setPointRegister, words);
  lastSetPoint_ = QByteArray(reinterpret_cast<const char*>(r.data()), qsizetype(r.size()));
  return lastSetPoint_;
}

SetPointVerdict RtuProtocol::judgeSetPointAnswer(const std::uint8_t* bytes, int count) const {
  if (lastSetPoint_.size() < 8 || count < 5) return SetPointVerdict::Unexpected;
  const auto* sent = reinterpret_cast<const std::uint8_t*>(lastSetPoint_.constData());
  // 06 echoes its request; 16 answers with the request's address and count.
  for (int i = 0; i + 8 <= count; ++i) {
    const std::uint8_t* f = bytes + i;
    const std::uint16_t crc = Crc16(f, 6);
    if (std::equal(f, f + 6, sent) && f[6] == (crc & 0xFF) && f[7] == (crc >> 8)) return SetPointVerdict::Accepted;
  }
  for (int i = 0; i + 5 <= count; ++i) {
    const std::uint8_t* f = bytes + i;
    const std::uint16_t crc = Crc16(f, 3);
    if (f[0] == sent[0] && f[1] == (sent[1] | 0x80) && f[3] == (crc & 0xFF) && f[4] == (crc >> 8))
      return SetPointVerdict::Refused;
  }
  return SetPointVerdict::Unexpected;
}

}  // namespace modbus
