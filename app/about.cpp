#include "app/about.h"

#include <QPushButton>

#include "dialogs/scale.h"
#include "ui_about.h"

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TAboutBox>()) {
  ui->setupUi(this);
  setObjectName(QStringLiteral("AboutBox"));
  dialogs::setUpDialog(this, 373, 266, ui->OKButton, nullptr);
  const QFont f = dialogs::designFont(QStringLiteral("MS Sans Serif"), 15, true);
  for (QWidget* w : std::initializer_list<QWidget*>{ui->ProductName, ui->Version, ui->Copyright, ui->OKButton})
    w->setFont(f);
  ui->OKButton->setFocus();
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::showEvent(QShowEvent* event) {
  // Nobody sees the pictures before the box first opens: decoding them is
  // left out of the program's start-up.
  if (ui->ProgramIcon->pixmap().isNull()) {
    ui->ProgramIcon->setPixmap(QPixmap(QStringLiteral(":/calvor/about.png")));
    ui->Image1->setPixmap(QPixmap(QStringLiteral(":/calvor/calvor.png")));
  }
  QDialog::showEvent(event);
}
