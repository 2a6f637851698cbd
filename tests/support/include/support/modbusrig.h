#pragma once
// A station's run over Modbus RTU against a real libmodbus slave on a
// pseudo-terminal: the real serial layer, data-file writer and run log on
// the hand-driven clock, the tick stepped by the test. Between two ticks the
// test plays the slave: it takes the program's request and answers it (with
// libmodbus's reply, damaged, late or not at all).
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "acquisition/run.h"
#include "acquisition/runlogwriter.h"
#include "acquisition/sampling.h"
#include "base/protocol.h"
#include "controller/posixcomm.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/logrig.h"
#include "support/modbuspeer.h"
#include "support/records.h"

class ModbusRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(dataDir());
    s.ConfigPath = dir.filePath(QStringLiteral("calvor.cfg"));
    s.PortName = QStringLiteral("COM1");
    s.WorkDir = dataDir();
    s.AutoFileName = true;
    s.SampleTime = 0;  // every tick with a reading writes its record
    acquisition::RunLogSetup setup;
    setup.keyFolder = dir.filePath(QStringLiteral("key"));
    setup.stateFolder = dir.filePath(QStringLiteral("state"));
    setup.plantAndRecorder = [] { return std::pair(QStringLiteral("Hillside Dairy"), QStringLiteral("VAT-2")); };
    setup.host = QStringLiteral("testhost");
    setup.program = QStringLiteral("Calvor test");
    log = std::make_unique<acquisition::RunLogWriter>(layer, clock, op, setup);
    listeners.add(*log);
  }
  void TearDown() override {
    if (s.Running) stop();
    comm.reset();
    peer.reset();
  }

  QString dataDir() const { return dir.filePath(QStringLiteral("data")); }
  QString controllerPath() const { return dir.filePath(QStringLiteral("calvor.controller")); }

  // calvor.controller with `text`, and the slave `slave` with registers
  // [first, first + count) behind COM1.
  void prepare(const QByteArray& text, int slave = 1, int first = 4090, int count = 16) {
    ASSERT_TRUE(writeFile(controllerPath(), text));
    peer = std::make_unique<ModbusPeer>(dir.filePath(QStringLiteral("vat2-link")), slave, first, count);
    controller::PortMap ports;
    ports.set(QStringLiteral("COM1"), peer->device());
    comm = system ? std::make_unique<controller::PosixComm>(ports, QStringList{dir.path()}, *system)
                  : std::make_unique<controller::PosixComm>(ports, QStringList{dir.path()});
  }

  Station station() { return Station{s, *comm, clock, op, view, watched, listeners}; }
  bool start() {
    Station st = station();
    acquisition::StartCommunication(st);
    return s.Running;
  }
  void stop() {
    Station st = station();
    acquisition::StopCommunication(st);
  }
  // One tick, after what was sent to the program has reached it.
  void tick() {
    arrived();
    Station st = station();
    acquisition::SysTimerTimer(st);
    writer.waitForFlushes();
    log->waitForFlushes();
    clock.advance(1000);
  }
  // The peer's turn: the request, and libmodbus's reply to it sent.
  Bytes serve() {
    const Bytes r = peer->request();
    EXPECT_FALSE(r.empty()) << "no request came";
    answer(peer->slave().answer(r).bytes);
    return r;
  }
  void answer(const Bytes& bytes) {
    peer->send(bytes);
    sent_ += qsizetype(bytes.size());
  }
  // Waits until the program's side holds what the peer sent since the last tick.
  void arrived() {
    if (sent_ > 0 && s.CommId >= 0) {
      EXPECT_TRUE(waitUntil([&] { return comm->kernelQueued(s.CommId) >= sent_; }, 2000)) << "the reply did not arrive";
    }
    sent_ = 0;
  }
  // The value words of one register pair (or one register).
  void holding(int address, std::initializer_list<std::uint16_t> words) {
    for (std::uint16_t w : words) peer->slave().setHolding(address++, w);
  }

  std::vector<QByteArray> recordValues() const {
    std::vector<QByteArray> out;
    for (const QByteArray& line : splitRecords(readFile(s.DataFile)).lines) {
      QByteArray v;
      if (parseRecord(line, nullptr, &v)) out.push_back(v.trimmed());
    }
    return out;
  }
  records::RunLog runLog() const { return records::readRunLog(readFile(records::logNameFor(s.DataFile))); }
  template <typename T>
  std::vector<T> entries() const {
    return logrig::entriesOf<T>(runLog());
  }
  const LinkCounters& counters() const { return *s.Protocol->counters(); }

  QTemporaryDir dir;
  ManualClock clock{localMsOf(logrig::kDay, 9 * logrig::kHour)};
  ScriptedOperator op;
  RecordingView view;
  MainState s;
  FaultyFiles layer;
  acquisition::DataFileWriter writer{layer};
  logrig::WatchedFiles watched{writer};
  std::unique_ptr<acquisition::RunLogWriter> log;
  RunListeners listeners;
  std::unique_ptr<ModbusPeer> peer;
  std::unique_ptr<controller::PosixComm> comm;
  // The system calls of the serial layer, when a test records them.
  controller::SerialSystem* system = nullptr;

 private:
  qsizetype sent_ = 0;
};
