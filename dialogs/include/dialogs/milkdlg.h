#pragma once
// The product choice for the set-point download: milk or yogurt.
#include <QDialog>
#include <memory>

class QButtonGroup;
class QFrame;
class QPushButton;
class QRadioButton;

namespace Ui {
class TMilkDialog;
}

class TMilkDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TMilkDialog(QWidget* parent = nullptr);

  // Leaves neither product chosen.
  void clearChoice();
  // Shows the dialog with neither product chosen: the milk or the yogurt
  // set point, 0 when it was not closed with OK.
  int chooseSetPoint();

  // OK needs a product; every other close is allowed.
  bool FormCloseQuery(int result) const;
  void done(int result) override;

  ~TMilkDialog() override;

  // The controls, by their design names.
  const std::unique_ptr<Ui::TMilkDialog> ui;

 private:
  QButtonGroup* products_ = nullptr;
};
