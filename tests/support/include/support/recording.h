#pragma once
// An honest recording in memory: the data file and its run log as a run
// writes them through the Sealer, on a clock the test moves.
#include <QByteArray>
#include <QTemporaryDir>
#include <array>
#include <cstdio>
#include <optional>

#include "records/seal.h"

inline records::SigningKey testKey(unsigned char n) {
  std::array<unsigned char, 32> seed;
  seed.fill(n);
  return records::SigningKey::fromSeed(seed);
}

inline records::Stamp at(const char* iso) { return *records::Stamp::parse(iso); }

// A batch entry naming a product with its holding temperature and time.
inline records::BatchEntry productEntry(const char* id, const char* product, double temp, int seconds) {
  records::BatchEntry b;
  b.id = QString::fromUtf8(id);
  b.product = QString::fromUtf8(product);
  b.holdTemperature = temp;
  b.holdSeconds = seconds;
  return b;
}

// "hh mm ss" of the local time, the value right-aligned in ten columns, CR LF.
inline QByteArray recordLine(const records::Stamp& t, double v) {
  const QTime clock = t.toDateTime().time();
  char line[64];
  std::snprintf(line, sizeof line, "%02d %02d %02d%10.1f\r\n", clock.hour(), clock.minute(), clock.second(), v);
  return QByteArray(line);
}

class Recording;
// Records of `value` until the clock reads `end`, its offset from UTC
// changed to `newOffset` minutes at `change` (a daylight-saving change):
// the first record stamped at or after it is on the new clock.
inline void recordAcrossAChange(Recording& rec, const char* change, int newOffset, const char* end, float value);

class Recording {
 public:
  explicit Recording(std::optional<records::SigningKey> key = testKey(1),
                     records::Stamp start = at("2026-12-22T10:00:00.000+01:00"))
      : now(start), key_(std::move(key)) {}

  records::Stamp now;
  QByteArray data, log;
  std::optional<records::Sealer> sealer;
  int sample = 10;
  QString fileName = QStringLiteral("261222a.dat");  // as the log's first entry names it
  QString recorder = QStringLiteral("R-1");
  QString plant = QStringLiteral("Hof Berg");  // as the run headers name it

  // Opens a Sealer on the files as they stand and writes what it returns.
  records::SealerStart open(const QString& reason = QStringLiteral("continued"),
                            std::vector<records::PublicKey> trusted = {}) {
    records::SealerStart s =
        records::Sealer::open(data, log, {key_, std::move(trusted), fileName, reason, now});
    log += s.bytes;
    sealer = s.sealer;
    return s;
  }

  void startRun(int sampleTime, bool continues = false) {
    sample = sampleTime;
    records::RunHeader h;
    h.plant = plant;
    h.recorder = recorder;
    h.host = QStringLiteral("milkroom");
    h.program = QStringLiteral("1.1.0");
    h.port = QStringLiteral("COM1");
    h.device = QStringLiteral("/dev/ttyUSB0");
    h.sampleTime = sampleTime;
    h.continues = continues;
    log += sealer->entry(h, now);
  }

  // The next record, sampleTime seconds on: its line and its companion.
  void record(float value, int invalid = 0) { record(value, value - 0.5f, value + 0.5f, invalid); }
  // The same with the lowest and highest reading of its interval given.
  void record(float value, float min, float max, int invalid = 0) {
    now.utcMs += sample * 1000LL;
    const QByteArray line = recordLine(now, value);
    data += line;
    records::RecordEntry c;
    c.firstTick = records::Stamp{now.utcMs - (sample - 1) * 1000LL, now.offsetMinutes};
    c.sampleTime = sample;
    c.valid = sample - invalid;
    c.invalid = invalid;
    c.min = min;
    c.max = max;
    log += sealer->record(line, c, now);
  }

  void event(const records::Payload& p) { log += sealer->entry(p, now); }
  void tick(int seconds) {
    now.utcMs += seconds * 1000LL;
    log += sealer->tick(now);
  }
  void stop() { log += sealer->stop(now); }

  // A new log and the header of its first run.
  void begin(int sampleTime = 10) {
    open(QStringLiteral("new"));
    startRun(sampleTime);
  }

  // A whole run: open, header, `count` records, stop.
  void honestRun(int count, int sampleTime = 10) {
    begin(sampleTime);
    for (int i = 0; i < count; ++i) record(60.0f + static_cast<float>(i));
    stop();
  }

  records::VerifyResult verify(std::vector<records::PublicKey> trusted = {}, const QString& id = {}) const {
    records::VerifyInput in;
    in.data = data;
    in.log = log;
    if (key_) in.ownKey = key_->publicKey();
    in.trusted = std::move(trusted);
    in.printedId = id;
    return records::verify(in);
  }

  const std::optional<records::SigningKey>& key() const { return key_; }

 private:
  std::optional<records::SigningKey> key_;
};

// A batch with its log, as the chart window's tests show it: heating, a hold
// of 63.0 °C for 5 min with a link loss of a minute in it, cooling; `product`
// names the batch entry's product (B1), with a thermometer reading of 64.5
// ten minutes after the start.
inline void heatHoldCool(Recording& rec, const char* product = "vat milk") {
  rec.begin(10);
  records::BatchEntry b = productEntry("B1", product, 63.0, 300);
  b.thermometer = 64.5;
  b.thermometerAt = records::Stamp{rec.now.utcMs + 600000, rec.now.offsetMinutes};
  rec.event(b);
  for (int i = 0; i < 45; ++i) rec.record(20.0f + float(i));
  for (int i = 0; i < 40; ++i) rec.record(65.0f);
  rec.event(records::LinkLost{QStringLiteral("no answer for 3 s")});
  rec.tick(60);
  rec.event(records::LinkBack{});
  for (int i = 0; i < 20; ++i) rec.record(65.0f);
  for (int i = 0; i < 45; ++i) rec.record(65.0f - float(i));
  rec.stop();
}

inline void recordAcrossAChange(Recording& rec, const char* change, int newOffset, const char* end, float value) {
  const qint64 at = records::Stamp::parse(change)->utcMs, until = records::Stamp::parse(end)->utcMs;
  while (rec.now.utcMs < until) {
    rec.record(value);
    if (rec.now.utcMs + rec.sample * 1000LL >= at) rec.now.offsetMinutes = newOffset;
  }
}
