#pragma once
#include <QDialog>

namespace Ui {
class TAboutBox;
}

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* parent = nullptr);
  ~TAboutBox() override;
  Ui::TAboutBox* ui;
};

extern TAboutBox* AboutBox;
