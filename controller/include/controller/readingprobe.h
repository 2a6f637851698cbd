#pragma once
// Finding a Modbus controller's reading outside a run: Test connection and
// the register scan of the Controller page. Both open the port as Start
// does (the same serial layer, its locks and the protocol's line), never
// while a run or a set-point download holds it, and run on the thread's
// event loop without one blocking call: a request goes out, timers take what
// came, and the callbacks report each step. They only ever read (functions
// 03 and 04).
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/comm.h"
#include "base/controllersettings.h"
#include "base/mainstate.h"

namespace controller {

// The port a probe opens, as the program knows it at the moment.
struct PortAccess {
  CommDriver* comm = nullptr;
  // The port's name as Start opens it ("COM1").
  std::function<QString()> portName;
  // Why the port cannot be had now ("a run holds the port"), or empty.
  std::function<QString()> heldBy;
  // The port's device and state for a message ("Com1: /dev/ttyUSB0 — in
  // use by another program"); may be empty.
  std::function<QString()> portText;
};

// Why the program's own use of the port keeps a probe off it: a run (also
// one whose device is being reopened) or a set-point download awaiting its
// answer; empty when the port is free of them.
QString PortHeldBy(const MainState& s);

// Bytes as people read them off a line monitor: "01 03 10 00 00 02 C1 0B".
QString HexBytes(const QByteArray& bytes);

// A value of the registers read one way: the °C the run would record, or
// why it would not ("sentinel", "outside the valid range").
struct ValueReading {
  QString text;            // "72.5 °C", "outside the valid range (1234.5)"
  // A reading in the valid range that does not show as 0.0 °C (exactly 0.0
  // records nothing, and tiny values are what a wrong word order gives).
  bool plausible = false;
};

// --- Test connection --------------------------------------------------------

// One of its requests and what came back.
struct TestExchange {
  int number = 0;      // 1 to kTestRequests
  QByteArray request;  // as it went out
  QByteArray reply;    // every byte that came for it
  // The outcome as the run's state panel would show it ("Running...",
  // "Break", "Sensor fault"), and what it found ("72.5 °C", "no answer",
  // "exception 2: illegal data address", "sentinel: 32767 ($7FFF)").
  QString state;
  QString detail;
  QList<std::uint16_t> words;  // the registers the reply carried, as they came
  // The value under ABCD, CDAB, BADC and DCBA (empty without words).
  std::array<ValueReading, 4> orders;
};

class ConnectionTest {
 public:
  static constexpr int kRequests = 3;
  // Between an answer's judgement and the next request.
  static constexpr int kPauseMs = 400;

  ConnectionTest();
  ~ConnectionTest();
  ConnectionTest(const ConnectionTest&) = delete;
  ConnectionTest& operator=(const ConnectionTest&) = delete;

  // Opens the port and sends the first request; the others follow from the
  // event loop. Each request is sent once (RETRIES is the run's) and judged
  // as the run judges its tick: the reply is waited for RESPONSE_TIMEOUT_MS
  // from the request's last byte, and what comes later marks it late.
  // Empty, or why the test cannot begin (the port held or not to be
  // opened, settings of no Modbus station).
  QString start(const PortAccess& port, const ControllerSettings& settings);
  // Ends it at once and closes the port; no callback follows.
  void stop();
  bool running() const;

  // What the operator should know of the line just applied (a driver that
  // refused the RS-485 mode), or empty.
  const QString& lineNotice() const { return notice_; }

  std::function<void(const TestExchange&)> onExchange;
  // At the end, the port closed: empty after the last request, or why the
  // test ended early (the device went).
  std::function<void(const QString&)> onFinished;

 private:
  struct Run;
  void finish(const QString& why);
  std::unique_ptr<Run> run_;
  std::vector<std::unique_ptr<Run>> retired_;  // ended, deleted from the event loop
  std::unique_ptr<QObject> context_;           // of that deletion: none once this is gone
  QString notice_;
};

// --- the register scan ------------------------------------------------------

struct ScannedRegister {
  int address = 0;
  std::optional<std::uint16_t> word;
  QString problem;  // without a word: "exception 2: illegal data address", "no answer", ...
};

// The columns of the scan's table for one register: the 0-based address
// and 1-based number, and the word read as hex, INT16, UINT16 and (with
// the next register) FLOAT32 in ABCD and CDAB order. A value column is
// plausible when the settings' scale, offset and unit make it a reading in
// the valid range.
struct ScanRow {
  enum Column { Address, Number, Hex, Int16, UInt16, FloatAbcd, FloatCdab, Columns };
  std::array<QString, Columns> texts;
  std::array<bool, Columns> plausible{};
  // The value the column holds, for "Use this register".
  static std::optional<ValueType> typeOf(int column);
  static WordOrder orderOf(int column) { return column == FloatCdab ? WordOrder::CDAB : WordOrder::ABCD; }
};
ScanRow DescribeRegister(const std::vector<ScannedRegister>& registers, std::size_t index, const ControllerSettings& s);

class RegisterScan {
 public:
  static constexpr int kMaxRegisters = 125;
  static constexpr int kBlock = 8;
  // No answer to this many requests in a row ends the scan: the slave is
  // not there, and each request would cost the whole timeout.
  static constexpr int kSilentRequests = 3;

  RegisterScan();
  ~RegisterScan();
  RegisterScan(const RegisterScan&) = delete;
  RegisterScan& operator=(const RegisterScan&) = delete;

  // Reads `count` (1 to 125) registers from `first` with `function` (3 or 4
  // only: a scan never writes) from the settings' slave on their line, in
  // blocks of at most 8; a block refused as an illegal address or value
  // (exception 2 or 3) is read again register by register. A reply is
  // taken as soon as it is whole, or missed after RESPONSE_TIMEOUT_MS.
  // Empty, or why it cannot begin.
  QString start(const PortAccess& port, const ControllerSettings& settings, int function, int first, int count);
  void stop();
  bool running() const;

  // Every register asked for, in address order; words arrive as the scan
  // goes, and stay after it until the next start.
  const std::vector<ScannedRegister>& registers() const;
  int requestsSent() const;
  const QString& lineNotice() const { return notice_; }

  // Registers [index, index + count) of registers() are known now.
  std::function<void(std::size_t index, std::size_t count)> onRead;
  // A request is going out (the number sent so far, this one included).
  std::function<void(int sent)> onRequest;
  // The scan ended, the port closed: empty when every register was asked
  // for, or why it ended early.
  std::function<void(const QString&)> onFinished;

 private:
  struct Run;
  void finish(const QString& why);
  std::unique_ptr<Run> run_;
  std::vector<std::unique_ptr<Run>> retired_;
  std::unique_ptr<QObject> context_;
  std::vector<ScannedRegister> registers_;  // of the last scan, once ended
  int sent_ = 0;
  QString notice_;
};

}  // namespace controller
