/*
 * Joins the alarm board, the watch, the live hold and the alarm command to the run's log, the
 * sound, the desktop notifications and the operator. Log lines feed the live hold, the watch
 * judges alarms from it, and the board hands each change first to the desk, which logs it and
 * shows or closes a bubble, and then to the command. Acknowledgements go the other way: the
 * operator is asked for a name before the board is told. Bubbles are sent without waiting for the
 * notification service, so their state is kept per alarm until the reply comes.
 */
#include "app/alarmdesk.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "acquisition/runlogwriter.h"
#include "records/itemtexts.h"

QtAlarmSound::~QtAlarmSound() { delete effect_; }

namespace {

QtMessageHandler earlierHandler = nullptr;

// A machine without a sound server is no fault: what the audio back end
// says about not finding one is not passed on.
void quietAboutAudio(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(u"PulseAudioService")) return;
  if (earlierHandler) earlierHandler(type, context, message);
}

bool audioOutputPresent() {
  // The message handler is one for the whole process. The earlier one is kept so that other
  // messages still reach it during the search, and is put back right after.
  earlierHandler = qInstallMessageHandler(quietAboutAudio);
  const bool present = !QMediaDevices::audioOutputs().isEmpty();
  qInstallMessageHandler(earlierHandler);
  return present;
}

}  // namespace

void QtAlarmSound::look() {
  // Looked for when first wanted: the audio back end is slow to start.
  if (looked_) return;
  // Set before the search, so a machine without a device is searched once and stays silent for the
  // life of this object.
  looked_ = true;
  if (QGuiApplication::platformName() == u"offscreen" || !audioOutputPresent()) return;
  effect_ = new QSoundEffect;
  effect_->setSource(QUrl(QStringLiteral("qrc:/calvor/alarm.wav")));
}

bool QtAlarmSound::heard() {
  look();
  return effect_ != nullptr;
}

void QtAlarmSound::play() {
  look();
  if (effect_) effect_->play();
}

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

DesktopNotices::DesktopNotices(std::function<QDBusConnection()> bus, QObject* parent)
    : QObject(parent), connect_(std::move(bus)) {}

DesktopNotices::~DesktopNotices() = default;

QDBusConnection* DesktopNotices::bus() {
  // Connected at the first bubble: most runs raise none.
  if (!bus_) bus_ = std::make_unique<QDBusConnection>(connect_ ? connect_() : QDBusConnection::sessionBus());
  // A connection that failed is kept too: later bubbles are dropped here without another attempt
  // to connect.
  return bus_->isConnected() ? bus_.get() : nullptr;
}

void DesktopNotices::notify(records::AlarmKind alarm, Bubble& b, const QString& summary, const QString& body) {
  QDBusConnection* c = bus();
  if (!c) return;
  QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  QVariantMap hints;
  // The notification service expects the urgency as a byte, hence the uchar; a plain int would
  // have the wrong D-Bus type.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));  // critical: stays until closed
  // An id of 0 asks for a new bubble, and a known id replaces that bubble in place. The last 0
  // means that it does not expire by itself.
  m << QStringLiteral("Calvor") << b.id << QStringLiteral("calvor") << summary << body << QStringList() << hints << int(0);
  b.waiting = true;
  auto* watcher = new QDBusPendingCallWatcher(c->asyncCall(m), this);
  // The bubble is looked up by its alarm when the reply comes, so no reference is held across the
  // wait. With `this` as context the handler does not run once the notices are gone.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, alarm](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    Bubble& bubble = bubbles_[alarm];
    bubble.waiting = false;
    const QDBusPendingReply<uint> reply = *w;
    if (reply.isValid()) bubble.id = reply.value();
    // A close asked for during the wait wins over a queued text. Say a second text was queued and
    // the reply brings id 7: the text replaces bubble 7, but if a close came after it, the text is
    // dropped and 7 is closed.
    if (bubble.closeWhenKnown) {
      bubble.closeWhenKnown = false;
      bubble.next.reset();
      // Needs waiting to be false by now, or close() would only put itself off again. It erases
      // the entry, so `bubble` must not be used afterwards.
      close(alarm);
    } else if (bubble.next) {
      // The queued text is taken out before it is sent, because notify() starts a new wait that
      // may queue another.
      const auto [again, text] = *std::exchange(bubble.next, std::nullopt);
      notify(alarm, bubble, again, text);
    }
  });
}

void DesktopNotices::show(records::AlarmKind alarm, const QString& summary, const QString& body) {
  Bubble& b = bubbles_[alarm];
  b.closeWhenKnown = false;
  // One bubble an alarm: a second Notify before the first one's id came
  // back would make a second bubble.
  if (b.waiting) {
    // Only the latest text is kept; one queued earlier is overwritten.
    b.next = std::pair(summary, body);
    return;
  }
  notify(alarm, b, summary, body);
}

void DesktopNotices::close(records::AlarmKind alarm) {
  const auto it = bubbles_.find(alarm);
  if (it == bubbles_.end()) return;
  Bubble& b = it->second;
  if (b.waiting) {
    b.closeWhenKnown = true;
    return;
  }
  // The id is still 0 when Notify failed; then there is nothing to close and only the entry goes.
  if (b.id != 0)
    if (QDBusConnection* c = bus()) {
      QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
      m << b.id;
      c->call(m, QDBus::NoBlock);
    }
  bubbles_.erase(it);
}

