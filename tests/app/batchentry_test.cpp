// Batch details during a run: the command is there only while a run is, and
// its entries, a correction included, reach the run's log with the product's
// holding temperature and time as the settings stand.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/program.h"
#include "app/shell.h"
#include "dialogs/batchdlg.h"
#include "records/runlog.h"
#include "support/eventwait.h"
#include "support/fakecomm.h"
#include "support/files.h"
#include "support/manualclock.h"
#include "support/scriptedoperator.h"
#include "ui_batchdlg.h"

namespace {

QStringList visibleMenu() {
  QStringList bar;
  for (QAction* a : MainForm->menuBar()->actions())
    if (a->isVisible()) bar << a->text();
  return bar;
}

TEST(BatchDuringARun, EntriesAndACorrectionGoToTheRunsLog) {
  QTemporaryDir dir;
  const QString cfg = dir.filePath(QStringLiteral("calvor.cfg"));
  ASSERT_TRUE(writeCalvorConfig(cfg, 5, dir.path()));
  ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("calvor.plant")),
                        "PLANT=Hillside Dairy\r\nRECORDER=VAT-2\r\nPRODUCT=63.0;1800;Vat milk\r\n"
                        "PRODUCT=70.0;20;Test milk\r\n"));
  ManualClock clock{0};
  FakeComm comm;
  ScriptedOperator op;
  auto program = CreateProgram({clock, comm, cfg, {}, {}, &op});
  MainForm->show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_FALSE(visibleMenu().contains(QStringLiteral("&Batch...")));

  MainForm->menuStartStop->trigger();
  ASSERT_TRUE(MainForm->state().Running);
  EXPECT_EQ(visibleMenu(), (QStringList{"&Stop", "&Graphics", "&Batch...", "&Options", "&Exit", "&Help"}));

  whenShown(BatchDialog, [] {
    BatchDialog->ui->Product->setCurrentIndex(0);
    BatchDialog->ui->Quantity->setText(QStringLiteral("500 l"));
    BatchDialog->ui->OperatorName->setText(QStringLiteral("A. Smith"));
    BatchDialog->ui->OKBtn->click();
  });
  MainForm->menuBatch->trigger();
  whenShown(BatchDialog, [] {
    // The second entry corrects the first: the product was the test milk.
    ASSERT_TRUE(BatchDialog->ui->Corrects->isEnabled());
    BatchDialog->ui->Corrects->setCurrentIndex(1);
    EXPECT_EQ(BatchDialog->ui->Quantity->text(), QStringLiteral("500 l"));
    BatchDialog->ui->Product->setCurrentIndex(1);
    BatchDialog->ui->OKBtn->click();
  });
  MainForm->menuBatch->trigger();
  MainForm->menuStartStop->trigger();
  EXPECT_FALSE(visibleMenu().contains(QStringLiteral("&Batch...")));
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();

  std::vector<records::BatchEntry> batches;
  for (const records::Entry& e : records::readRunLog(readFile(records::logNameFor(MainForm->state().DataFile))).entries)
    if (const auto* b = std::get_if<records::BatchEntry>(&e.payload)) batches.push_back(*b);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].product, "Vat milk");
  EXPECT_EQ(batches[0].holdTemperature, 63.0);
  EXPECT_EQ(batches[0].holdSeconds, 1800);
  EXPECT_EQ(batches[0].operatorName, "A. Smith");
  EXPECT_TRUE(batches[0].corrects.isEmpty());
  EXPECT_EQ(batches[1].product, "Test milk");
  EXPECT_EQ(batches[1].holdTemperature, 70.0);
  EXPECT_EQ(batches[1].holdSeconds, 20);
  EXPECT_EQ(batches[1].quantity, "500 l");
  EXPECT_EQ(batches[1].corrects, batches[0].id);
  EXPECT_NE(batches[1].id, batches[0].id);
}

}  // namespace
