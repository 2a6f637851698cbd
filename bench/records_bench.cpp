// What the seals cost while recording, and how fast Verify reads.
//   records_bench [benchmark options]   the benchmarks; the 1 M-record file
//                                       and its log from CALVOR_RECORDS_FILE
//   records_bench --make <file>         writes that data file and its log:
//                                       a run at a sample time of 1 s
//   records_bench --chain <file>        the chain's own SHA-256 work over the
//                                       file's lines, alone (lines split first)
//   records_bench --verify <file>       one Verify of the files as a user runs
//                                       it: its time, peak memory and outcome
//   records_bench --make-10m <file>     the same run as --make, 10 M records
//   records_bench --make-n <n> <file>   the same run with n records and a
//                                       product that judges it
//   records_bench --open <file>         one opening of the files to seal on
//                                       (what a continuing Start does): its
//                                       time and peak memory
//   records_bench --key-line            the trusted-keys line of the files' key
//   records_bench --peak <command...>   runs the command, its output dropped:
//                                       its time, peak memory and exit status
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/hold.h"
#include "records/keys.h"
#include "records/seal.h"

namespace {

using namespace records;

SigningKey benchKey() {
  std::array<unsigned char, 32> seed;
  seed.fill(42);
  return SigningKey::fromSeed(seed);
}

QByteArray recordLine(const Stamp& t, double v) {
  const qint64 s = (t.utcMs / 1000 + t.offsetMinutes * 60) % 86400;
  char line[64];
  std::snprintf(line, sizeof line, "%02d %02d %02d%10.1f\r\n", int(s / 3600), int(s / 60 % 60), int(s % 60), v);
  return QByteArray(line);
}

RecordEntry companion(const Stamp& now, int sample, float v) {
  RecordEntry c;
  c.firstTick = Stamp{now.utcMs - (sample - 1) * 1000LL, now.offsetMinutes};
  c.sampleTime = sample;
  c.valid = sample;
  c.min = v - 0.3f;
  c.max = v + 0.3f;
  return c;
}

// One record's companion entry and chain links; with a sample time of 60 s
// every record is sealed as well, with 1 s once a minute.
void BM_RecordSealed(benchmark::State& state) {
  const int sample = static_cast<int>(state.range(0));
  Stamp now{1797926400000, 60};
  SealerStart s = Sealer::open({}, {}, {benchKey(), {}, QStringLiteral("bench.dat"), {}, now});
  Sealer& sealer = *s.sealer;
  sealer.entry(RunHeader{}, now);
  std::int64_t bytes = 0;
  int i = 0;
  for (auto _ : state) {
    now.utcMs += sample * 1000LL;
    const float v = 60.0f + static_cast<float>(i++ % 200) / 10.0f;
    const QByteArray line = recordLine(now, v);
    const QByteArray out = sealer.record(line, companion(now, sample, v), now);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["log_bytes_per_record"] = double(bytes) / double(state.iterations());
}
BENCHMARK(BM_RecordSealed)->Arg(1)->Arg(60)->Unit(benchmark::kMicrosecond);

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void BM_Verify(benchmark::State& state) {
  const QString path = qEnvironmentVariable("CALVOR_RECORDS_FILE");
  const QByteArray data = readFile(path), log = readFile(logNameFor(path));
  if (data.isEmpty() || log.isEmpty()) {
    state.SkipWithError("no data file: set CALVOR_RECORDS_FILE (bench/records.sh makes one)");
    return;
  }
  VerifyInput in{data, log, benchKey().publicKey(), {}, {}};
  Outcome outcome = Outcome::Unreadable;
  for (auto _ : state) {
    const VerifyResult r = verify(in);
    outcome = r.outcome;
    benchmark::DoNotOptimize(r.records);
  }
  if (outcome != Outcome::Unchanged) state.SkipWithError("the bench file does not verify as unchanged");
  state.SetBytesProcessed(state.iterations() * (data.size() + log.size()));
  state.counters["records"] = double(data.count('\n'));
  state.counters["MB"] = double(data.size() + log.size()) / 1e6;
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->UseRealTime();

// The live hold: a run of N records held at 72 °C for a product of 70.0 °C
// judged incrementally; each iteration appends one record, then its
// companion entry (the record's own update, then the companion's), or with
// arg 1 one batch entry naming the same product, and judges. Per append,
// whatever the length.
void BM_LiveHold(benchmark::State& state) {
  const qint64 n = state.range(0);
  const bool entry = state.range(1) == 1;
  RunLog log;
  std::vector<JoinedRecord> joined;
  log.entries.reserve(std::size_t(n) + 4096);
  joined.reserve(std::size_t(n) + 4096);
  Stamp at{1766397600000, 60};
  const auto add = [&](Payload p) {
    log.entries.push_back({qint64(log.entries.size()) + 1, at, std::move(p)});
  };
  RunHeader h;
  h.sampleTime = 1;
  add(h);
  BatchEntry b;
  b.id = QStringLiteral("B1");
  b.product = QStringLiteral("Vat milk");
  b.holdTemperature = 70.0;
  b.holdSeconds = 1800;
  add(b);
  const auto record = [&] {
    at.utcMs += 1000;
    JoinedRecord j;
    j.data.line = qint64(joined.size()) + 1;
    j.data.parsed = true;
    RecordEntry c = companion(at, 1, 72.0f);
    c.line = j.data.line;
    j.log = c;
    j.time = at;
    j.logLine = qint64(log.entries.size()) + 1;
    return std::pair(j, c);
  };
  for (qint64 i = 0; i < n; ++i) {
    auto [j, c] = record();
    add(c);
    joined.push_back(j);
  }
  HoldJudge judge;
  judge.update(log, joined);
  double seconds = 0;
  for (auto _ : state) {
    if (log.entries.size() == log.entries.capacity() || joined.size() == joined.capacity()) {
      state.SkipWithError("reserve more");
      break;
    }
    auto [j, c] = record();
    const auto t0 = std::chrono::steady_clock::now();
    if (entry) {
      b.id = QStringLiteral("B%1").arg(log.entries.size());
      add(b);
      benchmark::DoNotOptimize(judge.update(log, joined).met);
    } else {
      // The record first, its companion a tick later, as a run writes them.
      JoinedRecord bare;
      bare.data = j.data;
      joined.push_back(bare);
      benchmark::DoNotOptimize(judge.update(log, joined).met);
      joined.back() = j;
      add(c);
      benchmark::DoNotOptimize(judge.update(log, joined).met);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["records"] = double(joined.size());
  state.counters["from_start"] = judge.fromStart();
}
BENCHMARK(BM_LiveHold)
    ->ArgsProduct({{10000, 1000000, 10000000}, {0, 1}})
    ->ArgNames({"records", "batch"})
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// With `product`, a batch entry names a product whose holding temperature
// the readings (60.0 to 79.9) never reach, 85.0 °C for 30 min: every record
// is judged, and none starts a hold or a dip.
int makeFile(const char* path, int records, bool product = false) {
  const int sample = 1;
  Stamp now{1797926400000, 60};
  const QString name = QString::fromLocal8Bit(path).section(QLatin1Char('/'), -1);
  SealerStart s = Sealer::open({}, {}, {benchKey(), {}, name, {}, now});
  Sealer& sealer = *s.sealer;
  QByteArray data, log = s.bytes;
  data.reserve(records * 20LL);
  log.reserve(records * 180LL);
  log += sealer.entry(RunHeader{}, now);
  if (product) {
    BatchEntry b;
    b.id = QStringLiteral("B1");
    b.product = QStringLiteral("Vat milk");
    b.holdTemperature = 85.0;
    b.holdSeconds = 1800;
    log += sealer.entry(b, now);
  }
  for (int i = 0; i < records; ++i) {
    now.utcMs += sample * 1000LL;
    const float v = 60.0f + static_cast<float>(i % 200) / 10.0f;
    const QByteArray line = recordLine(now, v);
    data += line;
    log += sealer.record(line, companion(now, sample, v), now);
  }
  log += sealer.stop(now);
  QFile d(QString::fromLocal8Bit(path)), l(logNameFor(QString::fromLocal8Bit(path)));
  if (!d.open(QIODevice::WriteOnly) || d.write(data) != data.size() || !l.open(QIODevice::WriteOnly) ||
      l.write(log) != log.size()) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  return 0;
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

QList<QByteArray> linesOf(const QByteArray& b) {
  QList<QByteArray> out;
  for (qsizetype from = 0; from < b.size();) {
    const qsizetype lf = b.indexOf('\n', from);
    const qsizetype end = lf < 0 ? b.size() : lf + 1;
    out << b.mid(from, end - from);
    from = end;
  }
  return out;
}

// The links Verify must compute for these files, and nothing else.
int chainAlone(const char* path) {
  const QString p = QString::fromLocal8Bit(path);
  const QList<QByteArray> data = linesOf(readFile(p)), log = linesOf(readFile(logNameFor(p)));
  const auto t0 = std::chrono::steady_clock::now();
  Link link = chainStart();
  for (const QByteArray& l : data) chainExtend(link, 'D', l);
  for (const QByteArray& l : log) chainExtend(link, 'L', l);
  std::printf("chain alone: %.0f ms (%lld data and %lld log lines)\n", msSince(t0), (long long)data.size(),
              (long long)log.size());
  benchmark::DoNotOptimize(link);
  return 0;
}

// One Verify as a user runs it, in a process of its own, so that its peak
// memory is Verify's.
int verifyOnce(const char* path) {
  const QString p = QString::fromLocal8Bit(path);
  const long before = peakKb();
  const auto t0 = std::chrono::steady_clock::now();
  const VerifyResult r = verifyFile(p, benchKey().publicKey(), {});
  const double ms = msSince(t0);
  std::printf("%.0f ms, peak memory %.1f MB (%.1f MB before): %s\n", ms, peakKb() / 1024.0, before / 1024.0,
              qPrintable(r.sentence.left(100)));
  return r.outcome == Outcome::Unreadable ? 1 : 0;
}

int openOnce(const char* path) {
  const QString p = QString::fromLocal8Bit(path);
  const auto t0 = std::chrono::steady_clock::now();
  const QByteArray data = readFile(p), log = readFile(logNameFor(p));
  const double readMs = msSince(t0);
  const SealerStart s = Sealer::open(data, log, {benchKey(), {}, p.section(QLatin1Char('/'), -1), {}, Stamp{1797926400000, 60}});
  std::printf("%.0f ms (%.0f ms of it reading the files), peak memory %.1f MB: %s\n", msSince(t0), readMs,
              peakKb() / 1024.0, s.sealer ? "opened" : qPrintable(s.error));
  return s.sealer ? 0 : 1;
}

// Another program's time and peak memory (calvor --report), measured by the
// kernel for that process alone.
int peakOf(char** command) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    if (std::FILE* null = std::freopen("/dev/null", "w", stdout); !null) _exit(127);
    ::execvp(command[0], command);
    _exit(127);
  }
  int status = 0;
  rusage u{};
  if (::wait4(pid, &status, 0, &u) != pid) return 1;
  std::printf("%.0f ms, peak memory %.1f MB, exit status %d\n", msSince(t0), u.ru_maxrss / 1024.0,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) return makeFile(argv[2], 1000000);
  if (argc == 3 && std::strcmp(argv[1], "--make-10m") == 0) return makeFile(argv[2], 10000000);
  if (argc == 4 && std::strcmp(argv[1], "--make-n") == 0) return makeFile(argv[3], std::atoi(argv[2]), true);
  if (argc >= 3 && std::strcmp(argv[1], "--peak") == 0) return peakOf(argv + 2);
  if (argc == 2 && std::strcmp(argv[1], "--key-line") == 0) {
    std::printf("%s\n", publicKeyLine(benchKey().publicKey(), QStringLiteral("bench")).constData());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--chain") == 0) return chainAlone(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--open") == 0) return openOnce(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--verify") == 0) return verifyOnce(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
