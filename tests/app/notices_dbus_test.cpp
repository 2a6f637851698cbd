// The alarms' desktop bubbles against a session bus of the test's own
// (dbus-daemon --session) with a notification server that records the calls.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <memory>

#include "app/alarmdesk.h"
#include "support/eventwait.h"

namespace {

using records::AlarmKind;

// org.freedesktop.Notifications as a desktop serves it: each Notify without
// a replaces_id gets a new id; the calls are recorded as
// "notify REPLACES SUMMARY" and "close ID".
class NotificationServer : public QDBusVirtualObject {
 public:
  QStringList calls;
  // Raised before use, so the first bubble gets 41 and the second 42, the ids the tests expect.
  uint nextId = 40;
  QVariantMap lastHints;

  QString introspect(const QString&) const override { return {}; }
  // Answers as well as records: the client learns a bubble's id only from the Notify reply.
  // Returning false leaves any other call, or one with the wrong number of arguments, unhandled.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override {
    const QList<QVariant> args = m.arguments();
    if (m.member() == u"Notify" && args.size() == 8) {
      const uint replaces = args[1].toUInt();
      calls << QStringLiteral("notify %1 %2").arg(replaces).arg(args[3].toString());
      // The hints arrive as a still packed D-Bus map, which the cast unpacks.
      lastHints = qdbus_cast<QVariantMap>(args[6]);
      // A replacement keeps its id; only a call with replaces 0 uses up a new one.
      connection.send(m.createReply(QVariant::fromValue(replaces != 0 ? replaces : ++nextId)));
      return true;
    }
    if (m.member() == u"CloseNotification" && args.size() == 1) {
      calls << QStringLiteral("close %1").arg(args[0].toUInt());
      connection.send(m.createReply());
      return true;
    }
    return false;
  }
};

// Server and client are two named connections of this process to a private bus, so the calls
// really cross D-Bus while the user's desktop sees none. Recorded calls show up only once events
// are processed, hence the waits in the tests.
class NoticesOnABus : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed (package dbus-daemon)";
    // With --nofork the daemon stays the child that TearDown terminates; --print-address=1 writes
    // its address to standard output, where the next steps read it.
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return bus.canReadLine(); }, 10000)) << bus.readAllStandardError().toStdString();
    address = QString::fromUtf8(bus.readLine().trimmed());
    QDBusConnection serverBus = QDBusConnection::connectToBus(address, QStringLiteral("server"));
    ASSERT_TRUE(serverBus.isConnected());
    // The object goes up before the service name is claimed, so whoever finds the name finds an
    // object that answers.
    ASSERT_TRUE(serverBus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &server));
    ASSERT_TRUE(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    notices = std::make_unique<DesktopNotices>(
        [this] { return QDBusConnection::connectToBus(address, QStringLiteral("client")); });
  }
  void TearDown() override {
    // The notices go before the connection they use is dropped. TearDown also runs after a skipped
    // or failed SetUp, so the pointer may be null here and the daemon never started.
    notices.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    if (bus.state() != QProcess::NotRunning) {
      bus.terminate();
      bus.waitForFinished(5000);
    }
  }
  // True once at least n calls are recorded. Surplus calls pass here; the comparison of the whole
  // list at the end of a test catches them.
  bool callsReach(qsizetype n) {
    return waitUntil([&] { return server.calls.size() >= n; }, 5000);
  }

  QProcess bus;
  QString address;
  NotificationServer server;
  std::unique_ptr<DesktopNotices> notices;
};

TEST_F(NoticesOnABus, OneBubbleAnAlarmReplacedWhileUpAndClosedAfter) {
  notices->show(AlarmKind::HoldLost, QStringLiteral("vat2 \u2013 Hold lost"), QStringLiteral("62.4 °C below 63.0 °C"));
  ASSERT_TRUE(callsReach(1));
  // Without this pause the second show could come before id 41 is known and would have to wait for
  // it, which is the next test's case.
  runFor(50);  // the id comes back
  EXPECT_EQ(server.lastHints.value(QStringLiteral("urgency")).toInt(), 2) << "critical: it stays until closed";
  notices->show(AlarmKind::HoldLost, QStringLiteral("vat2 \u2013 Hold lost"), QStringLiteral("no reading"));
  ASSERT_TRUE(callsReach(2));
  notices->show(AlarmKind::LinkLost, QStringLiteral("vat2 \u2013 Link lost"), QStringLiteral("10 s"));
  ASSERT_TRUE(callsReach(3));
  runFor(50);
  notices->close(AlarmKind::HoldLost);
  notices->close(AlarmKind::LinkLost);
  notices->close(AlarmKind::NotRecording);  // never shown: nothing to close
  // Three notifies and two closes; closing the alarm that was never shown must add no sixth.
  ASSERT_TRUE(callsReach(5));
  // Leaves time for a surplus call to arrive before the exact comparison.
  runFor(100);
  EXPECT_EQ(server.calls, (QStringList{QStringLiteral("notify 0 vat2 \u2013 Hold lost"), QStringLiteral("notify 41 vat2 \u2013 Hold lost"),
                                       QStringLiteral("notify 0 vat2 \u2013 Link lost"), QStringLiteral("close 41"),
                                       QStringLiteral("close 42")}));
}

// Asked again, or closed, before the server's id came back: still one
// bubble, and it goes.
TEST_F(NoticesOnABus, CallsBeforeTheIdCameBackWaitForIt) {
  // No events are processed between these four calls, so no id is known yet. The first show of
  // each alarm goes out at once with replaces 0. The repeated show is held until 41 arrives and
  // then replaces that bubble; the close is held until 42 arrives. One alarm's wait does not delay
  // the other's first call, hence the order expected below.
  notices->show(AlarmKind::HoldLost, QStringLiteral("Calvor \u2013 Hold lost"), QString());
  notices->show(AlarmKind::HoldLost, QStringLiteral("Calvor \u2013 Hold lost"), QStringLiteral("again"));
  notices->show(AlarmKind::NotRecording, QStringLiteral("Calvor \u2013 Not recording"), QString());
  notices->close(AlarmKind::NotRecording);
  ASSERT_TRUE(callsReach(4));
  runFor(100);
  EXPECT_EQ(server.calls, (QStringList{QStringLiteral("notify 0 Calvor \u2013 Hold lost"), QStringLiteral("notify 0 Calvor \u2013 Not recording"),
                                       QStringLiteral("notify 41 Calvor \u2013 Hold lost"), QStringLiteral("close 42")}));
}

// Without a bus nothing is sent and nothing fails.
TEST(NoticesWithoutABus, SayNothing) {
  // Nothing listens at this path, so the connection is never made. The test has no expectations:
  // it passes if both calls simply return.
  DesktopNotices none([] { return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none")); });
  none.show(AlarmKind::HoldLost, QStringLiteral("Calvor \u2013 Hold lost"), QString());
  none.close(AlarmKind::HoldLost);
  QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

}  // namespace
