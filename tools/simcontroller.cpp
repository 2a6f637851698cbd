/*
 * Reads the simulator's command line and plays the controller's end of the line from received
 * bytes and a clock the caller passes in. It opens no device: what should go out comes back as a
 * list of actions, each with its log line. Received bytes gather in in_, scan() takes frames off
 * its front, and for a poll beginPoll() settles the faults and the reading before sendReply()
 * shapes the bytes. expire() has to be called when nextDeadline() falls due, or the rest of a
 * split reply waits for the next poll and a broken frame stays in in_. The temperature moves per
 * poll, not with time.
 */
#include "tools/simcontroller.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "controller/codec.h"

namespace {

// A set-point message is these four bytes, two bytes of quarter degrees with the high byte first,
// and a last byte that brings the sum of all seven to a multiple of 256. For 75 degrees: 300
// quarters is 01 2C, the first six bytes add up to 70, so the last is 186 (BA).
constexpr std::uint8_t kSetPointHead[4] = {0x05, 0x14, 0x00, 0x00};
constexpr std::size_t kSetPointSize = 7;
// The refusal's last two bytes are not examined by the program; these make
// the frame's checksum right, as a real controller's would be.
constexpr std::uint8_t kRefusal[4] = {0x02, 0x00, 0x00, 0xFE};

// The whole text must be a number: "12x" fails because p stops before the end. from_chars also
// accepts "inf" and "nan", hence the isfinite test. After a failure out may already hold
// something, so callers go by the result alone.
bool parseDouble(const std::string& text, double& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end && std::isfinite(out);
}

// Text left over ("5.0", "7s") fails, and so does a number beyond long long, which from_chars
// reports as an error instead of wrapping it.
bool parseInt(const std::string& text, long long& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end;
}

// Compares only as many bytes as both sides have, so a frame still arriving matches too: a lone 05
// matches the set-point head. True therefore means "could be this frame", and the caller has to
// check the length before it takes one.
bool startsWith(const std::vector<std::uint8_t>& in, const std::uint8_t* frame, std::size_t size) {
  const std::size_t n = std::min(in.size(), size);
  return std::memcmp(in.data(), frame, n) == 0;
}

// The range is half open, 0 up to but not including 1. A test of the form draw < rate thus fails
// at rate 0 and holds at rate 1.
double uniform(std::mt19937_64& rng) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }

}  // namespace

// This text is kept by hand. An option added to ParseSimArgs, or a new kind of log line, shows up
// here only when it is written in.
const char* SimUsage() {
  return R"(Usage: calvor-sim [options]
Plays a pasteurization controller: answers each poll request with a
temperature reply and each set-point message with an echo, a refusal or
nothing. Prints the device path as the first line of standard output.

Device:
  --device PATH            play on this serial device (4800 8E1 raw) instead
                           of a new pseudo-terminal
  --link PATH              symlink to the pseudo-terminal (replaces an existing
                           symlink; removed at exit)
  --ports-file PATH        write "COM1=<device>\r\n" there for calvor.ports
  --port-name COMn         the port name written to the ports file (COM1)
  --log PATH               event log, one line per event (format below)
  --exit-after-seconds N   end after N seconds
Curve:
  --setpoint DEGREES       target of the heating (75)
  --rate DEGREES           heating per poll (1)
  --cool-rate DEGREES      cooling per poll (0.5)
  --start DEGREES          first reading (20)
  --ambient DEGREES        end of the cooling (20)
  --noise DEGREES          half width of the noise (0.1)
  --hold N                 polls at the set point before cooling (120)
  --seed N                 seed of every random choice (default: from the clock,
                           logged in the start line)
Set point:
  --setpoint-answer echo|refuse|silent   answer to a set-point message (echo)
  --refuse-setpoint        same as --setpoint-answer refuse
  --setpoint-answer-on-empty  hold that answer until the next empty frame (00 00)
Faults (P is a probability per poll, 0 to 1):
  --silent-rate P          no answer
  --bad-checksum-rate P    checksum damaged
  --split-rate P           first part of the reply now, the rest just ahead of
                           the answer to the next poll, so that two reads of
                           the program see partial frames
  --split-delay MS         send the rest MS milliseconds later instead
  --surplus-rate P         1 to 3 junk bytes after the reply
  --zero-rate P            reading 0.0
  --nan-rate P             reading NaN
  --silent-from N --silent-count M   no answer to polls N to N+M-1
  --dip-from N --dip-count M --dip DEGREES
                           polls N to N+M-1 (M 1 by default) read DEGREES
                           below the curve
  --hangup-after N         answer N polls; the next one makes the device vanish
                           (pseudo-terminal closed) and the simulator exits 0
  --unplug-after N         answer N polls; the next one unplugs the adapter: a
                           new pseudo-terminal is opened, then the old one
                           closed (the program sees a hang-up) and --link
                           removed; that poll gets no answer, and the
                           simulator goes on on the new one
  --replug-after SECONDS   that many seconds after the unplug, re-point --link
                           at the new pseudo-terminal (a temporary name, then
                           a rename); without it the device never comes back

Modbus RTU (--protocol modbus-rtu; these options only after it):
  --protocol original|modbus-rtu   the controller's own 8-byte reply (the
                           default) or a Modbus RTU slave, built on libmodbus
  --slave N                its slave address, 1 to 247 (1)
  --function 3|4           the table that holds the value: holding (3) or
                           input (4) registers (3)
  --register N             the value's 0-based address (0); the registers
                           around it and the other table hold $7FFF
  --type T                 INT16, UINT16, INT32, UINT32 or FLOAT32 (INT16)
  --word-order O           ABCD, CDAB, BADC or DCBA: the value's bytes on the
                           wire, A the most significant (ABCD)
  --scale X --offset Y     raw = (degrees - Y) / X (1 and 0)
  --exception-rate P       answer with exception --exception-code (2)
  --sentinel-rate P        the value registers hold --sentinel (32770, that is
                           $8002; decimal or $ and hex digits)
  --other-slave-rate P     answer as the next slave (a valid frame, not ours)
  --setpoint-register N    a write (06/16) there sets the curve's target
  --baud N --parity N|E|O --stop-bits 1|2
                           the line of --device (9600 8E1)
  The faults above apply too: silent, bad checksum (the CRC), split,
  surplus, zero, nan (FLOAT32), hang-up, unplug and replug. A request to
  another slave is not answered.

