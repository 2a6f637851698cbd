// Batch details: the main window's command is there only while a run is, the
// chart window's for a file with a log; the entries, a correction included,
// reach the file's log with the product's holding temperature and time as
// the settings stand.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <functional>

#include "acquisition/runlogwriter.h"
#include "app/report.h"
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
#include "support/recording.h"
#include "support/scriptedoperator.h"
#include "ui_batchdlg.h"

namespace {

// Reads the log from the disk instead of asking the program, so a test sees what was really
// written. The entries keep the log's order, which lets the tests index the first entry and its
// correction.
std::vector<records::BatchEntry> batchesIn(const QString& dataFile) {
  std::vector<records::BatchEntry> out;
  for (const records::Entry& e : records::readRunLog(readFile(records::logNameFor(dataFile))).entries)
    if (const auto* b = std::get_if<records::BatchEntry>(&e.payload)) out.push_back(*b);
  return out;
}

// The program on a fake port in a folder of its own, with `plant` as its
// calvor.plant, and its main window shown.
class BatchEntryTest : public ::testing::Test {
 protected:
  void create(const char* plant) {
    ASSERT_TRUE(dir.isValid());
    const QString cfg = dir.filePath(QStringLiteral("calvor.cfg"));
    ASSERT_TRUE(writeCalvorConfig(cfg, 5, dir.path()));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("calvor.plant")), plant));
    program = CreateProgram({clock, comm, cfg, {}, {}, &op, dir.filePath(QStringLiteral("key")),
                             dir.filePath(QStringLiteral("state"))});
    main().show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  void startRun() {
    main().menuStartStop->trigger();
    ASSERT_TRUE(main().state().Running);
  }
  // Answers the next batch dialog from inside its own modal loop: `fill`, then OK.
  void whenAsked(std::function<void(Ui::TBatchDialog&)> fill) {
    TBatchDialog* d = program->batchDialog.get();
    whenShown(d, [d, fill] {
      fill(*d->ui);
      d->ui->OKBtn->click();
    });
  }
  QStringList visibleMenu() const {
    QStringList bar;
    for (QAction* a : main().menuBar()->actions())
      if (a->isVisible()) bar << a->text();
    return bar;
  }
  TMainForm& main() const { return *program->mainForm; }
  TGraphic& chart() const { return *program->graphic; }

  QTemporaryDir dir;
  ManualClock clock{0};
  FakeComm comm;
  ScriptedOperator op;
  std::unique_ptr<Program> program;
};

using BatchDuringARun = BatchEntryTest;

TEST_F(BatchDuringARun, EntriesAndACorrectionGoToTheRunsLog) {
  create("PLANT=Hillside Dairy\r\nRECORDER=VAT-2\r\nPRODUCT=63.0;1800;Vat milk\r\nPRODUCT=70.0;20;Test milk\r\n");
  EXPECT_FALSE(visibleMenu().contains(QStringLiteral("&Batch...")));
  startRun();
  EXPECT_EQ(visibleMenu(), (QStringList{"&Stop", "&Graphics", "&Batch...", "&Options", "&Exit", "&Help", "&Recent"}));

  whenAsked([](Ui::TBatchDialog& ui) {
    ui.Product->setCurrentIndex(0);
    ui.Quantity->setText(QStringLiteral("500 l"));
    ui.OperatorName->setText(QStringLiteral("A. Smith"));
  });
  main().menuBatch->trigger();
  whenAsked([](Ui::TBatchDialog& ui) {
    // The second entry corrects the first: the product was the test milk.
    ASSERT_TRUE(ui.Corrects->isEnabled());
    ui.Corrects->setCurrentIndex(1);
    EXPECT_EQ(ui.Quantity->text(), QStringLiteral("500 l"));
    ui.Product->setCurrentIndex(1);
  });
  main().menuBatch->trigger();
  main().menuStartStop->trigger();
  EXPECT_FALSE(visibleMenu().contains(QStringLiteral("&Batch...")));
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();

  const std::vector<records::BatchEntry> batches = batchesIn(main().state().DataFile);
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

// A limit typed in °F reaches the entry as typed, beside its hundredth; a
// reading given stands through a later entry without one, until an entry
// clears it on purpose.
TEST_F(BatchDuringARun, TheLimitAsTypedAndTheReadingThatStands) {
  create("PRODUCT=68.34;60;US vat\r\nPRODUCT-LIMIT=155.0;F;US vat\r\nUNIT=F\r\n");
  startRun();
  const auto enter = [&](std::function<void(Ui::TBatchDialog&)> fill) {
    whenAsked(std::move(fill));
    main().menuBatch->trigger();
  };
  enter([](Ui::TBatchDialog& ui) {
    EXPECT_EQ(ui.Product->itemText(0), QString::fromUtf8("US vat (155.0 °F for 1 min)"));
    EXPECT_FALSE(ui.ClearThermometer->isEnabled());
    ui.Product->setCurrentIndex(0);
    ui.Thermometer->setText(QStringLiteral("165.2"));
  });
  enter([](Ui::TBatchDialog& ui) {
    EXPECT_TRUE(ui.ClearThermometer->isEnabled());
    EXPECT_TRUE(ui.ClearThermometer->text().endsWith(QString::fromUtf8("(165.2 °F of B1)")))
        << ui.ClearThermometer->text().toStdString();
    ui.Notes->setPlainText(QStringLiteral("valve 3 checked"));
  });
  op.answers = {Button::Yes};
  enter([](Ui::TBatchDialog& ui) { ui.ClearThermometer->setChecked(true); });
  main().menuStartStop->trigger();
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();

  const std::vector<records::BatchEntry> batches = batchesIn(main().state().DataFile);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].holdTemperature, 68.34);
  EXPECT_EQ(batches[0].entered, (temperature::Entered{{1550, -1}, temperature::Unit::Fahrenheit}));
  EXPECT_TRUE(batches[0].thermometer);
  EXPECT_FALSE(batches[1].thermometer);
  EXPECT_FALSE(batches[1].thermometerCleared);
  EXPECT_FALSE(batches[2].thermometer);
  EXPECT_TRUE(batches[2].thermometerCleared);
}

