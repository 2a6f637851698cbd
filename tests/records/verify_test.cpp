// Verify against every edit a person with an editor can make: each byte of
// a small sealed data file and of its log flipped in turn, lines deleted,
// swapped and appended; a forger who redoes the checks; other keys; the
// printed ID.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cctype>
#include <functional>
#include <sys/stat.h>

#include "support/forgery.h"
#include "support/recording.h"

using namespace records;

namespace {

qint64 lineOfByte(const QByteArray& b, qsizetype pos) { return b.left(pos).count('\n') + 1; }

// k is 1-based, like the line numbers in VerifyResult, and must name an existing line. join() puts
// nothing between the pieces, so this relies on linesOf leaving each line's end in place; the
// other lines then keep their exact bytes.
QByteArray withoutLine(const QByteArray& b, qint64 k) {
  QList<QByteArray> l = linesOf(b);
  l.removeAt(k - 1);
  return l.join();
}

// Both numbers are 1-based, and the lines move whole with their ends. Nothing but the order
// changes, so every check that looks at one line alone still holds.
QByteArray swapped(const QByteArray& b, qint64 i, qint64 j) {
  QList<QByteArray> l = linesOf(b);
  l.swapItemsAt(i - 1, j - 1);
  return l.join();
}

// Turns the sentence into a std::string that a failed expectation can print, so a failure shows
// what Verify said and not only which outcome it gave.
std::string describe(const VerifyResult& r) { return r.sentence.toStdString(); }

// A small honest file: a run of ten records a sample time of 10 s apart,
// so a seal falls inside it and one at its stop, with events between.
class SealedFile : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Each test gets a new fixture and so a recording of its own. The tests edit copies of rec.data
  // and rec.log and compare against these untouched ones.
  Recording rec;
  void SetUp() override {
    rec.begin(10);
    for (int i = 0; i < 7; ++i) rec.record(60.0f + static_cast<float>(i));
    rec.event(LinkLost{QStringLiteral("no answer")});
    rec.event(LinkBack{});
    for (int i = 0; i < 3; ++i) rec.record(70.0f + static_cast<float>(i));
    rec.stop();
  }
  // Verifies with the recording's own key as the installation's key and no other key trusted, so a
  // verdict here comes from the bytes and never from a foreign key. An id left out means that no
  // printed ID is looked for. The recording must have a key, as key() is dereferenced.
  VerifyResult check(const QByteArray& data, const QByteArray& log, const QString& id = {}) const {
    VerifyInput in;
    in.data = data;
    in.log = log;
    in.ownKey = rec.key()->publicKey();
    in.printedId = id;
    return verify(in);
  }
  // Counts seals by the text that opens their fields, so it works on the raw log without the
  // reader that Verify depends on.
  qint64 seals() const { return rec.log.count(" seal data="); }
};

TEST_F(SealedFile, HonestIsUnchangedWithCountsKeyAndFileId) {
  // The tests below need a seal inside the run as well as the one at its stop:
  // MaskedFaultsAndAnEditedLastSealAreChanges cuts back to the earlier one. Should the sealing
  // interval change, this fails first and says why.
  ASSERT_GE(seals(), 2);
  const QString data = dir.filePath(QStringLiteral("261222a.dat"));
  // The QFile lives for one pass of the loop, so each file is flushed and closed before verifyFile
  // opens it. The log goes under the name logNameFor gives, where verifyFile looks for it.
  for (const auto& [path, bytes] : {std::pair{data, rec.data}, std::pair{logNameFor(data), rec.log}}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  const VerifyResult r = verifyFile(data, rec.key()->publicKey(), {});
  EXPECT_EQ(r.outcome, Outcome::Unchanged) << describe(r);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.records, 10);
  EXPECT_EQ(r.fileId, rec.sealer->fileId());
  // Four groups of four upper-case hex digits joined by dashes, 19 characters in all.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{4}(-[0-9A-F]{4}){3}$")).match(r.fileId).hasMatch());
  // The count fills %1 first. The key ID and file ID then go in through one arg call with two
  // strings, which fills %2 and %3 together.
  EXPECT_EQ(r.sentence, QStringLiteral("Unchanged since recorded: 10 records and %1 log entries, sealed by key %2; file ID %3.")
                            .arg(linesOf(rec.log).size())
                            .arg(rec.key()->keyId(), r.fileId));
}

