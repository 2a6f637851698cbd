#pragma once
// What the acquisition and set-point logic change on the main window.
#include <QString>

class MainView {
 public:
  virtual ~MainView() = default;
  virtual void setComState(const QString& caption) = 0;
  virtual void setTimeInterval(const QString& caption) = 0;
  virtual void setTemperature(const QString& caption) = 0;
  // A notice in the ComState panel's tooltip ahead of its usual hint, such
  // as why the link is down; empty for the usual hint alone.
  virtual void setComStateNotice(const QString& notice) = 0;
  // Running form of the menus: "&Stop", Options and Milk disabled.
  virtual void setRunningMenus(bool running) = 0;
  virtual void setSysTimer(bool on) = 0;
  virtual void setAnswerTimer(bool on) = 0;
  virtual bool answerTimerActive() const = 0;
  virtual void showWaitNotice(bool shown) = 0;
};
