#include "chartwindow/view.h"

#include <sys/stat.h>

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QShortcut>
#include <QPushButton>
#include <QRubberBand>
#include <QStatusBar>
#include <QToolTip>
#include <QTimer>
#include <QScreen>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <limits>

#include "chart/captions.h"
#include "chart/drawchart.h"
#include "chart/legend.h"
#include "base/ioerror.h"
#include "base/limits.h"
#include "base/posixfile.h"
#include "base/placement.h"
#include "chart/loader.h"
#include "base/operator.h"
#include "chart/recordfollower.h"
#include "chart/screencanvas.h"
#include "chartwindow/recordprint.h"
#include "records/runlog.h"

namespace {

constexpr int kOuterWidth = 740;
constexpr int kOuterHeight = 360;
constexpr qint64 kEventsEveryMs = 50;
// The layout's sizes are printer dots of the 300 dpi printers it was made
// for (title 72 dots, frame pen 3 dots, 200 dots from the top). Qt's high
// resolution is 1200 dpi for every Linux printer (all print through PDF),
// where the same numbers give 1.5 mm letters and a hairline frame.
constexpr int kPrintDpi = chart::kPageDpi;
constexpr int kFollowCheckMs = 1000;

// The client area; the menu bar and the status bar lie outside it. The
// mouse's zoom and pan go to the window; the rectangle being dragged floats
// over the chart and is no part of its picture.
class ChartArea : public QWidget {
 public:
  explicit ChartArea(TGraphic* owner) : QWidget(owner), owner_(owner) {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    owner_->FormPaint(p);
  }
  // The read-out floats over the chart and is no part of its picture.
  void mouseMoveEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    if (drag_ == Drag::Rectangle) {
      band_->setGeometry(QRect(from_, at).normalized());
      return;
    }
    if (drag_ == Drag::Pan) {
      owner_->panDragged(from_, at);
      from_ = at;
      return;
    }
    const QString text = owner_->readoutAt(at);
    if (text.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(mapToGlobal(at), text, this);
  }
  void mousePressEvent(QMouseEvent* event) override {
    from_ = event->position().toPoint();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (event->button() == Qt::LeftButton && !shift) {
      drag_ = Drag::Rectangle;
      if (!band_) band_ = new QRubberBand(QRubberBand::Rectangle, this);
      band_->setGeometry(QRect(from_, QSize()));
      band_->show();
    } else if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton ||
               event->button() == Qt::LeftButton) {
      drag_ = Drag::Pan;
      setCursor(Qt::ClosedHandCursor);
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    if (drag_ == Drag::Rectangle) {
      band_->hide();
      // A click is no rectangle.
      if (std::abs(at.x() - from_.x()) >= 4) owner_->rectangleDragged(from_, at);
    }
    if (drag_ == Drag::Pan) unsetCursor();
    drag_ = Drag::None;
  }
  void wheelEvent(QWheelEvent* event) override {
    owner_->wheelAt(event->position().toPoint(), event->angleDelta().y(), event->modifiers());
    event->accept();
  }
  void leaveEvent(QEvent*) override { QToolTip::hideText(); }

 private:
  enum class Drag { None, Rectangle, Pan };
  TGraphic* owner_;
  Drag drag_ = Drag::None;
  QPoint from_;
  QRubberBand* band_ = nullptr;
};

// A printer for the chart: printer dots of kPrintDpi.
std::unique_ptr<QPrinter> makePrinter() {
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer->setResolution(kPrintDpi);
  return printer;
}

// A new printer with the operator's settings of `old`: a printer whose print
// failed stays "active" and refuses every later print and every change.
std::unique_ptr<QPrinter> freshPrinter(const QPrinter& old) {
  auto printer = makePrinter();
  if (old.outputFormat() == QPrinter::NativeFormat && !old.printerName().isEmpty())
    printer->setPrinterName(old.printerName());
  if (!old.outputFileName().isEmpty()) {
    printer->setOutputFormat(old.outputFormat());
    printer->setOutputFileName(old.outputFileName());
  }
  printer->setPageLayout(old.pageLayout());
  printer->setCopyCount(old.copyCount());
  printer->setDuplex(old.duplex());
  printer->setColorMode(old.colorMode());
  return printer;
}

// Where a print would go: nowhere without a printer and an output file.
bool hasDestination(const QPrinter& printer) {
  if (!printer.outputFileName().isEmpty()) return true;
  return printer.outputFormat() == QPrinter::NativeFormat && !printer.printerName().isEmpty();
}

}  // namespace