Log: one line per event, flushed at once; MS is the monotonic clock in
milliseconds, N the number of the poll request (from 1), VALUE the reading
printed with %.9g, BITS its IEEE single-precision bits in hex and tx= the exact
bytes sent (hex), in the order they went out:
  MS start DEVICE seed=S
  MS poll N reply VALUE BITS tx=HEX          a good reply
  MS poll N bad-checksum VALUE BITS tx=HEX
  MS poll N zero VALUE BITS tx=HEX           reading 0.0 (judged invalid)
  MS poll N nan VALUE BITS tx=HEX
  MS poll N split VALUE BITS tx=HEX          first part of a good reply
  MS poll N split-rest VALUE BITS tx=HEX     its rest; N is the poll it preceded
  MS poll N surplus K tx=HEX                 K junk bytes after that reply
  MS poll N silent
  MS poll N hangup
  MS poll N unplug NEWDEVICE                 the adapter unplugged; NEWDEVICE is
                                             the new pseudo-terminal
  MS replug LINK NEWDEVICE                   LINK points at NEWDEVICE now
  MS setpoint DEGREES echo|refuse|silent [tx=HEX]
  MS empty-frame
  MS skip rx=HEX                             unknown bytes received and skipped
  MS stop REASON
With --protocol modbus-rtu also (VALUE: the degrees a correct reader makes
of the reply):
  MS poll N exception CODE tx=HEX
  MS poll N sentinel RAW tx=HEX
  MS poll N other-slave S tx=HEX             a valid frame from slave S instead
  MS ignored rx=HEX                          a request to another slave
  MS bad-request rx=HEX ERROR                a frame libmodbus refused
  MS setpoint DEGREES echo tx=HEX            a write to --setpoint-register
  MS write rx=HEX tx=HEX                     another write, echoed
)";
}

