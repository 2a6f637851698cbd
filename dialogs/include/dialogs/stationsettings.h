#pragma once
// The "Station settings" dialog: the settings of this station that live in
// files of their own beside calvor.cfg, one page each (Record: calvor.plant;
// Alarms: calvor.alarms; Database: calvor.store; Controller:
// calvor.controller; more pages come with addPage). It is opened from the options dialog's third button. Laid out
// so that every tab shows without scroll arrows and no control lies under
// another; Tab goes through the tab bar, the page shown in reading order,
// then OK and Cancel. Each opening reads every page's file; OK writes the
// pages in the order added, closes only when all of them took their
// values, and then tells the station's settings hub, whose listeners take
// what the pages wrote.
#include <QDialog>
#include <QString>
#include <vector>

class Operator;
class QDialogButtonBox;
class QPushButton;
class QTabWidget;
namespace config {
class SettingsHub;
}

namespace dialogs {

class AlarmPage;
class ControllerPage;
class RecordPage;
class StationPage;
class StorePage;

class StationSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit StationSettingsDialog(Operator& op, QWidget* parent = nullptr);
  ~StationSettingsDialog() override;

  // Appends a page under `caption` (its '&' letter must be free among the
  // tab captions and the page's own controls). Its controls are laid out in
  // design pixels, scaled here; a page that makes its controls later scales
  // them itself.
  void addPage(StationPage* page, const QString& caption);

  // Reads every page's file beside `configPath` (calvor.cfg), shows the
  // dialog modally and, at OK, has each page write its file. True after OK.
  bool edit(const QString& configPath);
  // Told after each OK; none: nobody.
  void setSettingsHub(config::SettingsHub* hub) { hub_ = hub; }

  QTabWidget* tabs() const { return tabs_; }
  QPushButton* okButton() const;
  QPushButton* cancelButton() const;
  RecordPage* recordPage() const { return record_; }
  AlarmPage* alarmPage() const { return alarm_; }
  StorePage* storePage() const { return store_; }
  ControllerPage* controllerPage() const { return controller_; }
  const std::vector<StationPage*>& pages() const { return pages_; }

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The size that holds every page and every tab, and the Tab order.
  void fitPages();

  std::vector<StationPage*> pages_;
  QTabWidget* tabs_;
  QDialogButtonBox* buttons_;
  RecordPage* record_;
  AlarmPage* alarm_;
  StorePage* store_;
  ControllerPage* controller_;
  config::SettingsHub* hub_ = nullptr;
};

}  // namespace dialogs
