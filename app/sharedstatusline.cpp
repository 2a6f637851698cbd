/*
 * Shares one line of a window between several status sources, each with its own label. set()
 * stores a source's item, refresh() brings labels, tooltips and visibility in step with the stored
 * items, and changed() then tells listeners. While an alarm is shown the other labels are hidden
 * but their items are kept, so displaced() can hand out their texts and they return when the alarm
 * ends. Texts too wide for their label are shortened only when painted.
 */
#include "app/sharedstatusline.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

// A slot's text is shortened where the line is too short for it (a long
// product name, an outage's reason): by its parts when it has them, else at
// its end; the tooltip holds it whole.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // A minimum width of zero lets the layout make the label narrower than its text, which is then
  // elided instead of widening the window.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  void setParts(PartedText parts) { parts_ = std::move(parts); }
  // The text as painted.
  QString shown() const {
    // The indent is taken off here because paintEvent starts drawing after it; both must use the
    // same width.
    const int w = contentsRect().width() - indent();
    return parts_.empty() ? fontMetrics().elidedText(text(), Qt::ElideRight, w) : fitParts(parts_, w, fontMetrics());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect r = contentsRect().adjusted(indent(), 0, 0, 0);
    p.setPen(palette().color(foregroundRole()));
    p.drawText(r, int(alignment()), shown());
  }

 private:
  PartedText parts_;
};

}  // namespace

StatusItem partedItem(const PartedText& parts, const QString& toolTip) { return {joined(parts), toolTip, parts}; }

// Parts give way in ascending rank from 1; rank 0 is spared until the last resort. With width 100
// and parts of 60 (rank 0), 50 (rank 1) and 20 (rank 2), the line needs 130, so the second part
// gets 100 - (130 - 50) = 20 and the third stays whole.
QString fitParts(const PartedText& parts, int width, const QFontMetrics& fm) {
  std::vector<QString> shown;
  for (const TextPart& p : parts) shown.push_back(p.text);
  const auto line = [&] {
    QString t;
    for (const QString& s : shown) t += s;
    return t;
  };
  if (fm.horizontalAdvance(line()) <= width) return line();
  int last = 0;
  for (const TextPart& p : parts) last = std::max(last, p.givesWay);
  for (int rank = 1; rank <= last; ++rank) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (parts[i].givesWay != rank) continue;
      // Measured against the other parts as they stand now, including those already shortened. A
      // part with no room left is dropped entirely.
      const int room = width - (fm.horizontalAdvance(line()) - fm.horizontalAdvance(shown[i]));
      shown[i] = room > 0 ? fm.elidedText(parts[i].text, Qt::ElideRight, room) : QString();
    }
    if (fm.horizontalAdvance(line()) <= width) return line();
  }
  // Reached when the parts that never give way are too wide by themselves.
  return fm.elidedText(line(), Qt::ElideRight, width);
}

SharedStatusLine::SharedStatusLine(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SharedStatusLine"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // The order must match index(StatusSource), which is used to look up both labels and items.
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

QString SharedStatusLine::shownText(StatusSource source) const {
  // The cast holds because the constructor puts nothing but ElidedLabel objects into labels_.
  return static_cast<const ElidedLabel*>(labels_[index(source)])->shown();
}

void SharedStatusLine::set(StatusSource source, const StatusItem& given) {
  // An item without text loses its tooltip and parts too, so clearing an already empty slot
  // compares equal below and signals nothing.
  StatusItem item = given.text.isEmpty() ? StatusItem{} : given;
  if (items_[index(source)] == item) return;
  items_[index(source)] = std::move(item);
  // Labels are refreshed before the signal, so a listener already finds the new state.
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
    static_cast<ElidedLabel*>(l)->setParts(item.parts);
    // The whole text is in the tooltip, over the detail when there is one.
    l->setToolTip(item.toolTip.contains(item.text) ? item.toolTip
                  : item.toolTip.isEmpty()         ? item.text
                                                   : item.text + u'\n' + item.toolTip);
    // An alarm hides the other slots without clearing their items.
    l->setVisible(!item.text.isEmpty() && (!alarm || i == index(StatusSource::Alarm)));
  }
  setVisible(!empty());
}
