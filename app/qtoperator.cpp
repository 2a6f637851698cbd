#include "app/qtoperator.h"

#include <QInputDialog>
#include <QLineEdit>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <utility>

#include "dialogs/intidlg.h"
#include "dialogs/milkdlg.h"
#include "app/shell.h"

namespace {

QString caption(BoxKind kind) {
  switch (kind) {
    case BoxKind::Warning: return QStringLiteral("Warning");
    case BoxKind::Error: return QStringLiteral("Error");
    case BoxKind::Information: return QStringLiteral("Information");
    case BoxKind::Confirmation: return QStringLiteral("Confirm");
  }
  // The switch has no default, so a compiler can warn when a kind is added; a value outside the
  // four gets an empty title.
  return {};
}

QMessageBox::Icon icon(BoxKind kind) {
  switch (kind) {
    case BoxKind::Warning: return QMessageBox::Warning;
    case BoxKind::Error: return QMessageBox::Critical;
    case BoxKind::Information: return QMessageBox::Information;
    case BoxKind::Confirmation: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

// Qt takes the patterns from the last parentheses, and HideNameFilterDetails drops that part from
// the display. The first parentheses are therefore plain text for the operator, who sees "Data
// File ( *.dat )".
const QString kFilters[] = {
    QStringLiteral("Any File  ( *.* ) (*)"),
    QStringLiteral("Data File ( *.dat ) (*.dat)"),
    QStringLiteral("Text File ( *.txt ) (*.txt)"),
};

// The name field starts with the pattern "*.dat"; a pattern names no file,
// so OK with a pattern in the field waits for a name.
class DataFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

 protected:
  // Returning without the base call keeps the dialog open. "*.dat" in the field matches and waits,
  // "run1.dat" goes on to QFileDialog. Only the file name is tested, so a directory with such a
  // character in its name does not block OK.
  void accept() override {
    const QStringList files = selectedFiles();
    if (!files.isEmpty() && QFileInfo(files.constFirst()).fileName().contains(QRegularExpression(QStringLiteral("[*?]"))))
      return;
    QFileDialog::accept();
  }
};

}  // namespace

void QtOperator::setWindows(TMainForm& main, TInitialTimeDialog& initialTime, TMilkDialog& milk) {
  main_ = &main;
  initialTime_ = &initialTime;
  milk_ = &milk;
  errors_.setWindow(&main);
}

Button QtOperator::ask(BoxKind kind, const QString& text, Buttons buttons) {
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(icon(kind), caption(kind), shown, QMessageBox::NoButton, QApplication::activeWindow());
  // The buttons stand in the order listed (Yes, No, OK, Cancel, Retry): all
  // of one role, which no platform's button order rearranges.
  static const struct {
    Button ours;
    const char* label;
  } order[] = {{Button::Yes, "&Yes"}, {Button::No, "&No"}, {Button::Ok, "OK"}, {Button::Cancel, "Cancel"},
               {Button::Retry, "&Retry"}};
  QList<std::pair<QPushButton*, Button>> added;
  // The pairs tie each Qt button to our value; the default, the Escape button and the result are
  // all looked up in this list.
  for (const auto& b : order)
    if (buttons & b.ours) added.append({box.addButton(QString::fromLatin1(b.label), QMessageBox::ActionRole), b.ours});
  const auto offered = [&added](Button which) -> QPushButton* {
    for (const auto& [button, ours] : added)
      if (ours == which) return button;
    return nullptr;
  };
  // Enter takes the first of Yes, OK and Retry.
  for (Button preferred : {Button::Yes, Button::Ok, Button::Retry})
    if (QPushButton* b = offered(preferred)) {
      // The first match ends the search: with Yes, No and Cancel it is Yes, and with No and Cancel
      // alone no default is set here.
      box.setDefaultButton(b);
      break;
    }
  const Button closing = closingButton(buttons);
  // With several buttons of one role Qt cannot work out an escape button by itself, and Escape
  // would then do nothing.
  if (QPushButton* b = offered(closing)) box.setEscapeButton(b);
  box.exec();
  for (const auto& [button, ours] : added)
    if (box.clickedButton() == button) return ours;
  // No offered button was clicked, so the box counts as closed with the closing button.
  return closing;
}

// Serves both choosers; save changes only the title and the accept mode. The result is the first
// selected path, or empty after a cancel.
QString QtOperator::runFileDialog(bool save, const QString& initialDir, const QString& selected) {
  DataFileDialog dlg(QApplication::activeWindow(),
                     save ? QStringLiteral("Save Process Data As ...") : QStringLiteral("Open Graphics"),
                     initialDir);
  dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // A named file need not exist when opening, and the program asks its own
  // "already exists" question when saving.
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog |
                 QFileDialog::HideNameFilterDetails);
  dlg.setNameFilters({kFilters[0], kFilters[1], kFilters[2]});
  dlg.selectNameFilter(kFilters[1]);
  // A name typed without a suffix gets this one: "run1" becomes "run1.dat".
  dlg.setDefaultSuffix(QStringLiteral("dat"));
  // The name field starts with the pattern unless a file is chosen already.
  dlg.selectFile(selected.isEmpty() ? QStringLiteral("*.dat") : selected);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().constFirst();
}

QString QtOperator::chooseSaveFile(const QString& initialDir) { return runFileDialog(true, initialDir); }
QString QtOperator::chooseOpenFile(const QString& initialDir, const QString& selected) {
  return runFileDialog(false, initialDir, selected);
}

QString QtOperator::choosePdfFile(const QString& suggested) {
  // The folder and the name apart: a name with a folder in it would be
  // taken relative to the dialog's folder, doubling it.
  const QFileInfo proposed(suggested);
  QFileDialog dlg(QApplication::activeWindow(), QStringLiteral("Save as PDF"), proposed.absolutePath());
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setOptions(QFileDialog::DontUseNativeDialog);
  dlg.setNameFilters({QStringLiteral("PDF files (*.pdf)"), QStringLiteral("All files (*)")});
  dlg.setDefaultSuffix(QStringLiteral("pdf"));
  dlg.selectFile(proposed.fileName());
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().constFirst();
}

bool QtOperator::askInitialTime(int& hours, int& minutes, int& seconds) {
  return initialTime_ && initialTime_->run(hours, minutes, seconds);
}

bool QtOperator::askOperatorName(const QString& question, QString& name) {
  bool ok = false;
  const QString answer = QInputDialog::getText(QApplication::activeWindow(), QStringLiteral("Acknowledge"), question,
                                               QLineEdit::Normal, name, &ok)
                             .trimmed();
  // Cancel and an answer of blanks alone both give false and leave name as it was; "  AB " is
  // taken as "AB".
  if (!ok || answer.isEmpty()) return false;
  name = answer;
  return true;
}

void QtOperator::editOptions() {
  // Goes through the main window's method, not straight to the dialog, so that the plant, alarm
  // and database settings are read again afterwards.
  if (main_) main_->editOptionsDialog();
}

int QtOperator::chooseSetPoint() { return milk_ ? milk_->chooseSetPoint() : 0; }
