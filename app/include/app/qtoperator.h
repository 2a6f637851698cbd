#pragma once
// The operator interface over Qt's message boxes, file dialogs and the
// program's own dialogs.
#include "app/errorreport.h"
#include "base/operator.h"

class TMainForm;
class TInitialTimeDialog;
class TMilkDialog;

class QtOperator : public Operator {
 public:
  QtOperator() = default;
  // The program's own dialogs behind editOptions, askInitialTime and
  // chooseSetPoint; the windows are made after the operator. Until then
  // those three answer as cancelled.
  // The general error report's box stands over the main window.
  void setWindows(TMainForm& main, TInitialTimeDialog& initialTime, TMilkDialog& milk);
  ErrorReporter& errors() { return errors_; }

  Button ask(BoxKind kind, const QString& text, Buttons buttons) override;
  QString chooseSaveFile(const QString& initialDir) override;
  QString chooseOpenFile(const QString& initialDir, const QString& selected) override;
  QString choosePdfFile(const QString& suggested) override;
  bool askInitialTime(int& hours, int& minutes, int& seconds) override;
  bool askOperatorName(const QString& question, QString& name) override;
  void editOptions() override;
  int chooseSetPoint() override;
  void reportError(const QString& message) override { errors_.report(message); }

 private:
  QString runFileDialog(bool save, const QString& initialDir, const QString& selected = {});
  TMainForm* main_ = nullptr;
  TInitialTimeDialog* initialTime_ = nullptr;
  TMilkDialog* milk_ = nullptr;
  ErrorReporter errors_;
};
