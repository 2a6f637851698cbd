#pragma once
// Everything the logic asks of the person at the screen goes through this
// interface: message boxes, file dialogs, the small dialogs, and the general
// error report. The windows implement it with Qt; tests script it.
#include <QString>

enum class BoxKind { Warning, Error, Information, Confirmation };

enum Button : unsigned {
  NoButton = 0,
  Yes = 1u << 0,
  No = 1u << 1,
  Ok = 1u << 2,
  Cancel = 1u << 3,
  Retry = 1u << 4,
};

class Operator {
 public:
  virtual ~Operator() = default;
  // A modal message box with the given buttons. Closing the box answers
  // Cancel where Cancel is offered, otherwise No, otherwise OK.
  virtual Button ask(BoxKind kind, const QString& text, unsigned buttons) = 0;
  // The save dialog "Save Process Data As ..."; empty when cancelled.
  virtual QString chooseSaveFile(const QString& initialDir) = 0;
  // The open dialog "Open Graphics"; empty when cancelled.
  virtual QString chooseOpenFile(const QString& initialDir) = 0;
  // The initial-time dialog; false unless closed with OK. The values are
  // those the dialog shows (kept between uses).
  virtual bool askInitialTime(int& hours, int& minutes, int& seconds) = 0;
  // The options dialog on the main state record (EditOptions).
  virtual void editOptions() = 0;
  // The milk dialog: 75 for milk, 92 for yogurt, 0 when cancelled.
  virtual int chooseSetPoint() = 0;
  // The general error report: shown after the running handler has returned.
  virtual void reportError(const QString& message) = 0;
};
