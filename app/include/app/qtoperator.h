#pragma once
// The operator interface over Qt's message boxes, file dialogs and the
// program's own dialogs.
#include "app/errorreport.h"
#include "base/operator.h"

class TMainForm;

class QtOperator : public Operator {
 public:
  QtOperator() = default;
  void setMainForm(TMainForm* main) { main_ = main; }
  ErrorReporter& errors() { return errors_; }

  Button ask(BoxKind kind, const QString& text, Buttons buttons) override;
  QString chooseSaveFile(const QString& initialDir) override;
  QString chooseOpenFile(const QString& initialDir, const QString& selected) override;
  bool askInitialTime(int& hours, int& minutes, int& seconds) override;
  void editOptions() override;
  int chooseSetPoint() override;
  void reportError(const QString& message) override { errors_.report(message); }

 private:
  QString runFileDialog(bool save, const QString& initialDir, const QString& selected = {});
  TMainForm* main_ = nullptr;
  ErrorReporter errors_;
};
