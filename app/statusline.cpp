/*
 * Shows one text per source in a status bar, each in a label of its own. set() stores an item and
 * calls refresh(), which rewrites the labels from items_. While busyWithAlarm() holds, only the
 * alarm's label is visible, and displaced() lists the texts that are hidden for it.
 */
#include "app/statusline.h"

#include <QLabel>

StatusLine::StatusLine(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("StatusLine"));
  // The main window keeps a fixed size: nothing to drag.
  setSizeGripEnabled(false);
  for (int i = 0; i < kStatusSources; ++i) {
    auto* l = new QLabel(this);
    l->setTextFormat(Qt::PlainText);
    l->hide();
    // The alarm and the hold share the line's width; the plant database keeps to the right.
    addWidget(l, i == index(StatusSource::PlantDatabase) ? 0 : 1);
    labels_[i] = l;
  }
  labels_[index(StatusSource::Alarm)]->setObjectName(QStringLiteral("StatusAlarm"));
  labels_[index(StatusSource::Hold)]->setObjectName(QStringLiteral("StatusHold"));
  labels_[index(StatusSource::PlantDatabase)]->setObjectName(QStringLiteral("StatusPlantDatabase"));
}

void StatusLine::set(StatusSource source, const StatusItem& given) {
  // An item without text becomes a default one, tool tip dropped, so clearing a source that is
  // already clear compares equal below and emits no changed().
  StatusItem item = given.text.isEmpty() ? StatusItem{} : given;
  if (items_[index(source)] == item) return;
  items_[index(source)] = std::move(item);
  refresh();
  emit changed();
}

bool StatusLine::empty() const {
  for (const StatusItem& i : items_)
    if (!i.text.isEmpty()) return false;
  return true;
}

QStringList StatusLine::displaced() const {
  QStringList out;
  if (!busyWithAlarm()) return out;
  for (int i = 0; i < kStatusSources; ++i)
    if (i != index(StatusSource::Alarm) && !items_[i].text.isEmpty()) out << items_[i].text;
  return out;
}

void StatusLine::refresh() {
  const bool alarm = busyWithAlarm();
  for (int i = 0; i < kStatusSources; ++i) {
    QLabel* l = labels_[i];
    const StatusItem& item = items_[i];
    l->setText(item.text);
    l->setToolTip(item.toolTip);
    // Hidden labels still get their new text above, so they are current when the alarm ends.
    l->setVisible(!item.text.isEmpty() && (!alarm || i == index(StatusSource::Alarm)));
  }
}
