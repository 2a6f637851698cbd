/*
 * Lets several sources share one status line: set stores a source's item, refresh brings the
 * labels up to date, and the changed signal tells listeners. While busyWithAlarm holds only the
 * alarm's slot can show, and displaced returns the texts of the others so that they can be shown
 * elsewhere. The line hides itself when no source has a text.
 */
#include "app/sharedstatusline.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {

// A slot's text ends in "..." where the line is too short for it (an
// outage's reason can be long); the tooltip holds it whole.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // A minimum width of 0 lets the layout make the label narrower than its text, which is what
  // calls for the "...".
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The base class does not paint here, so the indent is applied by hand.
    const QRect r = contentsRect().adjusted(indent(), 0, 0, 0);
    p.setPen(palette().color(foregroundRole()));
    p.drawText(r, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
  }
};

}  // namespace

SharedStatusLine::SharedStatusLine(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SharedStatusLine"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // The names stand in the order of index(StatusSource).
  const char* names[kStatusSources] = {"StatusAlarm", "StatusHold", "StatusPlantDatabase"};
  for (int i = 0; i < kStatusSources; ++i) {
    auto* l = new ElidedLabel(this);
    l->setObjectName(QLatin1String(names[i]));
    l->setTextFormat(Qt::PlainText);
    l->setIndent(6);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->hide();
    // The alarm and the hold share the line's width; the plant database keeps to the right.
    row->addWidget(l, i == index(StatusSource::PlantDatabase) ? 0 : 1);
    labels_[i] = l;
  }
  hide();
}

void SharedStatusLine::set(StatusSource source, const StatusItem& given) {
  // An item without text becomes a default one, tooltip dropped, so clearing an empty slot again
  // changes nothing and sends no signal.
  StatusItem item = given.text.isEmpty() ? StatusItem{} : given;
  if (items_[index(source)] == item) return;
  items_[index(source)] = std::move(item);
  // Items and labels are brought up to date before the signal, since a listener may call displaced
  // at once.
  refresh();
  emit changed();
}

bool SharedStatusLine::empty() const {
  for (const StatusItem& i : items_)
    if (!i.text.isEmpty()) return false;
  return true;
}

QStringList SharedStatusLine::displaced() const {
  QStringList out;
  if (!busyWithAlarm()) return out;
  for (int i = 0; i < kStatusSources; ++i)
    if (i != index(StatusSource::Alarm) && !items_[i].text.isEmpty()) out << items_[i].text;
  return out;
}

void SharedStatusLine::refresh() {
  const bool alarm = busyWithAlarm();
  for (int i = 0; i < kStatusSources; ++i) {
    QLabel* l = labels_[i];
    const StatusItem& item = items_[i];
    l->setText(item.text);
    l->setToolTip(item.toolTip);
    l->setVisible(!item.text.isEmpty() && (!alarm || i == index(StatusSource::Alarm)));
  }
  setVisible(!empty());
}
