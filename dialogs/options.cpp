#include "dialogs/options.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTabBar>
#include <algorithm>

#include "dialogs/brdir.h"
#include "base/placement.h"
#include "config/config.h"
#include "base/operator.h"
#include "controller/posixcomm.h"
#include "dialogs/scale.h"
#include "dialogs/stationsettings.h"
#include "ui_options.h"

using dialogs::designFont;

TOptionsDialog::~TOptionsDialog() = default;

namespace {
const QString kSansSerif = QStringLiteral("MS Sans Serif");
const QString kSystem = QStringLiteral("System");
}  // namespace

TOptionsDialog::TOptionsDialog(Operator& op, QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TOptionsDialog>()), op_(op) {
  ui->setupUi(this);
  // Under OK and Cancel as they stand under each other, over every page:
  // the specified controls keep their places, and no page has a control
  // in this corner.
  stationButton_ = new QPushButton(QStringLiteral("Stat&ion..."), this);
  stationButton_->setObjectName(QStringLiteral("StationBtn"));
  stationButton_->setGeometry(328, 114, 77, 27);
  stationButton_->setAutoDefault(false);
  stationButton_->setToolTip(QStringLiteral("Station settings: the record, the alarms and the plant database"));
  dialogs::setUpDialog(this, 427, 273, ui->OKBtn, ui->CancelBtn);
  station_ = new dialogs::StationSettingsDialog(op, this);

  // The port lines are fitted to their face whenever the dialog opens, so
  // they have it from the start; the other faces come at the first showing.
  // Device names come from the operator's port file: never read as markup.
  for (int i = 1; i <= 4; ++i) {
    portStateLabel(i)->setFont(designFont(kSansSerif, 11));
    portStateLabel(i)->setTextFormat(Qt::PlainText);
  }
  dialogs::atFirstShowing(this, [this] {
    setFont(designFont(kSystem, 13));
    ui->Options->tabBar()->setFont(designFont(kSansSerif, 12));
    for (QPushButton* b : {ui->OKBtn, ui->CancelBtn, stationButton_}) b->setFont(designFont(kSansSerif, 12, true));
    for (QLabel* value : {ui->Label7, ui->Label8, ui->Label9}) {
      value->setFont(designFont(kSystem, 13, true));
      value->setStyleSheet(QStringLiteral("QLabel { background-color: white; color: black; }"));
    }
    dialogs::fitButtonTexts(this);
    // The rate's room is measured in its face.
    showLineSettings();
  });
  // The buttons sit over every page of the notebook.
  ui->OKBtn->raise();
  ui->CancelBtn->raise();
  stationButton_->raise();
  // Tab goes through the notebook's controls first, then the buttons.
  setTabOrder(ui->CancelBtn, stationButton_);

  ports_ = new QButtonGroup(this);
  for (int i = 1; i <= 4; ++i) ports_->addButton(portButton(i), i);
  increments_ = new QButtonGroup(this);
  increments_->addButton(ui->po1, 1);
  increments_->addButton(ui->po10, 10);
  increments_->addButton(ui->po100, 100);

  // The value changes only by the arrow buttons and the Up/Down keys:
  // QSpinBox::setReadOnly would stop those too, so only the edit is locked.
  if (auto* edit = ui->SampleTime->findChild<QLineEdit*>()) {
    edit->setReadOnly(true);
    edit->installEventFilter(this);
  }
  ui->SampleTime->setContextMenuPolicy(Qt::NoContextMenu);
  ui->SampleTime->installEventFilter(this);
  ui->SampleTime->setSingleStep(1);
  for (QRadioButton* b : {ui->po1, ui->po10, ui->po100}) b->installEventFilter(this);

  connect(ui->BrowseButton, &QPushButton::clicked, this, &TOptionsDialog::BrowseButtonClick);
  connect(stationButton_, &QPushButton::clicked, this, &TOptionsDialog::StationButtonClick);
  // toggled rather than clicked: arrow keys move the choice within the group too.
  connect(ui->po1, &QRadioButton::toggled, this, [this](bool on) { if (on) po1Click(); });
  connect(ui->po10, &QRadioButton::toggled, this, [this](bool on) { if (on) po10Click(); });
  connect(ui->po100, &QRadioButton::toggled, this, [this](bool on) { if (on) po100Click(); });
}

QRadioButton* TOptionsDialog::portButton(int number) const {
  switch (number) {
    case 1: return ui->Com1;
    case 2: return ui->Com2;
    case 3: return ui->Com3;
    case 4: return ui->Com4;
    default: return nullptr;
  }
}

void TOptionsDialog::clearPorts() {
  // An exclusive group refuses to clear its checked button.
  ports_->setExclusive(false);
  for (int i = 1; i <= 4; ++i) portButton(i)->setChecked(false);
  ports_->setExclusive(true);
}

