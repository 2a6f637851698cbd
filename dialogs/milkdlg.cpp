#include "dialogs/milkdlg.h"

#include <QButtonGroup>

#include "dialogs/scale.h"
#include "ui_milkdlg.h"

TMilkDialog* MilkDialog = nullptr;

TMilkDialog::TMilkDialog(QWidget* parent) : QDialog(parent) {
  Ui::TMilkDialog ui;
  ui.setupUi(this);
  Bevel1 = ui.Bevel1;
  MilkButton = ui.MilkButton;
  YogurtButton = ui.YogurtButton;
  OKBtn = ui.OKBtn;
  CancelBtn = ui.CancelBtn;
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  scaleForm(this, 262, 95);
  setFont(designFont(QStringLiteral("MS Sans Serif"), 11, true));
  fitButtonTexts(this);
  products_ = new QButtonGroup(this);
  products_->addButton(MilkButton);
  products_->addButton(YogurtButton);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TMilkDialog::clearChoice() {
  // An exclusive group refuses to clear its checked button.
  products_->setExclusive(false);
  MilkButton->setChecked(false);
  YogurtButton->setChecked(false);
  products_->setExclusive(true);
}

bool TMilkDialog::FormCloseQuery(int result) const {
  return result != QDialog::Accepted || MilkButton->isChecked() || YogurtButton->isChecked();
}

void TMilkDialog::done(int result) {
  if (FormCloseQuery(result)) QDialog::done(result);
}

int TMilkDialog::chooseSetPoint() {
  clearChoice();
  OKBtn->setFocus();
  if (exec() != QDialog::Accepted) return 0;
  return MilkButton->isChecked() ? 75 : 92;
}
