/*
 * Draws a caption centred on a framed panel, keeping the text as it was given and turning the
 * characters that stand for dotted digits into digit and point only when it paints.
 */
#include "app/segmentpanel.h"

#include <QPainter>

#include "acquisition/texts.h"


SegmentPanel::SegmentPanel(QWidget* parent) : QFrame(parent) {}

void SegmentPanel::setText(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  update();
}

QString SegmentPanel::displayText(const QString& caption) {
  QString out;
  for (int i = 0; i < caption.size(); ++i) {
    const QChar c = caption[i];
    if (c == u'&') {
      // A single '&' is an accelerator mark and draws nothing; a doubled
      // one stands for the dotted 7.
      if (i + 1 < caption.size() && caption[i + 1] == u'&') {
        out += QStringLiteral("7.");
        ++i;
      }
      continue;
    }
    // The position in DotDigits is the digit: the character at index 3 is drawn as "3.", and -1
    // means an ordinary character.
    const int digit = int(QLatin1StringView(acquisition::DotDigits).indexOf(c));
    if (digit >= 0) {
      out += QChar(u'0' + digit);
      out += u'.';
    } else {
      out += c;
    }
  }
  return out;
}

void SegmentPanel::paintEvent(QPaintEvent* event) {
  // The frame is painted first, so the caption lies over it.
  QFrame::paintEvent(event);
  if (caption_.isEmpty()) return;
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(contentsRect(), Qt::AlignCenter, displayText(caption_));
}
