/*
 * Setters keep the latest value in public fields that a test reads after driving the logic.
 * Captions and notices are also appended to lists, so one that was soon replaced can still be
 * checked. No timer runs here; the timer setters only store flags.
 */
#pragma once
// Records what the logic shows on the main window.
#include <QString>
#include <QStringList>

#include "base/mainview.h"

class RecordingView : public MainView {
 public:
  // This starting caption is not in comStates, which setComState alone fills.
  QString comState = QStringLiteral("Stopped");
  QString timeInterval;
  QString temperature;
  QString comStateNotice;
  QStringList notices;  // every notice set, in order
  bool runningMenus = false;
  bool sysTimer = false;
  bool answerTimer = false;
  bool waitShown = false;
  QStringList comStates;  // every caption set, in order
  int waitShowCount = 0;

  void setComState(const QString& c) override {
    comState = c;
    comStates << c;
  }
  void setTimeInterval(const QString& c) override { timeInterval = c; }
  void setTemperature(const QString& c) override { temperature = c; }
  void setComStateNotice(const QString& n) override {
    comStateNotice = n;
    notices << n;
  }
  void setRunningMenus(bool r) override { runningMenus = r; }
  void setSysTimer(bool on) override { sysTimer = on; }
  void setAnswerTimer(bool on) override { answerTimer = on; }
  bool answerTimerActive() const override { return answerTimer; }
  // Counts each true, even when already shown: true, true, false gives 2.
  void showWaitNotice(bool shown) override {
    waitShown = shown;
    if (shown) ++waitShowCount;
  }
};
