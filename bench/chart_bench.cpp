// Chart loading, following and drawing speed.
//   chart_bench [benchmark options]      the benchmarks; data files from
//                                        CALVOR_CHART_FILES (colon-separated),
//                                        files to follow from CALVOR_FOLLOW_FILES
//   chart_bench --load-once <file>       one load, then the peak memory
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include <chrono>

#include "base/operator.h"
#include "chart/drawchart.h"
#include "chart/follower.h"
#include "chart/loader.h"
#include "chart/paintercanvas.h"
#include "chart/recordfollower.h"
#include "chart/recordmarks.h"
#include "chartwindow/recordprint.h"
#include "chartwindow/view.h"

using namespace chart;

namespace {

long maxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void loadFile(benchmark::State& state, const QString& path, bool fast) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
    state.SkipWithError("data file missing");
    return;
  }
  std::vector<TMyPoint> points;
  for (auto _ : state) {
    LoadPointsTuned(path, points, LoadTuning{kLoadBlockSize, fast});
    benchmark::DoNotOptimize(points.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(st.st_size));
  state.counters["points"] = double(points.size());
}

std::vector<TMyPoint> tenThousandPoints() {
  std::vector<TMyPoint> points;
  for (int i = 0; i < 10000; ++i) {
    const int t = 6 * 3600 + i * 5;
    points.emplace_back(t / 3600, t / 60 % 60, t % 60, 40 + 35 * std::sin(i / 300.0));
  }
  return points;
}

// 10000 points of a file of 10 M records, one every 5 s over 578 days: each
// point averages 1001 records, and the points of one screen column fall on
// every phase of the three-hour batch cycle, so the curve covers its band
// as densely as such a file does.
std::vector<TMyPoint> longFilePoints() {
  std::vector<TMyPoint> points;
  for (int i = 0; i < 10000; ++i) {
    const long long t = 6 * 3600 + (long long)i * 5005;
    const double c = double(t % 10800) / 10800;
    const double v = c < 0.25 ? 12 + 252 * c : c < 0.6 ? 75 + 0.6 * std::sin(double(t) / 40) : c < 0.8 ? 75 - 335 * (c - 0.6) : 8;
    const long long day = t % 86400;
    points.emplace_back(std::uint8_t(day / 3600), std::uint8_t(day / 60 % 60), std::uint8_t(day % 60), v);
  }
  return points;
}

const QString kTitle = QStringLiteral("Pasteurization process on 3/15/97");
const QString kX = QStringLiteral("Time");
const QString kY = QStringLiteral("Temperature, \u00B0C");

void drawOn(benchmark::State& state, QImage& image, int S, int D) {
  const auto points = tenThousandPoints();
  for (auto _ : state) {
    image.fill(Qt::white);
    QPainter p(&image);
    PainterCanvas canvas(p);
    DrawChart(canvas, image.width(), image.height(), kTitle, kX, kY, points, S, D);
  }
}

void BM_DrawWindow(benchmark::State& state) {
  QImage image(740, 360, QImage::Format_RGB32);
  drawOn(state, image, 1, 0);
}

void BM_DrawA4Landscape600dpi(benchmark::State& state) {
  // 297 x 210 mm at 600 dpi.
  QImage image(7016, 4961, QImage::Format_RGB32);
  image.setDotsPerMeterX(23622);
  image.setDotsPerMeterY(23622);
  drawOn(state, image, 3, 200);
}

void BM_PrintPdfPage(benchmark::State& state) {
  const auto points = tenThousandPoints();
  for (auto _ : state) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QStringLiteral("/tmp/calvor_chart_bench.pdf"));
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setResolution(300);
    QPainter p(&printer);
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    PainterCanvas canvas(p);
    DrawChart(canvas, page.width(), page.height(), kTitle, kX, kY, points, 3, 200);
  }
}

