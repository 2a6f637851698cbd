// The operator's message boxes and file dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include "app/qtoperator.h"

namespace {

// Runs act on the modal window once it shows; several steps may follow.
void whenModal(std::function<void(QWidget*)> act) {
  // The dialogs under test block in their own event loop, so the action is armed beforehand and
  // runs from a timer inside that loop. The timer lives on the heap because this function returns
  // before the first tick.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    QWidget* w = QApplication::activeModalWidget();
    // No modal window yet, or one not shown: the next tick, 10 ms later, looks again.
    if (!w || !w->isVisible()) return;
    // Stopped before acting, so that an act which runs events itself is not started a second time.
    // deleteLater keeps the timer and the captured act alive until this handler has returned.
    timer->stop();
    timer->deleteLater();
    act(w);
  });
  timer->start();
}

// The box's buttons from left to right.
QList<QPushButton*> buttonsInOrder(QWidget* box) {
  QList<QPushButton*> list = box->findChild<QDialogButtonBox*>()->findChildren<QPushButton*>();
  // findChildren follows the object tree, not the layout, so the x position decides the order.
  std::sort(list.begin(), list.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
  return list;
}

QStringList texts(const QList<QPushButton*>& buttons) {
  QStringList out;
  // The "&" that marks a shortcut key is taken out of a copy of the text; the button keeps its
  // own.
  for (QPushButton* b : buttons) out << b->text().remove(u'&');
  return out;
}

TEST(QtOperatorBox, ButtonsStandAsListedAndAnswerAsPressed) {
  const struct {
    Buttons offered;
    QStringList order;
    QString press;  // "" closes the box with Escape
    // For Escape this is Cancel where offered, otherwise No, and Ok when it is the only button.
    Button answer;
  } cases[] = {
      {Button::Yes | Button::No | Button::Cancel, {"Yes", "No", "Cancel"}, "No", Button::No},
      {Button::Yes | Button::No | Button::Cancel, {"Yes", "No", "Cancel"}, "Yes", Button::Yes},
      {Button::Yes | Button::No | Button::Cancel, {"Yes", "No", "Cancel"}, "", Button::Cancel},
      {Button::Yes | Button::No, {"Yes", "No"}, "", Button::No},
      {Button::Ok | Button::Cancel, {"OK", "Cancel"}, "OK", Button::Ok},
      {Button::Cancel | Button::Retry, {"Cancel", "Retry"}, "Retry", Button::Retry},
      {Button::Cancel | Button::Retry, {"Cancel", "Retry"}, "", Button::Cancel},
      {Buttons(Button::Ok), {"OK"}, "", Button::Ok},
  };
  QtOperator op;
  for (const auto& c : cases) {
    QStringList seen;
    whenModal([&](QWidget* box) {
      const QList<QPushButton*> buttons = buttonsInOrder(box);
      // Read before any press, while the box is still open.
      seen = texts(buttons);
      if (c.press.isEmpty()) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &esc);
        return;
      }
      for (QPushButton* b : buttons)
        if (b->text().remove(u'&') == c.press) b->click();
    });
    EXPECT_EQ(op.ask(BoxKind::Confirmation, QStringLiteral("Sure?"), c.offered), c.answer) << c.press.toStdString();
    EXPECT_EQ(seen, c.order);
  }
}

TEST(QtOperatorFiles, DialogsStartWithThePatternAndTakeOnlyANamedFile) {
  QTemporaryDir dir;
  QtOperator op;
  for (bool save : {true, false}) {
    QString initial;
    bool waitedForAName = false;
    whenModal([&](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(dialog, nullptr);
      // This is the object name inside Qt's own file dialog; a native dialog would have no such
      // child.
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      initial = name->text();
      // accept is protected in QFileDialog, so it is invoked by name. With only the pattern
      // "*.dat" entered the dialog must stay open; the second accept, with run.dat, ends it.
      QMetaObject::invokeMethod(dialog, "accept");
      waitedForAName = dialog->isVisible();
      name->setText(QStringLiteral("run.dat"));
      QMetaObject::invokeMethod(dialog, "accept");
    });
    const QString chosen = save ? op.chooseSaveFile(dir.path()) : op.chooseOpenFile(dir.path(), {});
    EXPECT_EQ(initial, QStringLiteral("*.dat")) << (save ? "save" : "open");
    EXPECT_TRUE(waitedForAName) << (save ? "save" : "open");
    EXPECT_EQ(chosen, QDir(dir.path()).filePath(QStringLiteral("run.dat"))) << (save ? "save" : "open");
  }
}

TEST(QtOperatorFiles, OpenDialogStartsWithTheFileChosenAlready) {
  QTemporaryDir dir;
  const QString running = QDir(dir.path()).filePath(QStringLiteral("261222a.dat"));
  // Creates an empty file; the temporary QFile closes it at the end of the statement.
  QFile(running).open(QIODevice::WriteOnly);
  QtOperator op;
  QString initial;
  whenModal([&](QWidget* w) {
    auto* name = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    initial = name->text();
    // Accepted with the name untouched, so the path returned comes from what the dialog was given
    // at the start.
    QMetaObject::invokeMethod(w, "accept");
  });
  EXPECT_EQ(op.chooseOpenFile(dir.path(), running), running);
  EXPECT_EQ(initial, QStringLiteral("261222a.dat"));
}

}  // namespace
