// N station uploaders against one PostgreSQL server: rows per second, the
// upload lag from a record's flush to the commit that holds it (median and
// 99th percentile), and the bytes each record costs in the database; then a
// backfill of one file of 1 M records.
//
//   store_bench ADMIN_CONNINFO PASSFILE_DIR [N ...]
//
// Each station writes one record every 200 ms (five times the fastest
// sample time) with its log entries, for 10 s, and tells its uploader after
// each flush, as the program does.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "base/clock.h"
#include "records/runlog.h"
#include "store/pg.h"
#include "store/admin.h"
#include "store/uploader.h"
#include "support/recording.h"

namespace {

using Clock = std::chrono::steady_clock;
const SystemClock systemClock;

std::optional<store::Connection> connect(const QByteArray& conninfo) {
  store::Failure why;
  auto c = store::Connection::open(conninfo, 60000, why);
  if (!c) std::fprintf(stderr, "store_bench: %s\n", qPrintable(why.message));
  return c;
}

bool run(store::Connection& c, const QByteArray& sql) {
  store::Failure why;
  if (c.exec(sql, why)) return true;
  std::fprintf(stderr, "store_bench: %s: %s\n", sql.constData(), qPrintable(why.message));
  return false;
}

qint64 number(store::Connection& c, const QByteArray& sql) {
  store::Failure why;
  const auto r = c.exec(sql, why);
  return r && !r->rows.empty() && r->rows[0][0] ? r->rows[0][0]->toLongLong() : -1;
}

// A station's run on disk, appended record by record.
struct Station {
  QString dir, path;
  Recording rec;
  qsizetype dataDone = 0, logDone = 0;
  std::vector<Clock::time_point> flushed;  // by data line
  void flush() {
    QFile d(path), l(records::logNameFor(path));
    d.open(QIODevice::Append);
    d.write(rec.data.mid(dataDone));
    d.flush();
    ::fdatasync(d.handle());
    l.open(QIODevice::Append);
    l.write(rec.log.mid(logDone));
    l.flush();
    ::fdatasync(l.handle());
    dataDone = rec.data.size();
    logDone = rec.log.size();
  }
};

struct Setup {
  QByteArray admin;  // connection string of the administrator, to the bench's database
  QByteArray station(const QString& role) const { return admin + " user=" + role.toUtf8(); }
};

QString addStation(store::Connection& admin, const QString& recorder, QFile& passfile) {
  const QString role = QStringLiteral("bench_") + QString(recorder).replace(QLatin1Char('-'), QLatin1Char('_'));
  const QByteArray r = role.toUtf8();
  const store::AdminOutcome added = store::addStation(admin, {recorder, role}, {});
  if (added.status != store::AdminOutcome::Status::Done)
    std::fprintf(stderr, "store_bench: %s: %s\n", qPrintable(role), qPrintable(added.message));
  run(admin, "ALTER ROLE " + admin.identifier(r) + " PASSWORD 'bench'");
  passfile.write("*:*:*:" + r + ":bench\n");
  passfile.flush();
  return role;
}

store::UploaderOptions options(const QByteArray& conninfo, const QString& work, const QString& recorder) {
  store::UploaderOptions o;
  o.connection = conninfo;
  o.workDir = work;
  o.stateFolder = work + QStringLiteral("/state");
  o.recorder = recorder;
  o.host = QStringLiteral("bench");
  o.program = QStringLiteral("store_bench");
  return o;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

void stations(const QByteArray& conninfo, store::Connection& admin, QFile& passfile, int n, const QString& root) {
  run(admin, "TRUNCATE calvor.lines, calvor.files, calvor.heartbeats");
  std::vector<std::unique_ptr<Station>> st;
  std::vector<std::unique_ptr<store::Uploader>> up;
  std::mutex m;
  std::vector<double> lags;
  std::map<QString, qint64> done;  // data path -> lines committed
  for (int i = 0; i < n; ++i) {
    auto s = std::make_unique<Station>();
    const QString recorder = QStringLiteral("B%1-%2").arg(n).arg(i);
    s->dir = root + QStringLiteral("/n%1/s%2").arg(n).arg(i);
    QDir().mkpath(s->dir);
    s->rec.fileName = QStringLiteral("261225a.dat");
    s->rec.recorder = recorder;
    s->path = s->dir + QLatin1Char('/') + s->rec.fileName;
    s->rec.begin(1);
    s->flush();
    const QString role = addStation(admin, recorder, passfile);
    store::UploaderOptions o = options(conninfo + " user=" + role.toUtf8(), s->dir, recorder);
    Station* self = s.get();
    o.committed = [&, self](const store::CommitInfo& c) {
      const auto now = Clock::now();
      std::lock_guard<std::mutex> lock(m);
      qint64& from = done[c.dataPath];
      for (qint64 line = from + 1; line <= c.dataLines && line <= qint64(self->flushed.size()); ++line)
        lags.push_back(std::chrono::duration<double, std::milli>(now - self->flushed[std::size_t(line - 1)]).count());
      from = std::max(from, c.dataLines);
    };
    st.push_back(std::move(s));
    up.push_back(std::make_unique<store::Uploader>(o, systemClock));
  }
  for (auto& u : up) u->waitUpToDate(120000);
  {
    std::lock_guard<std::mutex> lock(m);
    lags.clear();
  }
  const qint64 rowsBefore = number(admin, "SELECT count(*) FROM calvor.lines");
  QElapsedTimer timer;
  timer.start();
  const int ticks = 50;  // 10 s at 200 ms
  for (int t = 0; t < ticks; ++t) {
    const auto due = Clock::now() + std::chrono::milliseconds(200);
    for (int i = 0; i < n; ++i) {
      Station& s = *st[std::size_t(i)];
      s.rec.record(60.0f + float(t % 100) / 10.0f);
      s.rec.tick(1);
      {
        std::lock_guard<std::mutex> lock(m);
        s.flush();
        s.flushed.push_back(Clock::now());
      }
      up[std::size_t(i)]->notify();
    }
    std::this_thread::sleep_until(due);
  }
  for (auto& u : up) u->waitUpToDate(120000);
  const double seconds = double(timer.elapsed()) / 1000.0;
  const qint64 rows = number(admin, "SELECT count(*) FROM calvor.lines") - rowsBefore;
  const qint64 records = number(admin, "SELECT count(*) FROM calvor.lines WHERE kind = 'd'");
  const qint64 bytes = number(admin, "SELECT pg_total_relation_size('calvor.lines')");
  std::lock_guard<std::mutex> lock(m);
  std::printf("N=%-4d rows/s %8.0f  lag median %6.1f ms  p99 %7.1f ms  bytes/record %5.0f  (%lld records, %lld rows)\n",
              n, double(rows) / seconds, percentile(lags, 0.5), percentile(lags, 0.99),
              records > 0 ? double(bytes) / double(records) : 0.0, static_cast<long long>(records),
              static_cast<long long>(rows));
  std::fflush(stdout);
  up.clear();
}

void backfill(const QByteArray& conninfo, store::Connection& admin, QFile& passfile, const QString& root, int count) {
  run(admin, "TRUNCATE calvor.lines, calvor.files, calvor.heartbeats");
  const QString dir = root + QStringLiteral("/backfill");
  QDir().mkpath(dir);
  Recording rec;
  rec.fileName = QStringLiteral("261201a.dat");
  rec.recorder = QStringLiteral("BACKFILL");
  rec.begin(1);
  rec.data.reserve(qsizetype(count) * 20);
  for (int i = 0; i < count; ++i) {
    rec.record(60.0f + float(i % 300) / 10.0f);
    rec.tick(1);
  }
  rec.stop();
  QFile d(dir + QLatin1Char('/') + rec.fileName), l(dir + QLatin1Char('/') + rec.fileName + QStringLiteral(".log"));
  d.open(QIODevice::WriteOnly);
  d.write(rec.data);
  d.close();
  l.open(QIODevice::WriteOnly);
  l.write(rec.log);
  l.close();
  const QString role = addStation(admin, rec.recorder, passfile);
  QElapsedTimer timer;
  timer.start();
  store::Uploader up(options(conninfo + " user=" + role.toUtf8(), dir, rec.recorder), systemClock);
  up.waitUpToDate(3600000);
  const double seconds = double(timer.elapsed()) / 1000.0;
  const qint64 rows = number(admin, "SELECT count(*) FROM calvor.lines");
  std::printf("backfill of %d records (%lld rows, %.1f MB of files): %.1f s, %.0f records/s, %.0f rows/s\n", count,
              static_cast<long long>(rows), double(rec.data.size() + rec.log.size()) / 1e6, seconds,
              double(count) / seconds, double(rows) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: store_bench ADMIN_CONNINFO STATION_CONNINFO_BASE [N ...] [--backfill COUNT]\n");
    return 64;
  }
  const QByteArray adminInfo = argv[1], stationBase = argv[2];
  QTemporaryDir root;
  QFile passfile(root.filePath(QStringLiteral("pgpass")));
  passfile.open(QIODevice::WriteOnly);
  passfile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  qputenv("PGPASSFILE", QFile::encodeName(passfile.fileName()));
  auto admin = connect(adminInfo);
  if (!admin) return 2;
  if (const store::AdminOutcome init = store::initDatabase(*admin, {}); init.status != store::AdminOutcome::Status::Done) {
    std::fprintf(stderr, "store_bench: %s\n", qPrintable(init.message));
    return 2;
  }
  std::vector<int> ns;
  int backfillCount = 0;
  for (int i = 3; i < argc; ++i) {
    if (qstrcmp(argv[i], "--backfill") == 0 && i + 1 < argc) backfillCount = QByteArray(argv[++i]).toInt();
    else ns.push_back(QByteArray(argv[i]).toInt());
  }
  for (int n : ns) stations(stationBase, *admin, passfile, n, root.path());
  if (backfillCount > 0) backfill(stationBase, *admin, passfile, root.path(), backfillCount);
  return 0;
}