// Takes the options from left to right and gives up at the first bad one, with its message in
// error; a repeated option overwrites the earlier value. Rules between two options are checked
// after the loop, so their order does not matter there. --help does not end the parsing: a bad
// option after it still fails.
std::optional<SimOptions> ParseSimArgs(const std::vector<std::string>& args, std::string& error) {
  SimOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like, even one that starts with dashes, and moves
    // i onto it so that the loop does not read it as an option. a still refers to the option
    // itself, which is what the messages name.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    // Both limits are allowed values. A number out of range has already been stored in out by
    // then, which does not matter because the caller gets no options at all after a failure.
    auto number = [&](double& out, double lo, double hi) {
      std::string v;
      if (!value(v)) return false;
      if (!parseDouble(v, out) || out < lo || out > hi) {
        error = a + ": bad value \"" + v + "\"";
        return false;
      }
      return true;
    };
    // Parses as long long and narrows only after the range check, so a large number is refused,
    // not cut down to fit. The limits passed in must therefore fit the type of the field.
    auto integer = [&](auto& out, long long lo, long long hi) {
      std::string v;
      long long n = 0;
      if (!value(v)) return false;
      if (!parseInt(v, n) || n < lo || n > hi) {
        error = a + ": bad value \"" + v + "\"";
        return false;
      }
      out = static_cast<std::remove_reference_t<decltype(out)>>(n);
      return true;
    };
    // Options of the Modbus slave: only after --protocol modbus-rtu.
    auto modbus = [&] {
      // Looks at the protocol as parsed so far, which is why --protocol has to come first. Callers
      // put this test ahead of && so that a refused option does not take its value.
      if (o.protocol == SimProtocol::ModbusRtu) return true;
      error = a + " goes with --protocol modbus-rtu (given before it)";
      return false;
    };
    // One of the words, in any case; kept upper-case.
    auto word = [&](std::string& out, std::initializer_list<const char*> words) {
      std::string v;
      if (!value(v)) return false;
      std::string up = v;
      // toupper is undefined for a negative char, which a byte above 7F can be; hence the cast.
      for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
      for (const char* w : words)
        if (up == w) return out = up, true;
      // Quotes the text as it was typed, not the upper-case copy.
      error = a + ": bad value \"" + v + "\"";
      return false;
    };
    constexpr double kHot = 1000;  // far beyond any pasteurizer, still a plain float
    bool ok = true;
    if (a == "--help" || a == "-h") o.help = true;
    else if (a == "--device") ok = value(o.device);
    else if (a == "--link") ok = value(o.link);
    else if (a == "--ports-file") ok = value(o.portsFile);
    else if (a == "--port-name") ok = value(o.portName);
    else if (a == "--log") ok = value(o.log);
    else if (a == "--exit-after-seconds") ok = number(o.exitAfterSeconds, 0, 1e7);
    else if (a == "--setpoint") ok = number(o.setPoint, -kHot, kHot);
    else if (a == "--rate") ok = number(o.rate, 1e-6, kHot);
    else if (a == "--cool-rate") ok = number(o.coolRate, 1e-6, kHot);
    else if (a == "--start") ok = number(o.startTemperature, -kHot, kHot);
    else if (a == "--ambient") ok = number(o.ambient, -kHot, kHot);
    else if (a == "--noise") ok = number(o.noise, 0, 100);
    else if (a == "--hold") ok = integer(o.hold, 0, 100000000);
    else if (a == "--seed") {
      // Any 64-bit pattern; negative numbers are taken as their bits.
      std::string v;
      long long n = 0;
      unsigned long long u = 0;
      ok = value(v);
      if (ok) {
        const char* end = v.data() + v.size();
        // Unsigned comes first because seeds from 2^63 up do not fit a long long. from_chars takes
        // no minus sign for an unsigned type, so "-1" fails here and goes through parseInt, ending
        // as 2^64 - 1.
        auto ru = std::from_chars(v.data(), end, u);
        if (ru.ec == std::errc() && ru.ptr == end) o.seed = u;
        else if (parseInt(v, n)) o.seed = std::uint64_t(n);
        else {
          error = a + ": bad value \"" + v + "\"";
          ok = false;
        }
      }
      // A separate flag is needed because every 64-bit value, 0 included, is a valid seed and none
      // is left to mean "not given".
      o.seedGiven = ok;
    } else if (a == "--setpoint-answer") {
      std::string v;
      ok = value(v);
      if (ok) {
        // These words must match exactly, in lower case, unlike those that go through word().
        if (v == "echo") o.setPointAnswer = SimSetPointAnswer::Echo;
        else if (v == "refuse") o.setPointAnswer = SimSetPointAnswer::Refuse;
        else if (v == "silent") o.setPointAnswer = SimSetPointAnswer::Silent;
        else {
          error = a + ": expected echo, refuse or silent, not \"" + v + "\"";
          ok = false;
        }
      }
    } else if (a == "--refuse-setpoint") o.setPointAnswer = SimSetPointAnswer::Refuse;
    else if (a == "--setpoint-answer-on-empty") o.answerOnEmpty = true;
    else if (a == "--silent-rate") ok = number(o.silentRate, 0, 1);
    else if (a == "--bad-checksum-rate") ok = number(o.badChecksumRate, 0, 1);
    else if (a == "--split-rate") ok = number(o.splitRate, 0, 1);
    else if (a == "--split-delay") ok = integer(o.splitDelayMs, 1, 600000);
    else if (a == "--surplus-rate") ok = number(o.surplusRate, 0, 1);
    else if (a == "--zero-rate") ok = number(o.zeroRate, 0, 1);
    else if (a == "--nan-rate") ok = number(o.nanRate, 0, 1);
    else if (a == "--silent-from") ok = integer(o.silentFrom, 1, 1000000000);
    else if (a == "--silent-count") ok = integer(o.silentCount, 0, 1000000000);
    else if (a == "--dip-from") ok = integer(o.dipFrom, 1, 1000000000);
    else if (a == "--dip-count") ok = integer(o.dipCount, 1, 1000000000);
    else if (a == "--dip") ok = number(o.dip, 0, 1000);
    else if (a == "--hangup-after") ok = integer(o.hangupAfter, 0, 1000000000);
    else if (a == "--unplug-after") ok = integer(o.unplugAfter, 0, 1000000000);
    else if (a == "--replug-after") ok = number(o.replugAfterSeconds, 0, 1e7);
    else if (a == "--protocol") {
      std::string v;
      ok = value(v);
      if (ok && v == "modbus-rtu") o.protocol = SimProtocol::ModbusRtu;
      else if (ok && v == "original") o.protocol = SimProtocol::Original;
      else if (ok) {
        error = a + ": expected original or modbus-rtu, not \"" + v + "\"";
        ok = false;
      }
    } else if (a == "--slave") ok = modbus() && integer(o.slave, 1, 247);
    else if (a == "--function") {
      ok = modbus() && integer(o.function, 3, 4);
    } else if (a == "--register") ok = modbus() && integer(o.reg, 0, 65535);
    else if (a == "--setpoint-register") ok = modbus() && integer(o.setPointRegister, 0, 65535);
    else if (a == "--type") ok = modbus() && word(o.type, {"INT16", "UINT16", "INT32", "UINT32", "FLOAT32"});
    else if (a == "--word-order") ok = modbus() && word(o.wordOrder, {"ABCD", "CDAB", "BADC", "DCBA"});
    else if (a == "--scale") {
      ok = modbus() && number(o.scale, -1e6, 1e6);
      // The scale divides when degrees become a raw value, so 0 cannot be used. Negative scales
      // are let through.
      if (ok && o.scale == 0) {
        error = a + ": 0 would make every reading the offset";
        ok = false;
      }
    } else if (a == "--offset") ok = modbus() && number(o.offset, -1e6, 1e6);
    else if (a == "--exception-rate") ok = modbus() && number(o.exceptionRate, 0, 1);
    else if (a == "--exception-code") ok = modbus() && integer(o.exceptionCode, 1, 255);
    else if (a == "--sentinel-rate") ok = modbus() && number(o.sentinelRate, 0, 1);
    else if (a == "--sentinel") {
      // Decimal, or $ and hexadecimal digits as calvor.controller writes them.
      std::string v;
      ok = modbus() && value(v);
      if (ok) {
        const bool hex = !v.empty() && v[0] == '$';
        const char* begin = v.data() + (hex ? 1 : 0);
        const char* end = v.data() + v.size();
        long long n = 0;
        const auto r = std::from_chars(begin, end, n, hex ? 16 : 10);
        // The limits run from the smallest signed to the largest unsigned 32-bit number, so a
        // sentinel can be written in either reading. "$8002" gives 32770; a lone "$" has no digits
        // and is refused, and "0x8002" is refused because decimal parsing stops at the x.
        if (r.ec != std::errc() || r.ptr != end || begin == end || n < -2147483648LL || n > 4294967295LL) {
          error = a + ": bad value \"" + v + "\"";
          ok = false;
        } else {
          o.sentinel = n;
        }
      }
    } else if (a == "--other-slave-rate") ok = modbus() && number(o.otherSlaveRate, 0, 1);
    else if (a == "--baud") {
      ok = modbus() && integer(o.baud, 1200, 115200);
      // The range check above lets through numbers that are no standard line rate, such as 10000;
      // this list narrows it to the eight that are accepted.
      if (ok && o.baud != 1200 && o.baud != 2400 && o.baud != 4800 && o.baud != 9600 && o.baud != 19200 &&
          o.baud != 38400 && o.baud != 57600 && o.baud != 115200) {
        error = a + ": bad value \"" + std::to_string(o.baud) + "\"";
        ok = false;
      }
    } else if (a == "--parity") {
      std::string p;
      ok = modbus() && word(p, {"N", "E", "O"});
      if (ok) o.parity = p[0];
    } else if (a == "--stop-bits") ok = modbus() && integer(o.stopBits, 1, 2);
    else {
      error = "unknown option \"" + a + "\"";
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  // Zero is a real setting for the two "after" counts (the very first poll triggers the event), so
  // a negative number stands for "not given" and the tests use >= 0.
  if (o.unplugAfter >= 0 && !o.device.empty()) {
    error = "--unplug-after plays on pseudo-terminals; it does not go with --device";
    return std::nullopt;
  }
  // The order of these checks does not change what is accepted, only which message comes first
  // when several rules are broken.
  if (o.replugAfterSeconds >= 0 && (o.unplugAfter < 0 || o.link.empty())) {
    error = "--replug-after re-points --link after --unplug-after; it needs both";
    return std::nullopt;
  }
  if (!o.device.empty() && !o.link.empty()) {
    error = "--link makes a link to a pseudo-terminal; it does not go with --device";
    return std::nullopt;
  }
  return o;
}

// Nine significant digits are enough to tell any two floats apart, and the bits after them leave
// no doubt at all. 75 gives "75 42960000" and 20.1 gives "20.1000004 41a0cccd".
std::string SimValueText(float value) {
  char buf[64];
  std::string out;
  // One fixed word for every NaN; its sign and payload can still be read from the bits.
  if (std::isnan(value)) out = "nan";
  else {
    // to_chars, not printf: the C locale's decimal comma must not reach the log.
    auto r = std::to_chars(buf, buf + sizeof buf, double(value), std::chars_format::general, 9);
    out.assign(buf, r.ptr);
  }
  const auto bits = std::bit_cast<std::uint32_t>(value);
  // buf can be used again because out already has its own copy of the number. A hex integer has no
  // decimal point, so the locale cannot change it.
  std::snprintf(buf, sizeof buf, " %08x", unsigned(bits));
  return out + buf;
}

// Two lower-case digits a byte with nothing in between, so a leading zero is kept: the bytes 05 0A
// give "050a". No bytes give an empty string.
std::string SimHex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

SimCurve::SimCurve(const SimOptions& options)
    : o_(options), temperature_(options.startTemperature), target_(options.setPoint) {
  // Cooling goes down to the target and then holds it; CoolingDown is the later fall from the
  // target to the ambient temperature. A start exactly at the target counts as Heating, so the
  // target is read once there before the hold begins counting.
  phase_ = temperature_ <= target_ ? Phase::Heating : Phase::Cooling;
}

// Starts the curve again from the temperature reached so far, without a jump. Clearing held_ gives
// the new target a full hold, and this is also the one way out of Rest.
void SimCurve::setTarget(double degrees) {
  target_ = degrees;
  held_ = 0;
  phase_ = temperature_ <= target_ ? Phase::Heating : Phase::Cooling;
}

// Returns the reading for the present temperature and only then moves on, so the first reading is
// the start temperature: with 20, a rate of 1 and a target of 75 the readings go 20, 21, 22 and so
// on, and the 56th is 75. noiseDraw runs from 0 to 1 and is spread over both signs: with a noise
// of 0.1, a draw of 0.75 adds 0.05. The noise touches the reading alone and does not build up in
// temperature_.
float SimCurve::next(double noiseDraw) {
  // Readings carry hundredths, like a controller's display would.
  double v = temperature_ + o_.noise * (2 * noiseDraw - 1);
  float reading = float(std::round(v * 100) / 100);
  // A reading of 0 means "no reading" to the program: never send it as good.
  if (reading == 0.0f) reading = 0.01f;

  switch (phase_) {
    case Phase::Heating:
      temperature_ += o_.rate;
      // The last step is cut short so that the hold sits exactly on the target: 74.5 plus 1
      // becomes 75, not 75.5.
      if (temperature_ >= target_) temperature_ = target_, phase_ = Phase::Hold;
      break;
    case Phase::Cooling:
      temperature_ -= o_.coolRate;
      if (temperature_ <= target_) temperature_ = target_, phase_ = Phase::Hold;
      break;
    case Phase::Hold:
      // The set point is read `hold` times; the next reading is already cooler.
      if (++held_ < o_.hold) break;
      // The fall through takes the first cooling step in this same call. Without it the set point
      // would be read once more than `hold` asks for. With a hold of 3, held_ reaches 3 on the
      // third reading at the target, and the fourth is cooler.
      phase_ = Phase::CoolingDown;
      [[fallthrough]];
    case Phase::CoolingDown:
      temperature_ -= o_.coolRate;
      // Stops exactly at the ambient temperature; from then on the readings differ by their noise
      // alone until setTarget() is called.
      if (temperature_ <= o_.ambient) temperature_ = o_.ambient, phase_ = Phase::Rest;
      break;
    case Phase::Rest:
      break;
  }
  return reading;
}

// Both generators start from the one seed, so the same seed, options and sequence of polls give
// the same run. The constant is not zero, so the two never start from equal seeds.
SimPlayer::SimPlayer(const SimOptions& options)
    : o_(options),
      curve_(options),
      faults_(options.seed),
      // A second stream keeps the curve the same whatever faults are asked for.
      noise_(options.seed ^ 0x9E3779B97F4A7C15ull) {}

// The bytes may come in pieces of any size: a frame cut in two waits in in_ for its rest, and
// several frames in one call are answered in turn. The actions are to be carried out in the order
// returned. After a hang-up, input is dropped.
std::vector<SimAction> SimPlayer::receive(std::int64_t nowMs, const std::uint8_t* data, std::size_t size) {
  std::vector<SimAction> out;
  if (hungUp_) return out;
  in_.insert(in_.end(), data, data + size);
  // The wait for a frame's rest counts from the last byte received, so a slow but steady sender
  // does not lose its frame.
  if (size > 0) lastByteMs_ = nowMs;
  scan(nowMs, out);
  return out;
}

std::vector<SimAction> SimPlayer::expire(std::int64_t nowMs) {
  std::vector<SimAction> out;
  if (hungUp_) return out;
  // beginPoll() sends any pending rest before it starts a new reply, so one still waiting here
  // belongs to the latest poll, and polls_ is its number.
  if (split_ && nowMs >= split_->dueMs) flushSplit(polls_, out);
  // A prefix of a frame whose rest never came: give up its first byte.
  if (!in_.empty() && nowMs - lastByteMs_ >= kStaleMs) {
    // Only one byte goes, because a good frame may begin at the next one; scan() then looks again.
    // Setting the time anew gives what remains a full wait of its own. flushSkipped() does nothing
    // if scan() has already logged the byte.
    skip(1);
    lastByteMs_ = nowMs;
    scan(nowMs, out);
    flushSkipped(out);
  }
  return out;
}

// The earlier of the two things expire() deals with: the rest of a split reply and a partial frame
// going stale. No value means there is nothing to wake up for except new input.
std::optional<std::int64_t> SimPlayer::nextDeadline() const {
  if (hungUp_) return std::nullopt;
  std::optional<std::int64_t> d;
  if (split_) d = split_->dueMs;
  if (!in_.empty()) d = std::min(d.value_or(lastByteMs_ + kStaleMs), lastByteMs_ + kStaleMs);
  return d;
}

// count must not exceed what in_ holds. The bytes are collected first and not logged one at a
// time, so a run of unknown bytes gives a single log line.
void SimPlayer::skip(std::size_t count) {
  skipped_.insert(skipped_.end(), in_.begin(), in_.begin() + std::ptrdiff_t(count));
  in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(count));
}

