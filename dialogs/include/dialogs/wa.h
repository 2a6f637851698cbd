#pragma once
// The notice shown while the controller's answer to a set point is awaited.
// The operator cannot close it; only the program hides it.
#include <QDialog>
#include <memory>

class QLabel;

namespace Ui {
class TWaitAnswerMessage;
}

class TWaitAnswerMessage : public QDialog {
  Q_OBJECT

 public:
  explicit TWaitAnswerMessage(QWidget* parent = nullptr);

  // The one way the notice goes away.
  void hideNotice();

  // Esc would close a dialog: refused here.
  void reject() override {}

  ~TWaitAnswerMessage() override;

  // The controls, by their design names.
  const std::unique_ptr<Ui::TWaitAnswerMessage> ui;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The labels' face, widened or shrunk to fit the window.
  void fitLabels();
};
