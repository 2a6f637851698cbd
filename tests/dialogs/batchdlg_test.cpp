// The batch details dialog: what it hands back, how a correction starts, and
// what it refuses.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "dialogs/batchdlg.h"
#include "support/eventwait.h"
#include "support/scriptedoperator.h"
#include "ui_batchdlg.h"

using dialogs::BatchDetails;

namespace {

// The tests name products by their place in this list, so 0 is Vat milk and 1 is Test milk. The
// last number counts seconds: 20 shows in the dialog as "0 min 20 s".
const QList<config::Product> kProducts{{"Vat milk", 63.0, 1800}, {"Test milk", 70.0, 20}};
// A fixed time handed to ask() in place of the clock, so that reading times can be compared
// exactly. It falls on a whole minute, which lets a later test add 7 seconds and see whether they
// survive.
const QDateTime kNow(QDate(2026, 12, 22), QTime(10, 15));

TEST(Thermometer, ReadingsAndRefusals) {
  using temperature::Unit;
  const struct {
    const char* text;
    Unit unit;
    bool ok;
    std::optional<double> reading;
  } cases[] = {
      {"", Unit::Celsius, true, std::nullopt},  {"  ", Unit::Celsius, true, std::nullopt},
      {"63.2", Unit::Celsius, true, 63.2},      {"63,25", Unit::Celsius, true, 63.3},
      {"-5", Unit::Celsius, true, -5.0},        {"200", Unit::Celsius, true, 200.0},
      {"200.1", Unit::Celsius, false, {}},      {"abc", Unit::Celsius, false, {}},
      {"63.2 C", Unit::Celsius, false, {}},     {"nan", Unit::Celsius, false, {}},
      {"inf", Unit::Celsius, false, {}},
      // In °F: kept as the nearest hundredth of a °C, within -50 to 200 °C.
      {"145.0", Unit::Fahrenheit, true, 62.78}, {"145,04", Unit::Fahrenheit, true, 62.78},
      {"32", Unit::Fahrenheit, true, 0.0},      {"-58", Unit::Fahrenheit, true, -50.0},
      {"392", Unit::Fahrenheit, true, 200.0},   {"-58.1", Unit::Fahrenheit, false, {}},
      {"392.1", Unit::Fahrenheit, false, {}},   {"", Unit::Fahrenheit, true, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<double> r;
    EXPECT_EQ(dialogs::ParseThermometer(QString::fromUtf8(c.text), c.unit, r), c.ok) << c.text;
    if (c.ok) {
      // This compares doubles exactly, so the rounding must end on the very double that the
      // literal in the table stands for. Refused texts are left out because their reading is not
      // specified.
      EXPECT_EQ(r, c.reading) << c.text;
    }
  }
}

// The operator is declared before the dialog because the dialog takes it by reference, and members
// are destroyed in reverse order. Tests that run a table build their own pair for each case
// instead, so that no answers or field contents carry over.
class BatchDialogTest : public ::testing::Test {
 protected:
  ScriptedOperator op;
  TBatchDialog d{op};
};

TEST_F(BatchDialogTest, NewEntryGivesWhatWasEntered) {
  // The steps have to be registered before ask(), which returns only once the dialog has closed.
  // They run while it is open, and the click on OK at their end is what lets ask() return.
  whenShown(&d, [&] {
    EXPECT_FALSE(d.ui->Corrects->isEnabled()) << "nothing to correct yet";
    EXPECT_EQ(d.ui->Product->itemText(1), QStringLiteral("Test milk (70.0 \u00B0C for 0 min 20 s)"));
    EXPECT_EQ(d.ui->ReadAt->dateTime(), kNow);
    d.ui->Product->setCurrentIndex(1);
    d.ui->Quantity->setText(QStringLiteral(" 2000 L "));
    d.ui->OperatorName->setText(QStringLiteral("A. Meier"));
    // The decimal comma is accepted, and 70.44 is kept to a tenth, so the result below is 70.4.
    d.ui->Thermometer->setText(QStringLiteral("70,44"));
    d.ui->Notes->setPlainText(QStringLiteral("Valve 3 checked\nall fine"));
    d.ui->OKBtn->click();
  });
  const std::optional<BatchDetails> b = d.ask(kProducts, {}, {}, kNow);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->product, 1);
  EXPECT_EQ(b->quantity, "2000 L");
  EXPECT_EQ(b->operatorName, "A. Meier");
  EXPECT_EQ(b->thermometer, 70.4);
  EXPECT_EQ(b->readAt, kNow);
  EXPECT_EQ(b->notes, "Valve 3 checked\nall fine");
  // -1 marks a new entry. Any other value is an index into the list of earlier entries given to
  // ask().
  EXPECT_EQ(b->corrects, -1);
  EXPECT_TRUE(op.asked.empty());
}

TEST_F(BatchDialogTest, CorrectionStartsFromTheEntryItCorrects) {
  BatchDetails first;
  first.product = 1;
  first.quantity = QStringLiteral("1500 L");
  first.operatorName = QStringLiteral("B. Huber");
  first.thermometer = 70.1;
  // Ten minutes before kNow, so that a reading time taken from this entry cannot be mistaken for
  // the time the dialog was opened with.
  first.readAt = kNow.addSecs(-600);
  whenShown(&d, [&] {
    // Row 0 of this box is the new entry, so row 1 is the first earlier one and comes back as
    // corrects == 0.
    d.ui->Corrects->setCurrentIndex(1);
    EXPECT_EQ(d.ui->Product->currentIndex(), 1);
    EXPECT_EQ(d.ui->Quantity->text(), "1500 L");
    EXPECT_EQ(d.ui->Thermometer->text(), "70.1");
    EXPECT_EQ(d.ui->ReadAt->dateTime(), kNow.addSecs(-600));
    d.ui->Quantity->setText(QStringLiteral("1600 L"));
    d.ui->OKBtn->click();
  });
  const std::optional<BatchDetails> b = d.ask(kProducts, {QStringLiteral("b1 Test milk")}, {first}, kNow);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->corrects, 0);
  EXPECT_EQ(b->quantity, "1600 L");
  // The steps above never touch the operator's name, so it can only have come from the earlier
  // entry.
  EXPECT_EQ(b->operatorName, "B. Huber");
}

