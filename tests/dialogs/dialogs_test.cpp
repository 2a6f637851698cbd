/*
 * Drives the program's dialogs through their real widgets and checks what they show, accept,
 * refuse and leave behind. For a modal dialog, a script is handed to whenShown before the call
 * that opens it; the script works the controls and ends the dialog, and the test goes on when the
 * call returns. The options tests go through app::EditOptions, so their results are read from the
 * MainState record, the configuration file and the messages kept by ScriptedOperator. Several of
 * them reuse one dialog on purpose, because what survives between openings is part of the
 * behaviour. Others show a dialog directly and send it key, mouse, wheel or close events.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>

#include "app/shell.h"
#include "base/ioerror.h"
#include "config/config.h"
#include "dialogs/brdir.h"
#include "dialogs/intidlg.h"
#include "dialogs/milkdlg.h"
#include "dialogs/options.h"
#include "dialogs/scale.h"
#include "dialogs/wa.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/scriptedoperator.h"
#include "ui_brdir.h"
#include "ui_intidlg.h"
#include "ui_milkdlg.h"
#include "ui_options.h"
#include "ui_wa.h"

using namespace config;
using namespace controller;
using namespace dialogs;

namespace {

// Fresh dialogs for every test; within one test they live on between
// openings as in the program.
class OptionsDialogTest : public ::testing::Test {
 protected:
  // The browser has to be attached before BrowseButton is used. The data folder is really created
  // because OK refuses a folder that doesn't exist, whereas calvor.cfg is just a path: tests can
  // tell from its absence that nothing was written.
  void SetUp() override {
    options.setBrowseDialog(browser);
    work = tmp.filePath(QStringLiteral("data"));
    QDir().mkpath(work);
    s.ConfigPath = tmp.filePath(QStringLiteral("calvor.cfg"));
  }
  TOptionsDialog& d() { return options; }

  // The order matters for teardown: options goes first, while the operator and browser it was
  // given still exist, and the temporary directory is removed last.
  QTemporaryDir tmp;
  QString work;
  MainState s;
  ScriptedOperator op;
  TBrowseDialog browser;
  TOptionsDialog options{op};
};

TEST_F(OptionsDialogTest, FirstOpeningWithEmptyRecordAndCancel) {
  s.ConfigPath = tmp.filePath(QStringLiteral("calvor.cfg"));
  // The expectations in the script count only if it runs; this flag shows that it did.
  bool checked = false;
  whenShown(&d(), [&] {
    EXPECT_TRUE(d().ui->Com1->isChecked());
    EXPECT_FALSE(d().ui->Com2->isChecked() || d().ui->Com3->isChecked() || d().ui->Com4->isChecked());
    EXPECT_EQ(d().ui->SampleTime->value(), 1);
    EXPECT_EQ(d().ui->SampleTime->singleStep(), 1);
    EXPECT_TRUE(d().ui->WorkDir->text().isEmpty());
    EXPECT_FALSE(d().ui->AutoCreateFileName->isChecked());
    EXPECT_EQ(d().ui->Options->currentIndex(), 0);
    checked = true;
    d().ui->CancelBtn->click();
  });
  app::EditOptions(s, d(), nullptr);
  EXPECT_TRUE(checked);
  // The completions survive Cancel; nothing is written.
  EXPECT_EQ(s.PortName, QStringLiteral("COM1"));
  // The record started without a port. EditOptions completed it before showing the dialog, so the
  // values are there although Cancel was pressed.
  EXPECT_EQ(s.SampleTime, 1);
  EXPECT_FALSE(QFileInfo::exists(s.ConfigPath));
}

TEST_F(OptionsDialogTest, Com5SelectsNoButtonAndOkStoresCom0) {
  // A button chosen at an earlier opening must not stay chosen.
  s.PortName = QStringLiteral("COM3");
  // This first opening leaves COM3 checked in the same dialog object. The second one then has to
  // clear a real choice, and can't pass merely because the buttons were never touched.
  whenShown(&d(), [&] {
    EXPECT_TRUE(d().ui->Com3->isChecked());
    d().ui->CancelBtn->click();
  });
  app::EditOptions(s, d(), nullptr);
  s.PortName = QStringLiteral("COM5");
  s.SampleTime = 300;
  s.WorkDir = work;
  s.AutoFileName = true;
  whenShown(&d(), [&] {
    EXPECT_FALSE(d().ui->Com1->isChecked() || d().ui->Com2->isChecked() || d().ui->Com3->isChecked() || d().ui->Com4->isChecked());
    EXPECT_EQ(d().ui->SampleTime->value(), 300);
    EXPECT_EQ(d().ui->WorkDir->text(), work);
    EXPECT_TRUE(d().ui->AutoCreateFileName->isChecked());
    d().ui->OKBtn->click();
  });
  app::EditOptions(s, d(), nullptr);
  EXPECT_EQ(s.PortName, QStringLiteral("COM0"));
  // Pins the file byte for byte: the order of the four lines, the CR LF ends, YES for the flag,
  // and the folder in the file system's encoding. With no button checked the port is written as
  // COM0.
  EXPECT_EQ(readFile(s.ConfigPath), "COM=COM0\r\nSAMPLE_TIME=300\r\nWORK_DIR=" + QFile::encodeName(work) +
                                       "\r\nAUTO_FILE=YES\r\n");
  // A fresh start refuses the stored port and asks again.
  MainState next;
  // A second operator, so that the count below covers the reading of the file alone.
  ScriptedOperator op2;
  ReadConfiguration(next, op2, s.ConfigPath);
  EXPECT_TRUE(next.PortName.isEmpty());
  EXPECT_EQ(next.SampleTime, 300);
  // One question, for the port; the sample time of 300 from the same file is taken as it is.
  EXPECT_EQ(op2.asked.size(), 1u);
}

// COM3, 42 and the folder all differ from what the record held, so each value found afterwards
// must have come from the controls.
TEST_F(OptionsDialogTest, OkStoresTheControls) {
  s.PortName = QStringLiteral("COM1");
  s.SampleTime = 5;
  whenShown(&d(), [&] {
    d().ui->Com3->click();
    d().ui->SampleTime->setValue(42);
    d().ui->WorkDir->setText(work);
    d().ui->AutoCreateFileName->setChecked(true);
    d().ui->OKBtn->click();
  });
  app::EditOptions(s, d(), nullptr);
  EXPECT_EQ(s.PortName, QStringLiteral("COM3"));
  EXPECT_EQ(s.SampleTime, 42);
  EXPECT_EQ(s.WorkDir, work);
  EXPECT_TRUE(s.AutoFileName);
  EXPECT_EQ(op.asked.size(), 0u);
}

// Each refused text must give exactly one error box, leave the dialog open with the text still in
// the edit, and leave the record's folder alone.
TEST_F(OptionsDialogTest, RefusedDirectoryKeepsDialogOpen) {
  const auto controlMessage = [](const QString& name, const QString& shown) {
    return QStringLiteral("Path holds the control character %1, which the configuration file cannot keep:\r\n").arg(name) +
           shown;
  };
  // The literals are split after \x1A, \x01 and \x7F because a hex escape takes in every hex digit
  // that follows, and the next letter, b, is one.
  for (const char* name : {"a\rb", "a\x1A" "b", "a\nb\rc", "a\tb", "a\x01" "b", "a\x7F" "b", "a\u0085" "b"})
    ASSERT_TRUE(QDir(work).mkpath(QString::fromUtf8(name))) << name;
  // A folder whose name is not UTF-8, with one inside: the text reads it
  // with replacement characters.
  const QByteArray raw = QFile::encodeName(work) + "/bad\xff\xfe";
  // The plain system call is used because QDir takes a QString, which can't carry these raw bytes
  // to the disk.
  ASSERT_EQ(::mkdir(raw.constData(), 0755), 0);
  ASSERT_EQ(::mkdir((raw + "/inner").constData(), 0755), 0);
  const QString undecodable = QFile::decodeName(raw);
  // The rows also fix the order of the checks. The overlong paths don't exist either, yet the
  // length is reported: "/" plus 246 letters makes 247, one over the limit. With several control
  // characters the first names the message, so "a\nb\rc" reports LF, but all of them are spelled
  // out in the path shown.
  const struct {
    QString text;
    QString message;
  } cases[] = {
      {work + QStringLiteral("/missing"), QStringLiteral("Path not Exist:\r\n") + work + QStringLiteral("/missing")},
      {tmp.filePath(QStringLiteral("calvor.cfg")), QStringLiteral("Path not Exist:\r\n") + tmp.filePath(QStringLiteral("calvor.cfg"))},
      // Longer than the file's WORK_DIR= line can hold: refused, not cut.
      {QStringLiteral("/") + QString(300, u'a'), QStringLiteral("Path too long (at most 246 characters):\r\n/") + QString(300, u'a')},
      {QStringLiteral("/") + QString(246, u'a'), QStringLiteral("Path too long (at most 246 characters):\r\n/") + QString(246, u'a')},
      // Folders that exist, but whose names the file would not give back.
      {work + QStringLiteral("/a\rb"), controlMessage(QStringLiteral("CR"), work + QStringLiteral("/a<CR>b"))},
      {work + QStringLiteral("/a\x1A" "b"), controlMessage(QStringLiteral("Ctrl-Z"), work + QStringLiteral("/a<Ctrl-Z>b"))},
      {work + QStringLiteral("/a\nb\rc"), controlMessage(QStringLiteral("LF"), work + QStringLiteral("/a<LF>b<CR>c"))},
      {work + QStringLiteral("/a\tb"), controlMessage(QStringLiteral("Tab"), work + QStringLiteral("/a<Tab>b"))},
      {work + QStringLiteral("/a\x01" "b"), controlMessage(QStringLiteral("Ctrl-A"), work + QStringLiteral("/a<Ctrl-A>b"))},
      {work + QStringLiteral("/a\x7F" "b"), controlMessage(QStringLiteral("DEL"), work + QStringLiteral("/a<DEL>b"))},
      {work + QStringLiteral("/a\u0085" "b"), controlMessage(QStringLiteral("U+0085"), work + QStringLiteral("/a<U+0085>b"))},
      {undecodable, QStringLiteral("Path cannot be stored in the configuration file: its name is not valid UTF-8:\r\n") + undecodable},
      {undecodable + QStringLiteral("/inner"),
       QStringLiteral("Path cannot be stored in the configuration file: its name is not valid UTF-8:\r\n") + undecodable + QStringLiteral("/inner")},
      // A replacement character that stands for no folder is just missing.
      {work + QStringLiteral("/\uFFFDgone"), QStringLiteral("Path not Exist:\r\n") + work + QStringLiteral("/\uFFFDgone")},
  };
  // Puts a file where one row expects a folder: a path that exists but is no directory counts as
  // not existing.
  QFile(tmp.filePath(QStringLiteral("calvor.cfg"))).open(QIODevice::WriteOnly);  // a plain file
  // Moved away from calvor.cfg, which now exists as that plain file, so that the last check can
  // still show that no configuration was written.
  s.ConfigPath = tmp.filePath(QStringLiteral("out.cfg"));
  for (const auto& c : cases) {
    // Without this, asked[0] would remain the first row's message and the count would grow with
    // each row.
    op.asked.clear();
    s.WorkDir = work;
    whenShown(&d(), [&] {
      d().ui->WorkDir->setText(c.text);
      d().ui->OKBtn->click();
      EXPECT_TRUE(d().isVisible()) << "closed despite the refused text";
      EXPECT_EQ(d().ui->WorkDir->text(), c.text);
      // The refused OK leaves EditOptions waiting, and Cancel lets it return.
      d().ui->CancelBtn->click();
    });
    app::EditOptions(s, d(), nullptr);
    ASSERT_EQ(op.asked.size(), 1u);
    EXPECT_EQ(op.asked[0].kind, BoxKind::Error);
    EXPECT_EQ(op.asked[0].buttons, Buttons(Button::Ok));
    EXPECT_EQ(op.asked[0].text, c.message);
    EXPECT_EQ(s.WorkDir, work);
  }
  EXPECT_FALSE(QFileInfo::exists(s.ConfigPath));
}

// The counterpart to the undecodable names: here U+FFFD really is part of a valid UTF-8 folder
// name. The character by itself is therefore no ground for refusal; what counts is whether the
// folder it names exists.
TEST_F(OptionsDialogTest, NameWithAReplacementCharacterThatExistsIsTaken) {
  const QString dir = work + QStringLiteral("/\uFFFDkept");
  ASSERT_TRUE(QDir().mkpath(dir));
  s.ConfigPath = tmp.filePath(QStringLiteral("out.cfg"));
  whenShown(&d(), [&] {
    d().ui->WorkDir->setText(dir);
    d().ui->OKBtn->click();
  });
  app::EditOptions(s, d(), nullptr);
  EXPECT_EQ(op.asked.size(), 0u);
  EXPECT_EQ(s.WorkDir, dir);
}

// Empty text is the one entry accepted without naming a folder. It gives no message and replaces
// the previous folder in the record with an empty one.
TEST_F(OptionsDialogTest, EmptyDirectoryPassesAsRoot) {
  s.WorkDir = work;
  whenShown(&d(), [&] {
    d().ui->WorkDir->clear();
    d().ui->OKBtn->click();
  });
  app::EditOptions(s, d(), nullptr);
  EXPECT_EQ(op.asked.size(), 0u);
  EXPECT_TRUE(s.WorkDir.isEmpty());
}

TEST_F(OptionsDialogTest, WriteFailureReachesCallerWithRecordUpdated) {
  // A file named "plain" stands where the configuration path needs a directory, so the write fails
  // whatever rights the test runs with.
  QFile(tmp.filePath(QStringLiteral("plain"))).open(QIODevice::WriteOnly);
  s.ConfigPath = tmp.filePath(QStringLiteral("plain/calvor.cfg"));
  s.WorkDir = work;
  whenShown(&d(), [&] {
    d().ui->Com2->click();
    d().ui->OKBtn->click();
  });
  // The record is updated before the file is written. A caller that catches IoError therefore goes
  // on with the new settings, here COM2, although they were not stored.
  EXPECT_THROW(app::EditOptions(s, d(), nullptr), IoError);
  EXPECT_EQ(s.PortName, QStringLiteral("COM2"));
}

TEST_F(OptionsDialogTest, OpensBesideTheMainWindow) {
  QWidget main;
  main.resize(300, 200);
  main.move(137, 91);
  main.show();
  QPoint at;
  whenShown(&d(), [&] {
    // The position is taken while the dialog is up, and compared once it has closed.
    at = d().pos();
    d().ui->CancelBtn->click();
  });
  app::EditOptions(s, d(), &main);
  // The offset runs from the frame, title bar included: a frame at (137, 91) puts the dialog at
  // (157, 131).
  EXPECT_EQ(at, main.frameGeometry().topLeft() + QPoint(20, 40));
}

// The page, the step size and the browser's folder are not in the record. They last because the
// same dialog objects are opened again, and Cancel doesn't reset them.
TEST_F(OptionsDialogTest, PageIncrementAndBrowserKeptBetweenOpenings) {
  const QString sub = work + QStringLiteral("/sub");
  QDir().mkpath(sub);
  browser.setCurrentDirectory(sub);
  whenShown(&d(), [&] {
    d().ui->Options->setCurrentIndex(1);
    QTest::mouseClick(d().ui->po10, Qt::LeftButton);
    d().ui->CancelBtn->click();
  });
  app::EditOptions(s, d(), nullptr);
  whenShown(&d(), [&] {
    EXPECT_EQ(d().ui->Options->currentIndex(), 1);
    EXPECT_TRUE(d().ui->po10->isChecked());
    EXPECT_EQ(d().ui->SampleTime->singleStep(), 10);
    d().ui->CancelBtn->click();
  });
  app::EditOptions(s, d(), nullptr);
  EXPECT_EQ(browser.currentDirectory(), sub);
}

// One key press on the sample time box: the value before, the step in force, the key and the value
// after.
struct StepCase {
  int start;
  int increment;  // 1, 10 or 100
  int key;
  int expected;
};

TEST_F(OptionsDialogTest, SpinBoxStepsOnlyByArrowsWithinBounds) {
  // Steps are clamped, not refused: 250 + 100 stops at 300, and 50 - 100 stops at 1. Page keys,
  // digits and Backspace leave the value as it was.
  const StepCase cases[] = {
      {250, 100, Qt::Key_Up, 300},  {50, 100, Qt::Key_Down, 1},  {5, 10, Qt::Key_Up, 15},
      {300, 1, Qt::Key_Up, 300},    {1, 1, Qt::Key_Down, 1},     {5, 1, Qt::Key_PageUp, 5},
      {50, 10, Qt::Key_PageDown, 50}, {5, 1, Qt::Key_7, 5},       {5, 1, Qt::Key_Backspace, 5},
  };
  d().show();
  QRadioButton* buttons[] = {d().ui->po1, d().ui->po10, d().ui->po100};
  for (const StepCase& c : cases) {
    // Maps the steps 1, 10 and 100 to positions 0, 1 and 2. Clicking the button sets the step as
    // the operator would, not through setSingleStep.
    buttons[c.increment == 1 ? 0 : c.increment == 10 ? 1 : 2]->click();
    d().ui->SampleTime->setValue(c.start);
    QTest::keyClick(d().ui->SampleTime, Qt::Key(c.key));
    EXPECT_EQ(d().ui->SampleTime->value(), c.expected) << c.start << " step " << c.increment << " key " << c.key;
  }
  d().ui->po100->click();
  d().ui->SampleTime->setValue(250);
  d().ui->SampleTime->stepBy(1);  // what the up button does
  EXPECT_EQ(d().ui->SampleTime->value(), 300);

  // The wheel does nothing, over the box or over its edit.
  d().ui->SampleTime->setValue(50);
  // The inner edit is made read-only and the box itself is not: that blocks typing but keeps the
  // arrows working.
  auto* edit = d().ui->SampleTime->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->isReadOnly());
  EXPECT_FALSE(d().ui->SampleTime->isReadOnly()) << "a read-only spin box cannot step";
  for (QWidget* target : {static_cast<QWidget*>(d().ui->SampleTime), static_cast<QWidget*>(edit)}) {
    // An angle delta of 120 is one notch of an ordinary wheel. The step is still 100, so a notch
    // that got through would turn 50 into 150.
    QWheelEvent wheel(QPointF(5, 5), d().ui->SampleTime->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
    EXPECT_EQ(d().ui->SampleTime->value(), 50);
  }
  // Typed straight into the edit, past the key handling of the box, so the read-only state of the
  // edit is what is tested here.
  QTest::keyClicks(edit, QStringLiteral("123"));
  EXPECT_EQ(d().ui->SampleTime->value(), 50);
  d().hide();
}

TEST_F(OptionsDialogTest, DoubleClickOnIncrementSetsValueAndIncrement) {
  const struct {
    QRadioButton* button;
    int value;
  } cases[] = {{d().ui->po100, 100}, {d().ui->po10, 10}, {d().ui->po1, 1}};
  d().show();
  for (const auto& c : cases) {
    // 250 matches none of the three expected values, so the value found afterwards must come from
    // the double click.
    d().ui->SampleTime->setValue(250);
    QTest::mouseDClick(c.button, Qt::LeftButton);
    EXPECT_EQ(d().ui->SampleTime->value(), c.value);
    EXPECT_EQ(d().ui->SampleTime->singleStep(), c.value);
    EXPECT_TRUE(c.button->isChecked());
  }
  d().hide();
}

TEST_F(OptionsDialogTest, BrowseOkTakesTheFullPathCancelKeepsTheEdit) {
  // Far wider than the label: the edit still gets every character.
  QString deep = work;
  // Six names of 28 characters each, slash included, add 168 characters to the path.
  for (int i = 0; i < 6; ++i) deep += QStringLiteral("/a-rather-long-folder-name-%1").arg(i);
  QDir().mkpath(deep);
  browser.setCurrentDirectory(deep);
  // The label may shorten what it paints, but its text has to stay the whole path.
  EXPECT_EQ(browser.ui->WorkDir->text(), deep);

  s.WorkDir = work;
  QString afterOk, afterCancel;
  whenShown(&d(), [&] {
    // Clicking BrowseButton doesn't return until the browser is closed, so the browser's own
    // script is registered just before, inside the script of the options dialog.
    whenShown(&browser, [&] { browser.ui->OKBtn->click(); });
    d().ui->BrowseButton->click();
    afterOk = d().ui->WorkDir->text();
    // Put back to another folder first; otherwise the edit would hold the deep path whether or not
    // Cancel left it alone.
    d().ui->WorkDir->setText(work);
    whenShown(&browser, [&] {
      // The browser moves before it is cancelled. The edit must not follow, yet the browser itself
      // stays at the new place for the next time.
      browser.setCurrentDirectory(QStringLiteral("/"));
      browser.ui->CancelBtn->click();
    });
    d().ui->BrowseButton->click();
    afterCancel = d().ui->WorkDir->text();
    d().ui->CancelBtn->click();
  });
  app::EditOptions(s, d(), nullptr);
  EXPECT_EQ(afterOk, deep);
  EXPECT_EQ(afterCancel, work);
  EXPECT_EQ(browser.currentDirectory(), QStringLiteral("/")) << "kept after Cancel too";
}

TEST(BrowseDialog, FollowsTreeAndVolumeSelector) {
  QTemporaryDir tmp;
  const QString sub = tmp.filePath(QStringLiteral("child"));
  QDir().mkpath(sub);
  TBrowseDialog b;
  EXPECT_EQ(b.currentDirectory(), QDir::currentPath()) << "starts at the current directory";
  ASSERT_FALSE(b.volumeRoots().isEmpty());
  EXPECT_EQ(b.volumeRoots().constFirst(), QStringLiteral("/"));

  b.setCurrentDirectory(tmp.path());
  auto* model = qobject_cast<QFileSystemModel*>(b.ui->DirectoryListBox1->model());
  ASSERT_NE(model, nullptr);
  const QModelIndex child = model->index(sub);
  ASSERT_TRUE(child.isValid());
  // Moving the current item in the tree is enough to change the directory and the label; no
  // further confirmation is needed.
  b.ui->DirectoryListBox1->setCurrentIndex(child);
  EXPECT_EQ(b.currentDirectory(), sub);
  EXPECT_EQ(b.ui->WorkDir->text(), sub);

  // Emits the signal directly, because QComboBox sends activated for a user's choice and not when
  // the index is set by code. Entry 0 is the first volume root, "/".
  b.ui->DriveComboBox1->activated(0);
  EXPECT_EQ(b.currentDirectory(), QStringLiteral("/"));
  EXPECT_EQ(b.ui->WorkDir->text(), QStringLiteral("/"));
}

TEST(FirstShowing, SetsUpOnceBeforeTheFormSeesItsShowing) {
  // Records the font at the moment its own showEvent runs. If the setup ran any later, the font
  // seen here would not be bold yet.
  struct Form : QDialog {
    QFont seen;
    void showEvent(QShowEvent* event) override {
      seen = font();
      QDialog::showEvent(event);
    }
  } form;
  int runs = 0;
  atFirstShowing(&form, [&] {
    ++runs;
    form.setFont(designFont(QStringLiteral("MS Sans Serif"), 11, true));
  });
  // Registering runs nothing: the count is 0 here, 1 after the first show, and still 1 after
  // hiding and showing again.
  EXPECT_EQ(runs, 0);
  form.show();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(form.seen.bold()) << "the form's own showing already has the face";
  form.hide();
  form.show();
  EXPECT_EQ(runs, 1);
}

// Each dialog takes its faces as it is first shown; a shown dialog has the
// design's face, size and weight on its controls.
TEST(Dialogs, HaveTheirDesignFacesOnceShown) {
  ScriptedOperator op;
  TOptionsDialog options(op);
  TBrowseDialog browse;
  TInitialTimeDialog initial;
  TMilkDialog milk;
  TWaitAnswerMessage wait;
  const struct {
    QWidget* form;
    QWidget* control;
    QString family;
    int px;
    bool bold;
  } cases[] = {
      {&options, &options, QStringLiteral("System"), 13, false},
      {&options, options.ui->Label7, QStringLiteral("System"), 13, true},
      {&options, options.ui->Options->tabBar(), QStringLiteral("MS Sans Serif"), 12, false},
      {&options, options.ui->OKBtn, QStringLiteral("MS Sans Serif"), 12, true},
      {&options, options.ui->PortState1, QStringLiteral("MS Sans Serif"), 11, false},
      {&browse, browse.ui->DirectoryListBox1, QStringLiteral("MS Sans Serif"), 14, true},
      {&initial, initial.ui->Hours, QStringLiteral("MS Sans Serif"), 11, true},
      {&milk, milk.ui->MilkButton, QStringLiteral("MS Sans Serif"), 11, true},
  };
  for (const auto& c : cases) {
    // The font is read after show() because the dialogs take their faces only then.
    c.form->show();
    const QFont want = designFont(c.family, c.px, c.bold);
    // Family, pixel size and weight are compared one by one, so a failure says which of them
    // differs.
    const QFont got = c.control->font();
    EXPECT_EQ(got.family(), want.family()) << c.control->objectName().toStdString();
    EXPECT_EQ(got.pixelSize(), want.pixelSize()) << c.control->objectName().toStdString();
    EXPECT_EQ(got.bold(), want.bold()) << c.control->objectName().toStdString();
    c.form->hide();
  }
  // The notice's labels keep the design's face, smaller only where it must.
  wait.show();
  // Here the size is a range: at most the design's 17 pixels, at least 8, and small enough for the
  // text to fit the width of the window.
  const QFont want = designFont(QStringLiteral("System"), 17, true);
  for (QLabel* label : {wait.ui->Label1, wait.ui->Label2}) {
    EXPECT_EQ(label->font().family(), want.family());
    EXPECT_LE(label->font().pixelSize(), want.pixelSize());
    EXPECT_GE(label->font().pixelSize(), 8);
    EXPECT_TRUE(label->font().bold());
    EXPECT_LE(label->sizeHint().width(), wait.width()) << "fits the window";
  }
  wait.hide();
}

// The set point comes back as a number, 75 for milk and 92 for yogurt. Each way out other than OK
// gives 0, even with a button chosen, so callers can treat 0 as no choice.
TEST(MilkDialog, ChoiceAndClosing) {
  TMilkDialog m;
  const struct {
    const char* name;
    std::function<void()> act;
    int expected;
  } cases[] = {
      {"milk", [&] { m.ui->MilkButton->click(); m.ui->OKBtn->click(); }, 75},
      {"yogurt", [&] { m.ui->YogurtButton->click(); m.ui->OKBtn->click(); }, 92},
      {"cancel", [&] { m.ui->MilkButton->click(); m.ui->CancelBtn->click(); }, 0},
      {"escape", [&] { m.ui->YogurtButton->click(); QTest::keyClick(&m, Qt::Key_Escape); }, 0},
      {"close", [&] { m.ui->MilkButton->click(); m.close(); }, 0},
      {"ok_without_choice_stays",
       [&] {
         // OK without a choice is ignored; the same opening then goes on to an ordinary yogurt
         // choice.
         m.ui->OKBtn->click();
         EXPECT_TRUE(m.isVisible());
         m.ui->YogurtButton->click();
         m.ui->OKBtn->click();
       },
       92},
  };
  // Chosen before: every showing starts with neither.
  m.ui->YogurtButton->setChecked(true);
  for (const auto& c : cases) {
    bool cleared = false;
    whenShown(&m, [&] {
      cleared = !m.ui->MilkButton->isChecked() && !m.ui->YogurtButton->isChecked();
      c.act();
      // Ends the dialog if the action failed to, so a broken case fails its expectation instead of
      // hanging the run.
      if (m.isVisible()) m.reject();
    });
    EXPECT_EQ(m.chooseSetPoint(), c.expected) << c.name;
    EXPECT_TRUE(cleared) << c.name;
  }
}

// The notice must withstand the operator: close(), Escape and a close event are all turned down,
// and hideNotice() is the way it goes away. It is not modal, so showing it doesn't block the other
// windows.
TEST(WaitAnswerMessage, OnlyTheProgramHidesIt) {
  TWaitAnswerMessage w;
  EXPECT_FALSE(w.isModal());
  EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowSystemMenuHint);
  w.show();
  EXPECT_FALSE(w.close());
  QTest::keyClick(&w, Qt::Key_Escape);
  // A new event counts as accepted, so finding it not accepted shows that the notice itself
  // refused it.
  QCloseEvent altF4;
  QApplication::sendEvent(&w, &altF4);
  EXPECT_FALSE(altF4.isAccepted());
  EXPECT_TRUE(w.isVisible());
  w.hideNotice();
  EXPECT_FALSE(w.isVisible());
  w.show();
  EXPECT_TRUE(w.isVisible()) << "shown again for a retry";
  w.hideNotice();
}

TEST(InitialTimeDialog, KeepsValuesBetweenUses) {
  TInitialTimeDialog t;
  // -1 lies outside what the boxes can hold, so it shows whether run() has written to a variable.
  int h = -1, m = -1, s = -1;
  whenShown(&t, [&] {
    EXPECT_EQ(t.ui->Hours->value(), 0);
    t.ui->Hours->setValue(2);
    t.ui->Minutes->setValue(30);
    t.ui->Seconds->setValue(15);
    t.ui->OKBtn->click();
  });
  ASSERT_TRUE(t.run(h, m, s));
  EXPECT_EQ(std::tuple(h, m, s), std::tuple(2, 30, 15));

  int h2 = -1, m2 = -1, s2 = -1;
  whenShown(&t, [&] {
    EXPECT_EQ(std::tuple(t.ui->Hours->value(), t.ui->Minutes->value(), t.ui->Seconds->value()), std::tuple(2, 30, 15));
    t.ui->CancelBtn->click();
  });
  EXPECT_FALSE(t.run(h2, m2, s2));
  // After Cancel run() returns false and leaves its three arguments untouched, so a caller may
  // read them only when it returned true.
  EXPECT_EQ(std::tuple(h2, m2, s2), std::tuple(-1, -1, -1));

  // The limits make each accepted entry a valid time of day, 23:59:59 at most.
  EXPECT_EQ(t.ui->Hours->maximum(), 23);
  EXPECT_EQ(t.ui->Minutes->maximum(), 59);
  EXPECT_EQ(t.ui->Seconds->maximum(), 59);
}

// valueOf goes by the text in the box, not by the last number set: after 12 is set and the text
// emptied it gives 0, not 12.
TEST(InitialTimeDialog, TextThatIsNoWholeNumberCountsAsZero) {
  TInitialTimeDialog t;
  t.ui->Minutes->setValue(12);
  // The text is set through the inner edit because setValue could not leave the box empty.
  auto* edit = t.ui->Minutes->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  edit->setText(QString());
  EXPECT_EQ(TInitialTimeDialog::valueOf(t.ui->Minutes), 0);
  edit->setText(QStringLiteral("7"));
  EXPECT_EQ(TInitialTimeDialog::valueOf(t.ui->Minutes), 7);
}

}  // namespace