TEST_F(SealedFile, EveryFlippedDataByteNamesItsRecord) {
  for (qsizetype i = 0; i < rec.data.size(); ++i) {
    const char b = rec.data[i];
    // A digit becomes another digit, '6' to '0' and '0' to '1', which keeps the record well
    // formed, so only a check of its content can tell. Other bytes map to themselves and are
    // skipped below. The cast keeps isdigit within its range for bytes above 127.
    const char digit = std::isdigit(static_cast<unsigned char>(b)) ? (b == '0' ? '1' : '0') : b;
    // The inverted byte always differs from the old one. A line end put inside a record splits it
    // in two, and overwriting a real line end joins two records; either way the line where the
    // byte stood is the one expected.
    for (const char to : {static_cast<char>(~b), '\n', digit}) {
      if (to == rec.data[i]) continue;
      QByteArray d = rec.data;
      d[i] = to;
      const VerifyResult r = check(d, rec.log);
      // ASSERT stops at the first byte with a wrong outcome, since the fields checked after it
      // would mean little and thousands of messages could follow.
      ASSERT_EQ(r.outcome, Outcome::Changed) << "byte " << i << ": " << describe(r);
      EXPECT_EQ(r.exitStatus, 1);
      // The log is untouched, yet it is the log that shows the data to be wrong, so the result
      // must blame the data file and not the log entry that disagrees with it.
      EXPECT_EQ(r.changedFile, FileRole::Data) << "byte " << i << ": " << describe(r);
      EXPECT_EQ(r.changedLine, lineOfByte(rec.data, i)) << "byte " << i << ": " << describe(r);
      EXPECT_TRUE(r.sentence.startsWith(QStringLiteral("Changed: data line %1 ").arg(r.changedLine))) << describe(r);
    }
  }
}

TEST_F(SealedFile, EveryFlippedLogByteNamesItsLine) {
  // Taken from the untouched log, because a flip can add or remove a line end and so change the
  // number of lines in the copy.
  const qint64 lastLine = linesOf(rec.log).size();
  for (qsizetype i = 0; i < rec.log.size(); ++i) {
    // Each byte inverted, made a line end, and a digit made another digit
    // (what an editor would do to a key ID, a count or a head).
    const char b = rec.log[i];
    // isxdigit also takes the letters a to f, so 'c' becomes '0' while '0' becomes '1'. A digest
    // or signature then stays valid hexadecimal with a wrong value, and the letters a to f in
    // ordinary words are changed too.
    const char digit = std::isxdigit(static_cast<unsigned char>(b)) ? (b == '0' ? '1' : '0') : b;
    for (const char to : {static_cast<char>(~b), '\n', digit}) {
      if (to == rec.log[i]) continue;
      QByteArray l = rec.log;
      l[i] = to;
      const VerifyResult r = check(rec.data, l);
      // The final byte is a line end, so two of the three replacements equal it and are skipped.
      // Only the inverted one, 0x0A to 0xF5, gets here.
      if (i == rec.log.size() - 1) {
        // The last line lost its end: just what a write cut short by a power
        // cut leaves, so the last seal is gone and what it sealed is not.
        ASSERT_EQ(r.outcome, Outcome::NotSealed) << describe(r);
        // The unsealed range must reach the cut line itself, which still stands in the file
        // although it no longer counts as a seal.
        EXPECT_EQ(r.unsealedLog.last, lastLine);
        EXPECT_TRUE(r.sentence.contains(QStringLiteral("Log line %1 is cut").arg(lastLine))) << describe(r);
        continue;
      }
      ASSERT_EQ(r.outcome, Outcome::Changed) << "byte " << i << ": " << describe(r);
      EXPECT_EQ(r.changedFile, FileRole::Log) << "byte " << i << ": " << describe(r);
      // The line that was touched is expected, not the next one, even though the next line's link
      // is what a change in this line breaks.
      EXPECT_EQ(r.changedLine, lineOfByte(rec.log, i)) << "byte " << i << ": " << describe(r);
    }
  }
}

