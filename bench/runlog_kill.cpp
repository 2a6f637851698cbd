// A thousand SIGKILLs of a real run at random moments: after each, whether
// every record the program reported as written is in the data file, what
// Verify says of the files as the kill left them, and what it says once the
// next start has sealed them on (as the program does for a run that ended
// without a stop). Prints the tally.
//
// Usage: runlog_kill SIM DRIVER [KILLS] [JOBS]
#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "records/keys.h"
#include "records/seal.h"
#include "records/verify.h"

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::optional<QString> lineStarting(QProcess& p, const QString& prefix, int ms, qint64* lastSize = nullptr) {
  const QDeadlineTimer deadline(ms);
  for (;;) {
    while (p.canReadLine()) {
      const QString l = QString::fromUtf8(p.readLine()).trimmed();
      if (lastSize && l.startsWith(QStringLiteral("tick "))) *lastSize = l.split(u' ').value(2).toLongLong();
      if (l.startsWith(prefix)) return l;
    }
    if (deadline.hasExpired() || p.state() == QProcess::NotRunning) return std::nullopt;
    p.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
  }
}

const char* outcomeName(records::Outcome o) {
  switch (o) {
    case records::Outcome::Unchanged: return "unchanged";
    case records::Outcome::Changed: return "CHANGED";
    case records::Outcome::MissingAtEnd: return "MISSING AT END";
    case records::Outcome::IdNotInChain: return "id not in chain";
    case records::Outcome::Unreadable: return "unreadable";
    case records::Outcome::NotSealed: return "not sealed";
    case records::Outcome::SealedLate: return "sealed late";
    case records::Outcome::UntrustedKey: return "untrusted key";
    case records::Outcome::NoSeals: return "no seals";
  }
  return "?";
}

struct Tally {
  std::mutex m;
  std::map<std::string, int> counts;
  void add(const std::string& what) {
    std::lock_guard lock(m);
    ++counts[what];
  }
};

// One run killed `delayMs` after it started; false when it could not be set up.
bool killOne(const QString& sim, const QString& driver, int delayMs, unsigned seed, Tally& tally) {
  QTemporaryDir dir;
  const QString data = dir.filePath(QStringLiteral("data"));
  QDir().mkpath(data);
  QFile cfg(dir.filePath(QStringLiteral("calvor.cfg")));
  if (!cfg.open(QIODevice::WriteOnly)) return false;
  cfg.write(QStringLiteral("COM=COM1\r\nSAMPLE_TIME=1\r\nWORK_DIR=%1\r\nAUTO_FILE=YES\r\n").arg(data).toUtf8());
  cfg.close();

  QProcess s;
  s.start(sim, {QStringLiteral("--seed"), QString::number(seed)});
  if (!s.waitForReadyRead(10000)) return false;
  const QString device = QString::fromUtf8(s.readLine()).trimmed();

  QProcess d;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
  d.setProcessEnvironment(env);
  d.start(driver, {cfg.fileName(), device, dir.path()});
  const auto started = lineStarting(d, QStringLiteral("started "), 15000);
  if (!started) {
    s.kill();
    s.waitForFinished();
    return false;
  }
  const QString dataFile = started->mid(8);
  qint64 reported = 0;
  lineStarting(d, QStringLiteral("never"), delayMs, &reported);
  ::kill(pid_t(d.processId()), SIGKILL);
  d.waitForFinished(10000);
  lineStarting(d, QStringLiteral("never"), 0, &reported);
  s.terminate();
  s.waitForFinished(5000);

  const QByteArray bytes = readAll(dataFile), log = readAll(records::logNameFor(dataFile));
  if (bytes.size() < reported) tally.add("a reported record missing");
  const records::KeyResult key = records::loadSigningKey(dir.filePath(QStringLiteral("config/calvor")));
  std::optional<records::PublicKey> own;
  if (key.key) own = key.key->publicKey();
  tally.add(std::string("as killed: ") + outcomeName(records::verify({bytes, log, own, {}, {}}).outcome));

  // What the next start writes for a run that ended without a stop.
  const records::Stamp at = records::Stamp::now();
  records::SealerStart next = records::Sealer::open(bytes, log, {key.key, {}, QStringLiteral("x.dat"), QStringLiteral("killed"), at});
  if (!next.sealer) {
    tally.add("log cannot be continued");
    return true;
  }
  QByteArray more = next.bytes;
  more += next.sealer->entry(records::EndedWithoutStop{}, at);
  more += next.sealer->seal(at);
  tally.add(std::string("after the next start: ") + outcomeName(records::verify({bytes, log + more, own, {}, {}}).outcome));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SIM DRIVER [KILLS] [JOBS]\n", argv[0]);
    return 64;
  }
  const QString sim = QString::fromLocal8Bit(argv[1]), driver = QString::fromLocal8Bit(argv[2]);
  const int kills = argc > 3 ? std::atoi(argv[3]) : 1000;
  const int jobs = argc > 4 ? std::atoi(argv[4]) : 4;
  Tally tally;
  std::atomic<int> next{0}, failed{0};
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j)
    workers.emplace_back([&, j] {
      std::mt19937 rng(unsigned(1000 + j));
      // Up to 2.5 s after the start: the header, the first records, their
      // companions and seals, and the ticks between them.
      std::uniform_int_distribution<int> delay(0, 2500);
      for (int i; (i = next++) < kills;) {
        if (!killOne(sim, driver, delay(rng), unsigned(i + 1), tally)) ++failed;
        if ((i + 1) % 100 == 0) std::fprintf(stderr, "%d kills\n", i + 1);
      }
    });
  for (std::thread& w : workers) w.join();
  std::printf("%d SIGKILLs at random moments of a run (%d could not be set up)\n", kills, failed.load());
  for (const auto& [what, n] : tally.counts) std::printf("  %6d  %s\n", n, what.c_str());
  return 0;
}