TGraphic::TGraphic(Operator& op, QWidget* parent)
    : QMainWindow(parent), op_(op) {
  setWindowTitle(QStringLiteral("Graphic"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  QMenuBar* bar = menuBar();
  menuPrint = bar->addAction(QStringLiteral("&Print"), this, &TGraphic::menuPrintClick);
  menuPrinterSetup = bar->addAction(QStringLiteral("Printer &Setup ..."), this, &TGraphic::menuPrinterSetupClick);
  menuRefresh = bar->addAction(QStringLiteral("&Refresh"), this, &TGraphic::menuRefreshClick);
  menuSavePdf = new QAction(QStringLiteral("Save as P&DF..."), this);
  connect(menuSavePdf, &QAction::triggered, this, &TGraphic::menuSavePdfClick);
  bar->insertAction(menuPrinterSetup, menuSavePdf);
  menuVerify = bar->addAction(QStringLiteral("&Verify"), this, &TGraphic::menuVerifyClick);
  menuBatch = bar->addAction(QStringLiteral("&Batch..."), this, &TGraphic::menuBatchClick);
  menuBatch->setVisible(false);
  menuBatch->setObjectName(QStringLiteral("menuBatch"));
  menuPlantDatabase = bar->addAction(QStringLiteral("Plant d&atabase..."), this, &TGraphic::plantDatabaseRequested);
  menuPlantDatabase->setVisible(false);  // offered where the program can reach one
  menuPlantDatabase->setObjectName(QStringLiteral("menuPlantDatabase"));
  menuClose = bar->addAction(QStringLiteral("&Close"), this, &TGraphic::menuCloseClick);
  // The keys desktop programs use: Ctrl+P prints, Esc closes the window.
  menuPrint->setShortcut(QKeySequence::Print);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &TGraphic::menuCloseClick);
  menuSavePdf->setVisible(false);
  menuVerify->setVisible(false);
  menuSavePdf->setObjectName(QStringLiteral("menuSavePdf"));
  menuVerify->setObjectName(QStringLiteral("menuVerify"));
  menuPrint->setObjectName(QStringLiteral("menuPrint"));
  menuPrinterSetup->setObjectName(QStringLiteral("menuPrinterSetup"));
  menuRefresh->setObjectName(QStringLiteral("menuRefresh"));
  menuClose->setObjectName(QStringLiteral("menuClose"));

  area_ = new ChartArea(this);
  area_->setObjectName(QStringLiteral("chartArea"));
  setCentralWidget(area_);

  progressBar_ = new QProgressBar;
  progressBar_->setRange(0, 1000);
  statusBar()->addWidget(progressBar_, 1);
  recordLine_ = new QLabel;
  recordLine_->setObjectName(QStringLiteral("recordLine"));
  recordLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusBar()->addWidget(recordLine_, 1);
  recordLine_->hide();
  zoomLine_ = new QLabel;
  zoomLine_->setObjectName(QStringLiteral("zoomLine"));
  statusBar()->addWidget(zoomLine_, 1);
  zoomLine_->hide();
  statusBar()->hide();
  addTools();

  // Until the window is shown the frame is unknown; the outer size is fitted
  // at the first showing.
  move(67, 261);
  resize(kOuterWidth, kOuterHeight);

  // inotify tells of writes on this machine at once; the check once a second
  // sees those on a network folder and a file replaced under its name. Both
  // are paced: a file written to ten times a second reports every write, and
  // following each would keep the GUI thread, and so the run's tick, busy.
  watcher_ = new QFileSystemWatcher(this);
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { askFollow(); });
  followTimer_ = new QTimer(this);
  followTimer_->setInterval(kFollowCheckMs);
  connect(followTimer_, &QTimer::timeout, this, [this] {
    watchFile();
    askFollow();
  });
  verifyPoll_ = new QTimer(this);
  verifyPoll_->setInterval(50);
  connect(verifyPoll_, &QTimer::timeout, this, [this] { showVerified(); });
  followDelay_ = new QTimer(this);
  followDelay_->setSingleShot(true);
  connect(followDelay_, &QTimer::timeout, this, [this] {
    if (followPacer_.takeDue(followClock_()))
      followFile();
    else
      armFollowDelay();
  });
  followClock_ = [clock = std::make_shared<QElapsedTimer>()] {
    if (!clock->isValid()) clock->start();
    return clock->elapsed();
  };
}

