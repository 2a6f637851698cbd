// Batch details: the main window's command is there only while a run is, the
// chart window's for a file with a log; the entries, a correction included,
// reach the file's log with the product's holding temperature and time as
// the settings stand.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>

#include "acquisition/runlogwriter.h"
#include "app/program.h"
#include "app/shell.h"
#include "chart/recordmarks.h"
#include "chartwindow/view.h"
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

std::vector<records::BatchEntry> batchesIn(const QString& dataFile) {
  std::vector<records::BatchEntry> out;
  for (const records::Entry& e : records::readRunLog(readFile(records::logNameFor(dataFile))).entries)
    if (const auto* b = std::get_if<records::BatchEntry>(&e.payload)) out.push_back(*b);
  return out;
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

  const std::vector<records::BatchEntry> batches = batchesIn(MainForm->state().DataFile);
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

TEST(BatchInTheChartWindow, GoesThroughTheRunOrIntoTheLogAndShowsAtOnce) {
  QTemporaryDir dir;
  const QString cfg = dir.filePath(QStringLiteral("calvor.cfg"));
  ASSERT_TRUE(writeCalvorConfig(cfg, 5, dir.path()));
  ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("calvor.plant")),
                        "PRODUCT=63.0;1800;Vat milk\r\nPRODUCT=70.0;20;Test milk\r\n"));
  ManualClock clock{0};
  FakeComm comm;
  ScriptedOperator op;
  auto program = CreateProgram({clock, comm, cfg, {}, {}, &op, dir.filePath(QStringLiteral("key")),
                                dir.filePath(QStringLiteral("state"))});
  MainForm->show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  MainForm->menuStartStop->trigger();
  ASSERT_TRUE(MainForm->state().Running);
  const QString data = MainForm->state().DataFile;

  // During the run the chart window of its file enters through the run.
  Graphic->OpenFile(data);
  ASSERT_TRUE(Graphic->menuBatch->isVisible());
  whenShown(BatchDialog, [] {
    BatchDialog->ui->Product->setCurrentIndex(0);
    BatchDialog->ui->Quantity->setText(QStringLiteral("500 l"));
    BatchDialog->ui->OKBtn->click();
  });
  Graphic->menuBatch->trigger();
  EXPECT_EQ(program->runLog->batches().size(), 1u);
  MainForm->menuStartStop->trigger();
  ASSERT_FALSE(MainForm->state().Running);

  // After it, a correction of the run's entry goes into the log itself.
  whenShown(BatchDialog, [] {
    ASSERT_TRUE(BatchDialog->ui->Corrects->isEnabled());
    BatchDialog->ui->Corrects->setCurrentIndex(1);
    BatchDialog->ui->Product->setCurrentIndex(1);
    BatchDialog->ui->OKBtn->click();
  });
  Graphic->menuBatch->trigger();
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();
  const std::vector<records::BatchEntry> batches = batchesIn(data);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1].product, "Test milk");
  EXPECT_EQ(batches[1].holdSeconds, 20);
  EXPECT_EQ(batches[1].quantity, "500 l");
  EXPECT_EQ(batches[1].corrects, batches[0].id);
  // The chart window read the log again: the correction is on it.
  ASSERT_TRUE(Graphic->record());
  EXPECT_EQ(Graphic->record()->log.entries.size(), records::readRunLog(readFile(records::logNameFor(data))).entries.size());
}

}  // namespace