TEST_F(SealedFile, DeletedLinesAreNamed) {
  const qint64 records = linesOf(rec.data).size(), entries = linesOf(rec.log).size();
  for (qint64 k = 1; k <= records; ++k) {
    const VerifyResult r = check(withoutLine(rec.data, k), rec.log);
    if (k == records) {
      EXPECT_EQ(r.outcome, Outcome::MissingAtEnd) << describe(r);
      EXPECT_EQ(r.missing, (LineRange{records, records}));
      EXPECT_EQ(r.exitStatus, 1);
    } else {
      // When an earlier record goes, the one after it moves up into place k and does not match
      // what the log holds for line k, so k is named.
      EXPECT_EQ(r.outcome, Outcome::Changed) << describe(r);
      EXPECT_EQ(r.changedFile, FileRole::Data);
      EXPECT_EQ(r.changedLine, k) << describe(r);
    }
  }
  for (qint64 k = 1; k <= entries; ++k) {
    const VerifyResult r = check(rec.data, withoutLine(rec.log, k));
    if (k == entries) {  // the stop's seal: as if the power failed before it was written
      EXPECT_EQ(r.outcome, Outcome::NotSealed) << describe(r);
      continue;
    }
    EXPECT_EQ(r.outcome, Outcome::Changed) << k << ": " << describe(r);
    EXPECT_EQ(r.changedFile, FileRole::Log) << k << ": " << describe(r);
    EXPECT_EQ(r.changedLine, k) << describe(r);
  }
  // With the data emptied the whole range 1 to 10 is missing. An empty data file must be told
  // apart from a recording that never had records.
  const VerifyResult gone = check(QByteArray(), rec.log);
  EXPECT_EQ(gone.outcome, Outcome::MissingAtEnd) << describe(gone);
  EXPECT_EQ(gone.missing, (LineRange{1, records}));
}

TEST_F(SealedFile, SwappedLinesNameTheFirstOfThem) {
  const qint64 records = linesOf(rec.data).size(), entries = linesOf(rec.log).size();
  // The pairs cover neighbours at the start, two lines far apart and the last two lines. Each has
  // i smaller than j, so the expected line is always i.
  for (const auto& [i, j] : {std::pair<qint64, qint64>{1, 2}, {3, 9}, {records - 1, records}}) {
    const VerifyResult r = check(swapped(rec.data, i, j), rec.log);
    EXPECT_EQ(r.outcome, Outcome::Changed) << describe(r);
    EXPECT_EQ(r.changedFile, FileRole::Data);
    EXPECT_EQ(r.changedLine, i) << describe(r);
  }
  // The pair 4 and 11 needs a log of at least eleven lines, which the ten records and the events
  // provide. The last pair moves the final seal ahead of the line it follows.
  for (const auto& [i, j] : {std::pair<qint64, qint64>{1, 2}, {4, 11}, {entries - 1, entries}}) {
    const VerifyResult r = check(rec.data, swapped(rec.log, i, j));
    EXPECT_EQ(r.outcome, Outcome::Changed) << describe(r);
    EXPECT_EQ(r.changedFile, FileRole::Log);
    EXPECT_EQ(r.changedLine, i) << describe(r);
  }
}

TEST_F(SealedFile, AppendedLines) {
  const qint64 records = linesOf(rec.data).size(), entries = linesOf(rec.log).size();
  // A record after the last seal looks like one a crash left unsealed.
  const VerifyResult data = check(rec.data + "10 03 00      99.9\r\n", rec.log);
  EXPECT_EQ(data.outcome, Outcome::NotSealed) << describe(data);
  EXPECT_EQ(data.exitStatus, 3);
  // Ten records are sealed, so the added one is the range 11 to 11. The log has gained nothing,
  // which is why its own unsealed range stays empty.
  EXPECT_EQ(data.unsealedData, (LineRange{records + 1, records + 1}));
  EXPECT_TRUE(data.unsealedLog.empty());
  // A copied line or a typed one does not follow the line before it.
  for (const QByteArray& extra : {linesOf(rec.log)[3], QByteArray("2026-12-22T10:05:00+01:00 stop\n")}) {
    // The copied line is well formed but carries the link to the line before its old place, and
    // the typed one carries no link at all. Both fail at the added line, with the sealed part
    // still intact.
    const VerifyResult r = check(rec.data, rec.log + extra);
    EXPECT_EQ(r.outcome, Outcome::Changed) << describe(r);
    EXPECT_EQ(r.changedLine, entries + 1) << describe(r);
  }
  // One written with the format's checks but without the key, after the
  // seal of the run's stop: no run adds a line there, so it is a change.
  const QByteArray forged =
      formatLine(rec.now, LinkLost{QStringLiteral("typed")}, linkTokenOf(linesOf(rec.log).last()).toStdString());
  // The forged line takes its link from the last real line, so the chain from line to line holds
  // and only its place after the run's final seal gives it away.
  const VerifyResult r = check(rec.data, rec.log + forged);
  EXPECT_EQ(r.outcome, Outcome::Changed) << describe(r);
  EXPECT_EQ(r.changedLine, entries + 1);
  EXPECT_TRUE(r.sentence.contains(QStringLiteral("log line %1 was added after the run's last seal").arg(entries + 1)))
      << describe(r);
  // The same cut short at the end, as one interrupted append leaves it, is not sealed.
  const VerifyResult cut = check(rec.data, rec.log + forged + forged.left(20));
  // The first 20 bytes end just past the date and time and have no line end, so the last line
  // counts as cut. The outcome then turns from Changed to NotSealed, and the range takes in both
  // added lines, the whole one and the cut one.
  EXPECT_EQ(cut.outcome, Outcome::NotSealed) << describe(cut);
  EXPECT_EQ(cut.unsealedLog, (LineRange{entries + 1, entries + 2}));
}

