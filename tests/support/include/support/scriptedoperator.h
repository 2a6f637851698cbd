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
  std::deque<QString> pdfFiles;       // for choosePdfFile(); empty string = cancel
  QStringList pdfSuggestions;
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
    return next(saveFiles);
  }
  QString chooseOpenFile(const QString&, const QString& selected) override {
    openSelected << selected;
    return next(openFiles);
  }
  QString choosePdfFile(const QString& suggested) override {
    pdfSuggestions << suggested;
    return next(pdfFiles);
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
  std::deque<QString> names;  // for askOperatorName(); empty string = cancel
  QStringList namesOffered;   // what each name question offered
  bool askOperatorName(const QString&, QString& name) override {
    namesOffered << name;
    const QString answer = next(names);
    if (answer.isEmpty()) return false;
    name = answer;
    return true;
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

 private:
  // The next scripted file name; none left answers as a cancelled dialog.
  static QString next(std::deque<QString>& names) {
    if (names.empty()) return {};
    QString f = names.front();
    names.pop_front();
    return f;
  }
};
