/*
 * Lets the operator enter hours, minutes and seconds: run() shows the dialog modally and, once
 * accepted, valueOf() turns each box's text into a number.
 */
#include "dialogs/intidlg.h"

#include <QSpinBox>

#include "dialogs/scale.h"
#include "ui_intidlg.h"

using dialogs::designFont;

TInitialTimeDialog::~TInitialTimeDialog() = default;

TInitialTimeDialog::TInitialTimeDialog(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TInitialTimeDialog>()) {
  ui->setupUi(this);
  dialogs::setUpDialog(this, 317, 96, ui->OKBtn, ui->CancelBtn);
  dialogs::atFirstShowing(this, [this] { setFont(designFont(QStringLiteral("MS Sans Serif"), 11, true)); });
}

int TInitialTimeDialog::valueOf(const QSpinBox* box) {
  const QString text = box->cleanText();
  if (text.isEmpty()) return 0;
  int value = 0;
  for (QChar c : text) {
    if (c < u'0' || c > u'9') return 0;
    // Beyond the maximum it cannot be a valid entry; stop before overflowing.
    value = std::min(value * 10 + (c.unicode() - u'0'), box->maximum() + 1);
  }
  // With a range of 0 to 59, typed 75 is held at 60 in the loop and comes out here as 59.
  return std::clamp(value, box->minimum(), box->maximum());
}

bool TInitialTimeDialog::run(int& hours, int& minutes, int& seconds) {
  ui->OKBtn->setFocus();
  // On Cancel the caller's three values stay as they were.
  if (exec() != QDialog::Accepted) return false;
  hours = valueOf(ui->Hours);
  minutes = valueOf(ui->Minutes);
  seconds = valueOf(ui->Seconds);
  return true;
}
