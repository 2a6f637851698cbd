// Station uploaders against one PostgreSQL server: the upload lag from a
// record's flush to the commit that holds it (median and 99th percentile),
// the rows a second committed against those offered, the server's CPU and
// the system catalogue's size before and after; the time --store-status
// takes with a short and a long heartbeat history; the backfill of one
// large file.
//
//   store_bench ADMIN_CONNINFO STATION_CONNINFO_BASE [options]
//     --stations N --every MS --seconds S   a run of N stations (repeatable, in order)
//     --heartbeats                          --store-status at 5 k and at 5 M heartbeats
//     --backfill COUNT                      one file of COUNT records
//     --server-pid PID                      the postmaster, for the server's CPU
//
// Each station records once every MS milliseconds, the stations spread
// evenly over that time as separate PCs are, with its log entries, and
// tells its uploader after each flush, as the program does. The stations'
// own disks are not what is measured: their files are written without
// fdatasync.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "records/runlog.h"
#include "store/admin.h"
#include "store/fetch.h"
#include "store/pg.h"
#include "store/uploader.h"
#include "support/recording.h"

namespace {

using Steady = std::chrono::steady_clock;
const SystemClock systemClock;

// On failure the reason goes to stderr and the optional comes back empty, so a caller must test it
// before use.
std::optional<store::Connection> connect(const QByteArray& conninfo) {
  store::Failure why;
  auto c = store::Connection::open(conninfo, 600000, why);
  if (!c) std::fprintf(stderr, "store_bench: %s\n", qPrintable(why.message));
  return c;
}

// A failing statement is reported, cut to its first 200 bytes, and the run goes on.
bool run(store::Connection& c, const QByteArray& sql) {
  store::Failure why;
  if (c.exec(sql, why)) return true;
  std::fprintf(stderr, "store_bench: %s: %s\n", sql.left(200).constData(), qPrintable(why.message));
  return false;
}

// Gives the first column of the first row; -1 stands for a failed query, no rows or a NULL.
qint64 number(store::Connection& c, const QByteArray& sql) {
  store::Failure why;
  const auto r = c.exec(sql, why);
  return r && !r->rows.empty() && r->rows[0][0] ? r->rows[0][0]->toLongLong() : -1;
}

// CPU seconds of the server: the postmaster, its children alive, and
// those that ended (counted into the postmaster's own).
double serverCpu(int postmaster) {
  // Without a postmaster PID there is nothing to measure, and the report shows 0 cores.
  if (postmaster <= 0) return 0;
  const double tick = double(sysconf(_SC_CLK_TCK));
  auto fields = [](const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QList<QByteArray>();
    const QByteArray text = f.readAll();
    // The name may itself hold spaces and brackets, so the split starts after the last ')': "812
    // (a b) S 1" leaves "S 1", with the state at index 0.
    return text.mid(text.lastIndexOf(')') + 2).split(' ');  // after "pid (comm) "
  };
  // Fields after the name: 0 state, 1 ppid, ... 11 utime, 12 stime, 13 cutime, 14 cstime.
  const QList<QByteArray> own = fields(QStringLiteral("/proc/%1/stat").arg(postmaster));
  if (own.size() < 15) return 0;
  double ticks = own[11].toDouble() + own[12].toDouble() + own[13].toDouble() + own[14].toDouble();
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    if (!pid.front().isDigit()) continue;
    const QList<QByteArray> f = fields(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process can end between the listing and this read; its list is then empty and the size
    // test passes over it. Field 1 is the parent, so only direct children of the postmaster count.
    if (f.size() > 12 && f[1].toInt() == postmaster) ticks += f[11].toDouble() + f[12].toDouble();
  }
  return ticks / tick;
}

// A station's run on disk, appended record by record.
struct Station {
  QString dir, path;
  Recording rec;
  // Bytes of rec.data and rec.log already in the files; flush() writes what lies beyond them and
  // moves them up.
  qsizetype dataDone = 0, logDone = 0;
  std::vector<Steady::time_point> flushed;  // by data line
  // Both files close when d and l go out of scope, which empties QFile's buffers, so the bytes are
  // in the files before the caller notifies the uploader.
  void flush() {
    QFile d(path), l(records::logNameFor(path));
    d.open(QIODevice::Append);
    d.write(rec.data.mid(dataDone));
    l.open(QIODevice::Append);
    l.write(rec.log.mid(logDone));
    dataDone = rec.data.size();
    logDone = rec.log.size();
  }
};

// Makes a station and its login role: recorder "B8x200-3" gets the role bench_B8x200_3. The
// uploader logs in through the entry added to the password file.
QString addStation(store::Connection& admin, const QString& recorder, QFile& passfile) {
  const QString role = QStringLiteral("bench_") + QString(recorder).replace(QLatin1Char('-'), QLatin1Char('_'));
  const store::AdminOutcome added = store::addStation(admin, {recorder, role}, {});
  if (added.status != store::AdminOutcome::Status::Done)
    std::fprintf(stderr, "store_bench: %s: %s\n", qPrintable(role), qPrintable(added.message));
  run(admin, "ALTER ROLE " + admin.identifier(role.toUtf8()) + " PASSWORD 'bench'");
  // The wildcards stand for host, port and database, so the role name alone selects the entry.
  passfile.write("*:*:*:" + role.toUtf8() + ":bench\n");
  // libpq opens this file by itself when it connects, so the line must have left QFile's buffer
  // before the uploader exists.
  passfile.flush();
  return role;
}

store::UploaderOptions options(const QByteArray& conninfo, const QString& work, const QString& recorder) {
  store::UploaderOptions o;
  o.connection = conninfo;
  o.workDir = work;
  // The state lies inside the station's own folder, so stations with different folders do not
  // share it.
  o.stateFolder = work + QStringLiteral("/state");
  o.recorder = recorder;
  o.host = QStringLiteral("bench");
  o.program = QStringLiteral("store_bench");
  return o;
}

// Takes its argument by value because it sorts, leaving the caller's order alone. An empty list
// gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Rounds to the nearest rank: 5 values at 0.5 give index 2, the middle one; 100 values at 0.99
  // give 98.51, cut to index 98.
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// stations() divides by both everyMs and the station count, so neither may be 0 when there is
// recording to do.
struct Phase {
  int stations = 0, everyMs = 0, seconds = 0;
};

// One run: sets up the stations with an uploader each, lets them catch up, then records for all of
// them from this one thread while the committed callback gathers the lags. It ends by waiting for
// the last commits and printing one line.
void stations(const QByteArray& conninfo, store::Connection& admin, QFile& passfile, const Phase& p, const QString& root,
              int postmaster) {
  run(admin, "TRUNCATE calvor.lines, calvor.files, calvor.heartbeats");
  const int n = p.stations;
  std::vector<std::unique_ptr<Station>> st;
  std::vector<std::unique_ptr<store::Uploader>> up;
  std::mutex m;
  std::vector<double> lags;
  std::map<QString, qint64> done;  // data path -> lines committed
  for (int i = 0; i < n; ++i) {
    auto s = std::make_unique<Station>();
    // The station count and interval are part of the name and the folder, so runs with different
    // settings do not meet in roles or files.
    const QString recorder = QStringLiteral("B%1x%2-%3").arg(n).arg(p.everyMs).arg(i);
    s->dir = root + QStringLiteral("/n%1x%2/s%3").arg(n).arg(p.everyMs).arg(i);
    QDir().mkpath(s->dir);
    s->rec.fileName = QStringLiteral("261225a.dat");
    s->rec.recorder = recorder;
    s->path = s->dir + QLatin1Char('/') + s->rec.fileName;
    s->rec.begin(1);
    s->flush();
    const QString role = addStation(admin, recorder, passfile);
    store::UploaderOptions o = options(conninfo + " user=" + role.toUtf8(), s->dir, recorder);
    // Moving the unique_ptr into st leaves the Station where it is, so this pointer stays good for
    // the callback.
    Station* self = s.get();
    o.committed = [&, self](const store::CommitInfo& c) {
      // Taken before the lock, so waiting for the mutex does not count as upload lag.
      const auto now = Steady::now();
      std::lock_guard<std::mutex> lock(m);
      // The last line already counted for this file; a path seen for the first time starts at 0.
      qint64& from = done[c.dataPath];
      for (qint64 line = from + 1; line <= c.dataLines && line <= qint64(self->flushed.size()); ++line)
        lags.push_back(std::chrono::duration<double, std::milli>(now - self->flushed[std::size_t(line - 1)]).count());
      // A commit reporting fewer lines must not move the mark back, or lines would be counted
      // twice.
      from = std::max(from, c.dataLines);
    };
    st.push_back(std::move(s));
    up.push_back(std::make_unique<store::Uploader>(o, systemClock));
  }
  // Keeps connecting and the upload of the first flush out of the measured time; rowsBefore then
  // takes those rows off the count.
  for (auto& u : up) u->waitUpToDate(600000);
  {
    std::lock_guard<std::mutex> lock(m);
    lags.clear();
  }
  // PostgreSQL keeps a row here for each column of each table, temporary ones included, so
  // creating tables during uploads makes it grow.
  const qint64 catalogBefore = number(admin, "SELECT pg_total_relation_size('pg_catalog.pg_attribute')");
  const qint64 rowsBefore = number(admin, "SELECT count(*) FROM calvor.lines");
  const double cpuBefore = serverCpu(postmaster);
  QElapsedTimer timer;
  timer.start();
  // Every due time is reckoned from this one moment, so delays do not add up: 4 stations at 200 ms
  // are due 0, 50, 100 and 150 ms into each interval. A loop that is late does not sleep until it
  // has caught up.
  const auto start = Steady::now();
  // Whole intervals only: 10 s at 200 ms gives 50 records per station.
  const int ticks = p.seconds * 1000 / p.everyMs;
  qint64 offered = 0;
  for (int t = 0; t < ticks; ++t)
    for (int i = 0; i < n; ++i) {
      // Each station at its own moment of the interval.
      std::this_thread::sleep_until(start + std::chrono::milliseconds(qint64(t) * p.everyMs) +
                                    std::chrono::microseconds(qint64(i) * p.everyMs * 1000 / n));
      Station& s = *st[std::size_t(i)];
      s.rec.record(60.0f + float(t % 100) / 10.0f);
      s.rec.tick(p.everyMs / 1000);
      {
        // Held over both the flush and the time stamp: the uploader may see the new line at once,
        // and a callback running before the stamp was stored would pass the line by and never
        // count its lag.
        std::lock_guard<std::mutex> lock(m);
        s.flush();
        s.flushed.push_back(Steady::now());
      }
      up[std::size_t(i)]->notify();
      ++offered;
    }
  // Ends with the last record, whereas seconds below also covers the wait for the remaining
  // commits. The same rows divided by each give the offered and the committed rate, which drift
  // apart when the server falls behind.
  const double offeredSeconds = double(timer.elapsed()) / 1000.0;
  for (auto& u : up) u->waitUpToDate(600000);
  const double seconds = double(timer.elapsed()) / 1000.0;
  // Divided by the elapsed seconds this gives cores in use: 15 CPU seconds over 10 s is 1.5.
  const double cpu = serverCpu(postmaster) - cpuBefore;
  const qint64 rows = number(admin, "SELECT count(*) FROM calvor.lines") - rowsBefore;
  const qint64 catalogAfter = number(admin, "SELECT pg_total_relation_size('pg_catalog.pg_attribute')");
  std::lock_guard<std::mutex> lock(m);
  std::printf("N=%-5d every %4d ms  lag p50 %7.1f ms  p99 %8.1f ms  rows/s %7.0f committed of %7.0f offered (%5.0f records/s)  "
              "server CPU %5.2f cores  pg_attribute %lld kB -> %lld kB  (%lld records in %.1f s)\n",
              n, p.everyMs, percentile(lags, 0.5), percentile(lags, 0.99), double(rows) / seconds,
              double(rows) / offeredSeconds, double(offered) / offeredSeconds, postmaster > 0 ? cpu / seconds : 0.0,
              static_cast<long long>(catalogBefore / 1024), static_cast<long long>(catalogAfter / 1024),
              static_cast<long long>(offered), seconds);
  std::fflush(stdout);
  // m, lags and done are declared after up and would be destroyed before it, though the callbacks
  // refer to them; so the uploaders go first.
  up.clear();
}

// How long the station list takes, the median of a few.
double statusMs(const QByteArray& adminInfo) {
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer t;
    t.start();
    // Inside the timing, so each figure includes opening a connection as well as the query.
    auto c = connect(adminInfo);
    store::Failure why;
    if (!c || !store::listStations(*c, why)) std::fprintf(stderr, "store_bench: %s\n", qPrintable(why.message));
    ms.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  return percentile(ms, 0.5);
}

void heartbeats(const QByteArray& adminInfo, store::Connection& admin) {
  run(admin, "TRUNCATE calvor.lines, calvor.files, calvor.heartbeats");
  // The remainder spreads the rows over 1000 recorders, H-0 to H-999: 5 heartbeats each after the
  // first call, 5000 each after the second.
  const auto add = [&](qint64 from, qint64 to) {
    run(admin, "INSERT INTO calvor.heartbeats (recorder, host, program, running, waiting, state) SELECT 'H-' || (g % "
               "1000), 'bench', 'store_bench', true, 0, 'up to date' FROM generate_series(" +
                   QByteArray::number(from) + ", " + QByteArray::number(to) + ") g");
    // Gives the planner statistics for the new size at once, without waiting for autovacuum.
    run(admin, "ANALYZE calvor.heartbeats");
  };
  add(1, 5000);
  const double few = statusMs(adminInfo);
  add(5001, 5000000);
  const double many = statusMs(adminInfo);
  const qint64 bytes = number(admin, "SELECT pg_total_relation_size('calvor.heartbeats')");
  std::printf("--store-status of 1000 stations: %.1f ms at 5,000 heartbeats, %.1f ms at 5,000,000 (%lld MB)\n", few,
              many, static_cast<long long>(bytes / 1000000));
  std::fflush(stdout);
  run(admin, "TRUNCATE calvor.heartbeats");
}

void backfill(const QByteArray& conninfo, store::Connection& admin, QFile& passfile, const QString& root, int count) {
  run(admin, "TRUNCATE calvor.lines, calvor.files, calvor.heartbeats");
  const QString dir = root + QStringLiteral("/backfill");
  QDir().mkpath(dir);
  Recording rec;
  rec.fileName = QStringLiteral("261201a.dat");
  rec.recorder = QStringLiteral("BACKFILL");
  rec.begin(1);
  // Only a guess of the size, to spare repeated copying as the text grows.
  rec.data.reserve(qsizetype(count) * 20);
  for (int i = 0; i < count; ++i) {
    rec.record(60.0f + float(i % 300) / 10.0f);
    rec.tick(1);
  }
  rec.stop();
  QFile d(dir + QLatin1Char('/') + rec.fileName), l(dir + QLatin1Char('/') + rec.fileName + QStringLiteral(".log"));
  d.open(QIODevice::WriteOnly);
  d.write(rec.data);
  // Both files must be complete on disk before the uploader starts.
  d.close();
  l.open(QIODevice::WriteOnly);
  l.write(rec.log);
  l.close();
  const QString role = addStation(admin, rec.recorder, passfile);
  QElapsedTimer timer;
  // Started before the uploader is made, so its start-up counts as part of the backfill.
  timer.start();
  store::Uploader up(options(conninfo + " user=" + role.toUtf8(), dir, rec.recorder), systemClock);
  up.waitUpToDate(3600000);
  const double seconds = double(timer.elapsed()) / 1000.0;
  // The tables were emptied above, so no count from before has to be taken off.
  const qint64 rows = number(admin, "SELECT count(*) FROM calvor.lines");
  std::printf("backfill of %d records (%lld rows, %.1f MB of files): %.1f s, %.0f records/s, %.0f rows/s\n", count,
              static_cast<long long>(rows), double(rec.data.size() + rec.log.size()) / 1e6, seconds,
              double(count) / seconds, double(rows) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: store_bench ADMIN_CONNINFO STATION_CONNINFO_BASE [--stations N --every MS --seconds S]... "
                         "[--heartbeats] [--backfill COUNT] [--server-pid PID]\n");
    return 64;
  }
  const QByteArray adminInfo = argv[1], stationBase = argv[2];
  QTemporaryDir root;
  QFile passfile(root.filePath(QStringLiteral("pgpass")));
  passfile.open(QIODevice::WriteOnly);
  // On Unix, libpq ignores a password file that group or others may read.
  passfile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  // Set before the first connection. The file is still empty when the administrator connects, so
  // that password has to come from elsewhere, such as ADMIN_CONNINFO.
  qputenv("PGPASSFILE", QFile::encodeName(passfile.fileName()));
  auto admin = connect(adminInfo);
  if (!admin) return 2;
  // Comes before the measurements, which begin by truncating the calvor tables.
  if (const store::AdminOutcome init = store::initDatabase(*admin, {}); init.status != store::AdminOutcome::Status::Done) {
    std::fprintf(stderr, "store_bench: %s\n", qPrintable(init.message));
    return 2;
  }
  std::vector<Phase> phases;
  bool beats = false;
  int backfillCount = 0, postmaster = 0;
  for (int i = 3; i < argc; ++i) {
    const QByteArray a = argv[i];
    // 0 when no argument follows or it is not a number.
    const int value = i + 1 < argc ? QByteArray(argv[i + 1]).toInt() : 0;
    // Opens a new run with 200 ms and 10 s, which a later --every or --seconds changes for the
    // latest run only: "--stations 8 --every 100 --stations 16" gives 8 at 100 ms and 16 at 200
    // ms.
    if (a == "--stations") phases.push_back({value, 200, 10}), ++i;
    else if (a == "--every" && !phases.empty()) phases.back().everyMs = value, ++i;
    else if (a == "--seconds" && !phases.empty()) phases.back().seconds = value, ++i;
    else if (a == "--heartbeats") beats = true;
    else if (a == "--backfill") backfillCount = value, ++i;
    else if (a == "--server-pid") postmaster = value, ++i;
  }
  // The order is fixed from here: station runs as given, then heartbeats, then the backfill,
  // wherever their options stood.
  for (const Phase& p : phases) stations(stationBase, *admin, passfile, p, root.path(), postmaster);
  if (beats) heartbeats(adminInfo, *admin);
  if (backfillCount > 0) backfill(stationBase, *admin, passfile, root.path(), backfillCount);
  return 0;
}
