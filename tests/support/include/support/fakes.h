#pragma once
// Test doubles for the small interfaces the logic runs on.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

#include "base/comm.h"
#include "base/mainview.h"
#include "base/operator.h"

// A serial port whose input is scripted chunk by chunk and whose output is
// recorded. Bytes pushed with arrive() queue up like a driver's input queue.
class FakeComm : public CommDriver {
 public:
  QStringList opened;             // every port name asked for
  QStringList busy;               // names that fail to open
  std::vector<QByteArray> writes;  // every write, in order
  QByteArray input;               // the input queue
  int pendingError = 0;           // next read returns this negative count
  int closeCount = 0;
  int openCount = 0;
  std::int16_t nextId = 0;
  bool isOpen = false;
  LineSettings lastSettings;

  void arrive(const QByteArray& bytes) { input += bytes; }

  std::int16_t OpenComm(const QString& name, int, int) override {
    opened << name;
    if (busy.contains(name) || isOpen) return -2;
    ++openCount;
    isOpen = true;
    return nextId;
  }
  int SetCommState(const LineSettings& s) override {
    lastSettings = s;
    return 0;
  }
  int ReadComm(std::int16_t, std::uint8_t* buf, int max) override {
    if (pendingError < 0) {
      const int e = pendingError;
      pendingError = 0;
      return e;
    }
    const int n = std::min<int>(max, int(input.size()));
    std::copy(input.begin(), input.begin() + n, buf);
    input.remove(0, n);
    return n;
  }
  int GetCommError(std::int16_t) override { return 0; }
  int WriteComm(std::int16_t, const std::uint8_t* b, int len) override {
    writes.emplace_back(reinterpret_cast<const char*>(b), len);
    return len;
  }
  int CloseComm(std::int16_t) override {
    ++closeCount;
    isOpen = false;
    return 0;
  }
};

// Answers message boxes and dialogs from scripts and records what was asked.
class ScriptedOperator : public Operator {
 public:
  struct Asked {
    BoxKind kind;
    QString text;
    unsigned buttons;
  };
  std::vector<Asked> asked;
  std::deque<Button> answers;         // for ask(); when empty, Cancel/No/Ok as closing
  std::deque<QString> saveFiles;      // for chooseSaveFile(); empty string = cancel
  std::deque<QString> openFiles;
  QStringList saveDirs;
  struct Time {
    bool ok;
    int h, m, s;
  };
  std::deque<Time> initialTimes;
  std::deque<int> setPoints;
  std::function<void()> onEditOptions;  // what the options dialog does
  int editOptionsCount = 0;
  QStringList errors;

  Button ask(BoxKind kind, const QString& text, unsigned buttons) override {
    asked.push_back({kind, text, buttons});
    if (!answers.empty()) {
      const Button b = answers.front();
      answers.pop_front();
      return b;
    }
    if (buttons & Cancel) return Cancel;
    if (buttons & No) return No;
    return Ok;
  }
  QString chooseSaveFile(const QString& dir) override {
    saveDirs << dir;
    if (saveFiles.empty()) return {};
    QString f = saveFiles.front();
    saveFiles.pop_front();
    return f;
  }
  QString chooseOpenFile(const QString&) override {
    if (openFiles.empty()) return {};
    QString f = openFiles.front();
    openFiles.pop_front();
    return f;
  }
  bool askInitialTime(int& h, int& m, int& s) override {
    if (initialTimes.empty()) return false;
    const Time t = initialTimes.front();
    initialTimes.pop_front();
    h = t.h;
    m = t.m;
    s = t.s;
    return t.ok;
  }
  void editOptions() override {
    ++editOptionsCount;
    if (onEditOptions) onEditOptions();
  }
  int chooseSetPoint() override {
    if (setPoints.empty()) return 0;
    const int v = setPoints.front();
    setPoints.pop_front();
    return v;
  }
  void reportError(const QString& message) override { errors << message; }
};

// Records what the logic shows on the main window.
class RecordingView : public MainView {
 public:
  QString comState = QStringLiteral("Stopped");
  QString timeInterval;
  QString temperature;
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
  void setRunningMenus(bool r) override { runningMenus = r; }
  void setSysTimer(bool on) override { sysTimer = on; }
  void setAnswerTimer(bool on) override { answerTimer = on; }
  bool answerTimerActive() const override { return answerTimer; }
  void showWaitNotice(bool shown) override {
    waitShown = shown;
    if (shown) ++waitShowCount;
  }
};