// Called before a recognized frame is answered, so that the log shows the junk ahead of the frame
// it preceded. The action carries no bytes, only its log line.
void SimPlayer::flushSkipped(std::vector<SimAction>& out) {
  if (skipped_.empty()) return;
  out.push_back({SimAction::Send, {}, "skip rx=" + SimHex(skipped_)});
  skipped_.clear();
}

// The poll number comes from the caller because the rest may go out ahead of a later poll's
// answer, and the log then names that later poll.
void SimPlayer::flushSplit(int pollNumber, std::vector<SimAction>& out) {
  if (!split_) return;
  out.push_back({SimAction::Send, split_->rest,
                 "poll " + std::to_string(pollNumber) + " split-rest " + SimValueText(split_->value) +
                     " tx=" + SimHex(split_->rest)});
  split_.reset();
}

bool SimPlayer::beginPoll(int draws, Poll& p, std::vector<SimAction>& out) {
  const int n = p.n = ++polls_;
  p.head = "poll " + std::to_string(n) + " ";
  // The rest of a split reply goes ahead of this answer: the program's read
  // came just before this request, so it saw only the first part.
  flushSplit(n, out);
  // With --hangup-after 3, polls 1 to 3 are answered and poll 4 hangs up. Once hungUp_ is set,
  // receive(), expire() and nextDeadline() return nothing.
  if (o_.hangupAfter >= 0 && n > o_.hangupAfter) {
    hungUp_ = true;
    out.push_back({SimAction::Hangup, {}, p.head + "hangup"});
    return false;
  }
  if (o_.unplugAfter >= 0 && n > o_.unplugAfter && !unplugged_) {
    // Like a hang-up the poll draws nothing, so the answers after the
    // replug are those a run without the unplug would have had next.
    unplugged_ = true;
    // Bytes queued behind this poll came over the old device and go with it. The loop in
    // SimController::scan() then ends on the empty buffer.
    in_.clear();
    split_.reset();
    out.push_back({SimAction::Unplug, {}, p.head + "unplug"});
    return false;
  }
  // Each poll that gets this far draws the same amount, junk included, whether or not a fault is
  // switched on. Changing one rate therefore leaves the draws of later polls as they were; one
  // draw more or less here would change the run that a given seed produces.
  p.u.resize(std::size_t(draws));
  for (double& x : p.u) x = uniform(faults_);
  for (auto& j : p.junk) j = std::uint8_t(faults_() & 0xFF);
  // The curve moves on before the silence is decided, so an unanswered poll heats or cools like
  // any other, and the next reading shows the gap.
  p.reading = curve_.next(uniform(noise_));

  // Numbers 10 and 3 cover polls 10, 11 and 12. A start of 0 or less turns the stretch off.
  const bool stretch = o_.silentFrom > 0 && n >= o_.silentFrom && n - o_.silentFrom < o_.silentCount;
  if (stretch || p.u[0] < o_.silentRate) {
    out.push_back({SimAction::Send, {}, p.head + "silent"});
    return false;
  }
  const bool dip = o_.dipFrom > 0 && n >= o_.dipFrom && n - o_.dipFrom < o_.dipCount;
  // The dip lowers this reading and leaves the curve alone: 75 with a dip of 5 is sent as 70, and
  // the curve carries on from where it was. dipped keeps the value from before a zero or NaN
  // replaces it.
  p.value = p.dipped = dip ? float(double(p.reading) - o_.dip) : p.reading;
  p.kind = "reply";
  // Zero is tried first and wins if both draws hit. Changing kind also keeps sendReply() from
  // damaging or splitting this reply.
  if (p.u[1] < o_.zeroRate) p.value = 0.0f, p.kind = "zero";
  else if (p.u[2] < o_.nanRate) p.value = std::numeric_limits<float>::quiet_NaN(), p.kind = "nan";
  return true;
}

