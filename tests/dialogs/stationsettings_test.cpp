// The Options dialog on its three pages with the third button, and the
// Station settings dialog: nothing under anything else, every tab in view,
// Tab in reading order with the buttons last, and no accelerator twice.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <algorithm>
#include <map>

#include "dialogs/options.h"
#include "dialogs/scale.h"
#include "dialogs/stationpage.h"
#include "dialogs/stationsettings.h"
#include "support/scriptedoperator.h"
#include "ui_options.h"

using namespace dialogs;

namespace {

// The letter after a single '&', lower-cased; none without one.
QChar mnemonic(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i)
    if (text[i] == u'&') {
      if (text[i + 1] == u'&') ++i;
      else return text[i + 1].toLower();
    }
  return {};
}

// Accelerators of the tab captions and of the controls of `page` (labels
// with a buddy and buttons), with `extra` buttons over every page: the
// letters used twice, with the texts that use them.
std::map<QChar, QStringList> clashes(const QTabWidget& tabs, const QWidget& page, const QList<QAbstractButton*>& extra) {
  std::map<QChar, QStringList> used;
  for (int i = 0; i < tabs.count(); ++i) used[mnemonic(tabs.tabText(i))] << tabs.tabText(i);
  for (const QLabel* l : page.findChildren<QLabel*>())
    if (l->buddy()) used[mnemonic(l->text())] << l->text();
  QList<QAbstractButton*> buttons = page.findChildren<QAbstractButton*>();
  buttons += extra;
  for (const QAbstractButton* b : buttons) used[mnemonic(b->text())] << b->text();
  used.erase(QChar());
  std::erase_if(used, [](const auto& u) { return u.second.size() < 2; });
  return used;
}

// The controls a person sees on `page`: its visible direct children, in
// the coordinates of `window`.
std::vector<std::pair<QWidget*, QRect>> shownControls(QWidget& page, QWidget& window) {
  std::vector<std::pair<QWidget*, QRect>> out;
  for (QWidget* w : page.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->isVisible()) out.emplace_back(w, QRect(w->mapTo(&window, QPoint(0, 0)), w->size()));
  return out;
}

std::string nameOf(const QWidget* w) {
  if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text().toStdString();
  if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text().toStdString();
  return w->metaObject()->className() + std::string(" ") + w->objectName().toStdString();
}

// Where Tab goes from `start`, as far as it comes back: the widgets that
// take the focus by Tab.
std::vector<QWidget*> tabChain(QWidget* start) {
  std::vector<QWidget*> out{start};
  for (QWidget* w = start->nextInFocusChain(); w && w != start; w = w->nextInFocusChain())
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && !w->isWindow())
      out.push_back(w);
  return out;
}

// Reading order: by top, then by left.
std::vector<QWidget*> readingOrder(std::vector<QWidget*> ws, QWidget& window) {
  std::stable_sort(ws.begin(), ws.end(), [&](QWidget* a, QWidget* b) {
    const QPoint pa = a->mapTo(&window, QPoint(0, 0)), pb = b->mapTo(&window, QPoint(0, 0));
    return std::pair(pa.y(), pa.x()) < std::pair(pb.y(), pb.x());
  });
  return ws;
}

class StationSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configPath = tmp.filePath(QStringLiteral("calvor.cfg"));
    // A Modbus station: every field of the Controller page is on.
    QFile f(tmp.filePath(QStringLiteral("calvor.controller")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("PROTOCOL=MODBUS-RTU\nREGISTER=4096\nTYPE=FLOAT32\nWORD_ORDER=CDAB\n");
  }
  // Shows the Station settings dialog on `page`, its files read as edit() reads them.
  void showOn(int page) {
    StationSettingsDialog& d = options.stationSettings();
    for (StationPage* p : d.pages()) p->loadBeside(configPath);
    d.tabs()->setCurrentIndex(page);
    d.show();
    QApplication::processEvents();
  }

  QTemporaryDir tmp;
  QString configPath;
  ScriptedOperator op;
  TOptionsDialog options{op};
};

TEST_F(StationSettingsTest, TheOptionsKeepTheirThreePagesAndGainAButtonUnderOkAndCancel) {
  QStringList tabs;
  for (int i = 0; i < options.ui->Options->count(); ++i) tabs << options.ui->Options->tabText(i);
  EXPECT_EQ(tabs, (QStringList{"&Communiction Port", "&Timers", "&Startup "}));
  EXPECT_EQ(options.size(), scaled(QRect(0, 0, 427, 273)).size());
  EXPECT_EQ(options.ui->OKBtn->geometry(), scaled(QRect(328, 50, 77, 27)));
  EXPECT_EQ(options.ui->CancelBtn->geometry(), scaled(QRect(328, 82, 77, 27)));
  EXPECT_EQ(options.stationButton()->geometry(), scaled(QRect(328, 114, 77, 27)));

  options.show();
  for (int page = 0; page < options.ui->Options->count(); ++page) {
    SCOPED_TRACE(page);
    options.ui->Options->setCurrentIndex(page);
    QApplication::processEvents();
    QWidget& shown = *options.ui->Options->currentWidget();
    for (QPushButton* b : {options.ui->OKBtn, options.ui->CancelBtn, options.stationButton()})
      for (const auto& [w, r] : shownControls(shown, options))
        EXPECT_FALSE(r.intersects(b->geometry())) << nameOf(w) << " under " << nameOf(b);
    EXPECT_TRUE(clashes(*options.ui->Options, shown, {options.stationButton()}).empty());
    // The specified controls first, then OK, Cancel and the Station settings.
    const std::vector<QWidget*> chain = tabChain(options.ui->Options->tabBar());
    ASSERT_GE(chain.size(), 4u);
    EXPECT_EQ(std::vector<QWidget*>(chain.end() - 3, chain.end()),
              (std::vector<QWidget*>{options.ui->OKBtn, options.ui->CancelBtn, options.stationButton()}));
  }
  options.hide();
}

