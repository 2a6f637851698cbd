#pragma once
// Answers message boxes and dialogs from scripts and records what was asked.
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

#include "base/operator.h"

class ScriptedOperator : public Operator {
 public:
  struct Asked {
    BoxKind kind;
    QString text;
    Buttons buttons;
  };
  std::vector<Asked> asked;
  std::deque<Button> answers;         // for ask(); when empty, Cancel/No/Ok as closing
  std::deque<QString> saveFiles;      // for chooseSaveFile(); empty string = cancel
  std::deque<QString> openFiles;
  QStringList openSelected;           // what each open dialog started with selected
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

  Button ask(BoxKind kind, const QString& text, Buttons buttons) override {
    asked.push_back({kind, text, buttons});
    if (!answers.empty()) {
      const Button b = answers.front();
      answers.pop_front();
      return b;
    }
    return closingButton(buttons);
  }
  QString chooseSaveFile(const QString& dir) override {
    saveDirs << dir;
    if (saveFiles.empty()) return {};
    QString f = saveFiles.front();
    saveFiles.pop_front();
    return f;
  }
  QString chooseOpenFile(const QString&, const QString& selected) override {
    openSelected << selected;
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
