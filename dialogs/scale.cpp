#include "dialogs/scale.h"

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QWidget>
#include <cmath>
#include <utility>

namespace dialogs {

namespace {

constexpr double kDesignDpi = 120.0;

class FirstShowing : public QObject {
 public:
  FirstShowing(QWidget* form, std::function<void()> setUp) : QObject(form), setUp_(std::move(setUp)) {
    form->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Show && setUp_) {
      watched->removeEventFilter(this);
      std::exchange(setUp_, nullptr)();
      deleteLater();
    }
    return false;
  }

 private:
  std::function<void()> setUp_;
};

bool isContainer(const QWidget* w) {
  const QMetaObject* m = w->metaObject();
  return m == &QWidget::staticMetaObject || m == &QFrame::staticMetaObject || m == &QGroupBox::staticMetaObject;
}

void scaleChildren(QWidget* parent) {
  for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->isWindow()) continue;
    w->setGeometry(scaled(w->geometry()));
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
      // The notebook places its pages itself; only their contents are ours.
      for (int i = 0; i < tabs->count(); ++i) scaleChildren(tabs->widget(i));
    } else if (isContainer(w)) {
      scaleChildren(w);
    }
  }
}

}  // namespace

double scaleFactor() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->logicalDotsPerInchX() / kDesignDpi : 1.0;
}

int scaled(int px) { return int(std::lround(px * scaleFactor())); }

QRect scaled(const QRect& r) {
  // Scale the edges rather than the size, so neighbouring controls that
  // touch in the design still touch.
  const int left = scaled(r.left()), top = scaled(r.top());
  return QRect(left, top, scaled(r.left() + r.width()) - left, scaled(r.top() + r.height()) - top);
}

QFont designFont(const QString& family, int px, bool bold) {
  QFont f(family);
  // Where the design's face is missing, the face with its metrics keeps the
  // texts within their places better than fontconfig's default: Liberation
  // Serif has the metrics of Times New Roman, Liberation Sans those of Arial.
  // Only a missing face is replaced: asking for it first would make Qt ask
  // fontconfig for the stand-ins of a face that is not there.
  static const QStringList installed = QFontDatabase::families();
  if (!installed.contains(family)) {
    if (family == QLatin1StringView("Times New Roman"))
      f.setFamilies({QStringLiteral("Liberation Serif")});
    else if (family == QLatin1StringView("MS Sans Serif") || family == QLatin1StringView("System"))
      f.setFamilies({QStringLiteral("Liberation Sans")});
  }
  f.setPixelSize(std::max(1, scaled(px)));
  f.setBold(bold);
  return f;
}

void scaleControls(QWidget* parent) { scaleChildren(parent); }

void scaleForm(QWidget* form, int clientW, int clientH) {
  scaleChildren(form);
  form->setFixedSize(scaled(clientW), scaled(clientH));
}

void setUpDialog(QDialog* dialog, int clientW, int clientH, QAbstractButton* ok, QAbstractButton* cancel) {
  dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  scaleForm(dialog, clientW, clientH);
  QObject::connect(ok, &QAbstractButton::clicked, dialog, &QDialog::accept);
  if (cancel) QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
}

void fitButtonTexts(QWidget* form) {
  for (QAbstractButton* b : form->findChildren<QAbstractButton*>()) {
    if (!qobject_cast<QRadioButton*>(b) && !qobject_cast<QCheckBox*>(b)) continue;
    const int need = b->sizeHint().width();
    if (need > b->width()) b->resize(need, b->height());
  }
}

void atFirstShowing(QWidget* form, std::function<void()> setUp) { new FirstShowing(form, std::move(setUp)); }

}  // namespace dialogs