// One update after one 20-byte record is appended to a copy of the file; the
// append itself is not timed. The appends stay within one group size, so no
// update loads the file anew (the counter `reloads` says so).
void followAppend(benchmark::State& state, const QString& source) {
  const QString path = QDir::temp().filePath(QStringLiteral("calvor_follow_") + QFileInfo(source).fileName());
  QFile::remove(path);
  if (!QFile::copy(source, path)) {
    state.SkipWithError("cannot copy the data file");
    return;
  }
  Follower follower(path);
  std::vector<TMyPoint> points;
  follower.load(points);
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND);
  const char record[] = "23 59 59      75.3\r\n";
  // The first append may cross to the next group size (a file of exactly
  // 10000 records); it is not timed.
  if (::write(fd, record, 20) != 20) state.SkipWithError("cannot append");
  follower.update(points);
  int reloads = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    if (::write(fd, record, 20) != 20) {
      state.SkipWithError("cannot append");
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    reloads += follower.update(points) == Follower::Change::Reloaded;
    const auto t1 = std::chrono::steady_clock::now();
    bytes += follower.bytesRead();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  ::close(fd);
  QFile::remove(path);
  state.counters["points"] = double(points.size());
  state.counters["reloads"] = double(reloads);
  state.counters["bytes_read"] = benchmark::Counter(double(bytes), benchmark::Counter::kAvgIterations);
}

