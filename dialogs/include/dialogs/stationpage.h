#pragma once
// A page of the Station settings dialog: the settings of one file of its own
// beside calvor.cfg (calvor.plant, calvor.alarms, calvor.store ...). The
// dialog reads every page at each opening and writes them at OK in the order
// they were added; a page that refuses keeps the dialog open.
#include <QString>
#include <QWidget>

namespace dialogs {

class StationPage : public QWidget {
 public:
  using QWidget::QWidget;

  // Reads the page's file beside `configPath` (calvor.cfg); an empty path
  // shows the defaults and writes nothing.
  virtual void loadBeside(const QString& configPath) = 0;
  // For OK: false, after telling the operator why, when a value is refused
  // or the file could not be written.
  virtual bool save() = 0;
};

}  // namespace dialogs
