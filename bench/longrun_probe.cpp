// A run that continues a long sealed data file (bench/records_bench --make-n
// makes one), driven the way the program's timer drives it: the real data
// file writer and run-log writer, the live hold as the tick's listener, and
// with `chart` the chart's follower of the points and of the record updated
// after every tick as the window does it. Prints the Start, the first tick
// after it, the ticks' median, 99th percentile and worst, the chart's load
// and its update per appended record, the hold's text, and the peak memory
// of the process.
// Usage: longrun_probe hold|chart DATAFILE TICKS (the file is continued in
// place; the script gives each run a copy).
#include <sys/resource.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "chart/follower.h"
#include "livehold/livehold.h"
#include "chart/recordfollower.h"
#include "records/keys.h"
#include "support/logrig.h"

namespace {

using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The key the bench files are sealed with, as this installation's own.
bool writeBenchKey(const QString& folder) {
  QDir().mkpath(folder);
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile f(folder + QStringLiteral("/signing.key"));
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  const QByteArray seed(32, char(42));
  return f.write("calvor-ed25519-secret " + seed.toBase64() + "\n") > 0;
}

struct Figures {
  std::vector<double> ms;
  void print(const char* what) {
    if (ms.empty()) return;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    std::printf("%s: median %.3f ms, p99 %.3f ms, worst %.3f ms (%zu)\n", what, s[s.size() / 2],
                s[std::min(s.size() - 1, s.size() * 99 / 100)], s.back(), s.size());
  }
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 4 || (std::strcmp(argv[1], "hold") != 0 && std::strcmp(argv[1], "chart") != 0)) {
    std::fprintf(stderr, "usage: %s hold|chart DATAFILE TICKS\n", argv[0]);
    return 2;
  }
  const bool withChart = std::strcmp(argv[1], "chart") == 0;
  const QString file = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
  const int ticks = std::atoi(argv[3]);
  const QString folder = QFileInfo(file).absolutePath();

  logrig::Rig rig(folder, 1);
  if (!writeBenchKey(rig.keyFolder())) return 1;
  livehold::LiveHold hold;
  rig.addListener(hold);
  rig.log->setWritten([&](const QString& path, const QByteArray* bytes) { hold.logWritten(path, bytes); });
  rig.log->setSealWanted([&] { return hold.sealWanted(); });
  hold.setSealed([&](const QString& path) { return rig.log->durablySealed(path); });
  rig.s.AutoFileName = false;
  rig.op.saveFiles.push_back(file);
  rig.op.answers.push_back(Button::Yes);
  rig.op.initialTimes.push_back({true, 0, 10, 0});

  std::unique_ptr<chart::Follower> points;
  std::unique_ptr<chart::RecordFollower> record;
  std::vector<TMyPoint> shown;
  std::unique_ptr<chart::ChartRecord> shownRecord;
  if (withChart) {
    const auto t0 = Steady::now();
    points = std::make_unique<chart::Follower>(file);
    record = std::make_unique<chart::RecordFollower>(file, chart::readingKeys(rig.keyFolder()));
    record->checkFiles();
    points->load(shown);
    const double pointsMs = msSince(t0);
    record->update(shownRecord, qint64(points->lineEnd()));
    const double callMs = msSince(t0) - pointsMs;
    // A long log is read off the GUI thread: the window's follow timer takes it in.
    while (record->reading()) {
      ::usleep(2000);
      record->update(shownRecord, qint64(points->lineEnd()));
    }
    std::printf("chart load: the points %.0f ms, the record %.0f ms (%.1f ms of it in the call), %zu points, peak memory "
                "%.1f MB\n",
                pointsMs, msSince(t0) - pointsMs, callMs, shown.size(), peakKb() / 1024.0);
  }

  const auto t0 = Steady::now();
  rig.start();
  std::printf("start: %.1f ms\n", msSince(t0));
  if (!rig.s.Running || rig.s.DataFile != file) {
    std::fprintf(stderr, "the run did not continue %s\n", qPrintable(file));
    return 1;
  }
  Figures tick, follow, during;
  int rereadings = 0;  // follow updates during which the record was read anew off the call
  double first = 0;
  // While the files are opened and read off the tick, the ticks go on.
  int waited = 0;
  const auto w0 = Steady::now();
  const auto catchingUp = [&] { return rig.log->opening() || hold.catchingUp(); };
  for (int i = 0; catchingUp(); ++i) {
    rig.comm.arrive(replyBytes(72.0f));
    Station st = rig.station();
    const auto t = Steady::now();
    acquisition::SysTimerTimer(st);
    if (i == 0) first = msSince(t);
    else during.ms.push_back(msSince(t));
    rig.writer.waitForFlushes();
    rig.log->waitForFlushes();
    rig.clock.advance(1000);
    ++waited;
    if (catchingUp()) ::usleep(10000);
  }
  if (waited) std::printf("opened and read off the tick in %.0f ms, over %d ticks\n", msSince(w0), waited);
  during.print("tick meanwhile");
  for (int i = 0; i < ticks; ++i) {
    rig.comm.arrive(replyBytes(72.0f));
    Station st = rig.station();
    const auto t = Steady::now();
    acquisition::SysTimerTimer(st);
    const double ms = msSince(t);
    if (i == 0 && !waited) first = ms;
    else tick.ms.push_back(ms);
    rig.writer.waitForFlushes();
    rig.log->waitForFlushes();
    rig.clock.advance(1000);
    if (withChart) {
      const auto f = Steady::now();
      record->checkFiles();
      points->update(shown);
      record->update(shownRecord, qint64(points->lineEnd()));
      follow.ms.push_back(msSince(f));
      if (record->reading()) ++rereadings;
    }
  }
  std::printf("first tick: %.1f ms\n", first);
  tick.print("tick");
  follow.print("chart update per record");
  if (rereadings) std::printf("updates while the record was read anew: %d\n", rereadings);
  const QString text = hold.text(temperature::Unit::Celsius);
  std::printf("hold: %s\n", text.isEmpty() ? "(no product)" : qPrintable(text));
  if (withChart && shownRecord) std::printf("chart hold: %s\n", qPrintable(shownRecord->verdict(temperature::Unit::Celsius).statement));
  if (withChart) {
    // The chart window's Verify: the shown bytes again and the whole files,
    // off the GUI thread for long files; the window looks for the outcome.
    const auto v0 = Steady::now();
    const bool inCall = record->startVerify(shownRecord.get());
    const double callMs = msSince(v0);
    std::optional<chart::RecordFollower::Verified> v;
    while (!(v = record->takeVerified())) ::usleep(2000);
    std::printf("verify: %.1f ms in the call%s, the outcome in %.0f ms: %s\n", callMs, inCall ? " (read within it)" : "",
                msSince(v0), qPrintable(v->whole.verified().sentence.section(u':', 0, 0)));
  }
  std::printf("peak memory: %.1f MB\n", peakKb() / 1024.0);
  rig.stop();
  return 0;
}