TEST_F(SealedFile, AnEditWithTheChecksRedoneIsCaughtByTheSeal) {
  QByteArray d = rec.data;
  // The new text is as long as the old, so the other records keep their bytes and their places.
  d.replace("      62.0\r\n", "      72.0\r\n");
  QByteArray log = rec.log;
  const QByteArray line3 = linesOf(rec.data)[2], forgedLine3 = linesOf(d)[2];
  const QByteArray oldDigest = QCryptographicHash::hash(line3, QCryptographicHash::Sha256).toHex().left(8);
  const QByteArray newDigest = QCryptographicHash::hash(forgedLine3, QCryptographicHash::Sha256).toHex().left(8);
  log.replace("digest=" + oldDigest, "digest=" + newDigest);
  const VerifyResult r = check(d, redoChecks(log));
  ASSERT_EQ(r.outcome, Outcome::Changed) << describe(r);
  // A seal line above 0 shows that the seal's signed head found the change. Had the digest or a
  // link found it first, the test would prove nothing about seals.
  EXPECT_GT(r.sealLine, 0);
  EXPECT_TRUE(r.sentence.contains(QStringLiteral("data lines 1–")) &&
              r.sentence.contains(QStringLiteral("no longer match the seal on log line %1").arg(r.sealLine)))
      << describe(r);
}

TEST_F(SealedFile, ANewSignatureWithTheChecksRedoneIsCaught) {
  QByteArray log = rec.log;
  // The space before sig= keeps the search from stopping at line-sig=, where a dash stands in that
  // place. The 5 steps over " sig=" to the first hex digit of the first seal in the log.
  const qsizetype sig = log.indexOf(" sig=") + 5;
  // One hex digit is exchanged for another, so the signature keeps its length and form and only
  // its value is wrong. The test for 'a' makes sure that the digit really changes.
  log[sig] = log[sig] == 'a' ? 'b' : 'a';
  const VerifyResult r = check(rec.data, redoChecks(log));
  ASSERT_EQ(r.outcome, Outcome::Changed) << describe(r);
  EXPECT_TRUE(r.sentence.contains(QStringLiteral("does not carry a valid signature of key %1").arg(rec.key()->keyId())))
      << describe(r);
}

