// The general error report shows its boxes after the failing handler and
// lets timer ticks go on behind them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "app/errorreport.h"

TEST(ErrorReport, ShownAfterTheHandlerWhileTicksGoOnAndNeverStacked) {
  ErrorReporter reporter;
  QStringList shown;
  int ticksDuringBox = 0;
  int ticks = 0;
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    ++ticks;
    if (reporter.showing()) ++ticksDuringBox;
    // A failure that repeats on every tick.
    reporter.report(QStringLiteral("Disk full"));
  });
  reporter.showBox = [&](const QString& text) {
    shown << text;
    // The box's own event loop: ticks keep arriving while it is open.
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
  };
  bool insideHandler = false;
  tick.start();
  QTimer::singleShot(0, [&] {
    insideHandler = true;
    reporter.report(QStringLiteral("File not found"));
    EXPECT_TRUE(shown.isEmpty()) << "the box must not open inside the failing handler";
    insideHandler = false;
  });
  QEventLoop outer;
  QTimer::singleShot(700, &outer, &QEventLoop::quit);
  outer.exec();
  tick.stop();

  EXPECT_GT(ticksDuringBox, 5);
  ASSERT_GE(shown.size(), 2);
  EXPECT_EQ(shown[0], "File not found.");
  EXPECT_EQ(shown[1], "Disk full.");
  // One box at a time: 700 ms of failing ticks give a few boxes in a row, not seventy.
  EXPECT_LE(shown.size(), 4);
}