using BatchInTheChartWindow = BatchEntryTest;

TEST_F(BatchInTheChartWindow, GoesThroughTheRunOrIntoTheLogAndShowsAtOnce) {
  create("PRODUCT=63.0;1800;Vat milk\r\nPRODUCT=70.0;20;Test milk\r\n");
  startRun();
  const QString data = main().state().DataFile;

  // During the run the chart window of its file enters through the run.
  chart().OpenFile(data);
  ASSERT_TRUE(chart().menuBatch->isVisible());
  whenAsked([](Ui::TBatchDialog& ui) {
    ui.Product->setCurrentIndex(0);
    ui.Quantity->setText(QStringLiteral("500 l"));
  });
  chart().menuBatch->trigger();
  EXPECT_EQ(program->runLog->batches().size(), 1u);
  main().menuStartStop->trigger();
  ASSERT_FALSE(main().state().Running);

  // After it, a correction of the run's entry goes into the log itself.
  whenAsked([](Ui::TBatchDialog& ui) {
    ASSERT_TRUE(ui.Corrects->isEnabled());
    ui.Corrects->setCurrentIndex(1);
    ui.Product->setCurrentIndex(1);
  });
  chart().menuBatch->trigger();
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();
  const std::vector<records::BatchEntry> batches = batchesIn(data);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1].product, "Test milk");
  EXPECT_EQ(batches[1].holdSeconds, 20);
  EXPECT_EQ(batches[1].quantity, "500 l");
  EXPECT_EQ(batches[1].corrects, batches[0].id);
  // The chart window read the log again: the correction is on it.
  ASSERT_TRUE(chart().record());
  const records::RunLog whole = records::readRunLog(readFile(records::logNameFor(data)));
  const auto events = std::count_if(whole.entries.begin(), whole.entries.end(), [](const records::Entry& e) {
    return !std::holds_alternative<records::RecordEntry>(e.payload) && !std::holds_alternative<records::Seal>(e.payload) &&
           !std::holds_alternative<records::LogStart>(e.payload);
  });
  EXPECT_EQ(qsizetype(chart().record()->events().entries.size()), events);
}