QLabel* TOptionsDialog::portStateLabel(int number) const {
  switch (number) {
    case 1: return ui->PortState1;
    case 2: return ui->PortState2;
    case 3: return ui->PortState3;
    case 4: return ui->PortState4;
    default: return nullptr;
  }
}

void TOptionsDialog::setPortMap(const controller::PortMap& map, const QStringList& lockDirs) {
  portMap_ = map;
  lockDirs_ = lockDirs;
}

QString TOptionsDialog::portStateText(int number) const {
  return number >= 1 && number <= 4 ? portStates_[number - 1] : QString();
}

void TOptionsDialog::setSettingsHub(config::SettingsHub& hub) {
  hub_ = &hub;
  station_->setSettingsHub(&hub);
}

void TOptionsDialog::settingsChanged(const config::StationSettings& now, const config::SettingsChange& changed) {
  // The serial layer reads calvor.ports at each open, so the page shows it as it stands.
  if (changed.has(config::SettingsFile::Ports)) portMap_ = portMap_.updatedFrom(now.ports);
  if (changed.has(config::SettingsFile::Controller)) showLineSettings();
}

void TOptionsDialog::refreshPortStates() {
  const QString dash = QStringLiteral(" \u2014 ");
  for (int i = 1; i <= 4; ++i) {
    const QString device = portMap_.deviceFor(QStringLiteral("COM%1").arg(i));
    const QString prefix = QStringLiteral("Com%1: ").arg(i);
    const QString state = dash + controller::PortStatusText(controller::ProbePort(device, lockDirs_));
    const QString link = controller::StableDeviceLink(device, stableLinkDir_);
    QString shown = device.isEmpty() ? QStringLiteral("(no device)") : device;
    if (!link.isEmpty()) shown += QStringLiteral(" = ") + link;
    portStates_[i - 1] = prefix + shown + state;
    if (!link.isEmpty())
      portStates_[i - 1] += QStringLiteral("\nName it in calvor.ports as COM%1=%2: after an unplug the adapter may "
                                           "come back under another number, never under another link.")
                                .arg(i)
                                .arg(link);
    // A long name such as /dev/serial/by-id/... gives way in its middle, so
    // the port number and the state stay readable.
    QLabel* label = portStateLabel(i);
    const QFontMetrics fm(label->font());
    const int room = label->width() - fm.horizontalAdvance(prefix + state);
    label->setText(prefix + fm.elidedText(shown, Qt::ElideMiddle, std::max(room, 0)) + state);
    label->setToolTip(portStates_[i - 1]);
  }
}

QString TOptionsDialog::chosenPortName() const {
  for (int i = 1; i <= 4; ++i)
    if (portButton(i)->isChecked()) return QStringLiteral("COM%1").arg(i);
  return {};
}

void TOptionsDialog::showLineSettings() {
  // The controller's own line, as the page was designed for it.
  QString baud = QStringLiteral(" 4800"), parity = QStringLiteral(" E"), stop = QStringLiteral(" 1"), tip;
  if (hub_) {
    const QString path = hub_->pathOf(config::SettingsFile::Controller);
    const config::StationSettings& now = hub_->settings();
    const config::ControllerFile& f = now.controller;
    if (!now.controllerError.isEmpty()) {
      baud = parity = stop = QStringLiteral(" ?");
      tip = QStringLiteral("%1 cannot be read: %2").arg(path, now.controllerError);
    } else if (!f.problems.isEmpty()) {
      baud = parity = stop = QStringLiteral(" ?");
      tip = QStringLiteral("%1 cannot be used (Start refuses it):\n%2").arg(path, f.problems.join(u'\n'));
    } else if (f.settings.protocol == ProtocolKind::ModbusRtu) {
      baud = u' ' + QString::number(f.settings.baud);
      parity = QStringLiteral(" %1").arg(QLatin1Char(f.settings.parity));
      stop = QStringLiteral(" %1").arg(f.settings.stopBits);
      tip = QStringLiteral("Modbus RTU, as %1 sets it (Station settings, Controller page)").arg(path);
    }
  }
  const QString texts[] = {baud, parity, stop};
  QLabel* labels[] = {ui->Label7, ui->Label8, ui->Label9};
  for (int i = 0; i < 3; ++i) {
    labels[i]->setText(texts[i]);
    labels[i]->setToolTip(tip);
  }
  // A rate of six digits takes the room left in its group; the controller's
  // own keeps the designed width.
  QLabel* rate = ui->Label7;
  const int designed = dialogs::scaled(41);
  const int room = ui->ComSetings->contentsRect().right() - rate->x();
  rate->resize(std::clamp(rate->sizeHint().width(), designed, std::max(designed, room)), rate->height());
}

void TOptionsDialog::errorBox(const QString& text) { op_.ask(BoxKind::Error, text, Button::Ok); }

