#pragma once
// The simulated pasteurization controller without any I/O: it takes the bytes
// the program sent and tells the caller what to send back and what to log.
// Everything random comes from the seed, one fixed set of draws per poll, so
// the same seed and the same requests give the same answers, whatever the
// timing of the requests.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

enum class SimSetPointAnswer { Echo, Refuse, Silent };
enum class SimProtocol { Original, ModbusRtu };

struct SimOptions {
  // Curve, in degrees Celsius and polls.
  double startTemperature = 20;
  double ambient = 20;
  double setPoint = 75;
  double rate = 1.0;      // heating per poll
  double coolRate = 0.5;  // cooling per poll
  double noise = 0.1;     // half width of the uniform noise
  int hold = 120;         // polls at the set point before cooling
  std::uint64_t seed = 1;
  bool seedGiven = false;

  SimSetPointAnswer setPointAnswer = SimSetPointAnswer::Echo;
  // Hold the answer to a set point until the program's empty frame prompts it,
  // so that it arrives between the program's two answer ticks.
  bool answerOnEmpty = false;

  // Fault probabilities per poll, 0 to 1.
  double silentRate = 0;
  double badChecksumRate = 0;
  double splitRate = 0;
  double surplusRate = 0;
  double zeroRate = 0;
  double nanRate = 0;
  int silentFrom = 0;  // 0: no silent stretch
  int silentCount = 0;
  // Polls dipFrom to dipFrom+dipCount-1 read `dip` degrees below the curve
  // (a short cold spell; the curve itself goes on unchanged).
  int dipFrom = 0;  // 0: no dip
  int dipCount = 1;
  double dip = 0;
  int hangupAfter = -1;  // -1: never
  // An unplugged adapter: the poll after the first `unplugAfter` ones makes
  // the device vanish and a new one appear; `replugAfterSeconds` later the
  // link is re-pointed at the new one (-1: never, the device stays gone).
  int unplugAfter = -1;  // -1: never
  double replugAfterSeconds = -1;
  int splitDelayMs = 0;  // 0: the rest goes out when the next poll arrives

  // Modbus RTU (--protocol modbus-rtu): where the slave keeps its value and
  // how, and its own faults.
  SimProtocol protocol = SimProtocol::Original;
  int slave = 1;
  int function = 3;
  int reg = 0;
  std::string type = "INT16";  // INT16, UINT16, INT32, UINT32, FLOAT32
  std::string wordOrder = "ABCD";
  double scale = 1, offset = 0;  // raw = (°C - offset) / scale
  double exceptionRate = 0;
  int exceptionCode = 2;
  double sentinelRate = 0;
  long long sentinel = 0x8002;
  double otherSlaveRate = 0;
  int setPointRegister = -1;  // -1: none
  int baud = 9600;           // of --device
  char parity = 'E';
  int stopBits = 1;

  // Run.
  std::string device;  // empty: a new pseudo-terminal
  std::string link;
  std::string portsFile;
  std::string portName = "COM1";
  std::string log;
  double exitAfterSeconds = 0;  // 0: run until a signal
  bool help = false;
};

// Reads the command line (without the program name). On a bad option returns
// nothing and sets error to a message naming it.
std::optional<SimOptions> ParseSimArgs(const std::vector<std::string>& args, std::string& error);
const char* SimUsage();

struct SimAction {
  enum Kind { Send, Hangup, Unplug };
  Kind kind = Send;
  std::vector<std::uint8_t> bytes;  // may be empty: a log line only
  std::string log;                  // the log line without its time stamp
};

// What plays the controller on the line: the bytes the program sent in, what
// to send back and log out.
class SimDevice {
 public:
  virtual ~SimDevice() = default;
  // Bytes from the program at nowMs (monotonic). Frames are answered at once.
  virtual std::vector<SimAction> receive(std::int64_t nowMs, const std::uint8_t* data, std::size_t size) = 0;
  // Work that is due by nowMs: the rest of a split reply, a stale partial frame.
  virtual std::vector<SimAction> expire(std::int64_t nowMs) = 0;
  // When expire() next has something to do, if ever.
  virtual std::optional<std::int64_t> nextDeadline() const = 0;
};