// One update of the record after one companion entry is appended to a copy
// of the file's log (the append itself is not timed): the reading goes on
// from its last checkpoint and takes in the new line. For comparison,
// `read_ms`: one whole reading of the same files.
void followLog(benchmark::State& state, const QString& source) {
  const QString path = QDir::temp().filePath(QStringLiteral("calvor_followlog_") + QFileInfo(source).fileName());
  const QString log = records::logNameFor(path);
  QFile::remove(path);
  QFile::remove(log);
  if (!QFile::copy(source, path) || !QFile::copy(records::logNameFor(source), log)) {
    state.SkipWithError("cannot copy the data file and its log");
    return;
  }
  RecordFollower follower(path);
  std::unique_ptr<ChartRecord> record;
  follower.update(record);
  // A long log is read from its start off the caller's thread: taken in at the next update.
  follower.finishReading();
  follower.update(record);
  if (!record) {
    state.SkipWithError("the data file has no log");
    return;
  }
  const int fd = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_APPEND);
  records::RecordEntry c;
  c.line = record->reading.records + 1;
  c.sampleTime = 1;
  c.valid = 1;
  c.min = c.max = 70.0f;
  records::Stamp at = record->events().entries.empty() ? records::Stamp{} : record->events().entries.back().time;
  qint64 lines = 0;
  for (auto _ : state) {
    at.utcMs += 1000;
    c.firstTick = at;
    const QByteArray line = records::formatLine(at, c, records::kFirstPrev);
    if (::write(fd, line.constData(), size_t(line.size())) != line.size()) {
      state.SkipWithError("cannot append");
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (follower.update(record) != RecordFollower::Change::Updated) state.SkipWithError("no update");
    const auto t1 = std::chrono::steady_clock::now();
    lines += follower.linesRead();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  ::close(fd);
  const auto t0 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(readChartRecord(path));
  const auto t1 = std::chrono::steady_clock::now();
  QFile::remove(path);
  QFile::remove(log);
  state.counters["records"] = double(record->reading.records);
  state.counters["lines_read"] = benchmark::Counter(double(lines), benchmark::Counter::kAvgIterations);
  state.counters["read_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
}

class NoOperator : public Operator {
 public:
  Button ask(BoxKind, const QString&, Buttons) override { return Button::Ok; }
  QString chooseSaveFile(const QString&) override { return {}; }
  QString chooseOpenFile(const QString&, const QString&) override { return {}; }
  QString choosePdfFile(const QString&) override { return {}; }
  bool askInitialTime(int&, int&, int&) override { return false; }
  bool askOperatorName(const QString&, QString&) override { return false; }
  void editOptions() override {}
  int chooseSetPoint() override { return 0; }
  void reportError(const QString&) override {}
};

// The chart window's repaint at its first size with 10000 points.
void BM_RepaintWindow(benchmark::State& state, bool longFile) {
  NoOperator op;
  TGraphic window(op);
  window.Points = longFile ? longFilePoints() : tenThousandPoints();
  window.ChartTitle = kTitle;
  window.XAxisLabel = kX;
  window.YAxisLabel = kY;
  window.show();
  QApplication::processEvents();
  for (auto _ : state) window.chartArea()->repaint();
  state.counters["points"] = double(window.Points.size());
}

// What a load and a Refresh add for a file with a run log: reading the log
// and judging the hold, and the window's chart drawn with its marks; and
// the pages of Save as PDF.
void BM_ReadRecord(benchmark::State& state, const QString& path) {
  std::size_t joined = 0;
  for (auto _ : state) {
    const std::optional<ChartRecord> r = readChartRecord(path);
    if (!r) {
      state.SkipWithError("the data file has no log");
      return;
    }
    joined = std::size_t(r->reading.records);
    benchmark::DoNotOptimize(r->hold().met);
  }
  state.counters["records"] = double(joined);
}

// The file's points and its record, as a load leaves them; false (and the
// benchmark skipped) when the file has no log.
bool loadWithRecord(benchmark::State& state, const QString& path, std::vector<TMyPoint>& points,
                    std::optional<ChartRecord>& r) {
  r = readChartRecord(path);
  LoadPoints(path, points);
  if (!r) state.SkipWithError("the data file has no log");
  return r.has_value();
}

void BM_DrawRecordWindow(benchmark::State& state, const QString& path, bool marks) {
  std::optional<ChartRecord> r;
  std::vector<TMyPoint> points;
  if (!loadWithRecord(state, path, points, r)) return;
  QImage image(740, 360, QImage::Format_RGB32);
  for (auto _ : state) {
    image.fill(Qt::white);
    QPainter p(&image);
    PainterCanvas canvas(p);
    const ChartOverlay o = recordOverlay(*r, points, 1, temperature::Unit::Celsius);
    DrawChart(canvas, image.width(), image.height(), kTitle, kX, kY, points, 1, 0, marks ? &o : nullptr);
  }
}

void BM_SaveRecordPdf(benchmark::State& state, const QString& path) {
  std::optional<ChartRecord> r;
  std::vector<TMyPoint> points;
  if (!loadWithRecord(state, path, points, r)) return;
  QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
  for (auto _ : state) {
    const QString error = writePdf(QStringLiteral("/tmp/calvor_record_bench.pdf"), layout, kTitle,
                                   {kTitle, kX, kY, &points}, &*r);
    if (!error.isEmpty()) state.SkipWithError(error.toStdString().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--load-once") == 0) {
    const long before = maxRssKb();
    std::vector<TMyPoint> points;
    LoadPoints(QString::fromLocal8Bit(argv[2]), points);
    std::printf("points %zu\nbase_kb %ld\nmaxrss_kb %ld\n", points.size(), before, maxRssKb());
    return 0;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList follow = qEnvironmentVariable("CALVOR_FOLLOW_FILES").split(QLatin1Char(':'), Qt::SkipEmptyParts);
  for (const QString& f : follow) {
    const std::string name = QFileInfo(f).fileName().toStdString();
    benchmark::RegisterBenchmark(("FollowAppend/" + name).c_str(), [f](benchmark::State& s) { followAppend(s, f); })
        ->UseManualTime()
        ->Iterations(5000)
        ->Unit(benchmark::kMicrosecond);
  }
  const QStringList files = qEnvironmentVariable("CALVOR_CHART_FILES").split(QLatin1Char(':'), Qt::SkipEmptyParts);
  for (const QString& f : files) {
    const std::string name = QFileInfo(f).fileName().toStdString();
    benchmark::RegisterBenchmark(("Load/" + name).c_str(), [f](benchmark::State& s) { loadFile(s, f, true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("LoadGeneral/" + name).c_str(), [f](benchmark::State& s) { loadFile(s, f, false); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("DrawChart/window740x360", BM_DrawWindow)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Repaint/window10000points", BM_RepaintWindow, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Repaint/window10000pointsOf10MRecords", BM_RepaintWindow, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DrawChart/A4landscape600dpi", BM_DrawA4Landscape600dpi)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DrawChart/pdfPage300dpi", BM_PrintPdfPage)->Unit(benchmark::kMillisecond);
  const QString recordFile = qEnvironmentVariable("CALVOR_RECORDS_FILE");
  if (!recordFile.isEmpty()) {
    benchmark::RegisterBenchmark("Record/read", [recordFile](benchmark::State& s) { BM_ReadRecord(s, recordFile); })
        ->Unit(benchmark::kMillisecond);
    // The same file's chart without the log, for comparison.
    for (const bool marks : {false, true})
      benchmark::RegisterBenchmark(marks ? "Record/drawWindow" : "Record/drawWindowWithoutLog",
                                   [recordFile, marks](benchmark::State& s) { BM_DrawRecordWindow(s, recordFile, marks); })
          ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Record/savePdf", [recordFile](benchmark::State& s) { BM_SaveRecordPdf(s, recordFile); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FollowLog/companionAppended", [recordFile](benchmark::State& s) { followLog(s, recordFile); })
        ->UseManualTime()
        ->Iterations(20)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