AlarmDesk::AlarmDesk(AlarmDeskSetup setup)
    : setup_(std::move(setup)),
      board_(setup_.clock, setup_.sound),
      watch_(board_, setup_.clock, {10000, {}, [log = &setup_.log] { return log->notRecording(); }}),
      poll_(new QTimer(this)) {
  // The live hold takes the log's lines as they are written, not from the disk.
  setup_.log.setWritten([this](const QString& logPath, const QByteArray* bytes) { liveHold_.logWritten(logPath, bytes); });
  // The hold met is sealed in the tick that writes its record's entry, and
  // said only once that seal is on the disk.
  setup_.log.setSealWanted([this] { return liveHold_.sealWanted(); });
  // The hold is brought up to date first, so that a hold met by the last lines is noticed before
  // the file's log ends.
  setup_.log.setFileEnding([this] {
    liveHold_.refresh();
    watch_.noticeIfMet();
  });
  liveHold_.setSealed([log = &setup_.log](const QString& logPath) { return log->durablySealed(logPath); });
  watch_.setHold([this]() -> std::optional<alarms::HoldProgress> {
    const records::HoldReport* h = liveHold_.report();
    if (!h) return std::nullopt;
    // The order follows HoldProgress: limit, begun, met, announced, stated. A hold that is met but
    // has no metAt() yet is not announced, and the notice waits.
    return alarms::HoldProgress{h->limit, h->current.has_value(), h->met, liveHold_.metAt().has_value(),
                                temperature::celsiusValue(h->batch->limit())};
  });
  command_ = std::make_unique<alarms::AlarmCommand>(alarms::CommandSetup{
      setup_.clock, setup_.op,
      [log = &setup_.log](const records::AlarmCommandRan& ran) { log->addAlarmEntry(ran); },
      [this] { return std::pair(setup_.recorder ? setup_.recorder() : QString(), setup_.log.dataPath()); }});
  if (setup_.notices) {
    notices_ = setup_.notices;
  } else {
    desktop_ = std::make_unique<DesktopNotices>();
    notices_ = desktop_.get();
  }
  // The log first, then the command.
  board_.addSink(*this);
  board_.addSink(*command_);
  // The sound repeats after the run too, and with the window closed or minimised.
  poll_->setInterval(1000);
  connect(poll_, &QTimer::timeout, this, [this] { board_.poll(); });
  poll_->start();
}

AlarmDesk::~AlarmDesk() {
  // These callbacks capture the desk, and the log is not owned by it: left in place, they would be
  // called on a destroyed object.
  setup_.log.setWritten({});
  setup_.log.setSealWanted({});
  setup_.log.setFileEnding({});
}

void AlarmDesk::settingsChanged(const config::StationSettings& now, const config::SettingsChange& changed) {
  if (!changed.has(config::SettingsFile::Alarms)) return;
  if (!now.alarmsError.isEmpty())
    setup_.op.reportError(QStringLiteral("The alarm settings %1 could not be read: %2").arg(setup_.alarmsPath, now.alarmsError));
  // Reached after a read error as well, so whatever `now` holds is applied.
  command_->setCommand(now.alarms.command);
  watch_.setLinkLostDelay(qint64(now.alarms.linkLostDelaySeconds) * 1000);
}

bool AlarmDesk::checkSound() {
  silent_ = !setup_.sound.heard();
  return !silent_;
}

bool AlarmDesk::askName(const std::vector<alarms::AlarmStatus>& covered) {
  const temperature::Unit unit = unit_ ? unit_() : temperature::Unit::Celsius;
  QString question = QStringLiteral("This acknowledges:\n");
  for (const QString& line : alarms::acknowledgedLines(covered, unit)) question += QStringLiteral("  ") + line + u'\n';
  question += QStringLiteral("\nAcknowledged by (name or initials):");
  return setup_.op.askOperatorName(question, lastName_);
}

bool AlarmDesk::acknowledge(records::AlarmKind kind) {
  // The question shows a copy of the status. The alarm may change while the operator types, so the
  // result comes from the board, which returns false if no answer is needed any more.
  if (!alarms::needsAnswer(board_.status(kind).state) || !askName({board_.status(kind)})) return false;
  return board_.acknowledge(kind, lastName_);
}

bool AlarmDesk::acknowledgeAll() {
  // shown() also holds alarms already acknowledged; acknowledgedLines() leaves them out of the
  // question.
  if (!board_.anyNeedsAnswer() || !askName(board_.shown())) return false;
  return board_.acknowledgeAll(lastName_) > 0;
}

QString AlarmDesk::noticeSummary(records::AlarmKind alarm) const {
  QString who = setup_.station;
  if (who.isEmpty() && setup_.recorder) who = setup_.recorder();
  if (who.isEmpty()) who = QStringLiteral("Calvor");
  return who + QStringLiteral(" \u2013 ") + records::alarmName(alarm);
}

void AlarmDesk::alarmChanged(const records::AlarmEntry& entry, const alarms::AlarmStatus& status) {
  const QString error = setup_.log.addAlarmEntry(entry);
  if (!error.isEmpty() && error != logError_) setup_.op.reportError(error);
  // Remembered so that a log failing with the same message is reported once; a success empties it,
  // and the next failure is reported again.
  logError_ = error;
  const bool raised = entry.change == records::AlarmChange::Raised || entry.change == records::AlarmChange::Notice;
  const bool inFront = window_ && window_->isVisible() && window_->isActiveWindow() && !window_->isMinimized();
  const temperature::Unit unit = unit_ ? unit_() : temperature::Unit::Celsius;
  if (notices_) {
    // A raise or notice makes a bubble only when the window is not in front. Other changes close
    // it wherever the window is, as it may have come forward since.
    if (raised && !inFront)
      notices_->show(entry.alarm, noticeSummary(entry.alarm),
                     entry.change == records::AlarmChange::Notice ? records::alarmText(entry, unit)
                                                                  : alarms::alarmLineText({status}, unit));
    else if (!raised)
      notices_->close(entry.alarm);
  }
  emit changed();
}
