#pragma once
// The options dialog: port, sample time, working directory and automatic
// file naming, on its three pages; a third button under OK and Cancel opens
// the Station settings (the files beside calvor.cfg other than itself). Created once and only hidden, so the notebook page, the
// increment choice and the browser's directory stay between openings.
#include <QDialog>
#include <memory>
#include <QStringList>

class QTabWidget;
class QGroupBox;
class QLabel;
class QSpinBox;
class QLineEdit;
class QPushButton;
class QButtonGroup;
class QCheckBox;
class QRadioButton;

#include <cstdint>
#include <optional>

#include "config/config.h"
#include "config/settingshub.h"
#include "controller/portmap.h"

class Operator;
class TBrowseDialog;

namespace Ui {
class TOptionsDialog;
}
namespace dialogs {
class StationSettingsDialog;

// The four settings the dialog edits, as the main state record holds them.
using OptionSettings = config::ConfigSettings;
}  // namespace dialogs

class TOptionsDialog : public QDialog, public config::SettingsListener {
  Q_OBJECT

 public:
  // Its boxes go through `op`.
  explicit TOptionsDialog(Operator& op, QWidget* parent = nullptr);

  // Com1..Com4 by number 1..4; nullptr for any other number.
  QRadioButton* portButton(int number) const;
  // Leaves none of Com1..Com4 selected.
  void clearPorts();

  // The map from port names to devices that the serial layer uses, and the
  // folders it looks in for other programs' lock files (the serial layer's
  // defaults when not given). Without a map the default devices are shown.
  void setPortMap(const controller::PortMap& map, const QStringList& lockDirs);
  // Where the stable links of USB adapters are looked for (/dev/serial/by-id).
  void setStableLinkDir(const QString& dir) { stableLinkDir_ = dir; }
  // The station's settings hub: the port page's map follows its calvor.ports
  // and the line shown its calvor.controller (the controller's own without a
  // hub); the dialog has it look at each opening, and the Station settings
  // tell it at their OK.
  void setSettingsHub(config::SettingsHub& hub);
  void settingsChanged(const config::StationSettings& now, const config::SettingsChange& changed) override;
  // Looks at the devices behind Com1..Com4 again, without opening them, and
  // shows what it found on the port page. EditOptions calls it at each opening.
  void refreshPortStates();
  // The whole line for port 1..4, e.g. "Com1: /dev/ttyS0 — present"; the
  // label shortens a long device name but never the state. A numbered USB
  // adapter's line names its stable link too, and a second line (in the
  // label's tooltip) tells to name that link in calvor.ports.
  QString portStateText(int number) const;
  QLabel* portStateLabel(int number) const;

  // The port chosen on the port page ("COM1" to "COM4"), empty for none.
  QString chosenPortName() const;
  // Shows on the port page the line the station's controller is spoken to
  // on: the controller's own 4800 8E1, or the Modbus line calvor.controller
  // beside the configuration names, as the hub last read it.
  void showLineSettings();

  // The browser behind the Browse button; made after this dialog.
  void setBrowseDialog(TBrowseDialog& browser) { browser_ = &browser; }

  // Shows `current` (the port button of its fourth character, none for any
  // other than 1 to 4) modally, beside `mainWindow` when given; the settings
  // chosen at OK, std::nullopt after Cancel. The third button opens the
  // Station settings on the files beside `configPath` (none for an empty
  // path), which write their files at their own OK; calvor.cfg is the
  // caller's.
  std::optional<dialogs::OptionSettings> chooseSettings(const dialogs::OptionSettings& current, const QString& configPath,
                                                        QWidget* mainWindow);

  // Whether the dialog may close with the given result; shows why not.
  bool FormCloseQuery(int result);
  void done(int result) override;

 public slots:
  void BrowseButtonClick();
  // The third button: the Station settings dialog over this one.
  void StationButtonClick();
  void po1Click();
  void po10Click();
  void po100Click();
  void po1DblClick();
  void po10DblClick();
  void po100DblClick();

 public:
  ~TOptionsDialog() override;

  // The controls, by their design names.
  const std::unique_ptr<Ui::TOptionsDialog> ui;
  // Under OK and Cancel: "Stat&ion...", the Station settings dialog.
  QPushButton* stationButton() const { return stationButton_; }
  // The settings of files of their own beside calvor.cfg (calvor.plant,
  // calvor.alarms, calvor.store), made with this dialog.
  dialogs::StationSettingsDialog& stationSettings() const { return *station_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void errorBox(const QString& text);
  void setIncrement(int step);

  Operator& op_;
  TBrowseDialog* browser_ = nullptr;
  controller::PortMap portMap_;
  QStringList lockDirs_;
  QString stableLinkDir_ = controller::kStableLinkDir;
  QString portStates_[4];
  QButtonGroup* ports_ = nullptr;
  QButtonGroup* increments_ = nullptr;
  QPushButton* stationButton_ = nullptr;
  dialogs::StationSettingsDialog* station_ = nullptr;
  config::SettingsHub* hub_ = nullptr;
  QString configPath_;
};