bool TOptionsDialog::FormCloseQuery(int result) {
  if (result != QDialog::Accepted) return true;
  const QString dir = ui->WorkDir->text();
  // A longer path would be cut when the configuration is read back, and a
  // cut path names another directory.
  if (dir.size() > config::kMaxWorkDir) {
    errorBox(QStringLiteral("Path too long (at most %1 characters):\r\n").arg(config::kMaxWorkDir) + dir);
    return false;
  }
  // Such a name would not read back as written: the data would go to
  // another folder, or the file's last lines would be lost.
  QString shown;
  QString control;
  for (const QChar c : dir) {
    const QString name = config::ControlCharacterName(c);
    if (!name.isEmpty() && control.isEmpty()) control = name;
    shown += name.isEmpty() ? QString(c) : u'<' + name + u'>';
  }
  if (!control.isEmpty()) {
    errorBox(QStringLiteral("Path holds the control character %1, which the configuration file cannot keep:\r\n")
                 .arg(control) +
             shown);
    return false;
  }
  if (config::NamesUndecodableDirectory(dir)) {
    errorBox(QStringLiteral("Path cannot be stored in the configuration file: its name is not valid UTF-8:\r\n") + dir);
    return false;
  }
  if (!config::DirectoryExists(dir)) {
    errorBox(QStringLiteral("Path not Exist:\r\n") + dir);
    return false;
  }
  return true;
}

void TOptionsDialog::done(int result) {
  if (FormCloseQuery(result)) QDialog::done(result);
}

void TOptionsDialog::BrowseButtonClick() {
  if (browser_ && browser_->exec() == QDialog::Accepted) ui->WorkDir->setText(browser_->currentDirectory());
}

void TOptionsDialog::StationButtonClick() {
  // Its OK tells the hub, whose look shows a line the Controller page set.
  station_->edit(configPath_);
}

void TOptionsDialog::setIncrement(int step) { ui->SampleTime->setSingleStep(step); }

void TOptionsDialog::po1Click() { setIncrement(1); }
void TOptionsDialog::po10Click() { setIncrement(10); }
void TOptionsDialog::po100Click() { setIncrement(100); }

void TOptionsDialog::po1DblClick() {
  ui->po1->setChecked(true);
  setIncrement(1);
  ui->SampleTime->setValue(1);
}
void TOptionsDialog::po10DblClick() {
  ui->po10->setChecked(true);
  setIncrement(10);
  ui->SampleTime->setValue(10);
}
void TOptionsDialog::po100DblClick() {
  ui->po100->setChecked(true);
  setIncrement(100);
  ui->SampleTime->setValue(100);
}

bool TOptionsDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    // Let the button see the double click too: it also selects it.
    if (watched == ui->po1) po1DblClick();
    else if (watched == ui->po10) po10DblClick();
    else if (watched == ui->po100) po100DblClick();
    return false;
  }
  if (watched == ui->SampleTime || watched->parent() == ui->SampleTime) {
    if (event->type() == QEvent::Wheel) return true;
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

std::optional<dialogs::OptionSettings> TOptionsDialog::chooseSettings(const dialogs::OptionSettings& current,
                                                                      const QString& configPath, QWidget* mainWindow) {
  clearPorts();
  if (current.portName.size() >= 4) {
    const char16_t c = current.portName[3].unicode();
    if (c >= u'1' && c <= u'4') portButton(c - u'0')->setChecked(true);
  }
  ui->SampleTime->setValue(current.sampleTime);
  ui->WorkDir->setText(current.workDir);
  ui->AutoCreateFileName->setChecked(current.autoFileName);
  configPath_ = configPath;
  // The files as they stand: the hub tells this dialog what changed.
  if (hub_) hub_->look();
  showLineSettings();
  if (mainWindow) {
    // Beside the main window as specified, moved only as far as needed to
    // lie on the screen.
    const QRect wanted(mainWindow->frameGeometry().topLeft() + QPoint(20, 40), frameGeometry().size());
    const QScreen* s = mainWindow->screen();
    move(s ? placeWithin(wanted, s->availableGeometry()) : wanted.topLeft());
  }
  // A cable or adapter may have come or gone since the last opening.
  refreshPortStates();

  if (exec() != QDialog::Accepted) return std::nullopt;

  dialogs::OptionSettings chosen;
  chosen.portName = QStringLiteral("COM0");
  for (int i = 1; i <= 4; ++i)
    if (portButton(i)->isChecked()) {
      chosen.portName[3] = QChar(u'0' + i);
      break;
    }
  chosen.sampleTime = std::uint16_t(ui->SampleTime->value());
  chosen.workDir = ui->WorkDir->text();
  chosen.autoFileName = ui->AutoCreateFileName->isChecked();
  return chosen;
}