// An entry without a reading leaves the one that stands; only "Clear the
// reading that stands", confirmed, clears it, and not beside a new reading.
TEST_F(BatchDialogTest, TheReadingThatStandsIsClearedOnlyOnPurpose) {
  const struct {
    const char* name;
    QString standing;
    bool check;
    const char* reading;
    std::vector<Button> answers;
    std::optional<bool> clears;  // none: nothing entered
    const char* asked;           // the box's first words, "" for none
  } cases[] = {
      {"no reading given: it stands", QStringLiteral("74.0 °C of B1"), false, "", {}, false, ""},
      {"cleared and confirmed", QStringLiteral("74.0 °C of B1"), true, "", {Button::Yes}, true,
       "The indicating thermometer's reading 74.0 °C of B1 stands"},
      {"cleared, then not confirmed: nothing entered", QStringLiteral("74.0 °C of B1"), true, "", {Button::No},
       std::nullopt, "The indicating thermometer's reading"},
      {"cleared beside a new reading: refused", QStringLiteral("74.0 °C of B1"), true, "73.5", {}, std::nullopt,
       "Give a new thermometer reading, or clear the one that stands"},
      {"nothing stands: nothing to clear", QString(), false, "", {}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOperator o;
    TBatchDialog dlg{o};
    o.answers.assign(c.answers.begin(), c.answers.end());
    dlg.setStandingReading(c.standing);
    whenShown(&dlg, [&] {
      EXPECT_EQ(dlg.ui->ClearThermometer->isEnabled(), !c.standing.isEmpty());
      EXPECT_FALSE(dlg.ui->ClearThermometer->isChecked());
      EXPECT_TRUE(dlg.ui->ClearThermometer->text().contains(c.standing));
      // With no earlier entries the dialog starts without a product, and OK would ask for one
      // before the thermometer reading came into question.
      dlg.ui->Product->setCurrentIndex(0);
      dlg.ui->ClearThermometer->setChecked(c.check);
      dlg.ui->Thermometer->setText(QString::fromUtf8(c.reading));
      dlg.ui->OKBtn->click();
      // A refused or declined OK leaves the dialog open, and ask() would then never return. Cancel
      // ends it with no result, which is what the cases without a clears value expect.
      if (dlg.isVisible()) dlg.ui->CancelBtn->click();
    });
    const std::optional<BatchDetails> got = dlg.ask(kProducts, {}, {}, kNow);
    // This must stop the case on a mismatch, because the next check dereferences c.clears whenever
    // there is a result.
    ASSERT_EQ(got.has_value(), c.clears.has_value());
    if (got) {
      EXPECT_EQ(got->clearThermometer, *c.clears);
    }
    ASSERT_EQ(o.asked.empty(), !*c.asked);
    if (*c.asked) {
      EXPECT_TRUE(o.asked[0].text.startsWith(QString::fromUtf8(c.asked))) << o.asked[0].text.toStdString();
    }
  }
}

TEST_F(BatchDialogTest, OkIsRefusedWhileAnEntryCannotBeKept) {
  whenShown(&d, [&] {
    d.ui->Product->setCurrentIndex(0);
    d.ui->Thermometer->setText(QStringLiteral("hot"));
    d.ui->OKBtn->click();
    EXPECT_TRUE(d.isVisible());
    // The bad reading is removed first, so that the second OK gets past it and is refused for the
    // tab in the operator's name alone. Each refusal adds one box, in this order.
    d.ui->Thermometer->setText(QString());
    d.ui->OperatorName->setText(QStringLiteral("tab\there"));
    d.ui->OKBtn->click();
    EXPECT_TRUE(d.isVisible());
    d.ui->CancelBtn->click();
  });
  EXPECT_FALSE(d.ask(kProducts, {}, {}, kNow));
  ASSERT_EQ(op.asked.size(), 2u);
  EXPECT_TRUE(op.asked[0].text.startsWith(QStringLiteral("The thermometer reading")));
  EXPECT_TRUE(op.asked[1].text.startsWith(QStringLiteral("Quantity and operator")));
}

// The latest entry's product judges the file: a new entry keeps it unless
// another is chosen on purpose, and that makes it a correction.
TEST_F(BatchDialogTest, TheJudgingProductChangesOnlyByADeliberateAct) {
  BatchDetails b1, b2;
  b1.product = 0;
  b1.id = QStringLiteral("B1");
  b2.product = 1;
  b2.id = QStringLiteral("B2");
  b2.quantity = QStringLiteral("900 L");
  const QStringList labels{QStringLiteral("B1: Vat milk"), QStringLiteral("B2: Test milk")};
  const struct {
    const char* name;
    QList<BatchDetails> earlier;
    int corrects;           // the Corrects choice, -1: a new entry
    // -2 is used because -1 already means something in a combo box: no row chosen, which is how
    // the first case starts.
    int product;            // chosen, -2: left as the dialog starts
    std::vector<Button> answers;  // to the confirmation, then Cancel
    int startsWith;         // the product shown at first
    std::optional<int> corrects_out;  // none: cancelled
    int confirmations;
  } cases[] = {
      {"first entry: none chosen, OK asks for one", {}, -1, -2, {}, -1, std::nullopt, 0},
      {"a note only keeps the judging product", {b1, b2}, -1, -2, {}, 1, -1, 0},
      {"another product, confirmed: a correction of the judging entry", {b1, b2}, -1, 0, {Button::Yes}, 1, 1, 1},
      {"another product, declined: nothing entered", {b1, b2}, -1, 0, {Button::No}, 1, std::nullopt, 1},
      {"the judging entry corrected on purpose: no question", {b1, b2}, 1, 0, {}, 1, 1, 0},
      {"an older entry corrected to another product than the judging one", {b1, b2}, 0, 0, {Button::Yes}, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOperator o;
    TBatchDialog dlg{o};
    o.answers.assign(c.answers.begin(), c.answers.end());
    whenShown(&dlg, [&] {
      EXPECT_EQ(dlg.ui->Product->currentIndex(), c.startsWith);
      if (!c.earlier.isEmpty()) {
        EXPECT_EQ(dlg.ui->Quantity->text(), "900 L") << "the judging entry's batch";
      }
      // The correction has to be chosen before the product, since choosing an earlier entry loads
      // that entry's fields, product included, and would overwrite a product set earlier. In the
      // last case B1 keeps its own product 0, yet a question is due because the judging entry B2
      // has product 1.
      if (c.corrects >= 0) dlg.ui->Corrects->setCurrentIndex(c.corrects + 1);
      if (c.product != -2) dlg.ui->Product->setCurrentIndex(c.product);
      dlg.ui->Notes->setPlainText(QStringLiteral("valve 3 checked"));
      dlg.ui->OKBtn->click();
      if (dlg.isVisible()) dlg.ui->CancelBtn->click();
    });
    const QList<BatchDetails> earlier = c.earlier;
    // One label for each earlier entry: both for {b1, b2}, none for the first entry's empty list.
    const QStringList shown = labels.mid(0, earlier.size());
    const std::optional<BatchDetails> got = dlg.ask(kProducts, shown, earlier, kNow);
    ASSERT_EQ(got.has_value(), c.corrects_out.has_value());
    if (got) {
      // In the confirmed case the Corrects box was left on the new entry, yet the result is 1, the
      // index of B2: the Yes turned the entry into a correction.
      EXPECT_EQ(got->corrects, *c.corrects_out);
      EXPECT_EQ(got->product, c.product == -2 ? c.startsWith : c.product);
    }
    int confirmations = 0;
    for (const auto& a : o.asked) confirmations += a.kind == BoxKind::Confirmation;
    EXPECT_EQ(confirmations, c.confirmations);
    if (c.earlier.isEmpty()) {
      ASSERT_FALSE(o.asked.empty());
      EXPECT_EQ(o.asked[0].text, QStringLiteral("Choose the product of the batch."));
    }
    // The question has to name the judging entry B2, also where the entry being corrected is B1.
    if (c.confirmations) {
      EXPECT_TRUE(o.asked[0].text.contains(QStringLiteral("B2"))) << o.asked[0].text.toStdString();
    }
  }
}

TEST_F(BatchDialogTest, ProductsAsStoredAreMarkedAndTheFieldsAreFitForTheKeyboard) {
  whenShown(&d, [&] {
    EXPECT_EQ(d.ui->Product->itemText(1),
              QStringLiteral("Test milk (70.0 \u00B0C for 0 min 20 s), as an earlier entry stored it"));
    EXPECT_TRUE(d.ui->Notes->tabChangesFocus());
    EXPECT_TRUE(d.ui->OKBtn->text().contains(QLatin1Char('&'))) << "OK has an accelerator";
    // The reading time is shown and entered with its seconds.
    EXPECT_EQ(d.ui->ReadAt->dateTime(), kNow.addSecs(7));
    EXPECT_TRUE(d.ui->ReadAt->displayFormat().endsWith(QStringLiteral(":ss")));
    d.ui->Product->setCurrentIndex(0);
    // 23 seconds before 10:15:00 is 10:14:37. An editor that dropped the seconds would hand back
    // 10:14:00 and fail the last check.
    d.ui->ReadAt->setDateTime(kNow.addSecs(-23));
    d.ui->OKBtn->click();
  });
  // The trailing 1 is what gives row 1 its "as an earlier entry stored it" suffix. The first
  // dialog test leaves the argument out and sees the same product without it.
  const std::optional<BatchDetails> b = d.ask(kProducts, {}, {}, kNow.addSecs(7), 1);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->readAt, kNow.addSecs(-23));
}

TEST_F(BatchDialogTest, NoProductsNoEntry) {
  whenShown(&d, [&] {
    d.ui->OKBtn->click();
    // OK cannot close the dialog without a product, so Cancel has to. The single box counted below
    // also shows that Cancel asks nothing.
    d.ui->CancelBtn->click();
  });
  EXPECT_FALSE(d.ask({}, {}, {}, kNow));
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_TRUE(op.asked[0].text.startsWith(QStringLiteral("There is no product to choose.")));
}

}  // namespace
