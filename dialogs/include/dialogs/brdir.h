#pragma once
// The working-directory browser: a directory tree of one volume, the volume
// selector below it, and the current directory's full path above it.
#include <QDialog>
#include <memory>

class QFrame;
class QLabel;
class QTreeView;
class QComboBox;
class QPushButton;
class QFileSystemModel;
class QAbstractFileIconProvider;

namespace Ui {
class TBrowseDialog;
}

class TBrowseDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TBrowseDialog(QWidget* parent = nullptr);

  // The full path the label shows; never shortened, since the options
  // dialog checks it as a directory.
  QString currentDirectory() const { return current_; }
  void setCurrentDirectory(const QString& path);

  // The roots the volume selector offers: "/" first, then mounted volumes.
  QStringList volumeRoots();

  ~TBrowseDialog() override;

  // The controls, by their design names.
  const std::unique_ptr<Ui::TBrowseDialog> ui;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Makes the folder model and puts it in the tree, once.
  void ensureTree();
  void fillVolumes();
  void ensureVolumes();
  void showVolumeOf(const QString& path);
  void followTree(const QModelIndex& index);

  QFileSystemModel* model_ = nullptr;
  std::unique_ptr<QAbstractFileIconProvider> icons_;
  QString current_;
};
