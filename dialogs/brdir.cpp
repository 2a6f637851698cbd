#include "dialogs/brdir.h"

#include <QAbstractFileIconProvider>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSignalBlocker>
#include <QStorageInfo>

#include "dialogs/scale.h"
#include "ui_brdir.h"

using dialogs::designFont;

TBrowseDialog::~TBrowseDialog() {
  // The model asks the icon provider until it is gone.
  delete model_;
}

namespace {

// The tree lists folders only, yet the model learns about every entry of
// each folder it reads. Asking what type of file an entry is loads the whole
// MIME database during the program's start-up; a folder's icon and type need
// none of it. The icons stay the model's own.
class FolderIcons : public QAbstractFileIconProvider {
 public:
  QIcon icon(IconType type) const override { return QAbstractFileIconProvider::icon(type); }
  QIcon icon(const QFileInfo& info) const override {
    return info.isDir() ? QAbstractFileIconProvider::icon(info) : QIcon();
  }
  QString type(const QFileInfo& info) const override {
    return info.isDir() ? QAbstractFileIconProvider::type(info) : QString();
  }
};

bool isUnder(const QString& path, const QString& root) {
  return root == QLatin1StringView("/") || path == root || path.startsWith(root + u'/');
}

}  // namespace

TBrowseDialog::TBrowseDialog(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TBrowseDialog>()) {
  ui->setupUi(this);
  dialogs::setUpDialog(this, 390, 295, ui->OKBtn, ui->CancelBtn);
  dialogs::atFirstShowing(this, [this] {
    setFont(designFont(QStringLiteral("MS Sans Serif"), 14, true));
    // The rows have the face's height only now: the current one is brought
    // into view again, from the top as in the constructor.
    ui->DirectoryListBox1->scrollToTop();
    ui->DirectoryListBox1->scrollTo(ui->DirectoryListBox1->currentIndex());
  });

  connect(ui->DriveComboBox1, &QComboBox::activated, this, [this](int i) {
    const QString root = ui->DriveComboBox1->itemData(i).toString();
    if (!root.isEmpty()) setCurrentDirectory(root);
  });

  // The tree and the volumes are read when first needed: reading and
  // watching the folders on the way to the current one costs more than the
  // rest of the program's start-up, and the dialog is seldom shown.
  current_ = QDir::cleanPath(QDir::currentPath());
  ui->WorkDir->setText(current_);
  ui->WorkDir->setToolTip(current_);
}

void TBrowseDialog::ensureTree() {
  if (model_) return;
  model_ = new QFileSystemModel(this);
  icons_ = std::make_unique<FolderIcons>();
  model_->setIconProvider(icons_.get());
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  model_->setReadOnly(true);
  model_->setRootPath(QStringLiteral("/"));
  ui->DirectoryListBox1->setModel(model_);
  for (int c = 1; c < model_->columnCount(); ++c) ui->DirectoryListBox1->hideColumn(c);
  connect(ui->DirectoryListBox1->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& index) { followTree(index); });
}

QStringList TBrowseDialog::volumeRoots() {
  ensureVolumes();
  QStringList roots;
  for (int i = 0; i < ui->DriveComboBox1->count(); ++i) roots << ui->DriveComboBox1->itemData(i).toString();
  return roots;
}

void TBrowseDialog::ensureVolumes() {
  if (ui->DriveComboBox1->count() == 0) fillVolumes();  // "/" at least once filled
}

void TBrowseDialog::fillVolumes() {
  QStringList roots{QStringLiteral("/")};
  QStringList names{QString()};
  QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
  std::sort(volumes.begin(), volumes.end(),
            [](const QStorageInfo& a, const QStorageInfo& b) { return a.rootPath() < b.rootPath(); });
  for (const QStorageInfo& v : volumes) {
    if (!v.isValid() || !v.isReady() || roots.contains(v.rootPath())) continue;
    roots << v.rootPath();
    names << v.name();
  }
  const QSignalBlocker block(ui->DriveComboBox1);
  ui->DriveComboBox1->clear();
  for (qsizetype i = 0; i < roots.size(); ++i) {
    const QString label = names[i].isEmpty() ? roots[i] : roots[i] + QStringLiteral("  [") + names[i] + u']';
    ui->DriveComboBox1->addItem(label, roots[i]);
  }
}

void TBrowseDialog::showVolumeOf(const QString& path) {
  ensureVolumes();
  // The volume with the longest root that holds the path.
  int best = 0;
  for (int i = 1; i < ui->DriveComboBox1->count(); ++i) {
    const QString root = ui->DriveComboBox1->itemData(i).toString();
    if (isUnder(path, root) && root.size() > ui->DriveComboBox1->itemData(best).toString().size()) best = i;
  }
  const QSignalBlocker block(ui->DriveComboBox1);
  ui->DriveComboBox1->setCurrentIndex(best);
  const QString root = ui->DriveComboBox1->itemData(best).toString();
  ui->DirectoryListBox1->setRootIndex(root == QLatin1StringView("/") ? QModelIndex() : model_->index(root));
}

void TBrowseDialog::setCurrentDirectory(const QString& path) {
  ensureTree();
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  showVolumeOf(clean);
  current_ = clean;
  const QModelIndex index = model_->index(clean);
  if (index.isValid()) {
    ui->DirectoryListBox1->setCurrentIndex(index);
    ui->DirectoryListBox1->scrollTo(index);
  }
  // The tree may not show the directory (a hidden one), but it stays current.
  current_ = clean;
  ui->WorkDir->setText(current_);
  ui->WorkDir->setToolTip(current_);
}

void TBrowseDialog::followTree(const QModelIndex& index) {
  if (!index.isValid()) return;
  current_ = model_->filePath(index);
  ui->WorkDir->setText(current_);
  ui->WorkDir->setToolTip(current_);
}

void TBrowseDialog::showEvent(QShowEvent* event) {
  // A volume mounted since the last showing is offered too.
  fillVolumes();
  if (!model_) setCurrentDirectory(current_);
  showVolumeOf(current_);
  ui->OKBtn->setFocus();
  QDialog::showEvent(event);
}
