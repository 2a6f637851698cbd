#pragma once
// The run log: the pasteurization record kept beside a data file.
//
// The log of data file X is the file X.log (logNameFor). It is plain UTF-8,
// one entry a line ending in LF, only ever appended to. Each line is
//
//   <time> <kind> <key>=<value> ... prev=<8 hex> check=<8 hex>
//
// <time> is ISO 8601 with milliseconds and the UTC offset in force then
// (2026-12-22T10:00:05.000+01:00). Values are bare tokens (numbers, times,
// ids, yes/no) or quoted strings with the escapes \" \\ \n \r \t \uXXXX.
// `check` is the first 8 hex digits of SHA-256 over the line up to the blank
// before `check=`; `prev` repeats the previous line's check (00000000 on the
// first line). They only tell Verify *which* line changed; the seals
// (records/seal.h) are what proves anything. docs/run-log.md has every
// entry and field.
//
// Writing: formatLine(time, payload, prev) gives the exact bytes of one line;
// the Sealer (records/seal.h) calls it and keeps prev and the chain, so the
// acquisition side normally never calls it directly.
//
// Reading: readRunLog(bytes) never fails. It returns the entries it could
// read, each with its line number, and one Diagnostic for every line it had
// to skip (cut, not UTF-8, too long, malformed, of a later version, of an
// unknown kind). RunLog::complete() is false when anything was skipped: the
// chart then says "the log could be read only in part" and still draws the
// data file. Entry kinds it does not know, under the same major version,
// are skipped with a note; line 1 of a later major version stops the reading
// (a version entry after line 1 is skipped as malformed: a log has one).
//
// Times are records::Stamp (UTC milliseconds plus the local offset); the
// record minimum and maximum are floats written as the shortest decimal that
// reads back as the same float.
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/holdlimit.h"
#include "base/linkcounters.h"

namespace records {

// A moment as the log states it: UTC milliseconds since 1970 and the local
// time's offset from UTC at that moment, so both the wall clock an operator
// saw and the exact duration between two entries survive midnight and
// daylight-saving changes.
struct Stamp {
  qint64 utcMs = 0;
  int offsetMinutes = 0;

