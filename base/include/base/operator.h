#pragma once
// Everything the logic asks of the person at the screen goes through this
// interface: message boxes, file dialogs, the small dialogs, and the general
// error report. The windows implement it with Qt; tests script it.
#include <QFlags>
#include <QString>

enum class BoxKind { Warning, Error, Information, Confirmation };

// The buttons a message box can offer; a box's set is a Buttons value.
enum class Button : unsigned {
  None = 0,
  Yes = 1u << 0,
  No = 1u << 1,
  Ok = 1u << 2,
  Cancel = 1u << 3,
  Retry = 1u << 4,
};
Q_DECLARE_FLAGS(Buttons, Button)
Q_DECLARE_OPERATORS_FOR_FLAGS(Buttons)

class Operator {
 public:
  virtual ~Operator() = default;
  // A modal message box with the given buttons. Closing the box answers
  // Cancel where Cancel is offered, otherwise No, otherwise OK.
  virtual Button ask(BoxKind kind, const QString& text, Buttons buttons) = 0;
  // The save dialog "Save Process Data As ..."; empty when cancelled.
  virtual QString chooseSaveFile(const QString& initialDir) = 0;
  // The open dialog "Open Graphics"; empty when cancelled. `selected`, when
  // given, is the file the dialog starts with selected.
  virtual QString chooseOpenFile(const QString& initialDir, const QString& selected) = 0;
  // A save dialog for the printed pages as PDF, starting at `suggested`
  // (a path); empty when cancelled.
  virtual QString choosePdfFile(const QString& suggested) = 0;
  // The initial-time dialog; false unless closed with OK. The values are
  // those the dialog shows (kept between uses).
  virtual bool askInitialTime(int& hours, int& minutes, int& seconds) = 0;
  // The options dialog on the main state record (EditOptions).
  virtual void editOptions() = 0;
  // The milk dialog: the milk or the yogurt set point, 0 when cancelled.
  virtual int chooseSetPoint() = 0;
  // Who answers an alarm: the name or initials, `name` offering the last
  // one given; false when cancelled or left empty.
  virtual bool askOperatorName(const QString& question, QString& name) = 0;
  // The general error report: shown after the running handler has returned.
  virtual void reportError(const QString& message) = 0;
};

// The button a box answers when it is closed without one: Cancel where
// Cancel is offered, otherwise No, otherwise OK.
inline Button closingButton(Buttons buttons) {
  for (Button b : {Button::Cancel, Button::No, Button::Ok})
    if (buttons & b) return b;
  return Button::None;
}
