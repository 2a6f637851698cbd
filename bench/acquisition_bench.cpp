// The tick must stay far below its one-second period, and the data-file
// flush, which runs in the background, shows what slow media would cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <vector>

#include "acquisition/datafile.h"
#include "acquisition/sampling.h"
#include "controller/codec.h"
#include "controller/modbusrtu.h"
#include "support/fakecomm.h"
#include "support/manualclock.h"
#include "support/recordingview.h"
#include "support/scriptedoperator.h"

using namespace acquisition;
using namespace controller;

namespace {

class NullWriter : public DataFileWriter {
 public:
  void create(const QString&) override {}
  void append(const QString&, const QByteArray& line) override { benchmark::DoNotOptimize(line.data()); }
};

// A running station on the hand-driven clock whose ticks the benchmarks time.
struct TickStation {
  ManualClock clock{10 * 3600 * 1000LL};
  FakeComm comm;
  ScriptedOperator op;
  RecordingView view;
  NullWriter files;
  MainState s;
  Station st{s, comm, clock, op, view, files};
  TickStation() {
    s.SampleTime = 5;
    s.Running = true;
    s.DataFile = QStringLiteral("/dev/null");
  }
  // One tick with `reply` come; what it shows and sends is dropped.
  void tick(const QByteArray& reply) {
    comm.arrive(reply);
    SysTimerTimer(st);
    comm.writes.clear();
    view.comStates.clear();
    view.notices.clear();
    clock.advance(1000);
  }
};

// One connected tick with a valid reply: read, judge, captions, poll, store,
// and every fifth tick the average and the record text.
void BM_Tick(benchmark::State& state) {
  TickStation t;
  const auto reply = MakeMeasurementReply(75.25f);
  const QByteArray bytes(reinterpret_cast<const char*>(reply.data()), int(reply.size()));
  for (auto _ : state) t.tick(bytes);
}
BENCHMARK(BM_Tick);

// The same tick over Modbus RTU (calvor.controller): the take drains the
// reply in reads of at most 10 bytes, finds the frame, checks its CRC and
// decodes, evaluates and counts the value, and the state panel's tooltip
// gets the counters. The exchange's timer is left out (it is a QTimer on
// the event loop): the tick takes the exchange itself, as it does when the
// timer has not fired yet. Arg: 0 INT16 × 0.1, 1 FLOAT32 CDAB.
class NoTimer : public modbus::ResponseTimer {
 public:
  void start(int, std::function<void()>) override {}
  void stop() override {}
};

void BM_TickModbus(benchmark::State& state) {
  TickStation t;
  ControllerSettings settings;
  settings.protocol = ProtocolKind::ModbusRtu;
  settings.reg = 4096;
  std::vector<std::uint8_t> reply{0x01, 0x03, 0x02, 0x02, 0xF3};  // 755 × 0.1
  if (state.range(0) == 1) {
    settings.type = ValueType::Float32;
    settings.order = WordOrder::CDAB;
    reply = {0x01, 0x03, 0x04, 0x00, 0x00, 0x42, 0x97};  // 75.5
  } else {
    settings.scale = 0.1;
  }
  const std::uint16_t crc = modbus::Crc16(reply.data(), reply.size());
  reply.push_back(std::uint8_t(crc & 0xFF));
  reply.push_back(std::uint8_t(crc >> 8));
  auto protocol = std::make_shared<modbus::RtuProtocol>(settings, std::make_unique<NoTimer>());
  t.s.Protocol = protocol;
  protocol->request(t.comm, t.s.CommId);
  const QByteArray bytes(reinterpret_cast<const char*>(reply.data()), int(reply.size()));
  for (auto _ : state) t.tick(bytes);
  if (protocol->counters()->valid != qint64(state.iterations())) state.SkipWithError("a tick did not take its reply");
}
BENCHMARK(BM_TickModbus)->Arg(0)->Arg(1);

QString benchDir() {
  const QByteArray d = qgetenv("CALVOR_BENCH_DIR");
  return d.isEmpty() ? QStringLiteral("/tmp") : QString::fromLocal8Bit(d);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// What the tick waits for (the append) and what durability costs (the
// append until its background flush has finished), per record in µs.
void BM_AppendWithFlush(benchmark::State& state) {
  QTemporaryDir dir(benchDir() + QStringLiteral("/calvor-bench-XXXXXX"));
  DataFileWriter files;
  const QString path = dir.filePath(QStringLiteral("bench.dat"));
  files.create(path);
  const QByteArray line = RecordLine(50709000, 75.5f);
  std::vector<double> appendUs, durableUs;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    files.append(path, line);
    const auto t1 = Clock::now();
    files.waitForFlushes();
    const auto t2 = Clock::now();
    appendUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    durableUs.push_back(std::chrono::duration<double, std::micro>(t2 - t0).count());
  }
  state.counters["append_p50_us"] = percentile(appendUs, 0.5);
  state.counters["append_p99_us"] = percentile(appendUs, 0.99);
  state.counters["flushed_p50_us"] = percentile(durableUs, 0.5);
  state.counters["flushed_p99_us"] = percentile(durableUs, 0.99);
}
BENCHMARK(BM_AppendWithFlush)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
