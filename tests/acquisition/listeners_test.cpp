// Several listeners on one run, on the hand-driven clock: every event of the
// run reaches each of them, in the order they were added, with the same
// arguments; a listener that overrides only some events hears only those.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "acquisition/run.h"
#include "acquisition/sampling.h"
#include "base/ioerror.h"
#include "support/fakecomm.h"
#include "support/fakedatafiles.h"
#include "support/manualclock.h"
#include "support/recordingevents.h"
#include "support/recordingview.h"
#include "support/replies.h"
#include "support/scriptedoperator.h"

using namespace acquisition;

namespace {

constexpr qint64 kSecond = 1000;
constexpr qint64 kHour = 3600 * kSecond;

// Writes every event it hears into a journal shared with the other
// listeners, as "NAME: event detail".
class Journaling : public RunEvents {
 public:
  Journaling(QString name, QStringList& journal) : name_(std::move(name)), journal_(journal) {}

  void linkLost(const QString& reason) override { note(QStringLiteral("lost ") + reason); }
  void linkBack(const QString& device) override { note(QStringLiteral("back ") + device); }
  void creatingDataFile(const QString& path) override { note(QStringLiteral("creating ") + path); }
  void runStarted(Station& st) override { note(QStringLiteral("started ") + st.s.DataFile); }
  void runStopping(Station& st) override { note(QStringLiteral("stopping ") + st.s.DataFile); }
  void ticked(Station&, const std::vector<FlushedLine>& flushed) override {
    QString text = QStringLiteral("ticked");
    for (const FlushedLine& f : flushed) text += u' ' + QString::fromLatin1(f.line.trimmed());
    note(text);
  }
  void sampled(const MainState& s) override { note(QStringLiteral("sampled %1").arg(s.CurrentTemperature)); }
  void recordAppended(const MainState&, const QByteArray& line) override {
    note(QStringLiteral("record ") + QString::fromLatin1(line.trimmed()));
  }
  void dataWriteFailed(const QString& message) override { note(QStringLiteral("failed ") + message); }
  void dataFileReplaced(Station&, const QString& lost, const QString& replacement, const QString& reason) override {
    note(QStringLiteral("replaced %1 by %2: %3").arg(lost, replacement, reason));
  }

 private:
  void note(const QString& text) { journal_ << name_ + QStringLiteral(": ") + text; }
  QString name_;
  QStringList& journal_;
};

class FailingFiles : public FakeDataFiles {
 public:
  bool fail = false;
  void append(const QString& path, const QByteArray& line) override {
    if (fail) throw IoError(QStringLiteral("Disk full"));
    // Without folders here, a missing file is one gone from a folder that stays.
    if (!files.contains(path)) throw DataFileGone(ioErrorText(ENOENT));
    FakeDataFiles::append(path, line);
  }
};

TEST(RunListeners, EveryListenerHearsEveryEventInTheOrderAdded) {
  QTemporaryDir dir;
  ManualClock clock{localMsOf(QDate(2024, 3, 15), 10 * kHour)};
  FakeComm comm;
  ScriptedOperator op;
  RecordingView view;
  FailingFiles files;
  MainState s;
  s.PortName = QStringLiteral("COM1");
  s.WorkDir = dir.path();
  s.AutoFileName = true;
  s.SampleTime = 2;

  QStringList journal;
  Journaling first(QStringLiteral("log"), journal), second(QStringLiteral("alarm"), journal),
      third(QStringLiteral("upload"), journal);
  RecordingEvents partial;  // overrides the link's two events only
  Station st{s, comm, clock, op, view, files};
  st.events.add(first);
  st.events.add(second);
  st.events.add(partial);
  st.events.add(third);
  const auto tick = [&](float v) {
    if (v != 0 && comm.isOpen) comm.arrive(replyBytes(v));
    SysTimerTimer(st);
    clock.advance(kSecond);
  };

  StartCommunication(st);
  ASSERT_TRUE(s.Running);
  const QString file = s.DataFile;
  tick(70.0f);  // 10:00:00, the first answer: a record at once
  tick(71.0f);
  comm.lost = kCommLostHangUp;
  comm.missing = true;
  tick(0);  // 10:00:02: the device goes; the interval's record is made of 71.0
  comm.missing = false;
  comm.device = QStringLiteral("/dev/ttyUSB1");
  tick(0);  // reopened
  tick(72.0f);
  tick(73.0f);
  files.fail = true;
  EXPECT_THROW(tick(74.0f), IoError);  // 10:00:06: the append fails
  files.fail = false;
  files.files.remove(file);
  tick(75.0f);  // 10:00:06 again: the file is gone; the run goes on in the next name
  const QString moved = s.DataFile;
  EXPECT_NE(moved, file);
  StopCommunication(st);

  // The journal in threes: the same event for each listener in turn.
  ASSERT_EQ(journal.size() % 3, 0);
  QStringList events;
  for (qsizetype i = 0; i < journal.size(); i += 3) {
    const QString event = journal[i].section(QStringLiteral(": "), 1);
    EXPECT_EQ(journal[i], QStringLiteral("log: ") + event);
    EXPECT_EQ(journal[i + 1], QStringLiteral("alarm: ") + event);
    EXPECT_EQ(journal[i + 2], QStringLiteral("upload: ") + event);
    events << event;
  }
  EXPECT_EQ(events, (QStringList{
                        "creating " + file,
                        "started " + file,
                        "ticked",
                        "sampled 70",
                        "record 10 00 00      70.0",
                        "ticked 10 00 00      70.0",
                        "sampled 71",
                        "ticked",
                        "lost hang-up",
                        "sampled 0",
                        "record 10 00 02      71.0",
                        "ticked 10 00 02      71.0",
                        "back /dev/ttyUSB1",
                        "sampled 0",
                        "ticked",
                        "sampled 72",
                        "record 10 00 04      72.0",
                        "ticked 10 00 04      72.0",
                        "sampled 73",
                        "ticked",
                        "sampled 74",
                        "failed Disk full",
                        "ticked",
                        "sampled 75",
                        "creating " + moved,
                        "replaced " + file + " by " + moved + ": File not found",
                        "record 10 00 06      74.0",  // 73, 74 and 75 waited
                        "stopping " + moved,
                    }));
  EXPECT_EQ(partial.events, (QStringList{"lost hang-up", "back /dev/ttyUSB1"}));
}

}  // namespace