// Only a plain "reply" can be damaged or split, and damaging it changes kind, so these faults do
// not pile up on one reply. Surplus bytes can follow any reply that goes out whole.
void SimPlayer::sendReply(std::int64_t nowMs, const Poll& p, std::vector<std::uint8_t> bytes, std::string kind,
                          const std::string& what, float value, std::vector<SimAction>& out) {
  const std::vector<double>& u = p.u;
  if (kind == "reply" && u[3] < o_.badChecksumRate && !bytes.empty()) {
    // The draw gives 0 to 254 and the 1 makes that 1 to 255, which cannot wrap round to the same
    // byte. With a last byte of FE and a draw of 0.5, 128 is added and 7E goes out.
    bytes.back() = std::uint8_t(bytes.back() + 1 + int(u[8] * 255));  // never a zero change
    kind = "bad-checksum";
  }
  if (kind == "reply" && u[4] < o_.splitRate && bytes.size() > 1) {
    // For 8 bytes the draw is scaled by 7, so the first part has 1 to 7 bytes; a draw of 0.5 gives
    // 3.5, cut to 3, and so a first part of 4.
    const std::size_t first = 1 + std::size_t(u[7] * double(bytes.size() - 1));  // at least a byte either side
    std::vector<std::uint8_t> now(bytes.begin(), bytes.begin() + std::ptrdiff_t(first));
    // The next poll sends the rest earlier in either case. Without a delay option the fallback
    // time only matters when no further poll comes.
    const std::int64_t due = o_.splitDelayMs > 0 ? nowMs + o_.splitDelayMs : nowMs + kSplitFallbackMs;
    // Nothing pending is overwritten here, since beginPoll() has already sent the rest of any
    // earlier reply.
    split_ = PendingSplit{{bytes.begin() + std::ptrdiff_t(first), bytes.end()}, value, due};
    out.push_back({SimAction::Send, now, p.head + "split " + SimValueText(value) + " tx=" + SimHex(now)});
    // Leaves before the surplus step: junk sent now would land between the two parts of the reply.
    return;
  }
  out.push_back({SimAction::Send, bytes, p.head + kind + " " + what + " tx=" + SimHex(bytes)});
  if (u[5] < o_.surplusRate) {
    // Gives 1, 2 or 3: a draw of 0.4 becomes 1.2, cut to 1, and so 2 junk bytes.
    const std::size_t k = 1 + std::size_t(u[6] * 3);
    std::vector<std::uint8_t> extra(p.junk, p.junk + k);
    out.push_back({SimAction::Send, extra, p.head + "surplus " + std::to_string(k) + " tx=" + SimHex(extra)});
  }
}

