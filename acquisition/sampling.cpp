#include "acquisition/sampling.h"

#include <cmath>
#include <cstdint>

#include "base/ioerror.h"
#include "controller/protocols.h"
#include "acquisition/datafile.h"
#include "acquisition/linkstate.h"
#include "acquisition/reconnect.h"
#include "acquisition/run.h"
#include "acquisition/texts.h"

namespace acquisition {

namespace {
constexpr int kSecondsPerDay = 86400;
}

float AverageSamples(const MainState& s) {
  // The zeros are counted off a local copy, not off SampleCount: should the
  // append fail, every stored reading stays in place for the retry.
  float sum = 0;
  int used = s.SampleCount;
  for (int i = 0; i < s.SampleCount; ++i) {
    if (s.Samples[i] == 0) {
      --used;
      continue;
    }
    sum = float(double(sum) + s.Samples[i]);
  }
  return used == 0 ? 0.0f : float(double(sum) / used);
}

void NoteSilence(Station& st) {
  LinkRecovery& link = st.s.Link;
  // Before the first answer there is no link to lose; a gone device is its own event.
  if (!st.s.Connected || link.gone) return;
  if (++link.silentTicks < kSilentTicks || link.silent) return;
  link.silent = true;
  st.events.report(&RunEvents::linkSilent, SilenceReason(link.silentProblem));
}

QString SilenceReason() { return QStringLiteral("no answer for %1 s").arg(kSilentTicks); }

QString SilenceReason(const QString& problem) {
  if (problem.isEmpty()) return SilenceReason();
  return QStringLiteral("no valid answer for %1 s (%2)").arg(kSilentTicks).arg(problem);
}

QByteArray RecordLine(qint64 msInDay, float average) {
  QString line = ClockText(msInDay);
  line.replace(QLatin1Char(':'), QLatin1Char(' '));
  line += ValueText(average);
  line += QLatin1String("\r\n");
  return line.toLatin1();
}

void SysTimerTimer(Station& st) {
  MainState& s = st.s;
  // A flush that failed in the background is reported once the tick's own
  // work is done, so sampling does not skip a beat for it.
  QString flushError;
  const bool flushFailed = st.files.takeFlushError(flushError);
  // The records whose flush has finished go to the run's log.
  const std::vector<FlushedLine> flushed = st.files.takeFlushed();
  st.events.report(&RunEvents::ticked, st, flushed);

  const qint64 now = st.clock.localMs();
  const int second = secondOfDay(now);

  // While the device is gone there is nothing to read: the port is closed
  // and only reopened when an attempt is due; a port reopened at this tick
  // has nothing yet either (its queues were purged) and is polled at once.
  ControllerProtocol& protocol = controller::ProtocolOf(s);
  PollOutcome got;
  bool portOpen = true;
  if (s.Link.gone) {
    portOpen = ReopenIfDue(st);
  } else {
    got = protocol.take(st.comm, s.CommId);
    if (CommDeviceLost(got.errorWord)) {
      LoseLink(st, got.errorWord);
      portOpen = false;
    }
  }
  JudgeAnswer(st, got, now);
  if (const LinkCounters* c = protocol.counters(); c && !s.Link.gone && protocol.settings())
    st.view.setComStateNotice(CountersNotice(*protocol.settings(), *c));

  ShowTemperature(s, st.view, st.unit);
  if (portOpen) protocol.request(st.comm, s.CommId);
  st.view.setTimeInterval(ClockText(st.clock.steadyMs() - s.StartTime));

  if (s.Connected) {
    // Readings past the 300 slots (a stalled interval) are dropped, never
    // written beyond the array; the first 300 make the record.
    if (s.SampleCount < kMaxSamples) s.Samples[s.SampleCount++] = s.CurrentTemperature;
    st.events.report(&RunEvents::sampled, s);
    int elapsed = second - s.LastSaveSecond;
    if (elapsed < 0 && dayNumber(now) != s.LastSaveDay) {
      // Past midnight the second of the day starts again from 0.
      elapsed += kSecondsPerDay;
    } else if (elapsed < 0) {
      // The clock was set back within the day (daylight saving, a
      // correction): the interval starts again here, and no early record
      // is written for it.
      s.LastSaveSecond = second;
    }
    if (elapsed >= int(s.SampleTime)) {
      const float average = AverageSamples(s);
      // An average that overflowed to infinity is no temperature: no record.
      if (average != 0 && std::isfinite(average)) {
        const QByteArray line = RecordLine(msOfDay(now), average);
        try {
          try {
            st.files.append(s.DataFile, line);
          } catch (const DataFileGone& gone) {
            // Appending never makes a missing file, so a removal is never
            // hidden; the record, made of every waiting reading, goes to the
            // new file at once.
            ReplaceLostDataFile(st, gone.message());
            st.files.append(s.DataFile, line);
          }
        } catch (const IoError& e) {
          st.events.report(&RunEvents::dataWriteFailed, e.message());
          // The flush failure taken at the tick's start must not be lost.
          if (flushFailed) st.op.reportError(flushError);
          throw;
        }
        if (const qint64 torn = st.files.takeTornEnd(); torn >= 0) {
          st.op.reportError(QStringLiteral("The data file %1 did not end in a line end at byte %2: its last line "
                                           "was left unfinished (a crash, another program), and the record of "
                                           "%3 was appended to it")
                                .arg(s.DataFile)
                                .arg(torn)
                                .arg(ClockText(msOfDay(now))));
          st.events.report(&RunEvents::dataFileTorn, torn);
        }
        st.events.report(&RunEvents::recordAppended, s, line);
      }
      s.SampleCount = 0;
      s.LastSaveSecond = second;
      s.LastSaveDay = dayNumber(now);
    }
  }

  if (flushFailed) {
    st.events.report(&RunEvents::dataWriteFailed, flushError);
    throw IoError(flushError);
  }
}

}  // namespace acquisition
