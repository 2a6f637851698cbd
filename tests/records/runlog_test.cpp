// The run log's lines: exact round trips of every entry, times and floats,
// and a reader that survives hostile logs with a clear account of what it
// skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "records/runlog.h"
#include "support/recording.h"

using namespace records;

namespace {

// The literal prefixes in the tests below repeat this time digit for digit, and the aside name is
// built from it, so changing it means changing them all. The quarter second and the offset are
// there to be lost if a writer drops milliseconds or the zone.
const Stamp kT = at("2026-12-22T10:00:05.250+01:00");

// The line is always formatted as if it were the log's first, with kFirstPrev, which prints as
// prev=00000000. Several such lines joined do not form a linked chain; readRunLog still reads them
// as complete, so these tests look at the format alone.
QByteArray lineOf(const Payload& p, const Stamp& t = kT) { return formatLine(t, p, kFirstPrev); }

// Every kind, with the values most likely to get lost on the way.
std::vector<Payload> everyKind() {
  RunHeader run;
  // Quotes and backslashes collide with the quoting of text fields, and the umlaut takes two bytes
  // in UTF-8. A missed escape would end the field early.
  run.plant = QStringLiteral("Käserei \"Alm\" \\ Nord");
  run.recorder = QStringLiteral("R-1");
  run.host = QStringLiteral("milkroom");
  run.program = QStringLiteral("1.1.0");
  run.port = QStringLiteral("COM2");
  run.device = QStringLiteral("/dev/serial/by-id/usb-FTDI 232R");
  run.sampleTime = 300;
  run.continues = true;
  // 3 h 25 min 7 s, that is 12307 seconds.
  run.initialSeconds = 3 * 3600 + 25 * 60 + 7;
  run.dataLines = 1234;
  run.setPoint = SetPoint{QStringLiteral("yogurt milk"), at("2026-12-22T09:40:12.000+01:00"), QStringLiteral("accepted")};
  run.keyId = QStringLiteral("3f2a91c055d10b7e");
  run.untaken = QStringLiteral("calvor.plant line 3: plant name: at most 64 characters");
  run.noSound = true;
  RunHeader bare;  // no set point, unsigned, empty texts
  bare.sampleTime = 1;
  // Copied from `bare` so that only the three fields set here differ. The run time is 123 h 4 min
  // 5 s, or 443045 seconds, which needs three digits for the hours.
  RunHeader moved = bare;  // went on from a lost file, its run past 99 hours
  moved.initialSeconds = 123 * 3600 + 4 * 60 + 5;
  moved.replaces = QStringLiteral("261222a.dat");
  moved.replacesReason = QStringLiteral("File not found");
  RecordEntry rec;
  rec.line = 987654;
  rec.firstTick = at("2026-12-22T10:00:01.000+01:00");
  rec.sampleTime = 5;
  rec.valid = 4;
  rec.invalid = 1;
  // The largest float below 63: text rounded to one decimal would say 63.0 and read back as
  // another number. With the tiny maximum, min is above max here, and the reader does not object
  // to that.
  rec.min = std::nextafter(63.0f, 0.0f);
  rec.max = 1e-45f;
  rec.digest = "0a1b2c3d";
  RecordEntry none = rec;  // no valid tick: no min and max
  none.valid = 0;
  BatchEntry batch;
  batch.id = QStringLiteral("B2");
  // A correction must follow the entry it names. B1 therefore stands before B2 in the returned
  // list; without it the reader reports a BadReference and the log no longer counts as complete.
  batch.corrects = QStringLiteral("B1");
  batch.product = QStringLiteral("vat milk");
  batch.holdTemperature = 63.05;
  batch.holdSeconds = 1800;
  batch.quantity = QStringLiteral("400 l");
  batch.operatorName = QStringLiteral("A. Müller");
  batch.thermometer = 63.4;
  batch.thermometerAt = at("2026-12-22T10:15:00.000+01:00");
  // The blanks after \x01 and \x7f end the hex escapes: in "\x7fdel" the compiler would take d and
  // e as further hex digits. The line separator and the character outside the 16-bit range test
  // escaping and UTF-8 beyond plain control characters.
  batch.notes = QStringLiteral("line one\nline two\ttab \x01 ctl \x7f del \u2028 sep 🥛");
  BatchEntry first;  // what the correction corrects
  first.id = QStringLiteral("B1");
  first.product = QStringLiteral("yogurt milk");
  first.holdTemperature = 85;
  first.holdSeconds = 1800;
  BatchEntry empty;
  empty.id = QStringLiteral("id with blanks");
  BatchEntry entered;  // a limit typed in °F, kept as typed; a reading cleared
  entered.id = QStringLiteral("B3");
  entered.product = QStringLiteral("US vat");
  // 155.0 °F is 68.333... °C, and the hundredth kept is 68.34, so it is rounded up and not to the
  // nearest. The two must agree: the hostile logs below pair 68.34 with 155.1 and the line is
  // refused.
  entered.holdTemperature = 68.34;
  // The typed number is held as digits and a power of ten: 1550 and -1 stand for 155.0, so the
  // typed decimal is not lost.
  entered.entered = temperature::Entered{{1550, -1}, temperature::Unit::Fahrenheit};
  entered.holdSeconds = 1800;
  entered.thermometerCleared = true;
  Seal seal;
  seal.dataLines = 12;
  seal.logLines = 30;
  seal.keyId = QStringLiteral("3f2a91c055d10b7e");
  // 32 and 64 bytes are the lengths of a SHA-256 digest and an Ed25519 signature. A run of 0xa5 is
  // not valid UTF-8, so the bytes have to be written in some text form to survive in a line.
  seal.head = QByteArray(32, '\x5a');
  seal.signature = QByteArray(64, '\xa5');
  // The order matters twice. LogStart has to be the first line or the reader reports NoVersion,
  // and RandomBytesNeverCrash picks entries 1, 3 and 13 by position, so new entries are best added
  // at the end.
  return {LogStart{kFormatVersion, QStringLiteral("261222a.dat")},
          run,
          bare,
          moved,
          rec,
          none,
          RunStopped{},
          EndedWithoutStop{},
          LinkLost{QStringLiteral("no answer for 3 s; reconnecting")},
          LinkBack{},
          LinkBack{QStringLiteral("/dev/serial/by-id/usb-FTDI_A50285BI-if00-port0 (/dev/ttyUSB1)")},
          WriteFailed{FileRole::Log, QStringLiteral("No space left on device")},
          WriteRecovered{FileRole::Data},
          SampleTimeChanged{10, 20},
          first,
          batch,
          empty,
          entered,
          SealedLate{{5, 7}, {20, 25}, 25, QStringLiteral("continued after a crash")},
          SealedLate{{}, {3, 3}, 0, {}},
          seal,
          Unsigned{QStringLiteral("the key folder is not writable")},
          ChainDamaged{QStringLiteral("Changed: data line 3 no longer matches."), {4, 5}, {7, 9}},
          LogMovedAside{QStringLiteral("261222a.dat.log.aside-20261222T100005")},
          AlarmEntry{AlarmChange::Raised, AlarmKind::HoldLost, 62.4f, 63.0, {}, {}, AlarmCause::Below, {}},
          AlarmEntry{AlarmChange::Raised, AlarmKind::HoldLost, {}, 63.0, {}, {}, AlarmCause::NoReading, {}},
          AlarmEntry{AlarmChange::Raised, AlarmKind::NotRecording, {}, {}, {}, {}, {}, {}},
          AlarmEntry{AlarmChange::Acknowledged, AlarmKind::LinkLost, {}, {}, QStringLiteral("J. \"Jo\" Brun"), {}, {}, {}},
          AlarmEntry{AlarmChange::Acknowledged, AlarmKind::HoldLost, {}, {}, QStringLiteral("JB"), {}, {},
                     {*Stamp::parse("2026-12-22T10:20:15.000+01:00"), *Stamp::parse("2026-12-22T10:22:40.250+01:00")}},
          AlarmEntry{AlarmChange::Cleared, AlarmKind::LinkLost, {}, {}, {}, 34, {}, {}},
          AlarmEntry{AlarmChange::Notice, AlarmKind::HoldMet, {}, 70.0, {}, {}, {}, {}},
          AlarmCommandRan{AlarmKind::HoldLost, AlarmChange::Cleared, 3, QStringLiteral("exit status 3"),
                          QStringLiteral("relay: \"board\" busy")},
          AlarmCommandRan{AlarmKind::LinkLost, AlarmChange::Raised, {}, QStringLiteral("killed after 10 s"), {}},
          TornLine{47},
          ContinuedIn{QStringLiteral("261222b.dat"), QStringLiteral("File not found")},
          UploadStopped{QStringLiteral("cannot connect: connection to server at \"10.0.0.5\" refused")},
          UploadResumed{},
          UploadConflict{QStringLiteral("261221a.dat.log"), 17}};
}

TEST(RunLogFormat, EveryEntryReadsBackToTheSameBytes) {
  QByteArray log;
  std::vector<QByteArray> lines;
  for (const Payload& p : everyKind()) {
    lines.push_back(lineOf(p));
    log += lines.back();
  }
  // All the lines are read as one log, so rules that span lines, such as the version line coming
  // first and corrections naming an earlier batch, are checked along with each line's fields.
  const RunLog read = readRunLog(log);
  ASSERT_TRUE(read.complete()) << read.summary().toStdString();
  // This has to stop the test on failure, since the loop indexes read.entries by the count of
  // lines written.
  ASSERT_EQ(read.entries.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Entry& e = read.entries[i];
    EXPECT_EQ(e.line, static_cast<qint64>(i) + 1);
    // What was read is formatted again and compared as bytes, so payloads need no comparison of
    // their own. The same kFirstPrev must be used, or prev would differ. A field the writer leaves
    // out both times goes unnoticed here.
    EXPECT_EQ(formatLine(e.time, e.payload, kFirstPrev), lines[i]) << lines[i].toStdString();
  }
}

TEST(RunLogFormat, OneEntryIsOneLineOfPrintableText) {
  for (const Payload& p : everyKind()) {
    const QByteArray l = lineOf(p);
    ASSERT_TRUE(l.endsWith('\n'));
    EXPECT_EQ(l.count('\n'), 1) << l.toStdString();
    // The cast is needed where char is signed: the bytes of "ü" would be negative there and fail
    // the comparison. chopped(1) takes off the closing newline, the one control character allowed.
    for (char c : l.chopped(1)) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << l.toStdString();
    // These three bytes are U+2028 in UTF-8, which the batch notes contain. The loop above cannot
    // catch it, as each of the bytes is above 0x20.
    EXPECT_FALSE(l.contains("\xe2\x80\xa8")) << "a line separator would break the line in some editors";
    EXPECT_TRUE(l.startsWith("2026-12-22T10:00:05.250+01:00 " + QByteArray(kindName(p)) + ' '));
  }
}

// Characters that hide, reorder or break text are written as \\uXXXX and
// read back as themselves; ordinary non-ASCII text stays as it is.
TEST(RunLogFormat, HiddenAndControlCharactersAreEscaped) {
  const struct {
    char16_t c;
    const char* escaped;
  } cases[] = {{0x0085, "\\u0085"}, {0x009B, "\\u009b"}, {0x061C, "\\u061c"}, {0x200B, "\\u200b"},
               {0x200D, "\\u200d"}, {0x200E, "\\u200e"}, {0x200F, "\\u200f"}, {0x2028, "\\u2028"},
               {0x202A, "\\u202a"}, {0x202E, "\\u202e"}, {0x2060, "\\u2060"}, {0x2066, "\\u2066"},
               {0x2069, "\\u2069"}, {0xFEFF, "\\ufeff"}};
  for (const auto& c : cases) {
    // The character sits between two words, so that dropping it or turning it into a blank shows
    // in both comparisons.
    const QString text = QStringLiteral("Anna") + QChar(c.c) + QStringLiteral("Berg");
    const QByteArray l = lineOf(LinkLost{text});
    EXPECT_TRUE(l.contains(QByteArray("Anna") + c.escaped + "Berg")) << l.toStdString();
    // This log has no version line, which the reader reports as a problem but reads on. That is
    // why the entry count is asserted here and not complete().
    const RunLog back = readRunLog(l);
    ASSERT_EQ(back.entries.size(), 1u);
    EXPECT_EQ(std::get<LinkLost>(back.entries[0].payload).reason, text);
  }
  EXPECT_TRUE(lineOf(LinkLost{QStringLiteral("Käse, 63 °C, 🥛")}).contains("Käse, 63 °C, 🥛"));
}

// Fixed text pins down field names, order and quoting. A round trip alone would still pass if the
// writer and the reader were changed together, while logs already written could no longer be read.
TEST(RunLogFormat, ExampleLines) {
  RecordEntry rec;
  rec.line = 1;
  rec.firstTick = at("2026-12-22T10:00:01.000+01:00");
  rec.sampleTime = 5;
  rec.valid = 5;
  rec.min = 63.2f;
  rec.max = 63.6f;
  rec.digest = "9f86d081";
  const QByteArray l = lineOf(rec);
  // The comparison stops at "check=", whose value is computed from the line. `invalid` was not set
  // above and is still written, as 0.
  EXPECT_TRUE(l.startsWith("2026-12-22T10:00:05.250+01:00 record line=1 first=2026-12-22T10:00:01.000+01:00 "
                           "sample=5 valid=5 invalid=0 min=63.2 max=63.6 digest=9f86d081 prev=00000000 check="))
      << l.toStdString();
  EXPECT_TRUE(lineOf(LinkLost{QStringLiteral("say \"hi\"\\")})
                  .startsWith("2026-12-22T10:00:05.250+01:00 link-lost reason=\"say \\\"hi\\\"\\\\\" prev="));
}

TEST(RunLogFormat, MinimumAndMaximumReadBackAsTheExactFloat) {
  const float cases[] = {63.0f,
                         std::nextafter(63.0f, 0.0f),
                         std::nextafter(63.0f, 100.0f),
                         0.1f,
                         -0.0f,
                         -40.05f,
                         1e-45f,  // the smallest subnormal
                         std::numeric_limits<float>::min(),
                         std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::lowest(),
                         std::numeric_limits<float>::infinity(),
                         123456.789f};
  for (float v : cases) {
    // valid must be above zero, because an entry without a valid tick has no min and max to read
    // back.
    RecordEntry rec;
    rec.line = 1;
    rec.valid = 1;
    rec.min = v;
    // The negated value doubles the cases: -0.0 also tests 0.0, and infinity also tests minus
    // infinity.
    rec.max = -v;
    const RunLog read = readRunLog(lineOf(rec));
    ASSERT_EQ(read.entries.size(), 1u) << v << " " << lineOf(rec).toStdString();
    const auto& back = std::get<RecordEntry>(read.entries[0].payload);
    // Bytes are compared because == holds -0.0 and 0.0 to be equal and would let a lost sign pass.
    EXPECT_EQ(std::memcmp(&back.min, &v, sizeof v), 0) << floatText(v).toStdString();
    const float neg = -v;
    EXPECT_EQ(std::memcmp(&back.max, &neg, sizeof v), 0) << floatText(-v).toStdString();
  }
  // The text is short but still exact for a float, and a whole number keeps its ".0". The float
  // nearest 62.9 is about 62.9000015, yet "62.9" is enough to find it again.
  EXPECT_EQ(floatText(63.0f), "63.0");
  EXPECT_EQ(floatText(62.9f), "62.9");
}

TEST(RunLogFormat, TimesWithTheirOffset) {
  // Accepted times come back in one form, with three digits of milliseconds and a numeric offset:
  // "23:00:00.5Z" becomes "23:00:00.500+00:00". Refused are days and hours that do not exist, a
  // missing offset, a blank in place of the T, a point without digits and trailing text.
  const struct {
    const char* in;
    const char* text;  // as written back; nullptr: refused
  } cases[] = {
      {"2026-12-22T10:00:05.250+01:00", "2026-12-22T10:00:05.250+01:00"},
      {"2026-12-22T10:00:05+01:00", "2026-12-22T10:00:05.000+01:00"},
      {"2026-06-30T23:59:59.999-05:00", "2026-06-30T23:59:59.999-05:00"},
      {"2024-02-29T00:00:00.000+05:45", "2024-02-29T00:00:00.000+05:45"},
      {"1999-12-31T23:00:00.5Z", "1999-12-31T23:00:00.500+00:00"},
      {"1969-07-20T20:17:40.000+00:00", "1969-07-20T20:17:40.000+00:00"},
      {"2026-02-29T10:00:00+01:00", nullptr},
      {"2026-13-01T10:00:00+01:00", nullptr},
      {"2026-12-22T24:00:00+01:00", nullptr},
      {"2026-12-22T10:60:00+01:00", nullptr},
      {"2026-12-22T10:00:00", nullptr},
      {"2026-12-22 10:00:00+01:00", nullptr},
      {"2026-12-22T10:00:00+01:00x", nullptr},
      {"2026-12-22T10:00:00.+01:00", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto s = Stamp::parse(c.in);
    if (!c.text) {
      EXPECT_FALSE(s) << c.in;
      continue;
    }
    ASSERT_TRUE(s) << c.in;
    EXPECT_EQ(s->text(), QByteArray(c.text)) << c.in;
    // Qt's parser serves as a second opinion on the UTC value. Where it does not accept the text,
    // only the comparison above counts.
    const QDateTime d = QDateTime::fromString(QString::fromLatin1(c.in), Qt::ISODateWithMs);
    if (d.isValid()) {
      EXPECT_EQ(s->utcMs, d.toMSecsSinceEpoch()) << c.in;
    }
  }
  // Across a daylight-saving change the local clock goes back, UTC does not.
  const Stamp summer = at("2026-10-25T02:59:59.000+02:00");
  // In UTC the two are 00:59:59 and 01:00:00, one second apart, although the local clock reads
  // almost an hour less.
  const Stamp winter = at("2026-10-25T02:00:00.000+01:00");
  EXPECT_EQ(winter.utcMs - summer.utcMs, 1000);
}

TEST(RunLogNames, LogBesideTheWholeDataFileName) {
  EXPECT_EQ(logNameFor(QStringLiteral("/data/261222a.dat")), QStringLiteral("/data/261222a.dat.log"));
  // The suffix goes after the extension instead of replacing it; otherwise a.dat and a.txt would
  // share one log.
  EXPECT_NE(logNameFor(QStringLiteral("a.dat")), logNameFor(QStringLiteral("a.txt")));
  // This is the very name kT gives: local time, milliseconds dropped. Since it is taken, the
  // search has to go on, and the next name tried ends in -2.
  QStringList taken = {QStringLiteral("x.log.aside-20261222T100005")};
  const QString n =
      asideNameFor(QStringLiteral("x.log"), kT, [&](const QString& name) { return taken.contains(name); });
  EXPECT_EQ(n, QStringLiteral("x.log.aside-20261222T100005-2"));
}

TEST(RunLogNames, NextBatchIdIsOneAboveTheHighest) {
  BatchEntry b;
  b.id = QStringLiteral("B7");
  BatchEntry other;
  other.id = QStringLiteral("manual");
  // The id "manual" has no number to count from and must not disturb the result. B7 alone gives
  // B8, so the highest number decides and not how many batches there are.
  const RunLog log = readRunLog(lineOf(b) + lineOf(other));
  EXPECT_EQ(nextBatchId(log), QStringLiteral("B8"));
  EXPECT_EQ(nextBatchId(RunLog{}), QStringLiteral("B1"));
}

// --- hostile logs ------------------------------------------------------------

struct Hostile {
  const char* name;
  QByteArray log;
  std::size_t entries;  // read in spite of it
  // Kind and line of the first diagnostic only; any that follow are not compared.
  Problem problem;
  qint64 line;
};

// A batch line of "US vat" for 30 min with `fields` (no check: read all the same).
QByteArray batchLine(const char* fields) {
  return QByteArray("2026-12-22T10:00:05.000+01:00 batch id=B1 product=\"US vat\" hold-time=1800 ") + fields + "\n";
}

std::vector<Hostile> hostileLogs() {
  const QByteArray first = lineOf(LogStart{kFormatVersion, QStringLiteral("a.dat")});
  const QByteArray stop = lineOf(RunStopped{});
  QByteArray junk;
  std::mt19937 rng(7);
  // The seed is fixed, so each run gets the same bytes. Newlines are replaced afterwards to keep
  // the junk on one line, or the expected line number and entry count would no longer hold.
  for (int i = 0; i < 4000; ++i) junk += static_cast<char>(rng() % 256);
  junk.replace('\n', 'x');
  QByteArray malformedMin = lineOf(RecordEntry{1, kT, 10, 10, 0, 63.0f, 64.0f, {}});
  // This relies on the writer printing 63.0f as "min=63.0"; if that text changed, nothing would be
  // replaced and the case would test a good line.
  malformedMin.replace("min=63.0", "min=6x.0");
  BatchEntry corr;
  corr.id = QStringLiteral("B2");
  corr.corrects = QStringLiteral("B1");
  // A bad line costs only itself, but a later major version costs the whole log. In "cut last
  // line", 30 bytes are the 29 of the time and a blank, with no newline. The length 37 in "NUL
  // bytes" must be given, since QByteArray would otherwise stop at the first NUL: 30 + 4 + 2 + 1.
  // "correction of nothing" keeps both entries, because a bad reference is reported while its line
  // is still read.
  return {
      {"cut last line", first + stop + stop.left(30), 2, Problem::Cut, 3},
      {"unknown kind", first + "2026-12-22T10:00:05.000+01:00 valve-opened port=3\n" + stop, 2, Problem::UnknownKind, 2},
      {"later version", "2026-12-22T10:00:05.000+01:00 calvor-log version=2.0\n" + stop + stop, 0,
       Problem::LaterVersion, 1},
      // A log has one version entry, its first line: another is skipped, whatever it claims.
      {"a second version entry", first + stop + "2026-12-22T10:00:05.000+01:00 calvor-log version=2.1\n" + stop, 3,
       Problem::Malformed, 3},
      {"binary junk", first + junk + "\n" + stop, 2, Problem::NotUtf8, 2},
      {"not UTF-8", first + "2026-12-22T10:00:05.000+01:00 link-lost reason=\"\xff\xfe\"\n" + stop, 2,
       Problem::NotUtf8, 2},
      {"huge line", first + QByteArray(20 << 20, 'a') + "\n" + stop, 2, Problem::TooLong, 2},
      {"bad field", first + malformedMin + stop, 2, Problem::Malformed, 2},
      {"missing field", first + "2026-12-22T10:00:05.000+01:00 record line=3\n", 1, Problem::Malformed, 2},
      {"no time", first + "hello world\n", 1, Problem::Malformed, 2},
      {"unterminated string", first + "2026-12-22T10:00:05.000+01:00 link-lost reason=\"abc\n" + stop, 2,
       Problem::Malformed, 2},
      {"NUL bytes", first + QByteArray("2026-12-22T10:00:05.000+01:00 stop\0\0\n", 37) + stop, 2, Problem::Malformed, 2},
      {"no version line", stop + stop, 2, Problem::NoVersion, 1},
      {"correction of nothing", first + lineOf(corr), 2, Problem::BadReference, 2},
      // The limit as entered judges only beside the hundredth every reader judges by.
      {"entered limit not the hundredth kept", first + batchLine("hold-temp=68.34 entered-temp=155.1 entered-unit=F") + stop,
       2, Problem::Malformed, 2},
      {"entered limit without its unit", first + batchLine("hold-temp=68.34 entered-temp=155.0") + stop, 2,
       Problem::Malformed, 2},
      {"entered limit of no unit", first + batchLine("hold-temp=68.34 entered-temp=155.0 entered-unit=K") + stop, 2,
       Problem::Malformed, 2},
      {"a reading given and cleared", first + batchLine("hold-temp=63.0 thermometer=64.0 thermometer-cleared=yes") + stop,
       2, Problem::Malformed, 2},
  };
}

TEST(RunLogReader, HostileLogsAreReadInPartWithTheLineNamed) {
  for (const Hostile& h : hostileLogs()) {
    const RunLog log = readRunLog(h.log);
    EXPECT_EQ(log.entries.size(), h.entries) << h.name;
    // Must end the test on failure: front() on an empty list is undefined.
    ASSERT_FALSE(log.complete()) << h.name;
    const Diagnostic& d = log.diagnostics.front();
    EXPECT_EQ(d.problem, h.problem) << h.name << ": " << d.text.toStdString();
    EXPECT_EQ(d.line, h.line) << h.name;
    EXPECT_TRUE(d.text.contains(QString::number(h.line))) << d.text.toStdString();
    EXPECT_TRUE(log.summary().startsWith(QStringLiteral("The log could be read only in part"))) << h.name;
  }
}

TEST(RunLogReader, UnknownFieldsCrLfAndLinesWithoutChecksAreRead) {
  // Each line departs from what the writer produces: an unknown field and CRLF, an unquoted text
  // and several blanks, a time without milliseconds and with Z. None has prev or check. All of
  // this has to pass without a diagnostic.
  const QByteArray log =
      "2026-12-22T10:00:05.000+01:00 calvor-log version=1.3 file=\"a.dat\" colour=blue\r\n"
      "2026-12-22T10:00:06.000+01:00 link-lost reason=timeout   extra=\"x y\"\n"
      "2026-12-22T10:00:07Z stop\n";
  const RunLog read = readRunLog(log);
  EXPECT_TRUE(read.complete()) << read.summary().toStdString();
  ASSERT_EQ(read.entries.size(), 3u);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(read.version, (Version{1, 3}));
  EXPECT_EQ(std::get<LinkLost>(read.entries[1].payload).reason, QStringLiteral("timeout"));
  EXPECT_EQ(read.entries[2].time.offsetMinutes, 0);
}

TEST(RunLogReader, EmptyAndEndlessJunkGiveAnEndAndABoundedReport) {
  // An empty log is complete: the missing version line is a problem only once there are lines.
  EXPECT_TRUE(readRunLog({}).complete());
  EXPECT_TRUE(readRunLog({}).entries.empty());
  // The version line and 200000 empty lines make 200001 lines, and each empty one is a problem.
  // The list stops at kMaxDiagnostics so memory stays bounded, the rest are only counted, and the
  // summary still gives the full number.
  const RunLog many = readRunLog(lineOf(LogStart{}) + QByteArray(200000, '\n'));
  EXPECT_EQ(many.lines, 200001);
  EXPECT_EQ(many.diagnostics.size(), kMaxDiagnostics);
  EXPECT_EQ(many.diagnosticsLeftOut, 200000 - static_cast<qint64>(kMaxDiagnostics));
  EXPECT_TRUE(many.summary().contains(QStringLiteral("200000 problems")));
}

TEST(RunLogReader, RandomBytesNeverCrash) {
  std::mt19937 rng(11);
  const QByteArray good = lineOf(everyKind()[1]) + lineOf(everyKind()[3]) + lineOf(everyKind()[13]);
  for (int round = 0; round < 2000; ++round) {
    QByteArray b = good;
    const int edits = 1 + static_cast<int>(rng() % 8);
    // Bytes are overwritten, so the length stays the same, but an edit can remove a newline or
    // make a new one. The expected line count is therefore taken from the edited bytes.
    for (int k = 0; k < edits; ++k) b[static_cast<qsizetype>(rng() % b.size())] = static_cast<char>(rng() % 256);
    const RunLog log = readRunLog(b);
    EXPECT_LE(log.entries.size(), static_cast<std::size_t>(log.lines));
    // A last line without its newline counts as a line too.
    EXPECT_EQ(log.lines, b.count('\n') + (b.endsWith('\n') ? 0 : 1));
  }
}

}  // namespace

namespace {

// A controller read over Modbus RTU: its run fields, its stop counts and the
// sensor-fault entries read back to the same bytes; without them the run and
// stop entries are the lines they always were.
TEST(RunLogFormat, ModbusRunFieldsCountsAndSensorFaultsReadBack) {
  RunHeader run;
  run.sampleTime = 5;
  // The values are given by position, so they must follow the order in which ControllerLink
  // declares its members.
  run.controller = ControllerLink{QStringLiteral("modbus-rtu"), QStringLiteral("19200 8N2"), 17, 4, 4096,
                                  QStringLiteral("FLOAT32"), QStringLiteral("CDAB"), 0.1, -40.5, QStringLiteral("F")};
  LinkCounters c;
  // The figures are consistent: 3590 + 7 + 3 + 1 + 2 and the two exceptions make 3605 polls. The
  // 12 discarded stand outside that sum.
  c.polls = 3605;
  c.valid = 3590;
  c.timeouts = 7;
  c.crcErrors = 3;
  c.otherSlave = 1;
  c.sensorFaults = 2;
  c.exceptions = {{2, 1}, {6, 1}};
  c.discarded = 12;
  // RunStopped appears with counts and with counts that are all zero. The second must not read
  // back as a stop without counts, which is tested at the end.
  const std::vector<Payload> entries{LogStart{kFormatVersion, QStringLiteral("261222a.dat")}, run, RunStopped{c}, RunStopped{LinkCounters{}},
                                     SensorFault{true, QStringLiteral("-32766 ($8002)"), QStringLiteral("sentinel"), 0},
                                     SensorFault{false, QStringLiteral("755 ($02F3)"), {}, 12},
                                     SensorFault{false, {}, {}, 1}};
  QByteArray log;
  for (const Payload& p : entries) log += lineOf(p);
  const RunLog read = readRunLog(log);
  ASSERT_TRUE(read.complete()) << read.summary().toStdString();
  ASSERT_EQ(read.entries.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(formatLine(read.entries[i].time, read.entries[i].payload, kFirstPrev), lineOf(entries[i]));
  // Compared as values as well, because a field missing from both writings would pass the
  // comparison of bytes.
  EXPECT_EQ(std::get<RunHeader>(read.entries[1].payload).controller, run.controller);
  EXPECT_EQ(std::get<RunStopped>(read.entries[2].payload).counters, c);
  EXPECT_TRUE(lineOf(RunStopped{c}).contains(" exceptions=2:1,6:1 "));
  // An empty list is written as the word none, so a run without exceptions can be told from a stop
  // entry that carries no counts.
  EXPECT_TRUE(lineOf(RunStopped{LinkCounters{}}).contains(" exceptions=none "));

  RunHeader plain;
  plain.sampleTime = 5;
  EXPECT_FALSE(lineOf(plain).contains("protocol="));
  // The check is copied from the line itself: the last 9 bytes are its 8 characters and the
  // newline, and left(8) drops the newline. This proves that no field stands between "stop" and
  // prev, but says nothing about the check's value.
  EXPECT_EQ(lineOf(RunStopped{}), "2026-12-22T10:00:05.250+01:00 stop prev=00000000 check=" +
                                      lineOf(RunStopped{}).right(9).left(8) + '\n');
  EXPECT_FALSE(std::get<RunStopped>(readRunLog(lineOf(LogStart{}) + lineOf(RunStopped{})).entries[1].payload).counters);
}

}  // namespace