// The product that judges a file changes only by a deliberate act. A run
// recorded for an 80.0 °C product (readings about 71 °C); then one more
// entry, in the chart window after the run or in the main window during it.
struct VerdictCase {
  const char* name;
  const char* plant;
  bool duringRun;
  std::function<void(Ui::TBatchDialog&)> fill;  // the dialog of the last entry, before OK
  std::vector<Button> answers;
  const char* product;
  double holdTemperature;
  const char* corrects;   // of the last entry
  const char* quantity;   // of the last entry: the judging entry's, unless changed
  const char* statement;  // how the hold statement begins
  bool afterRun;
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

const char* const kPlant = "PRODUCT=70.0;20;Test milk\r\nPRODUCT=80.0;20;Hot milk\r\n";

const VerdictCase kVerdictCases[] = {
    {"NoteOnlyAfterTheRun", kPlant, false,
     [](Ui::TBatchDialog& ui) { ui.Notes->setPlainText(QStringLiteral("valve 3 checked")); }, {}, "Hot milk", 80.0, "",
     "500 l", "never held at or above 80.0 °C", true},
    {"CorrectionToAnotherProductConfirmed", kPlant, false,
     [](Ui::TBatchDialog& ui) { ui.Product->setCurrentIndex(0); }, {Button::Yes}, "Test milk", 70.0, "B1", "500 l",
     "held at or above 70.0 °C from", true},
    {"ProductRenamedInTheSettingsSince", "PRODUCT=70.0;20;Test milk\r\nPRODUCT=80.0;20;Hot milk A\r\n", false,
     [](Ui::TBatchDialog& ui) {
       ui.Corrects->setCurrentIndex(1);
       ui.Quantity->setText(QStringLiteral("600 l"));
     },
     {}, "Hot milk", 80.0, "B1", "600 l", "never held at or above 80.0 °C", true},
    {"NoteOnlyDuringTheRun", kPlant, true,
     [](Ui::TBatchDialog& ui) { ui.Notes->setPlainText(QStringLiteral("valve 3 checked")); }, {}, "Hot milk", 80.0, "",
     "500 l", "never held at or above 80.0 °C", false},
};

class BatchVerdict : public BatchEntryTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(BatchVerdict, OnlyADeliberateActChangesTheJudgingProduct) {
  const VerdictCase& c = GetParam();
  create(c.plant);
  QString data = dir.filePath(QStringLiteral("261222a.dat"));
  if (c.duringRun) {
    startRun();
    data = main().state().DataFile;
    whenAsked([](Ui::TBatchDialog& ui) {
      ui.Product->setCurrentIndex(1);
      ui.Quantity->setText(QStringLiteral("500 l"));
    });
    main().menuBatch->trigger();
  } else {
    // Recorded at another station this installation trusts: its entries count.
    Recording rec;
    QDir().mkpath(dir.filePath(QStringLiteral("key")));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("key/trusted-keys")),
                          records::publicKeyLine(rec.key()->publicKey(), "VAT-1") + "\n", 0644));
    rec.begin(5);
    records::BatchEntry b1 = productEntry("B1", "Hot milk", 80.0, 20);
    b1.quantity = QStringLiteral("500 l");
    rec.event(b1);
    for (int i = 0; i < 8; ++i) rec.record(71.0f);
    rec.stop();
    ASSERT_TRUE(writeFile(data, rec.data));
    ASSERT_TRUE(writeFile(records::logNameFor(data), rec.log));
    chart().OpenFile(data);
  }
  op.answers.assign(c.answers.begin(), c.answers.end());
  whenAsked(c.fill);
  if (c.duringRun) {
    main().menuBatch->trigger();
    main().menuStartStop->trigger();
  } else {
    ASSERT_TRUE(chart().menuBatch->isVisible());
    chart().menuBatch->trigger();
  }
  EXPECT_TRUE(op.errors.isEmpty()) << op.errors.join(u'|').toStdString();
  EXPECT_EQ(std::count_if(op.asked.begin(), op.asked.end(), [](const auto& a) { return a.kind == BoxKind::Confirmation; }),
            std::ptrdiff_t(c.answers.size()));

  const std::vector<records::BatchEntry> batches = batchesIn(data);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1].product, QString::fromUtf8(c.product));
  EXPECT_EQ(batches[1].holdTemperature, c.holdTemperature);
  EXPECT_EQ(batches[1].corrects, QString::fromUtf8(c.corrects));
  EXPECT_EQ(batches[1].quantity, QString::fromUtf8(c.quantity)) << "the batch stays what the judging entry said, unless changed";
  const report::Summary s = report::summarize(data, records::logNameFor(data), readFile(data),
                                              readFile(records::logNameFor(data)));
  EXPECT_TRUE(s.reading.all.statement.startsWith(QString::fromUtf8(c.statement))) << s.reading.all.statement.toStdString();
  EXPECT_EQ(s.reading.all.enteredAfterRun(s.reading.all.batchLogLine), c.afterRun);
  EXPECT_EQ(report::summaryText(s, temperature::Unit::Celsius).contains(QStringLiteral("entered after the run")), c.afterRun);
}

INSTANTIATE_TEST_SUITE_P(Entries, BatchVerdict, ::testing::ValuesIn(kVerdictCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