  static Stamp fromDateTime(const QDateTime& t);
  static Stamp now();
  QDateTime toDateTime() const;  // with its own offset
  QByteArray text() const;       // 2026-12-22T10:00:05.000+01:00
  // Accepts the writer's form, also without milliseconds or with Z.
  static std::optional<Stamp> parse(std::string_view text);
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

struct Version {
  int major = 1;
  int minor = 0;
  friend bool operator==(const Version&, const Version&) = default;
};
inline constexpr Version kFormatVersion{1, 3};

struct LineRange {  // 1-based, inclusive; first == 0 means none
  qint64 first = 0;
  qint64 last = 0;
  bool empty() const { return first <= 0 || last < first; }
  friend bool operator==(const LineRange&, const LineRange&) = default;
};

enum class FileRole { Data, Log };

// --- the entries -----------------------------------------------------------

// calvor-log: the log's first line.
struct LogStart {
  Version version = kFormatVersion;
  QString dataFile;  // the data file's name, without folder
};

struct SetPoint {  // the last set-point download before the run
  QString product;
  std::optional<Stamp> at;
  QString outcome;
};

// A controller read over a protocol of calvor.controller (Modbus RTU), as
// the run entry names it; a run on the controller's own protocol has none.
struct ControllerLink {
  QString protocol;  // "modbus-rtu"
  QString line;      // "9600 8E1"
  int slave = 0, function = 0, reg = 0;
  QString type, order;  // "INT16", "ABCD"
  double scale = 1, offset = 0;
  QString unit;  // what the controller reports: "C" or "F"
  friend bool operator==(const ControllerLink&, const ControllerLink&) = default;
};

// run: a communication run started.
struct RunHeader {
  QString plant, recorder, host, program;
  QString port, device;  // the run's port name and its device path
  int sampleTime = 0;    // seconds
  bool continues = false;
  int initialSeconds = 0;     // elapsed time entered for a continued file
  qint64 dataLines = 0;       // data-file lines present when the run began
  std::optional<SetPoint> setPoint;
  QString keyId;  // the signing key's ID, empty when recording unsigned
  // A run that went on in this new file because its data file was gone: that
  // file's name (without folder) and why; both empty otherwise.
  QString replaces, replacesReason;
  // The key file's mode when users other than the owner can read it (then
  // anyone of them could seal as this installation); 0 when it is private.
  int keyMode = 0;
  // The lines of the station's settings files not taken at Start ("calvor.plant
  // line 3: plant name: at most 64 characters; ..."); empty when all were.
  QString untaken;
  // No sound device at Start: the alarms were shown but not heard.
  bool noSound = false;
  std::optional<ControllerLink> controller;
};

// record: the companion of one data-file record.
struct RecordEntry {
  qint64 line = 0;  // the record's line in the data file (the Sealer fills it)
  Stamp firstTick;  // the first tick of the record's interval
  int sampleTime = 0;
  int valid = 0, invalid = 0;  // ticks of the interval with and without a reading
  float min = 0, max = 0;      // of the valid readings (valid > 0)
  QByteArray digest;           // 8 hex of SHA-256 of the line (the Sealer fills it)
};

// stop: the run stopped; a protocol that counts gives its counters.
struct RunStopped {
  std::optional<LinkCounters> counters;
};
struct EndedWithoutStop {};  // written at the next program start
struct LinkLost {
  QString reason;
};
struct LinkBack {
  QString device;  // the device opened; empty in logs written before it was named
};
struct WriteFailed {
  FileRole file = FileRole::Data;
  QString message;
};
struct WriteRecovered {
  FileRole file = FileRole::Data;
};
struct SampleTimeChanged {
  int from = 0, to = 0;
};

// batch: details entered, or a correction of an earlier batch entry.
struct BatchEntry {
  QString id;        // a bare token: letters, digits, '-', '_', '.'
  QString corrects;  // the id this entry corrects, empty for a first entry
  QString product;
  // °C as the product stood when entered (hold-temp): the hundredth every
  // reader knows, rounded up from a limit entered in °F.
  double holdTemperature = 0;
  int holdSeconds = 0;
  QString quantity, operatorName;
  std::optional<double> thermometer;  // indicating thermometer, °C
  std::optional<Stamp> thermometerAt;
  QString notes;
  // The limit as entered (entered-temp, entered-unit), which judges where
  // it is given; none in entries made before it was kept.
  std::optional<temperature::Entered> entered = {};
  // The reading an earlier entry gave no longer stands (thermometer-cleared=yes).
  bool thermometerCleared = false;
  // The limit this entry's product is judged by.
  temperature::HoldLimit limit() const { return {holdTemperature, entered}; }
};

// sealed-late: lines sealed on after a crash or an outage (the Sealer writes it).
struct SealedLate {
  LineRange data, log;
  qint64 cutLine = 0;  // a log line left cut by an interrupted write
  QString reason;
};

// seal: the chain head signed (the Sealer writes it).
struct Seal {
  qint64 dataLines = 0;  // data-file lines covered
  qint64 logLines = 0;   // log lines covered: all before this one
  QString keyId;
  QByteArray head;       // 32 bytes
  QByteArray signature;  // 64 bytes, over the head and the counts
  QByteArray lineSignature;  // 64 bytes, over the seal's own line (version 1.1); empty in older logs
};

// The alarms of a run (alarm-raised, alarm-acknowledged, alarm-cleared) and
// the notice that the hold was met (alarm-notice). Value and limit are in the
// alarm's own unit: °C for the hold, seconds without an answer for the link;
// a lost record has neither. They are what the operator was told; the hold is
// never judged by them.
enum class AlarmKind { HoldLost, LinkLost, NotRecording, HoldMet };
enum class AlarmChange { Raised, Acknowledged, Cleared, Notice };
// Why Hold lost came up: a tick without a reading, a reading below the
// limit (value and limit name it), or the link lost.
enum class AlarmCause { NoReading, Below, LinkLost };
struct AlarmEntry {
  AlarmChange change = AlarmChange::Raised;
  AlarmKind alarm = AlarmKind::HoldLost;
  std::optional<double> value, limit;  // raised, notice
  QString by;                          // acknowledged: the operator's name or initials
  std::optional<double> worst;         // cleared: the worst value while it was active
  std::optional<AlarmCause> cause;     // raised: Hold lost's cause
  // acknowledged: the times of every raise it answers, since the alarm was
  // last acknowledged (a raise, a clear and a raise again are two)
  std::vector<Stamp> covers;
};
// "no-reading", "below", "link-lost"; and back.
const char* causeToken(AlarmCause c);
std::optional<AlarmCause> causeOfToken(std::string_view token);
// alarm-command: what the alarm command did for one alarm event.
struct AlarmCommandRan {
  AlarmKind alarm = AlarmKind::HoldLost;
  AlarmChange change = AlarmChange::Raised;
  std::optional<int> exitCode;  // none: not started, killed or crashed
  QString outcome;              // "exit status 0", "killed after 10 s", ...
  QString output;               // the first line it wrote
};
// "hold-lost", "link-lost", "not-recording", "hold-met"; and back.
const char* alarmToken(AlarmKind k);
std::optional<AlarmKind> alarmOfToken(std::string_view token);
// "raised", "acknowledged", "cleared", "notice".
const char* changeToken(AlarmChange c);
std::optional<AlarmChange> changeOfToken(std::string_view token);

struct Unsigned {  // recording goes on without seals
  QString reason;
};
struct ChainDamaged {  // a continued run found the chain damaged
  QString outcome;
  // The lines it was opened on that no seal of their run covers and that
  // it does not seal on (lines added after the run's last seal); empty in
  // the entries of older logs and for damage elsewhere.
  LineRange data, log;
};
struct LogMovedAside {  // an older log of this name was renamed
  QString name;
};
// torn-line: the data file did not end in a line end when a record was
// appended, so the record joined an unfinished line.
struct TornLine {
  qint64 offset = 0;  // the data file's size then: where the record begins
};
// continued-in: the data file was gone while its folder stayed, so the run
// went on in a new data file with a log of its own; this log's run ends here.
struct ContinuedIn {
  QString dataFile;  // the new data file's name, without folder
  QString reason;
};

// The plant database's uploading as the operator was told of it during the
// run: upload-stopped (once an outage, with why), upload-resumed, and
// upload-conflict (once a file: the database holds other bytes for a line of
// one of this station's files). The local files stay the record.
struct UploadStopped {
  QString reason;
};
struct UploadResumed {};
struct UploadConflict {
  QString file;  // the data file's or the log's name, without folder
  qint64 line = 0;
};

// sensor-fault: the controller answers with a value that means a broken
// sensor (begins), or does so no more (ends); the link stays healthy.
struct SensorFault {
  bool begins = true;
  QString raw;     // the raw value of that tick, empty when it brought none
  QString reason;  // begins: "sentinel", "not a number", "infinite", "outside the valid range"
  int ticks = 0;   // ends: the ticks it lasted
};

using Payload = std::variant<LogStart, RunHeader, RecordEntry, RunStopped, EndedWithoutStop,
                             LinkLost, LinkBack, WriteFailed, WriteRecovered, SampleTimeChanged,
                             BatchEntry, SealedLate, Seal, Unsigned, ChainDamaged, LogMovedAside, TornLine,
                             ContinuedIn, AlarmEntry, AlarmCommandRan, UploadStopped, UploadResumed,
                             UploadConflict, SensorFault>;

struct Entry {
  qint64 line = 0;  // in the log, from 1
  Stamp time;
  Payload payload;
};

// The kind word of a payload ("record", "batch", ...).
const char* kindName(const Payload& p);

// --- writing ---------------------------------------------------------------

// The log's name for a data file's name or path: the whole name plus ".log".
QString logNameFor(const QString& dataFile);
// A free name to move an existing log aside to: X.log.aside-20261222T100005,
// with -2, -3 ... added while `taken` says the name is used.
QString asideNameFor(const QString& logName, const Stamp& now,
                     const std::function<bool(const QString&)>& taken);

// The exact bytes of one log line, LF included. `prev` is the previous
// line's check (8 hex digits; kFirstPrev on line 1).
inline constexpr std::string_view kFirstPrev = "00000000";
QByteArray formatLine(const Stamp& time, const Payload& payload, std::string_view prev);
// The check of a line as written (its last field), or for a line without a
// well-formed check (one left cut) the first 8 hex digits of its SHA-256.
QByteArray linkTokenOf(QByteArrayView line);

// hh:mm:ss of an elapsed time in whole seconds, as the run entry's
// `initial` field holds it: the hours take two digits or more.
QString elapsedText(int seconds);

// Shortest decimal that reads back as the same float / double.
QByteArray floatText(float v);
QByteArray doubleText(double v);

// --- reading ---------------------------------------------------------------

enum class Problem {
  Cut,           // the last line has no line end: an interrupted write
  NotUtf8,
  TooLong,       // longer than kMaxLineBytes
  Malformed,     // not the entry syntax, or a field missing or out of range
  LaterVersion,  // of a later major version: not read
  UnknownKind,   // a kind this version does not know (a note)
  NoVersion,     // the first line is not a calvor-log entry
  BadReference,  // a correction naming no earlier batch entry
};
struct Diagnostic {
  qint64 line = 0;
  Problem problem = Problem::Malformed;
  QString text;  // one sentence, naming the line
};

inline constexpr qsizetype kMaxLineBytes = 64 * 1024;
inline constexpr std::size_t kMaxDiagnostics = 1000;

struct RunLog {
  std::vector<Entry> entries;
  std::vector<Diagnostic> diagnostics;  // at most kMaxDiagnostics
  qint64 diagnosticsLeftOut = 0;        // beyond that
  qint64 lines = 0;                     // lines in the file, a cut one included
  Version version = kFormatVersion;     // the log's own (also a later one it could not read)
  bool complete() const { return diagnostics.empty(); }
  // "Read in part: 2 lines skipped (line 7 is cut, ...)." or empty.
  QString summary() const;
};

RunLog readRunLog(const QByteArray& bytes);

// Reads a log that grows: append(log, bytes) reads the lines in `bytes` as
// the lines that follow those already in `log`, so that reading a log in
// pieces that end in a line end gives what readRunLog gives of the whole.
// A last line without LF is read as cut (as readRunLog does); a caller that
// goes on appending passes only whole lines. It carries what the reading of
// later lines depends on: the batch ids seen and whether a later version
// stopped the reading.
class RunLogReader {
 public:
  void append(RunLog& log, QByteArrayView bytes);
  // One line (its LF included when it has one) as the line after those in
  // `log`: counted and noted there as append does, its entry returned
  // instead of kept. For a reader that needs every entry once and keeps
  // only some.
  std::optional<Entry> take(RunLog& log, QByteArrayView line);
  // Once the last line was taken: the note of a later version names it.
  void finish(RunLog& log) const;

 private:
  static constexpr std::size_t kNoNote = std::size_t(-1);
  static void note(RunLog& log, qint64 line, Problem p, const QString& text);
  static void noVersion(RunLog& log);
  bool line(RunLog& log, qint64 n, std::string_view raw, bool cut, std::optional<Entry>& out);
  QString laterText(qint64 lastLine) const;

  QSet<QString> batchIds_;
  qint64 laterFrom_ = 0;  // the later version's line: no more lines are read
  Version laterVersion_;
  std::size_t laterNote_ = kNoNote;  // its diagnostic, when kept
};

// The entry id for a new batch entry: B1, B2, ... one above the highest
// B-number in the log.
QString nextBatchId(const RunLog& log);
QString nextBatchId(const std::vector<BatchEntry>& batches);

}  // namespace records