TGraphic::~TGraphic() = default;

void TGraphic::OpenFile(const QString& Name) {
  if (loading_) throw IoError(QStringLiteral("Another data file is still being loaded"));
  requireTextLimit(Name);
  // Another file is shown whole at first; Refresh keeps the view.
  if (Name != FileName) zoom_.home();
  FileName = Name;
  LoadFile();
  emit fileOpened(FileName);
}

void TGraphic::LoadFile() {
  if (loading_) throw IoError(QStringLiteral("Another data file is still being loaded"));
  beginLoad();
  // The old chart stays on screen while the file is read; the new points
  // replace it at the end, also those of the groups read before a failure.
  std::vector<TMyPoint> loaded;
  follower_ = chart::Follower(FileName);
  openRecord();
  watchFile();
  try {
    follower_.load(loaded, [this](double share) { loadProgress(share); });
  } catch (...) {
    Points = std::move(loaded);
    // The caller reports this failure; following does not report it again.
    followFailed_ = true;
    endLoad();
    loadRecord();
    throw;
  }
  Points = std::move(loaded);
  followFailed_ = false;
  endLoad();
  loadRecord();
  setCaptions();
  syncZoom();
  if (isVisible()) area_->repaint();
}

void TGraphic::setCaptions() {
  const chart::ChartCaptions c = chart::chartCaptions(FileName, QFileInfo(FileName).lastModified().date(), unit_);
  setWindowTitle(c.window);
  ChartTitle = c.title;
  XAxisLabel = c.xLabel;
  YAxisLabel = c.yLabel;
}

void TGraphic::followFile() {
  // An update that falls due while a load runs is skipped: the load, or the
  // next check, sees the file as it is.
  if (loading_ || !isVisible() || follower_.path().isEmpty()) return;
  beginLoad();
  chart::Follower::Change change = chart::Follower::Change::None;
  QString failure;
  // A file replaced under its name is opened anew before its points are read.
  if (recordFollower_) recordFollower_->checkFiles();
  try {
    // Read through the descriptor opened with the file: a removed file is
    // said, and shown as it was until another takes its name.
    if (!posix::nameTaken(QFile::encodeName(FileName))) throwErrno(ENOENT);
    change = follower_.update(Points, [this](double share) { loadProgress(share); });
    endLoad();
    followFailed_ = false;
  } catch (const IoError& e) {
    endLoad();
    if (!followFailed_) {
      followFailed_ = true;
      failure = e.message();
    }
  }
  // The log is followed after the points, so that its grouping of the
  // records is that of the points or a later one.
  const bool marks = followRecord();
  // The run went on in a new data file (this one was gone): followed there,
  // and the file gone is no failure to report.
  const QString next = continuedIn();
  const QString path = next.isEmpty() ? QString() : QFileInfo(FileName).absoluteDir().filePath(next);
  const bool moved = !next.isEmpty() && QFileInfo::exists(path);
  if (!failure.isEmpty() && !moved) report(failure);
  if (moved) {
    const QString lost = QFileInfo(FileName).fileName();
    continuedSeen_ = std::numeric_limits<std::size_t>::max();  // said once, whatever follows
    try {
      OpenFile(path);
      statusBar()->show();
      statusBar()->showMessage(
          QStringLiteral("The run went on in %1: %2 is no longer written, the chart shows %1 now").arg(next, lost), 60000);
    } catch (const IoError& e) {
      report(e.message());
    }
    return;
  }
  if (change == chart::Follower::Change::None && !marks) return;
  if (change != chart::Follower::Change::None) setCaptions();
  syncZoom();
  area_->update();
}

void TGraphic::askFollow() {
  if (followPacer_.ask(followClock_()))
    followFile();
  else
    armFollowDelay();
}

