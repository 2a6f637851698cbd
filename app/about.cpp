/*
 * Builds the about box at its design size and fonts, and decodes its two pictures when it is first
 * shown.
 */
#include "app/about.h"

#include <QImageReader>
#include <QPushButton>

#include "dialogs/scale.h"
#include "ui_about.h"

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
    // Both pictures are set together, so testing the first one answers for both.
    ui->ProgramIcon->setPixmap(ProgramPicture(QStringLiteral(":/calvor/about.png")));
    ui->Image1->setPixmap(ProgramPicture(QStringLiteral(":/calvor/calvor.png")));
  }
  QDialog::showEvent(event);
}

QPixmap ProgramPicture(const QString& path) {
  // The format is fixed to PNG and detection is off, so no other format is tried. A failed read
  // gives a null pixmap, and showEvent() then tries again at the next opening.
  QImageReader reader(path, "png");
  reader.setAutoDetectImageFormat(false);
  return QPixmap::fromImage(reader.read());
}
