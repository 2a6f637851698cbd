#include "app/alarmdesk.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "acquisition/runlogwriter.h"
#include "base/ioerror.h"
#include "config/alarmsettings.h"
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
  earlierHandler = qInstallMessageHandler(quietAboutAudio);
  const bool present = !QMediaDevices::audioOutputs().isEmpty();
  qInstallMessageHandler(earlierHandler);
  return present;
}

}  // namespace

void QtAlarmSound::play() {
  if (!looked_) {
    looked_ = true;
    if (QGuiApplication::platformName() == u"offscreen" || !audioOutputPresent()) return;
    effect_ = new QSoundEffect;
    effect_->setSource(QUrl(QStringLiteral("qrc:/calvor/alarm.wav")));
  }
  if (effect_) effect_->play();
}

void NotifyDesktop(const QString& summary, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage m = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));  // critical: stays until dismissed
  m << QStringLiteral("Calvor") << uint(0) << QStringLiteral("calvor") << summary << body << QStringList() << hints
    << int(0);
  // Not waited for: a missing or slow service never holds up the tick.
  bus.call(m, QDBus::NoBlock);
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
  liveHold_.setSealed([log = &setup_.log](const QString& logPath) { return log->durablySealed(logPath); });
  watch_.setHold([this]() -> std::optional<alarms::HoldProgress> {
    const records::HoldReport* h = liveHold_.report();
    if (!h) return std::nullopt;
    return alarms::HoldProgress{h->limit, h->current.has_value(), h->met, liveHold_.metAt().has_value()};
  });
  command_ = std::make_unique<alarms::AlarmCommand>(alarms::CommandSetup{
      setup_.clock, setup_.op,
      [log = &setup_.log](const records::AlarmCommandRan& ran) { log->addAlarmEntry(ran); },
      [this] { return std::pair(setup_.recorder ? setup_.recorder() : QString(), setup_.log.dataPath()); }});
  // The log first, then the command.
  board_.addSink(*this);
  board_.addSink(*command_);
  // The sound repeats after the run too, and with the window closed or minimised.
  poll_->setInterval(1000);
  connect(poll_, &QTimer::timeout, this, [this] { board_.poll(); });
  poll_->start();
}

AlarmDesk::~AlarmDesk() {
  setup_.log.setWritten({});
  setup_.log.setSealWanted({});
}

void AlarmDesk::applySettings() {
  config::AlarmSettings s;
  try {
    s = config::ReadAlarmSettings(setup_.alarmsPath);
  } catch (const IoError& e) {
    setup_.op.reportError(QStringLiteral("The alarm settings %1 could not be read: %2").arg(setup_.alarmsPath, e.message()));
  }
  command_->setCommand(s.command);
  watch_.setLinkLostDelay(qint64(s.linkLostDelaySeconds) * 1000);
}

bool AlarmDesk::askName() {
  return setup_.op.askOperatorName(QStringLiteral("Acknowledged by (name or initials):"), lastName_);
}

bool AlarmDesk::acknowledge(records::AlarmKind kind) {
  if (!alarms::needsAnswer(board_.status(kind).state) || !askName()) return false;
  return board_.acknowledge(kind, lastName_);
}

bool AlarmDesk::acknowledgeAll() {
  if (!board_.anyNeedsAnswer() || !askName()) return false;
  return board_.acknowledgeAll(lastName_) > 0;
}

void AlarmDesk::alarmChanged(const records::AlarmEntry& entry, const alarms::AlarmStatus& status) {
  const QString error = setup_.log.addAlarmEntry(entry);
  if (!error.isEmpty() && error != logError_) setup_.op.reportError(error);
  logError_ = error;
  const bool raised = entry.change == records::AlarmChange::Raised || entry.change == records::AlarmChange::Notice;
  const bool inFront = window_ && window_->isVisible() && window_->isActiveWindow() && !window_->isMinimized();
  const temperature::Unit unit = unit_ ? unit_() : temperature::Unit::Celsius;
  if (raised && !inFront && setup_.notify)
    setup_.notify(QStringLiteral("Calvor: ") + records::alarmName(entry.alarm),
                  entry.change == records::AlarmChange::Notice ? records::alarmText(entry, unit)
                                                               : alarms::alarmLineText({status}, unit));
  emit changed();
}
