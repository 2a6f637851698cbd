#include "dialogs/stationsettings.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/placement.h"
#include "config/settingshub.h"
#include "dialogs/alarmpage.h"
#include "dialogs/controllerpage.h"
#include "dialogs/recordpage.h"
#include "dialogs/scale.h"
#include "dialogs/stationpage.h"
#include "dialogs/storepage.h"

namespace dialogs {

namespace {
const QString kSansSerif = QStringLiteral("MS Sans Serif");
// Room between a page's controls and the edges of its tab, in design pixels.
constexpr int kPageMargin = 8;
}  // namespace

StationSettingsDialog::StationSettingsDialog(Operator& op, QWidget* parent)
    : QDialog(parent), tabs_(new QTabWidget(this)), buttons_(new QDialogButtonBox(this)) {
  setObjectName(QStringLiteral("StationSettingsDialog"));
  setWindowTitle(QStringLiteral("Station settings"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  tabs_->setObjectName(QStringLiteral("StationTabs"));
  // Every tab shows: the dialog is as wide as its tabs.
  tabs_->tabBar()->setUsesScrollButtons(false);
  tabs_->tabBar()->setExpanding(false);
  QPushButton* ok = buttons_->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  QPushButton* cancel = buttons_->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  ok->setObjectName(QStringLiteral("OKBtn"));
  cancel->setObjectName(QStringLiteral("CancelBtn"));
  ok->setDefault(true);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* column = new QVBoxLayout(this);
  column->addWidget(tabs_);
  column->addWidget(buttons_);
  column->setSizeConstraint(QLayout::SetFixedSize);

  setFont(designFont(QStringLiteral("System"), 13));
  tabs_->tabBar()->setFont(designFont(kSansSerif, 12));
  for (QPushButton* b : {ok, cancel}) b->setFont(designFont(kSansSerif, 12, true));

  record_ = new RecordPage(op);
  record_->setObjectName(QStringLiteral("RecordPage"));
  addPage(record_, QStringLiteral("&Record"));
  alarm_ = new AlarmPage(op);
  alarm_->setObjectName(QStringLiteral("AlarmPage"));
  addPage(alarm_, QStringLiteral("&Alarms"));
  store_ = new StorePage(op);
  store_->setObjectName(QStringLiteral("StorePage"));
  addPage(store_, QStringLiteral("Data&base"));
  controller_ = new ControllerPage(op);
  controller_->setObjectName(QStringLiteral("ControllerPage"));
  addPage(controller_, QStringLiteral("C&ontroller"));
}

StationSettingsDialog::~StationSettingsDialog() = default;

QPushButton* StationSettingsDialog::okButton() const { return buttons_->findChild<QPushButton*>(QStringLiteral("OKBtn")); }
QPushButton* StationSettingsDialog::cancelButton() const {
  return buttons_->findChild<QPushButton*>(QStringLiteral("CancelBtn"));
}

void StationSettingsDialog::addPage(StationPage* page, const QString& caption) {
  scaleControls(page);
  tabs_->addTab(page, caption);
  pages_.push_back(page);
  fitPages();
}

void StationSettingsDialog::fitPages() {
  // The pages place their controls in design pixels, without layouts: the
  // room a page needs is where its controls end.
  QSize room;
  for (StationPage* page : pages_) {
    const QRect used = page->childrenRect();
    room = room.expandedTo(QSize(used.right() + 1, used.bottom() + 1));
  }
  room += QSize(scaled(kPageMargin), scaled(kPageMargin));
  for (StationPage* page : pages_) page->setMinimumSize(room);

  // Reading order: the tab bar, each page's controls as it made them, then
  // OK and Cancel; a page's controls made after the buttons come before them.
  QWidget* previous = tabs_->tabBar();
  for (StationPage* page : pages_)
    for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w->focusPolicy() & Qt::TabFocus) {
        setTabOrder(previous, w);
        previous = w;
      }
  setTabOrder(previous, okButton());
  setTabOrder(okButton(), cancelButton());
}

void StationSettingsDialog::showEvent(QShowEvent* event) {
  // A page that made its controls as it was first shown has them now.
  fitPages();
  QDialog::showEvent(event);
}

bool StationSettingsDialog::edit(const QString& configPath) {
  for (StationPage* page : pages_) page->loadBeside(configPath);
  fitPages();
  adjustSize();
  if (QWidget* over = parentWidget()) {
    const QRect wanted(over->frameGeometry().center() - rect().center(), frameGeometry().size());
    const QScreen* s = over->screen();
    move(s ? placeWithin(wanted, s->availableGeometry()) : wanted.topLeft());
  }
  return exec() == QDialog::Accepted;
}

void StationSettingsDialog::done(int result) {
  if (result == QDialog::Accepted)
    for (StationPage* page : pages_)
      if (!page->save()) {
        // The page that refused comes to the front with the control at
        // fault in focus. Pages are not shown before they refuse: a page
        // the operator has not looked at must not count as seen.
        tabs_->setCurrentWidget(page);
        if (QWidget* fault = page->focusWidget()) fault->setFocus();
        return;
      }
  QDialog::done(result);
  if (result == QDialog::Accepted && hub_) hub_->look();
}

}  // namespace dialogs
