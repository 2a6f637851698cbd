#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TAboutBox;
}

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* parent = nullptr);
  ~TAboutBox() override;
  // The controls, by their design names.
  const std::unique_ptr<Ui::TAboutBox> ui;

 protected:
  void showEvent(QShowEvent* event) override;
};

extern TAboutBox* AboutBox;
