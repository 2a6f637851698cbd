#include "dialogs/wa.h"

#include <QCloseEvent>

#include "dialogs/scale.h"
#include "ui_wa.h"

using dialogs::designFont;
using dialogs::scaled;

TWaitAnswerMessage::~TWaitAnswerMessage() = default;

TWaitAnswerMessage::TWaitAnswerMessage(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TWaitAnswerMessage>()) {
  ui->setupUi(this);
  // A title but no border icons: nothing to close it with.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(false);
  dialogs::scaleForm(this, 396, 94);

  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(0, 128, 0));
  p.setColor(QPalette::WindowText, Qt::white);
  setPalette(p);
  setAutoFillBackground(true);
  dialogs::atFirstShowing(this, [this] { fitLabels(); });
}

void TWaitAnswerMessage::fitLabels() {
  for (QLabel* label : {ui->Label2, ui->Label1}) {
    QFont f = designFont(QStringLiteral("System"), 17, true);
    label->setFont(f);
    // A substituted face may be wider than the design's: widen about the
    // centre, and shrink the face only when even the window is too narrow.
    const int room = width() - 2 * scaled(4);
    while (label->sizeHint().width() > room && f.pixelSize() > 8) {
      f.setPixelSize(f.pixelSize() - 1);
      label->setFont(f);
    }
    const int need = label->sizeHint().width();
    if (need > label->width()) {
      const QRect g = label->geometry();
      label->setGeometry((width() - need) / 2, g.y(), need, std::max(g.height(), label->sizeHint().height()));
    }
  }
}

void TWaitAnswerMessage::hideNotice() { hide(); }

void TWaitAnswerMessage::closeEvent(QCloseEvent* event) {
  // Alt+F4 and the window manager's close request reach here; only the
  // program hides the notice.
  event->ignore();
}
