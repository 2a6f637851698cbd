#include "app/qtoperator.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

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

const QString kFilters[] = {
    QStringLiteral("Any File  ( *.* ) (*)"),
    QStringLiteral("Data File ( *.dat ) (*.dat)"),
    QStringLiteral("Text File ( *.txt ) (*.txt)"),
};

}  // namespace

Button QtOperator::ask(BoxKind kind, const QString& text, Buttons buttons) {
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(icon(kind), caption(kind), shown, QMessageBox::NoButton, QApplication::activeWindow());
  struct Map {
    Button ours;
    QMessageBox::StandardButton qt;
  };
  static const Map map[] = {{Button::Yes, QMessageBox::Yes}, {Button::No, QMessageBox::No}, {Button::Ok, QMessageBox::Ok},
                            {Button::Cancel, QMessageBox::Cancel}, {Button::Retry, QMessageBox::Retry}};
  for (const Map& m : map)
    if (buttons & m.ours) box.addButton(m.qt);
  // Closing the box answers Cancel where it is offered, else No, else OK.
  for (Button closing : {Button::Cancel, Button::No, Button::Ok})
    if (buttons & closing) {
      for (const Map& m : map)
        if (m.ours == closing) box.setEscapeButton(m.qt);
      break;
    }
  box.exec();
  const auto clicked = box.standardButton(box.clickedButton());
  for (const Map& m : map)
    if (m.qt == clicked) return m.ours;
  for (Button closing : {Button::Cancel, Button::No, Button::Ok})
    if (buttons & closing) return closing;
  return Button::None;
}

QString QtOperator::runFileDialog(bool save, const QString& initialDir, const QString& selected) {
  QFileDialog dlg(QApplication::activeWindow(),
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
  dlg.setDefaultSuffix(QStringLiteral("dat"));
  if (!selected.isEmpty()) dlg.selectFile(selected);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().constFirst();
}

QString QtOperator::chooseSaveFile(const QString& initialDir) { return runFileDialog(true, initialDir); }
QString QtOperator::chooseOpenFile(const QString& initialDir, const QString& selected) {
  return runFileDialog(false, initialDir, selected);
}

QString QtOperator::choosePdfFile(const QString& suggested) {
  QFileDialog dlg(QApplication::activeWindow(), QStringLiteral("Save as PDF"), suggested);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setOptions(QFileDialog::DontUseNativeDialog);
  dlg.setNameFilters({QStringLiteral("PDF files (*.pdf)"), QStringLiteral("All files (*)")});
  dlg.setDefaultSuffix(QStringLiteral("pdf"));
  dlg.selectFile(suggested);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().constFirst();
}

bool QtOperator::askInitialTime(int& hours, int& minutes, int& seconds) {
  return InitialTimeDialog->run(hours, minutes, seconds);
}

void QtOperator::editOptions() {
  if (main_) main_->editOptionsDialog();
}

int QtOperator::chooseSetPoint() { return MilkDialog->chooseSetPoint(); }
