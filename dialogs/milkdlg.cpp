/*
 * Has the operator pick one of two products and returns its controller set point, or 0 on Cancel.
 * Each run starts with neither product checked, and OK closes the dialog only once one is.
 */
#include "dialogs/milkdlg.h"

#include <QButtonGroup>

#include "controller/setpoint.h"
#include "dialogs/scale.h"
#include "ui_milkdlg.h"

using dialogs::designFont;

TMilkDialog::~TMilkDialog() = default;

TMilkDialog::TMilkDialog(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TMilkDialog>()) {
  ui->setupUi(this);
  dialogs::setUpDialog(this, 262, 95, ui->OKBtn, ui->CancelBtn);
  dialogs::atFirstShowing(this, [this] {
    setFont(designFont(QStringLiteral("MS Sans Serif"), 11, true));
    dialogs::fitButtonTexts(this);
  });
  products_ = new QButtonGroup(this);
  products_->addButton(ui->MilkButton);
  products_->addButton(ui->YogurtButton);
}

void TMilkDialog::clearChoice() {
  // An exclusive group refuses to clear its checked button.
  products_->setExclusive(false);
  ui->MilkButton->setChecked(false);
  ui->YogurtButton->setChecked(false);
  products_->setExclusive(true);
}

bool TMilkDialog::FormCloseQuery(int result) const {
  return result != QDialog::Accepted || ui->MilkButton->isChecked() || ui->YogurtButton->isChecked();
}

void TMilkDialog::done(int result) {
  // Skipping the base call keeps the dialog open, so exec() in chooseSetPoint() goes on waiting.
  if (FormCloseQuery(result)) QDialog::done(result);
}

int TMilkDialog::chooseSetPoint() {
  clearChoice();
  ui->OKBtn->setFocus();
  if (exec() != QDialog::Accepted) return 0;
  // FormCloseQuery() let OK through, so one button is checked: if not milk, then yogurt.
  return ui->MilkButton->isChecked() ? controller::kMilkSetPoint : controller::kYogurtSetPoint;
}