// Curve of one pasteurization: heat to the set point, hold, cool to ambient.
class SimCurve {
 public:
  explicit SimCurve(const SimOptions& options);
  // The reading for this poll; the curve then moves one poll on.
  float next(double noiseDraw);
  void setTarget(double degrees);
  double target() const { return target_; }

 private:
  enum class Phase { Heating, Cooling, Hold, CoolingDown, Rest };
  SimOptions o_;
  double temperature_;
  double target_;
  Phase phase_ = Phase::Heating;
  int held_ = 0;
};

// What the simulated controllers of both protocols share: the curve, the
// fault draws of each poll, the bytes of a frame still arriving, a split
// reply's rest, the hang-up and the unplug. A protocol frames the line
// (scan) and answers its polls with beginPoll and sendReply.
class SimPlayer : public SimDevice {
 public:
  explicit SimPlayer(const SimOptions& options);

  std::vector<SimAction> receive(std::int64_t nowMs, const std::uint8_t* data, std::size_t size) final;
  std::vector<SimAction> expire(std::int64_t nowMs) final;
  std::optional<std::int64_t> nextDeadline() const final;

  int polls() const { return polls_; }
  double target() const { return curve_.target(); }
  bool hungUp() const { return hungUp_; }
  bool unplugged() const { return unplugged_; }

  // Quiet stale prefixes are dropped after this long without a new byte.
  static constexpr int kStaleMs = 250;
  // Without a next poll the rest of a split reply goes out after this long.
  static constexpr int kSplitFallbackMs = 2000;

 protected:
  // Takes the whole frames of in_ and answers them.
  virtual void scan(std::int64_t nowMs, std::vector<SimAction>& out) = 0;

  // One poll's draws: the same number at every poll, used or not, keep each
  // fault's choices independent of the others' rates.
  struct Poll {
    int n = 0;
    std::string head;  // "poll N "
    std::vector<double> u;
    std::uint8_t junk[3] = {};
    float reading = 0;  // the curve's, before any fault
    float dipped = 0;   // after the dip
    float value = 0;    // after the dip, zero or NaN
    std::string kind;   // "reply", "zero", "nan"
  };
  // The start of answering the next poll: the rest of a split reply goes
  // ahead of it, then a hang-up, an unplug or silence ends it (false);
  // otherwise the poll's `draws` uniforms, reading and kind.
  bool beginPoll(int draws, Poll& p, std::vector<SimAction>& out);
  // The poll's reply as its draws treat it: the last byte damaged, the
  // frame split, or junk after it. `what` follows the kind in the log.
  void sendReply(std::int64_t nowMs, const Poll& p, std::vector<std::uint8_t> bytes, std::string kind,
                 const std::string& what, float value, std::vector<SimAction>& out);
  void flushSplit(int pollNumber, std::vector<SimAction>& out);
  void skip(std::size_t count);
  void flushSkipped(std::vector<SimAction>& out);

  SimOptions o_;
  SimCurve curve_;
  std::mt19937_64 faults_;
  std::mt19937_64 noise_;
  std::vector<std::uint8_t> in_;
  std::vector<std::uint8_t> skipped_;
  std::int64_t lastByteMs_ = 0;
  int polls_ = 0;
  bool hungUp_ = false;
  bool unplugged_ = false;

 private:
  struct PendingSplit {
    std::vector<std::uint8_t> rest;
    float value = 0;
    std::int64_t dueMs = 0;
  };
  std::optional<PendingSplit> split_;
};

// The controller's own protocol: poll requests, set-point messages, empty frames.
class SimController : public SimPlayer {
 public:
  explicit SimController(const SimOptions& options) : SimPlayer(options) {}

 private:
  void scan(std::int64_t nowMs, std::vector<SimAction>& out) override;
  void answerPoll(std::int64_t nowMs, std::vector<SimAction>& out);
  void answerSetPoint(const std::uint8_t* frame, std::vector<SimAction>& out);
  void answerSetPointNow(const std::uint8_t* frame, double degrees, const std::string& head,
                         std::vector<SimAction>& out);

  std::optional<SimAction> heldAnswer_;
};

// "%.9g" of the value and its bits as 8 hex digits: what the log prints.
std::string SimValueText(float value);
std::string SimHex(const std::vector<std::uint8_t>& bytes);