// Faults an outside audit hid behind one appended line, or made in the last
// seal line, which no later seal covers: each is a change (exit status 1).
TEST_F(SealedFile, MaskedFaultsAndAnEditedLastSealAreChanges) {
  // The untouched lines, from which each case below builds its own log. Later cases therefore
  // never inherit an earlier one's edit.
  const QList<QByteArray> lines = linesOf(rec.log);
  const qint64 entries = lines.size();
  // Links the added line to whatever line the given log ends with, so it works for the full log
  // and for the one cut back.
  auto appendLine = [](const QByteArray& log, const Payload& p) {
    return log + formatLine(at("2026-12-22T10:09:00+01:00"), p, linkTokenOf(linesOf(log).last()).toStdString());
  };
  // A log start of version 2.0, which this program cannot check. Were the verdict on the whole
  // file taken from this line, it would be Unreadable and would hide the fault before it; the
  // cases demand Changed.
  const Payload later = LogStart{Version{2, 0}, {}};
  const QString printed = rec.sealer->fileId();
  // Cut back to the seal before the last: data and log together.
  qint64 cutAt = 0;
  // Starts one line before the last, since the last line is the stop's own seal, and walks back to
  // the nearest earlier one. cutAt is a 1-based line number, and 0 means that none was found.
  for (qint64 k = entries - 1; k >= 1 && !cutAt; --k)
    if (lines[k - 1].contains(" seal data=")) cutAt = k;
  ASSERT_GT(cutAt, 0);
  const QByteArray cutLog = lines.mid(0, cutAt).join();
  // The last entry of cutLog is a seal by the way cutAt was found. std::get would throw if it were
  // not.
  const qint64 cutData = std::get<Seal>(readRunLog(cutLog).entries.back().payload).dataLines;
  const QByteArray cutDataBytes = linesOf(rec.data).mid(0, cutData).join();
  QByteArray edited = rec.data;
  edited.replace("      62.0\r\n", "      72.0\r\n");
  // The last seal line as an editor would change it, its check redone.
  auto lastSealAs = [&](const std::function<void(QByteArray&)>& edit) {
    // Works on a copy of the lines, edits only the last and joins them before the checks are
    // redone, so the edited seal line is left with no broken link to betray it.
    QList<QByteArray> l = lines;
    edit(l.last());
    return redoChecks(l.join());
  };
  QByteArray inside = rec.log;
  {
    QList<QByteArray> l = lines;
    // insert(4) puts the second version line fifth in the log, which is the line the case expects
    // to be named. Its version 1.1 is one that can be read, so it is the place that is wrong and
    // not the version.
    l.insert(4, formatLine(rec.now, LogStart{Version{1, 1}, QStringLiteral("261222a.dat")}, kFirstPrev));
    inside = redoChecks(l.join());
  }
  const struct {
    const char* name;
    QByteArray data, log;
    QString id;
    Outcome outcome;
    // The two cases with the edited last seal's hex digits change case only: the 64 digits of the
    // head and the 128 of the signature keep their values. They show that the line's bytes are
    // covered, not just the numbers they decode to.
    qint64 line;  // the log line named, 0: not checked
  } cases[] = {
      {"an edit, a later version appended", edited, appendLine(rec.log, later), {}, Outcome::Changed, 0},
      {"a cut-back with --id, a later version appended", cutDataBytes, appendLine(cutLog, later), printed,
       Outcome::Changed, cutAt + 1},
      {"a wrong --id, a later version appended", rec.data, appendLine(rec.log, later),
       QStringLiteral("0000-0000-0000-0001"), Outcome::Changed, entries + 1},
      {"a version line inside the log", rec.data, inside, {}, Outcome::Changed, 5},
      {"the last seal's time", rec.data,
       lastSealAs([](QByteArray& l) { l.replace(0, 19, "2026-12-22T10:07:00"); }), {}, Outcome::Changed, entries},
      {"a field added to the last seal", rec.data,
       lastSealAs([](QByteArray& l) { l.insert(l.indexOf(" prev="), " note=\"verified by inspector\""); }), {},
       Outcome::Changed, entries},
      {"the case of the last seal's hex digits", rec.data,
       lastSealAs([](QByteArray& l) {
         // The 6 steps over " head=" to the digits, and 64 of them are the 32 bytes of the head.
         const qsizetype h = l.indexOf(" head=") + 6;
         l.replace(h, 64, l.mid(h, 64).toUpper());
       }),
       {}, Outcome::Changed, entries},
      {"the case of the last seal's signature", rec.data,
       lastSealAs([](QByteArray& l) {
         // The signature is 64 bytes, so 128 digits. As above, the leading space avoids line-sig=.
         const qsizetype h = l.indexOf(" sig=") + 5;
         l.replace(h, 128, l.mid(h, 128).toUpper());
       }),
       {}, Outcome::Changed, entries},
  };
  for (const auto& c : cases) {
    const VerifyResult r = check(c.data, c.log, c.id);
    EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << describe(r);
    EXPECT_EQ(r.exitStatus, 1) << c.name;
    // The case of an edited record leaves the line at 0, because there the fault is in the data
    // and the log line to name is not the point.
    if (c.line) {
      EXPECT_EQ(r.changedFile, FileRole::Log) << c.name;
      EXPECT_EQ(r.changedLine, c.line) << c.name << ": " << describe(r);
    }
  }
  // Line 1 claiming a later major version still cannot be read.
  QList<QByteArray> l = lines;
  l[0].replace(QByteArray("version=%1.%2").replace("%1", QByteArray::number(kFormatVersion.major)).replace("%2", QByteArray::number(kFormatVersion.minor)), "version=2.0");
  const VerifyResult r = check(rec.data, redoChecks(l.join()));
  EXPECT_EQ(r.outcome, Outcome::Unreadable) << describe(r);
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.sentence, QStringLiteral("Line 1 claims version 2.0, which this program cannot check; the claim itself is "
                                       "not verified."));
}