void TGraphic::armFollowDelay() {
  const qint64 due = followPacer_.due();
  if (due >= 0 && isVisible()) followDelay_->start(int(std::clamp<qint64>(due - followClock_(), 0, kFollowCheckMs)));
}

void TGraphic::watchFile() {
  // The watcher drops a file that was removed, and follows one renamed to
  // another name; the files of the names shown are the ones to watch. The
  // log may appear only later.
  if (!isVisible() || follower_.path().isEmpty()) return;
  const std::array<QString, 2> paths{follower_.path(), records::logNameFor(follower_.path())};
  for (const QString& old : watcher_->files())
    if (old != paths[0] && old != paths[1]) watcher_->removePath(old);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    struct stat st {};
    const bool exists = ::stat(QFile::encodeName(paths[i]).constData(), &st) == 0;
    const bool watched = watcher_->files().contains(paths[i]);
    WatchedId& id = watchedIds_[i];
    if (exists && watched && st.st_dev == id.device && st.st_ino == id.inode) continue;
    if (watched) watcher_->removePath(paths[i]);
    if (exists && watcher_->addPath(paths[i])) id = {st.st_dev, st.st_ino};
  }
}

QStringList TGraphic::watchedFiles() const { return watcher_->files(); }

void TGraphic::setTemperatureUnit(temperature::Unit unit) {
  if (unit == unit_) return;
  unit_ = unit;
  // The caption is set with the file's other captions; none before a load.
  if (!YAxisLabel.isEmpty()) YAxisLabel = temperature::captionText(unit_);
  area_->update();
}

QString TGraphic::readoutAt(QPoint at) const {
  const int i = chart::NearestPoint(curve_, at);
  if (i < 0 || std::size_t(i) >= Points.size()) return {};
  // Zoomed, the points beside the frame are not shown.
  const int x = curve_[std::size_t(i)].x();
  if (zoom_.zoomed() && (x < std::min(frame_.left, frame_.right) || x > std::max(frame_.left, frame_.right))) return {};
  return chart::PointReadout(Points[std::size_t(i)], unit_);
}

void TGraphic::beginLoad() {
  loading_ = true;
  busyShown_ = false;
  loadClock_.start();
  lastEventsMs_ = -kEventsEveryMs;
}

void TGraphic::endLoad() {
  loading_ = false;
  if (!busyShown_) return;
  busyShown_ = false;
  QApplication::restoreOverrideCursor();
  statusBar()->hide();
  showZoom();
}

void TGraphic::loadProgress(double share) {
  // A long file keeps the program alive: the window repaints, sampling goes
  // on, and a second load is refused while this one runs.
  const qint64 now = loadClock_.elapsed();
  if (now < busyAfterMs_ || now - lastEventsMs_ < kEventsEveryMs) return;
  if (!busyShown_) {
    busyShown_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    recordLine_->hide();
    progressBar_->show();
    statusBar()->show();
  }
  progressBar_->setValue(int(share * 1000));
  lastEventsMs_ = now;
  QApplication::processEvents();
}

QPrinter& TGraphic::printer() {
  // Made at first use: a printer loads the print system, which would
  // lengthen the program's start-up.
  if (!printer_) printer_ = makePrinter();
  return *printer_;
}

void TGraphic::FormActivate() { printer().setPageOrientation(QPageLayout::Landscape); }

void TGraphic::FormPaint(QPainter& painter) {
  painter.fillRect(area_->rect(), Qt::white);
  curve_.clear();
  if (Points.empty()) return;
  chart::ScreenCanvas canvas(painter);
  drawOn(canvas);
}

void TGraphic::drawOn(chart::ChartCanvas& canvas) {
  const chart::ChartRange* range = zoom_.range() ? &*zoom_.range() : nullptr;
  if (record_) {
    const chart::ChartOverlay overlay = chart::recordOverlay(*record_, Points, 1, unit_);
    chart::DrawChart(canvas, area_->width(), area_->height(), ChartTitle, XAxisLabel, YAxisLabel, Points, 1, 0, &overlay,
                     &curve_, unit_, range, &frame_);
    if (menuLegend->isChecked()) chart::drawLegend(canvas, frame_, chart::legendItems(*record_, overlay), 1, curve_);
    return;
  }
  chart::DrawChart(canvas, area_->width(), area_->height(), ChartTitle, XAxisLabel, YAxisLabel, Points, 1, 0, nullptr,
                   &curve_, unit_, range, &frame_);
}