TEST_F(StationSettingsTest, EveryPageFitsWithItsTabsInViewAndNothingUnderAnything) {
  StationSettingsDialog& d = options.stationSettings();
  QStringList tabs;
  for (int i = 0; i < d.tabs()->count(); ++i) tabs << d.tabs()->tabText(i);
  EXPECT_EQ(tabs, (QStringList{"&Record", "&Alarms", "Data&base", "C&ontroller"}));
  for (int page = 0; page < d.tabs()->count(); ++page) {
    SCOPED_TRACE(tabs[page].toStdString());
    showOn(page);
    QTabBar& bar = *d.tabs()->tabBar();
    EXPECT_LE(bar.tabRect(bar.count() - 1).right(), bar.width());
    for (const QToolButton* arrow : bar.findChildren<QToolButton*>()) EXPECT_FALSE(arrow->isVisible());

    QWidget& shown = *d.tabs()->currentWidget();
    const auto controls = shownControls(shown, d);
    ASSERT_FALSE(controls.empty());
    const QRect buttons(d.okButton()->parentWidget()->mapTo(&d, QPoint(0, 0)), d.okButton()->parentWidget()->size());
    const QRect page_(shown.mapTo(&d, QPoint(0, 0)), shown.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const auto& [w, r] = controls[i];
      EXPECT_TRUE(page_.contains(r)) << nameOf(w) << " reaches out of its page";
      EXPECT_FALSE(r.intersects(buttons)) << nameOf(w) << " under OK and Cancel";
      for (std::size_t j = i + 1; j < controls.size(); ++j)
        EXPECT_FALSE(r.intersects(controls[j].second)) << nameOf(w) << " and " << nameOf(controls[j].first);
      // A caption is not cut: its text fits its control.
      if (const auto* l = qobject_cast<QLabel*>(w)) {
        if (l->wordWrap()) {
          EXPECT_LE(l->heightForWidth(l->width()), l->height()) << nameOf(w) << " is cut";
        } else {
          EXPECT_LE(l->sizeHint().width(), l->width()) << nameOf(w) << " is cut";
        }
      } else if (const auto* b = qobject_cast<QPushButton*>(w)) {
        EXPECT_LT(b->fontMetrics().horizontalAdvance(QString(b->text()).remove(u'&')), b->width()) << nameOf(w) << " is cut";
      } else if (qobject_cast<QAbstractButton*>(w)) {
        EXPECT_LE(w->sizeHint().width(), w->width()) << nameOf(w) << " is cut";
      }
    }
    d.hide();
  }
}

TEST_F(StationSettingsTest, TabGoesInReadingOrderWithOkAndCancelLast) {
  StationSettingsDialog& d = options.stationSettings();
  for (int page = 0; page < d.tabs()->count(); ++page) {
    SCOPED_TRACE(d.tabs()->tabText(page).toStdString());
    showOn(page);
    const std::vector<QWidget*> chain = tabChain(d.tabs()->tabBar());
    ASSERT_GE(chain.size(), 3u);
    EXPECT_EQ(chain.front(), d.tabs()->tabBar());
    const std::vector<QWidget*> controls(chain.begin() + 1, chain.end() - 2);
    for (QWidget* w : controls) EXPECT_TRUE(d.tabs()->currentWidget()->isAncestorOf(w)) << nameOf(w);
    EXPECT_EQ(controls, readingOrder(controls, d));
    EXPECT_EQ(std::vector<QWidget*>(chain.end() - 2, chain.end()),
              (std::vector<QWidget*>{d.okButton(), d.cancelButton()}));
    d.hide();
  }
}

TEST_F(StationSettingsTest, AcceleratorsAreUniqueAcrossTheTabsAndThePageShown) {
  StationSettingsDialog& d = options.stationSettings();
  for (int page = 0; page < d.tabs()->count(); ++page) {
    showOn(page);
    for (const auto& [letter, texts] : clashes(*d.tabs(), *d.tabs()->currentWidget(), {d.okButton(), d.cancelButton()}))
      ADD_FAILURE() << "Alt+" << QString(letter).toStdString() << ": " << texts.join(QStringLiteral(", ")).toStdString();
    d.hide();
  }
}

}  // namespace