// The same files as a version 1.0 writer made them: seals without line-sig,
// chained and signed anew.
QByteArray asVersion10(const QByteArray& data, const QByteArray& log, const SigningKey& key) {
  // Walks the log entry by entry and rebuilds the chain the way a writer does, so the result is a
  // genuine old log and not an edited new one.
  const QList<QByteArray> dataLines = linesOf(data);
  Link link = chainStart();
  // How many data lines are in the chain so far. It only grows, so no data line is chained twice.
  qint64 chained = 0;
  QByteArray out, prev(kFirstPrev.data(), 8);
  for (const Entry& e : readRunLog(log).entries) {
    // A copy, since the version and the seals are altered before the line is written again.
    Payload p = e.payload;
    qint64 claim = 0;
    if (auto* v = std::get_if<LogStart>(&p)) v->version = Version{1, 0};
    if (auto* r = std::get_if<RecordEntry>(&p)) claim = r->line;
    if (auto* s = std::get_if<Seal>(&p)) claim = s->dataLines;
    for (; chained < claim; ++chained) chainExtend(link, 'D', dataLines[chained]);
    if (auto* s = std::get_if<Seal>(&p)) {
      // The head is taken before this seal's own line is chained, so it covers what comes before
      // the seal. The line can only be formatted once head and signature are set.
      s->head = QByteArray(reinterpret_cast<const char*>(link.data()), 32);
      s->signature = key.sign(sealMessage(link, s->dataLines, s->logLines));
      s->lineSignature.clear();
    }
    const QByteArray line = formatLine(e.time, p, prev.toStdString());
    // The next seal covers this line as rewritten, and the next line links to it. Both must use
    // the new text, as the old links belong to the 1.1 lines.
    chainExtend(link, 'L', line);
    prev = linkTokenOf(line);
    out += line;
  }
  return out;
}

TEST_F(SealedFile, AVersion10LogIsCheckedAsBeforeAndSaysWhatItsSealsDoNotCover) {
  const QByteArray old = asVersion10(rec.data, rec.log, *rec.key());
  ASSERT_FALSE(old.contains("line-sig=")) << old.toStdString();
  const VerifyResult r = check(rec.data, old);
  EXPECT_EQ(r.outcome, Outcome::Unchanged) << describe(r);
  EXPECT_FALSE(r.lastSealLineCovered);
  EXPECT_TRUE(r.sentence.contains(QStringLiteral("is of log version 1.0"))) << describe(r);
  // The same recording in its present version has the last seal line covered, so the flag follows
  // the log's version and is not simply fixed.
  EXPECT_TRUE(check(rec.data, rec.log).lastSealLineCovered);
  // What a 1.0 seal does not sign stays open there; its head still holds.
  QList<QByteArray> l = linesOf(old);
  l.last().replace(0, 19, "2026-12-22T10:07:00");
  EXPECT_EQ(check(rec.data, redoChecks(l.join())).outcome, Outcome::Unchanged);
  // The time edited above is still in this copy. The number of data lines is part of the signed
  // message, so changing 10 to 9 breaks the signature, while the time alone did not.
  l.last().replace(" data=10 ", " data=9 ");
  EXPECT_EQ(check(rec.data, redoChecks(l.join())).outcome, Outcome::Changed);
  // A seal of a 1.1 log without its line's signature is a change there.
  QList<QByteArray> n = linesOf(rec.log);
  const qsizetype at = n.last().indexOf(" line-sig=");
  // Removes " line-sig=", ten characters, and its 128 hex digits. The line then looks like a 1.0
  // seal, but the log's first line still says 1.1, so the absence counts against it.
  n.last().remove(at, 10 + 128);
  const VerifyResult stripped = check(rec.data, redoChecks(n.join()));
  EXPECT_EQ(stripped.outcome, Outcome::Changed) << describe(stripped);
  EXPECT_EQ(stripped.changedLine, n.size());
}

TEST(OtherInstallations, TrustedOrNot) {
  Recording there(testKey(2));
  there.honestRun(5);
  const SigningKey here = testKey(3);
  // The file is sealed with key 2 while this installation holds key 3 and trusts no other. The
  // seals are sound, so the result is a matter of trust, exit status 4, and not of change.
  VerifyInput in{there.data, there.log, here.publicKey(), {}, {}};
  const VerifyResult untrusted = verify(in);
  EXPECT_EQ(untrusted.outcome, Outcome::UntrustedKey) << describe(untrusted);
  EXPECT_EQ(untrusted.exitStatus, 4);
  EXPECT_EQ(untrusted.untrustedKeys, QStringList{testKey(2).keyId()});
  EXPECT_TRUE(untrusted.sentence.contains(testKey(2).keyId()));

  // The list begins with a comment line, which the parser has to pass over to reach the key. The
  // only thing that differs from the check above is the list of trusted keys.
  in.trusted = parseTrustedKeys("# the other milk room\n" + publicKeyLine(testKey(2).publicKey(), QStringLiteral("pc-2"))).keys;
  const VerifyResult trusted = verify(in);
  EXPECT_EQ(trusted.outcome, Outcome::Unchanged) << describe(trusted);

  // An edit is still an edit, trusted key or not.
  in.trusted.clear();
  // The list is empty again, so two answers would be possible here. Changed must win over
  // UntrustedKey, or an edit in a foreign file would pass for a mere question of trust.
  in.data.replace("      61.0\r\n", "      71.0\r\n");
  EXPECT_EQ(verify(in).outcome, Outcome::Changed);
}

