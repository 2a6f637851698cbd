#include "app/about.h"

#include <QPushButton>

#include "dialogs/scale.h"
#include "ui_about.h"

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent), ui(new Ui::TAboutBox) {
  ui->setupUi(this);
  setObjectName(QStringLiteral("AboutBox"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  ui->ProgramIcon->setPixmap(QPixmap(QStringLiteral(":/calvor/about.png")));
  ui->Image1->setPixmap(QPixmap(QStringLiteral(":/calvor/calvor.png")));
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPixelSize(scaled(15));
  f.setBold(true);
  for (QWidget* w : std::initializer_list<QWidget*>{ui->ProductName, ui->Version, ui->Copyright, ui->OKButton})
    w->setFont(f);
  // The design is laid out at 120 pixels per inch.
  for (QWidget* w : findChildren<QWidget*>())
    w->setGeometry(scaled(w->x()), scaled(w->y()), scaled(w->width()), scaled(w->height()));
  setFixedSize(scaled(373), scaled(266));
  connect(ui->OKButton, &QPushButton::clicked, this, &QDialog::accept);
  ui->OKButton->setFocus();
}

TAboutBox::~TAboutBox() { delete ui; }
