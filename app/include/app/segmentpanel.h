#pragma once
// The temperature panel: shows its caption as seven-segment digits. The
// caption keeps the dotted-digit characters the sampling cycle writes ("7%3"
// is 7, 5., 3), so it can be checked as text; only painting translates them.
#include <QFrame>
#include <QString>

class SegmentPanel : public QFrame {
  Q_OBJECT
 public:
  explicit SegmentPanel(QWidget* parent = nullptr);
  void setText(const QString& caption);
  QString text() const { return caption_; }
  // "7%3" -> "75.3", "&&0" -> "7.0": what the seven-segment face must draw.
  static QString displayText(const QString& caption);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
};