void TGraphic::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

void TGraphic::FormResize() { area_->update(); }

void TGraphic::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // What was written while the window was hidden shows at once.
  followTimer_->start();
  watchFile();
  QTimer::singleShot(0, this, [this] {
    followPacer_.followed(followClock_());
    followFile();
  });
  if (outerSizeFitted_) return;
  outerSizeFitted_ = true;
  fitOuterSize();
  // A window manager reports the frame only after it has framed the window.
  QTimer::singleShot(250, this, [this] { fitOuterSize(); });
}

void TGraphic::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  // A hidden window does no work.
  followTimer_->stop();
  followDelay_->stop();
  if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
}

void TGraphic::fitOuterSize() {
  const QWindow* w = windowHandle();
  if (!w) return;
  const QMargins m = w->frameMargins();
  const QSize client(kOuterWidth - m.left() - m.right(), kOuterHeight - m.top() - m.bottom());
  if (size() != client && size() == QSize(kOuterWidth, kOuterHeight)) resize(client);
  // The specified place where it lies on the screen; on a small or scaled
  // screen only as far from it as needed, and no larger than the screen.
  if (const QScreen* s = screen()) {
    const QRect available = s->availableGeometry();
    const QSize frame = frameGeometry().size();
    if (frame.width() > available.width() || frame.height() > available.height())
      resize(size() - (frame - frame.boundedTo(available.size())));
    const QPoint at = placeWithin(frameGeometry(), available);
    if (at != frameGeometry().topLeft()) move(at);
  }
}

void TGraphic::report(const QString& message) { op_.reportError(message); }

void TGraphic::menuPrintClick() { printPages(nullptr); }

void TGraphic::printPages(const chart::ChartRange* range) {
  if (loading_) return;
  if (Points.empty()) {
    op_.ask(BoxKind::Information, QStringLiteral("There is nothing to print."), Button::Ok);
    return;
  }
  if (!hasDestination(printer())) {
    report(QStringLiteral("Cannot print: there is no printer and no output file. Choose a printer or "
                          "\"Print to File\" in Printer Setup"));
    return;
  }
  printer_->setDocName(windowTitle());
  printer_->setResolution(kPrintDpi);
  QPainter painter;
  if (!painter.begin(printer_.get())) {
    const bool toFile = !printer_->outputFileName().isEmpty();
    report(toFile ? QStringLiteral("Printing failed: the file %1 cannot be written").arg(printer_->outputFileName())
                  : QStringLiteral("Printing failed: the printer %1 cannot be used").arg(printer_->printerName()));
    printer_ = freshPrinter(*printer_);
    return;
  }
  std::optional<chart::ChartRecord> printed;
  const chart::ChartRecord* record = printedRecord(printed);
  const QRect page = printer_->pageLayout().paintRectPixels(printer_->resolution());
  const bool drawn = chart::paintPages(painter, *printer_, page.width(), page.height(),
                                       {ChartTitle, XAxisLabel, YAxisLabel, &Points, unit_, range, firstDay()}, record);
  if (!painter.end() || !drawn) {
    report(QStringLiteral("Printing failed: the page could not be finished"));
    printer_ = freshPrinter(*printer_);
  }
}

void TGraphic::menuPrinterSetupClick() {
  QPrintDialog dialog(&printer(), this);
  dialog.setWindowTitle(QStringLiteral("Printer Setup"));
  // The dialog only chooses printer, paper and orientation; nothing is
  // printed when it closes.
  if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
    if (QPushButton* accept = buttons->button(QDialogButtonBox::Ok)) accept->setText(QStringLiteral("OK"));
  dialog.exec();
}

void TGraphic::menuRefreshClick() {
  if (loading_) return;
  try {
    LoadFile();  // repaints a visible window itself
  } catch (const IoError& e) {
    report(e.message());
  }
}

void TGraphic::menuCloseClick() { hide(); }
