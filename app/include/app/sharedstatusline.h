#pragma once
// The status line below the main window's panels, in the room the window's
// fixed size leaves there, so the window keeps its size and its panels
// their places whether the line shows or not. Several sources share it,
// each with a slot of its own, standing on the line in the order of
// StatusSource. While no slot has text the line is hidden. An alarm takes
// the whole line: the other slots are then not on it, and the main window
// names them in its title instead (displaced()). A slot whose text is too
// long for it is shortened by its parts (fitParts), and its tooltip always
// holds the whole text.
#include <QFontMetrics>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>

#include "base/partedtext.h"

class QLabel;

enum class StatusSource { Alarm, Hold, PlantDatabase };
inline constexpr int kStatusSources = 3;

struct StatusItem {
  QString text;     // "": nothing from this source
  QString toolTip;  // the detail, shown over the text
  // The text in parts that give way in their order where the line is too
  // short (joined, they are `text`); none: the text's end gives way.
  PartedText parts{};
  bool operator==(const StatusItem& o) const { return text == o.text && toolTip == o.toolTip && joinedParts() == o.joinedParts(); }
  QString joinedParts() const { return joined(parts); }
};
// An item of a text in parts.
StatusItem partedItem(const PartedText& parts, const QString& toolTip = {});

// `parts` as it fits `width` in `fm`: whole when it fits; otherwise the
// parts that give way are shortened with "…" in their order (the first all
// the way before the next), those that never give way stay whole; only when
// they alone are too wide is the end of the line cut.
QString fitParts(const PartedText& parts, int width, const QFontMetrics& fm);

class SharedStatusLine : public QWidget {
  Q_OBJECT
 public:
  explicit SharedStatusLine(QWidget* parent = nullptr);

  // Sets what `source` shows; an item without text clears its slot.
  // changed() follows only when something changed.
  void set(StatusSource source, const StatusItem& item);
  const StatusItem& item(StatusSource source) const { return items_[index(source)]; }

  // No slot has text: the line is not needed.
  bool empty() const;
  // An alarm has the line.
  bool busyWithAlarm() const { return !item(StatusSource::Alarm).text.isEmpty(); }
  // The texts that have a slot but are not on the line, in the line's order.
  QStringList displaced() const;
  // The label of a slot (its source may style it): hidden while its text is
  // not on the line.
  QLabel* label(StatusSource source) const { return labels_[index(source)]; }
  // The slot's text as it is painted at the label's width now.
  QString shownText(StatusSource source) const;

 signals:
  void changed();

 private:
  static int index(StatusSource s) { return int(s); }
  void refresh();

  std::array<StatusItem, kStatusSources> items_;
  std::array<QLabel*, kStatusSources> labels_{};
};
