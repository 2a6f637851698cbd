#pragma once
#include <QDialog>
#include <QPixmap>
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

// One of the program's PNG pictures (a resource path). Read as PNG, never
// guessed: guessing asks every image plug-in installed, loading each with
// its libraries (a JPEG and an SVG library on a desktop).
QPixmap ProgramPicture(const QString& path);
