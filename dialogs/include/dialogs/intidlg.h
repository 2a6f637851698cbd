#pragma once
// Entry of the time a continued data file already covers. The spin boxes are
// never reset, so each use shows the values entered the time before.
#include <QDialog>
#include <memory>

class QLabel;
class QPushButton;
class QSpinBox;

namespace Ui {
class TInitialTimeDialog;
}

class TInitialTimeDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TInitialTimeDialog(QWidget* parent = nullptr);

  // Shows the dialog modally; on OK gives the three values and true.
  bool run(int& hours, int& minutes, int& seconds);

  // A spin box's value; a text that is not a whole number counts as 0.
  static int valueOf(const QSpinBox* box);

  ~TInitialTimeDialog() override;

  // The controls, by their design names.
  const std::unique_ptr<Ui::TInitialTimeDialog> ui;
};