TEST(OtherInstallations, AFileResignedWithAnotherKeyIsUntrustedAndMissesThePrintedId) {
  Recording honest(testKey(1));
  honest.honestRun(6);
  const QString printed = honest.sealer->fileId();
  // Someone with a key of their own records a forged copy from scratch.
  Recording forged(testKey(9));
  forged.honestRun(6);
  VerifyInput in{forged.data, forged.log, testKey(1).publicKey(), {}, {}};
  EXPECT_EQ(verify(in).outcome, Outcome::UntrustedKey);
  // Without the printed ID the copy is only untrusted, status 4. With it the answer becomes
  // IdNotInChain, status 1, because the ID on paper comes from the honest chain and the copy has
  // another.
  in.printedId = printed;
  const VerifyResult r = verify(in);
  EXPECT_EQ(r.outcome, Outcome::IdNotInChain) << describe(r);
  EXPECT_EQ(r.exitStatus, 1);
}

TEST(PrintedId, LastEarlierUnknownAndMalformed) {
  Recording rec;
  rec.begin(10);
  for (int i = 0; i < 8; ++i) rec.record(63.0f);
  rec.stop();
  // Kept before the file is continued, since the recording's file ID moves on with each later
  // seal.
  const QString printed = rec.sealer->fileId();
  EXPECT_EQ(rec.verify({}, printed).outcome, Outcome::Unchanged);
  EXPECT_TRUE(rec.verify({}, printed).idIsLast);
  // The ID may be typed in lower case and without its dashes, as people copy it from paper.
  EXPECT_TRUE(rec.verify({}, printed.toLower().remove(QLatin1Char('-'))).idFound);

  // The file was continued after its page was printed.
  rec.open();
  rec.startRun(10, true);
  for (int i = 0; i < 3; ++i) rec.record(64.0f);
  rec.stop();
  const VerifyResult later = rec.verify({}, printed);
  EXPECT_EQ(later.outcome, Outcome::Unchanged) << describe(later);
  EXPECT_EQ(later.exitStatus, 0);
  EXPECT_FALSE(later.idIsLast);
  // The printed ID stands for the seal over the first eight records. The three recorded later are
  // sealed too, so the file as a whole stays Unchanged and the status 0, but the ID is no longer
  // the last one.
  EXPECT_EQ(later.idDataLines, 8);
  EXPECT_TRUE(later.sentence.startsWith(QStringLiteral("Unchanged up to the printed ID %1").arg(printed)))
      << describe(later);

  // A well-formed ID that no seal has and text that is no ID at all end the same way. Neither may
  // be ignored, or a mistyped ID would read as a confirmed one.
  for (const QString& id : {QStringLiteral("0000-0000-0000-0000"), QStringLiteral("not an id")}) {
    const VerifyResult r = rec.verify({}, id);
    EXPECT_EQ(r.outcome, Outcome::IdNotInChain) << describe(r);
    EXPECT_EQ(r.exitStatus, 1);
  }
}