// Each round looks at the front of in_ and does one of three things: takes a whole frame and
// answers it, stops because the bytes may be the start of one, or drops a single byte and tries
// again. Every round that does not stop shortens in_, so the loop ends. A hang-up ends it too,
// leaving what follows unanswered.
void SimController::scan(std::int64_t nowMs, std::vector<SimAction>& out) {
  while (!in_.empty() && !hungUp_) {
    const bool pollPrefix = startsWith(in_, controller::PollRequest.data(), controller::PollRequest.size());
    const bool setPointPrefix = startsWith(in_, kSetPointHead, std::min(in_.size(), sizeof kSetPointHead));
    const bool emptyPrefix = startsWith(in_, controller::EmptyFrame.data(), controller::EmptyFrame.size());
    if (pollPrefix && in_.size() >= controller::PollRequest.size()) {
      flushSkipped(out);
      // Taken out before the answer, because an unplug empties in_ while the poll is being
      // answered, and erasing afterwards would run past its end.
      in_.erase(in_.begin(), in_.begin() + controller::PollRequest.size());
      answerPoll(nowMs, out);
      continue;
    }
    if (setPointPrefix && in_.size() >= kSetPointSize) {
      unsigned sum = 0;
      for (std::size_t i = 0; i < kSetPointSize; ++i) sum += in_[i];
      // Seven bytes with the right head but a wrong sum are no message. Only the first is dropped,
      // because a real frame may start among the other six.
      if (sum % 256 == 0) {
        flushSkipped(out);
        std::uint8_t frame[kSetPointSize];
        std::copy_n(in_.begin(), kSetPointSize, frame);
        in_.erase(in_.begin(), in_.begin() + kSetPointSize);
        answerSetPoint(frame, out);
        continue;
      }
      skip(1);
      continue;
    }
    if (emptyPrefix && in_.size() >= controller::EmptyFrame.size()) {
      flushSkipped(out);
      in_.erase(in_.begin(), in_.begin() + controller::EmptyFrame.size());
      // Logged ahead of a held answer, so the log shows what released it. The answer is cleared
      // once sent, and further empty frames bring nothing until another set-point message is held.
      out.push_back({SimAction::Send, {}, "empty-frame"});
      if (heldAnswer_) {
        out.push_back(*heldAnswer_);
        heldAnswer_.reset();
      }
      continue;
    }
    // A frame still arriving: wait for its rest (expire() drops it if stale).
    if (pollPrefix || setPointPrefix || emptyPrefix) break;
    // No known frame can begin with this byte.
    skip(1);
  }
  // Logs the junk at the end of the input now, not when the next frame happens to arrive.
  flushSkipped(out);
}

