#include "dialogs/intidlg.h"

#include <QSpinBox>

#include "dialogs/scale.h"
#include "ui_intidlg.h"

TInitialTimeDialog* InitialTimeDialog = nullptr;

TInitialTimeDialog::TInitialTimeDialog(QWidget* parent) : QDialog(parent) {
  Ui::TInitialTimeDialog ui;
  ui.setupUi(this);
  Label1 = ui.Label1;
  Hours = ui.Hours;
  Minutes = ui.Minutes;
  Seconds = ui.Seconds;
  OKBtn = ui.OKBtn;
  CancelBtn = ui.CancelBtn;
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  scaleForm(this, 317, 96);
  setFont(designFont(QStringLiteral("MS Sans Serif"), 11, true));
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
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
  return std::clamp(value, box->minimum(), box->maximum());
}

bool TInitialTimeDialog::run(int& hours, int& minutes, int& seconds) {
  OKBtn->setFocus();
  if (exec() != QDialog::Accepted) return false;
  hours = valueOf(Hours);
  minutes = valueOf(Minutes);
  seconds = valueOf(Seconds);
  return true;
}