TEST(NoSeals, UnsignedOrWithoutALog) {
  // Without a key the recording goes on but makes no seals; the log says so in an Unsigned entry.
  Recording unsigned_(std::nullopt);
  unsigned_.open(QStringLiteral("new"));
  unsigned_.event(Unsigned{QStringLiteral("No signing key can be made in the key folder /x: Permission denied.")});
  unsigned_.startRun(10);
  for (int i = 0; i < 12; ++i) unsigned_.record(63.0f);
  unsigned_.stop();
  EXPECT_FALSE(unsigned_.log.contains(" seal "));
  const VerifyResult r = unsigned_.verify();
  EXPECT_EQ(r.outcome, Outcome::NoSeals) << describe(r);
  EXPECT_EQ(r.exitStatus, 5);
  const RunLog log = readRunLog(unsigned_.log);
  EXPECT_TRUE(log.complete());
  // The entry stands right after the first line, before the run starts, so a reader learns of the
  // missing key before any record.
  EXPECT_TRUE(std::holds_alternative<Unsigned>(log.entries[1].payload));

  // The lines' own checks still show an editor's change.
  QByteArray d = unsigned_.data;
  // No seal covers this data, so only what the log keeps about each record can show the edit.
  // Changed must therefore come before NoSeals.
  d[25] = '9';
  EXPECT_EQ(verify({d, unsigned_.log, {}, {}, {}}).outcome, Outcome::Changed);

  // std::nullopt means that there is no log at all, which the sentence has to say. An empty log
  // gives the same outcome but is another input, tried in HostileInput.
  const VerifyResult noLog = verify({unsigned_.data, std::nullopt, {}, {}, {}});
  EXPECT_EQ(noLog.outcome, Outcome::NoSeals);
  EXPECT_TRUE(noLog.sentence.contains(QStringLiteral("no run log"))) << describe(noLog);
}

TEST(Unreadable, MissingFileOrLaterVersion) {
  QTemporaryDir dir;
  // No key is given either. The missing file must be reported by its name, not by the missing key.
  const VerifyResult missing = verifyFile(dir.filePath(QStringLiteral("none.dat")), std::nullopt, {});
  EXPECT_EQ(missing.outcome, Outcome::Unreadable);
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_TRUE(missing.sentence.contains(QStringLiteral("none.dat"))) << describe(missing);

  const QByteArray later = formatLine(at("2026-12-22T10:00:00+01:00"), LogStart{Version{2, 0}, {}}, kFirstPrev);
  // The data is empty and the log has one line, so the version is the only thing left to judge.
  const VerifyResult r = verify({QByteArray(), later, {}, {}, {}});
  EXPECT_EQ(r.outcome, Outcome::Unreadable) << describe(r);
  EXPECT_TRUE(r.sentence.contains(QStringLiteral("version 2.0"))) << describe(r);
}

// A FIFO without a writer in the place of the data file or of its log is
// refused at once instead of keeping Verify waiting.
TEST(Unreadable, FifoInPlaceOfTheFileOrItsLog) {
  QTemporaryDir dir;
  const QString fifoData = dir.filePath(QStringLiteral("fifo.dat"));
  // Opening a FIFO for reading blocks until some process opens it for writing, and none does here.
  // If verifyFile opened it in the plain way, this test would hang and not fail.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifoData).constData(), 0600), 0);
  EXPECT_EQ(verifyFile(fifoData, std::nullopt, {}).outcome, Outcome::Unreadable);

  const QString data = dir.filePath(QStringLiteral("plain.dat"));
  QFile f(data);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("12:00:00   63.0\r\n");
  // Closed by hand because f stays in scope: the record has to be in the file before verifyFile
  // reads it, so that the log is the only thing wrong.
  f.close();
  ASSERT_EQ(::mkfifo(QFile::encodeName(logNameFor(data)).constData(), 0600), 0);
  const VerifyResult r = verifyFile(data, std::nullopt, {});
  EXPECT_EQ(r.outcome, Outcome::Unreadable) << describe(r);
  EXPECT_TRUE(r.sentence.contains(QStringLiteral("plain.dat.log"))) << describe(r);
}

TEST(HostileInput, JunkHugeAndEmptyGiveAClearOutcome) {
  Recording rec;
  rec.honestRun(3);
  // The junk is given with its length of 11, as it starts with a zero byte that would otherwise
  // end it at once. The huge line is 30 MiB without a break. The junk after the log has no line
  // end, so it counts as a cut last line and gives NotSealed.
  const struct {
    const char* name;
    QByteArray log;
    Outcome outcome;
  } cases[] = {
      {"binary junk", QByteArray("\x00\xff\xfe junk\n\x01\x02", 11), Outcome::Changed},
      {"a huge line", QByteArray(30 << 20, 'x') + "\n", Outcome::Changed},
      {"empty", QByteArray(), Outcome::NoSeals},
      {"junk after the log", rec.log + QByteArray(5000, '\x07'), Outcome::NotSealed},
  };
  for (const auto& c : cases) {
    const VerifyResult r = verify({rec.data, c.log, rec.key()->publicKey(), {}, {}});
    EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << describe(r);
    // Whatever the input, the user gets a sentence to read.
    EXPECT_FALSE(r.sentence.isEmpty());
  }
}

}  // namespace