void SimController::answerPoll(std::int64_t nowMs, std::vector<SimAction>& out) {
  Poll p;
  // Nine draws, because sendReply() reads up to u[8].
  if (!beginPoll(9, p, out)) return;
  const auto frame = controller::MakeMeasurementReply(p.value);
  sendReply(nowMs, p, std::vector<std::uint8_t>(frame.begin(), frame.end()), p.kind, SimValueText(p.value), p.value,
            out);
}

void SimController::answerSetPoint(const std::uint8_t* frame, std::vector<SimAction>& out) {
  // The two bytes are an unsigned number, high byte first: 01 2C is 300, so 75 degrees. Negative
  // targets cannot be expressed, and the largest is 16383.75.
  const double degrees = (frame[4] << 8 | frame[5]) / 4.0;  // quarter degrees on the wire
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, degrees, std::chars_format::general, 9);
  const std::string head = "setpoint " + std::string(buf, r.ptr) + " ";
  std::vector<SimAction> answer;
  answerSetPointNow(frame, degrees, head, answer);
  // Only the sending and the log line wait for the empty frame; an echoed target has already
  // changed the curve. One answer is held at a time, so a second message before the empty frame
  // replaces the first one's answer. A silent answer is held as well, and its log line comes late
  // too.
  if (o_.answerOnEmpty && !answer.empty()) {
    heldAnswer_ = answer.front();
    return;
  }
  out.insert(out.end(), answer.begin(), answer.end());
}

// Adds exactly one action in each case, which is why the caller can hold back just the first.
void SimController::answerSetPointNow(const std::uint8_t* frame, double degrees, const std::string& head,
                                      std::vector<SimAction>& out) {
  switch (o_.setPointAnswer) {
    case SimSetPointAnswer::Echo: {
      std::vector<std::uint8_t> echo(frame, frame + kSetPointSize);
      // Only an accepted set point moves the curve; a refusal or silence leaves the old target in
      // force.
      curve_.setTarget(degrees);
      out.push_back({SimAction::Send, echo, head + "echo tx=" + SimHex(echo)});
      break;
    }
    case SimSetPointAnswer::Refuse: {
      std::vector<std::uint8_t> refusal(kRefusal, kRefusal + 4);
      out.push_back({SimAction::Send, refusal, head + "refuse tx=" + SimHex(refusal)});
      break;
    }
    case SimSetPointAnswer::Silent:
      out.push_back({SimAction::Send, {}, head + "silent"});
      break;
  }
}
