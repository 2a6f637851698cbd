#pragma once
// The working-directory browser: a directory tree of one volume, the volume
// selector below it, and the current directory's full path above it.
#include <QDialog>

class QFrame;
class QLabel;
class QTreeView;
class QComboBox;
class QPushButton;
class QFileSystemModel;

class TBrowseDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TBrowseDialog(QWidget* parent = nullptr);

  // The full path the label shows; never shortened, since the options
  // dialog checks it as a directory.
  QString currentDirectory() const { return current_; }
  void setCurrentDirectory(const QString& path);

  // The roots the volume selector offers: "/" first, then mounted volumes.
  QStringList volumeRoots() const;

  // The controls, by their design names.
  QFrame* Bevel1 = nullptr;
  QLabel* WorkDir = nullptr;
  QTreeView* DirectoryListBox1 = nullptr;
  QComboBox* DriveComboBox1 = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void fillVolumes();
  void showVolumeOf(const QString& path);
  void followTree(const QModelIndex& index);

  QFileSystemModel* model_ = nullptr;
  QString current_;
};

extern TBrowseDialog* BrowseDialog;
